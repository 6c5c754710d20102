/*
 * Checks the path functions that work on text, mostly with tables of inputs and expected results:
 * normalising, home expansion, splitting into parts, comparing, and converting to and from file
 * URLs. The paths named here are never created. The tests share a fixture that swaps the home
 * folder hook before each test and puts it back afterwards. The URL test for relative paths also
 * depends on the process's working directory.
 */
#include "core/files/path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/platform/platform-dirs.h"

namespace {

std::string FixedHome() { return "/home/tester/"; }
// An empty string stands for a user without a known home.
std::string NoHome() { return ""; }

// Every test here sees the same home, whoever runs it.
class PathText : public ::testing::Test {
 protected:
  // Keeps the hook that was set before, so that tests outside this fixture find it again.
  void SetUp() override { previous_ = Platform_SetUserHomeOverride(FixedHome); }
  void TearDown() override { Platform_SetUserHomeOverride(previous_); }

 private:
  PlatformDirectoryHook previous_ = nullptr;
};

// Returns a string of its own, so that the result never refers to the local copy.
std::string Fixed(std::string text, int flags, size_t start = 0) { return Path_Fix(text, flags, start); }

TEST_F(PathText, FixNormalises) {
  struct Case {
    const char* in;
    // Holds either kPathFix bits or a separator character: 0 gives forward slashes, and '\\' turns
    // a/b into a\b.
    int flags;
    const char* out;
  } const cases[] = {
      {"/a//b/./c/../d/", 0, "/a/b/d/"},
      {"/a//b/./c/../d/", kPathFixRemoveTrailing, "/a/b/d"},
      {"..\\x", 0, "../x"},
      {"/../a", 0, "/a"},
      {"a/../..", 0, ".."},
      {"../../a/..", 0, "../../"},
      {"./a", 0, "./a"},
      {"././a", 0, "./a"},
      {"//server/share", 0, "/server/share"},
      {"/", kPathFixRemoveTrailing, "/"},
      {"///", kPathFixRemoveTrailing, "/"},
      {"a/b", kPathFixAddTrailing, "a/b/"},
      {"a/b/", kPathFixAddTrailing, "a/b/"},
      {"a\\\\b\\", kPathFixKeepSeparator | kPathFixRemoveTrailing, "a\\b"},
      {"a\\b", kPathFixKeepSeparator | kPathFixAddTrailing, "a\\b/"},
      {"a/b", '\\', "a\\b"},
      {"c:name/x", 0, "c:name/x"},
      {"a/..", 0, "."},
      {"a/..", kPathFixAddTrailing, "./"},
      {"", kPathFixAddTrailing, ""},
  };
  // In "/a//b/./c/../d/" the doubled slash and "." vanish and ".." cancels c, which gives
  // "/a/b/d/". At the root there is nothing above, so "/../a" becomes "/a". A relative path has to
  // keep a ".." that finds nothing to cancel: in "a/../.." the first one removes a and the second
  // stays.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Fixed(c.in, c.flags), c.out);
  }
}

TEST_F(PathText, FixLeavesTextBeforeTheStart) {
  // Index 6 is the second slash of "://". Normalising begins there, so that pair survives, while
  // the doubled slash after the host collapses and "/./" goes.
  EXPECT_EQ(Fixed("http://h//a/./b", '/', 6), "http://h/a/b");
  // A start beyond the end of the text changes nothing.
  EXPECT_EQ(Fixed("ab", 0, 5), "ab");
}

TEST_F(PathText, FixSlash) {
  EXPECT_EQ(Path_FixSlash(std::string_view("a//b"), true), "a/b/");
  EXPECT_EQ(Path_FixSlash(std::string_view("a/b//"), false), "a/b");
  std::string text = "x\\y\\";
  // The overload for a std::string edits it in place and returns the same object; the string_view
  // calls above leave their input alone.
  EXPECT_EQ(&Path_FixSlash(text, false), &text);
  EXPECT_EQ(text, "x/y");
}

TEST_F(PathText, ResolveExpandsTheHome) {
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"~", "/home/tester/"},
      {"~/", "/home/tester/"},
      {"~/a/../b/", "/home/tester/b/"},
      {"~\\docs", "/home/tester/docs"},
      {"~x", "~x"},
      {"a/~/b", "a/~/b"},
      {"rel/./x/", "rel/x/"},
      {"/abs//y", "/abs/y"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Path_Resolve(std::string_view(c.in)), c.out);
  }
}

TEST_F(PathText, ResolveWithoutHomeNeverReachesTheRoot) {
  const PlatformDirectoryHook previous = Platform_SetUserHomeOverride(NoHome);
  // Putting an empty home in place of "~" would give "/x", a path at the root, so the text has to
  // stay unexpanded.
  EXPECT_EQ(Path_Resolve(std::string_view("~/x")), "~/x");
  EXPECT_EQ(Path_Resolve(std::string_view("~")), "~");
  Platform_SetUserHomeOverride(previous);
}

TEST_F(PathText, Components) {
  struct Case {
    const char* path;
    const char* directory;   // Path_RemoveFilename
    const char* name;        // Path_RemoveDirectory
    const char* title;       // Path_ParseFilename without extension
    const char* extension;   // Path_ParseExtension without dot
    const char* with_dot;    // Path_ParseExtension with dot
    const char* stem;        // Path_RemoveExtension
  } const cases[] = {
      {"dir/archive.tar.gz", "dir/", "archive.tar.gz", "archive.tar", "gz", ".gz", "dir/archive.tar"},
      {"name.", "", "name.", "name.", "", "", "name."},
      {"dir.d/file", "dir.d/", "file", "file", "", "", "dir.d/file"},
      {"/home/.profile", "/home/", ".profile", "", "profile", ".profile", "/home/"},
      {"c:name", "c:", "name", "name", "", "", "c:name"},
      {"a\\b.txt", "a\\", "b.txt", "b", "txt", ".txt", "a\\b"},
      {"plain", "", "plain", "plain", "", "", "plain"},
      {"", "", "", "", "", "", ""},
  };
  // The last dot of the name starts the extension, so "archive.tar.gz" gives "gz". A dot in a
  // folder name does not count, and neither does one at the very end, as in "name.". A name such
  // as ".profile" is all extension, which leaves its title empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Path_RemoveFilename(std::string_view(c.path)), c.directory);
    EXPECT_EQ(Path_RemoveDirectory(c.path), c.name);
    EXPECT_EQ(Path_ParseFilename(c.path, false), c.name);
    EXPECT_EQ(Path_ParseFilename(c.path, true), c.title);
    EXPECT_EQ(Path_ParseExtension(c.path, false), c.extension);
    EXPECT_EQ(Path_ParseExtension(c.path, true), c.with_dot);
    EXPECT_EQ(Path_RemoveExtension(std::string_view(c.path)), c.stem);
    std::string text = c.path;
    const bool removed = Path_RemoveExtension(text);
    // The stem is the path itself or a shorter piece of it, so differing lengths mean that
    // something was cut.
    EXPECT_EQ(removed, strlen(c.stem) != strlen(c.path));
    EXPECT_EQ(text, c.stem);
    std::string directory = c.path;
    Path_RemoveFilename(directory);
    EXPECT_EQ(directory, c.directory);
  }
}

TEST_F(PathText, IsAbsolute) {
  EXPECT_TRUE(Path_IsAbsolute("/x"));
  EXPECT_TRUE(Path_IsAbsolute("\\x"));
  EXPECT_FALSE(Path_IsAbsolute("x/"));
  EXPECT_FALSE(Path_IsAbsolute(""));
}

TEST_F(PathText, Compare) {
  struct Case {
    const char* a;
    const char* b;
    bool ignore_case;
    bool equal;
  } const cases[] = {
      {"/A/b/", "\\a\\B", true, true},
      {"/A/b/", "\\a\\B", false, false},
      {"a//b", "a/b", false, false},
      {"", "", false, true},
      {"", "a", false, false},
      {"//", "/", false, true},
      {"~/docs", "/home/tester/docs/", false, true},
      {"/home/tester/docs", "~/docs", false, true},
      {"~", "/home/tester", false, true},
      {"~/", "/home/tester/", false, true},
      {"~/a", "~\\a\\", false, true},
      {"~/a", "/home/other/a", false, false},
      {"~", "/", false, false},
      {"~x", "~x", false, true},
  };
  // Separator style, one trailing slash and a leading "~" do not matter to the comparison, but
  // inner text is not normalised: "a//b" differs from "a/b". "~x" is no home path and is compared
  // as plain text.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(Path_Compare(c.a, c.b, c.ignore_case), c.equal);
  }
}

TEST_F(PathText, FileUrls) {
  struct Case {
    const char* path;
    const char* url;
  } const cases[] = {
      {"/tmp/x y", "file:///tmp/x%20y"},
      {"/a#b?c%d", "file:///a%23b%3Fc%25d"},
      {"/caf\xc3\xa9", "file:///caf%C3%A9"},
      {"//server/share", "file://server/share"},
      {"\\a\\b", "file:///a/b"},
      {"/", "file:///"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Path_ConvertToURL(c.path), c.url);
    // The way back may change the spelling: "\a\b" returns as "/a/b". The check therefore uses
    // Path_Compare, not string equality.
    const std::string back = Path_ConvertFromURL(c.url);
    EXPECT_TRUE(Path_Compare(back, c.path, false)) << back;
  }
}

TEST_F(PathText, RelativePathUrlsStartAtTheWorkingDirectory) {
  const std::string url = Path_ConvertToURL("sub/../f");
  // Joining without a slash relies on the working directory ending in one; "sub/.." has cancelled
  // itself out.
  std::string expected = Platform_GetCurrentDirectory() + "f";
  EXPECT_EQ(Path_ConvertFromURL(url), expected);
}

TEST_F(PathText, FromUrl) {
  struct Case {
    const char* url;
    const char* path;
  } const cases[] = {
      {"file:///x", "/x"},
      {"file:////x", "/x"},
      {"file://LOCALHOST/x", "/x"},
      {"file://127.0.0.1/a/b", "/a/b"},
      {"file://server/share", "//server/share"},
      {"file:./a", "./a"},
      {"file:///a%20b#frag", "/a b"},
      {"file:///a?q=1", "/a"},
      {"file:///100%", "/100%"},
      {"file:///bad%zz", "/bad%zz"},
      {"file:///nul%00", ""},
      {"FILE:///x", ""},
      {"file://", ""},
      {"file:/x", ""},
      {"file:x", ""},
      {"http://x/y", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(Path_ConvertFromURL(c.url), c.path);
  }
}

}  // namespace
