/*
 * Checks a key-and-argument expander against a table: the rows are expanded into a fresh string
 * stream, and both the handled flag and the written text must match. They cover letter case in
 * keys and options, the comma that splits options from paths, and empty or null arguments. A true
 * result with empty text means that the key was taken but had nothing to write, which is different
 * from a refusal.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/files/path.h"

namespace {

struct Expansion {
  bool handled;
  std::string text;
};

// Returns the flag and the text together, so that a row expecting false also proves that nothing
// was written to the stream.
Expansion Expand(const char* key, const char* argument) {
  std::ostringstream out;
  const bool handled = Path_ExpandKey(key, argument, out);
  return {handled, out.str()};
}

TEST(PathExpandKey, Keys) {
  struct Case {
    const char* key;
    const char* argument;
    bool handled;
    const char* text;
  } const cases[] = {
      {"pathSlash", "", true, "/"},
      {"PATHSLASH", nullptr, true, "/"},
      {"pathParse", "extension,archive.tar.gz", true, "gz"},
      {"pathParse", "extensionWithDot,archive.tar.gz", true, ".gz"},
      {"pathParse", "DIR,a/b/c.txt", true, "a/b/"},
      {"pathParse", "directory,a\\b", true, "a\\"},
      {"pathParse", "dir,name", true, ""},
      {"pathParse", "name,a/b/c.txt", true, "c.txt"},
      {"pathParse", "filename,c:x", true, "x"},
      {"pathParse", "title,a/b/c.tar.gz", true, "c.tar"},
      {"pathParse", "nameWithoutExtension,a/.rc", true, ""},
      {"pathParse", "filenameWithoutExtension,x.y", true, "x"},
      {"pathParse", "colour,a/b", true, ""},
      {"pathParse", "name", true, ""},
      {"pathParse", "name,a,b", true, "a,b"},
      {"pathParse", "", false, ""},
      {"pathJoin", "a/,/b", true, "a/b"},
      {"pathJoin", "a,,b", true, "a/b"},
      {"pathJoin", ",x", true, "x"},
      {"pathJoin", "/usr,local/,bin/", true, "/usr/local/bin/"},
      {"pathJoin", "a, b", true, "a/ b"},
      {"pathJoin", ",", true, ""},
      {"pathJoin", nullptr, false, ""},
      {"pathFix", "a//b/./c", true, "a/b/c/"},
      {"pathFix", "a//b/,false", true, "a/b"},
      {"pathFix", "a//b,NO", true, "a/b"},
      {"pathFix", "a//b,maybe", true, "a/b/"},
      {"pathFix", "a,b/,yes", true, "a/"},
      {"PathToUrl", "/tmp/a b", true, "file:///tmp/a%20b"},
      {"PathFromUrl", "file:///tmp/a%20b", true, "/tmp/a b"},
      {"pathToUrl", "", false, ""},
      {"pathUnknown", "x", false, ""},
      {"path", "x", false, ""},
  };
  for (const Case& c : cases) {
    // std::string cannot be built from a null pointer, so the rows without an argument are traced
    // as "(null)".
    SCOPED_TRACE(std::string(c.key) + ":" + (c.argument != nullptr ? c.argument : "(null)"));
    const Expansion result = Expand(c.key, c.argument);
    EXPECT_EQ(result.handled, c.handled);
    EXPECT_EQ(result.text, c.text);
  }
}

}  // namespace
