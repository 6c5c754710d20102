/*
 * Loads property lists in both forms, saves them as XML, and compares the resulting dictionary
 * with the notation text that Describe gives. Hand-made binary objects go from Bytes through
 * Binary, which adds the header, offset table and trailer, and then into Loaded. XML bodies are
 * wrapped in a plist element and read from memory, while the Plist tests go through real files in
 * a temporary directory. The last tests cover the log callback, values set by path, and null
 * arguments.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/plist.h"
#include "tests/core/data/dictionary_notation.h"
#include "tests/core/formats/plist_support.h"
#include "tests/support/temp_dir.h"

namespace {

using test::Binary;
using test::Describe;
using test::ScopedDictionary;

// Taking int lets values such as 0xD2 stand in braces without a narrowing error, and appending one
// char at a time keeps zero bytes that would end a C string.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Returns the dictionary's contents even when the load fails; callers that care pass ok.
std::string Loaded(const std::string& bytes, bool* ok = nullptr) {
  ScopedDictionary dictionary;
  core::PlistBinary plist(nullptr, dictionary);
  const bool loaded = plist.Load(bytes.data(), bytes.size());
  if (ok != nullptr) *ok = loaded;
  return Describe(dictionary);
}

// Object 0 is the top, and the small numbers in a container are indexes into the objects. In the
// first case 0xD2 opens a dictionary of two, with keys at 1 and 2 and values at 3 and 4, so b is 1
// and a is 2. Integers of one and four bytes read as unsigned (255, 4294967295), while eight bytes
// are signed (-1). Text in 0x62 is big-endian UTF-16: D83D DE00 is a surrogate pair and becomes
// the four UTF-8 bytes of U+1F600.
TEST(PlistBinary, Objects) {
  const struct {
    std::vector<std::string> objects;
    const char* expected;
  } cases[] = {
      // dict {b: 1, a: 2} comes out sorted.
      {{Bytes({0xD2, 1, 2, 3, 4}), "\x51" "b", "\x51" "a", Bytes({0x10, 1}), Bytes({0x10, 2})}, "{a:2, b:1}"},
      {{Bytes({0xA1, 1}), Bytes({0x10, 0xFF})}, "{[255]}"},
      {{Bytes({0xA1, 1}), Bytes({0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}, "{[-1]}"},
      {{Bytes({0xA1, 1}), Bytes({0x12, 0xFF, 0xFF, 0xFF, 0xFF})}, "{[4294967295]}"},
      {{Bytes({0xA3, 1, 2, 3}), Bytes({0x08}), Bytes({0x09}), Bytes({0x00})}, "{[false, true, null]}"},
      {{Bytes({0xA1, 1}), Bytes({0x33, 0, 0, 0, 0, 0, 0, 0, 0})}, R"({["2001-01-01T00:00:00.000Z"]})"},
      {{Bytes({0xA1, 1}), Bytes({0x62, 0, 0x63, 0, 0xE9})}, "{[\"c\xC3\xA9\"]}"},
      {{Bytes({0xA1, 1}), Bytes({0x62, 0xD8, 0x3D, 0xDE, 0x00})}, "{[\"\xF0\x9F\x98\x80\"]}"},
      {{Bytes({0xA1, 1}), Bytes({0x23, 0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18})}, "{[~3.141592653589793]}"},
      {{Bytes({0xA1, 1}), Bytes({0x42, 'h', 'i'})}, "{[?]}"},
      {{"\x51" "x"}, R"({"x"})"},
      {{Bytes({0xD0})}, "{}"},
      // A count written as a following integer object.
      {{Bytes({0xAF, 0x10, 2, 1, 1}), Bytes({0x10, 7})}, "{[7, 7]}"},
  };
  for (const auto& c : cases) {
    bool ok = false;
    EXPECT_EQ(Loaded(Binary(c.objects), &ok), c.expected);
    EXPECT_TRUE(ok) << c.expected;
  }
}

// No clock is read: a reader that walked the doubling chain item by item would not finish in any
// useful time.
TEST(PlistBinary, BadFilesFailFast) {
  // A sound top array that refers to object 1, so that in the cases using it the fault lies in
  // object 1 or in the trailer.
  const std::string ints = Bytes({0xA1, 1});
  std::vector<std::string> deep;
  // A chain of arrays each holding the next twice: 2^60 items as a tree.
  for (int i = 0; i < 60; ++i) deep.push_back(Bytes({0xA2, i + 1, i + 1}));
  deep.push_back(Bytes({0x10, 1}));
  std::vector<std::string> nested;
  for (int i = 0; i < 1000; ++i) nested.push_back(Bytes({0xA1, 0x00, 0x00}));
  // References are two bytes here, high byte first, because 1000 does not fit in one: array 299
  // points to 300, written 0x01 0x2C. Binary must therefore be given a reference size of 2 for
  // this list.
  for (int i = 0; i < 1000; ++i) nested[i][2] = static_cast<char>(i + 1), nested[i][1] = static_cast<char>((i + 1) >> 8);
  nested.push_back(Bytes({0x10, 1}));
  const std::string cases[] = {
      "",
      "bplist00",
      "notalist" + std::string(40, '\0'),
      Binary({ints, Bytes({0x10, 1})}, 0, 9),                             // offset size 9
      Binary({Bytes({0xA1, 5}), Bytes({0x10, 1})}),                       // reference past the count
      Binary({Bytes({0xA1, 0})}),                                         // array holding itself
      Binary({Bytes({0xAF, 0x12, 0x80, 0, 0, 0})}),                       // 2^31 elements
      Binary({Bytes({0xAF, 0x12, 0x7F, 0, 0, 0})}),                       // more than the file holds
      Binary({ints, Bytes({0x10, 1})}, 0, 2, 1, 1ll << 40),               // huge trailer count
      Binary({ints, Bytes({0x10, 1})}, 7),                                // top past the count
      Binary({ints, Bytes({0x14, 1})}),                                   // 16-byte integer
      Binary({ints, Bytes({0x22, 0, 0, 0, 0})}),                          // 4-byte real
      Binary({ints, Bytes({0x0F})}),                                      // unknown static
      Binary({ints, Bytes({0x80, 1})}),                                   // UID
      Binary({Bytes({0xD1, 1, 1}), Bytes({0x10, 1})}),                    // key is no string
      Binary({ints, Bytes({0x5F, 0x10, 200})}),                           // string past the end
      Binary(deep),                                                       // doubling references
      Binary(nested, 0, 2, 2),                                            // nesting 1000 deep
  };
  int index = 0;
  for (const std::string& bytes : cases) {
    bool ok = true;
    // Only the result of the load is checked; what a failed load leaves in the dictionary is not.
    Loaded(bytes, &ok);
    EXPECT_FALSE(ok) << "case " << index;
    ++index;
  }
}

// Integers follow C prefixes: "0x10" is 16 and "010" is 8. A date, a key without a value, an empty
// integer and one with trailing letters each fail the whole load.
TEST(PlistXml, Reading) {
  const char* head = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
  const struct {
    const char* body;
    bool loads;
    const char* expected;
  } cases[] = {
      {"<dict><key>a</key><string>x</string><key>n</key><integer>0x10</integer>"
       "<key>o</key><integer>010</integer><key>r</key><real>2.5</real><key>t</key><true/>"
       "<key>e</key><string></string><key>l</key><array><integer>1</integer><false/></array>"
       "<key>d</key><dict/></dict>",
       true, R"({a:"x", n:16, o:8, r:~2.5, t:true, e:"", l:[1, false], d:{}})"},
      {"<array><string>a</string></array>", true, R"({["a"]})"},
      {"<string>top</string>", true, R"({"top"})"},
      {"<dict><key>when</key><date>2020-01-01T00:00:00Z</date></dict>", false, "{}"},
      {"<dict><key>a</key></dict>", false, "{}"},
      {"<dict><key>i</key><integer></integer></dict>", false, "{}"},
      {"<dict><key>i</key><integer>12abc</integer></dict>", false, "{}"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(head) + c.body + "</plist>";
    ScopedDictionary dictionary;
    core::PlistXML plist(nullptr, dictionary);
    EXPECT_EQ(plist.Load(text.data(), text.size()), c.loads) << c.body;
    // For a failing body the expected text is not compared.
    if (c.loads) {
      EXPECT_EQ(Describe(dictionary), c.expected) << c.body;
    }
  }
  ScopedDictionary dictionary;
  core::PlistXML plist(nullptr, dictionary);
  // A dictionary outside a plist element is refused.
  const std::string none = "<?xml version=\"1.0\"?><dict></dict>";
  EXPECT_FALSE(plist.Load(none.data(), none.size()));
}

TEST(Plist, SaveAndLoadFile) {
  test::TempDir dir;
  const std::string path = dir / "list.plist";
  ScopedDictionary dictionary;
  test::NotationReader(R"({b:"x<&>y", a:3, f:~3.14159265, l:["one", "two"], t:true, d:{z:~0.1}})").Read(dictionary);
  core::Plist plist(dictionary);
  ASSERT_TRUE(plist.Save(path.c_str()));
  const std::string text = test::ReadFile(path);
  // The four blanks before the cut are the indent of the top dictionary inside plist.
  EXPECT_EQ(text.substr(0, text.find("<dict>")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n    ");
  // The real is written with the digits it was given, not padded out to 17.
  EXPECT_NE(text.find("<real>3.14159265</real>"), std::string::npos);
  // Four blanks a level: dict at 4, its keys and values at 8, the array's items at 12.
  EXPECT_NE(text.find("<array>\n            <string>one</string>\n            <string>two</string>\n"),
            std::string::npos);
  ScopedDictionary loaded;
  core::Plist again(loaded);
  ASSERT_TRUE(again.Load(path.c_str()));
  // Keys come back sorted, although the source began with b.
  EXPECT_EQ(Describe(loaded), R"({a:3, b:"x<&>y", d:{z:~0.1}, f:~3.14159265, l:["one", "two"], t:true})");

  // Null and data items have no XML form; the old file stays.
  Dictionary_AddNull(dictionary, "nothing");
  // plist is still bound to the dictionary, so this save meets the null just added and must fail
  // before the old file is touched.
  EXPECT_FALSE(plist.Save(path.c_str()));
  EXPECT_EQ(test::ReadFile(path), text);
  EXPECT_FALSE(core::Plist(loaded).Load((dir / "missing.plist").c_str()));
}

// Has the variadic form of a log callback but ignores the message; user points to the int that
// counts the calls.
bool CountLines(void* user, const char*, ...) {
  ++*static_cast<int*>(user);
  return true;
}

// Load must neither write to the dictionary's own callback nor leave another one in its place. The
// callback is set before the load, and both it and its user pointer are read back afterwards.
TEST(Plist, DumpAtTheHighestVerboseLevelKeepsTheLogWriter) {
  test::TempDir dir;
  const std::string path = dir / "dump.plist";
  ScopedDictionary source;
  Dictionary_AddString(source, "k", "v");
  ASSERT_TRUE(core::Plist(source).Save(path.c_str()));
  ScopedDictionary dictionary;
  int lines = 0;
  Dictionary_SetLogCallback(dictionary, &lines, CountLines);
  core::Plist plist(dictionary);
  plist.SetVerboseLevel(std::numeric_limits<int>::max());
  ASSERT_TRUE(plist.Load(path.c_str()));
  EXPECT_EQ(lines, 0);
  void* user = nullptr;
  DictionaryLogCallback writer = nullptr;
  Dictionary_GetLogCallback(dictionary, &user, &writer);
  EXPECT_EQ(user, &lines);
  EXPECT_EQ(writer, &CountLines);
}

// A dotted path creates the dictionaries on the way, so "a.b" on an empty dictionary makes a
// first. Setting the same path again replaces the item together with its type.
TEST(Plist, SetValueRetypes) {
  ScopedDictionary dictionary;
  core::Plist plist(dictionary);
  ASSERT_TRUE(plist.SetValue("a.b", "text"));
  ASSERT_TRUE(plist.SetValue("a.b", true));
  EXPECT_EQ(Describe(dictionary), "{a:{b:true}}");
  // The braces make the argument an int64_t, so no conversion from int to bool or double enters
  // the choice.
  ASSERT_TRUE(plist.SetValue("a.b", int64_t{7}));
  EXPECT_EQ(Describe(dictionary), "{a:{b:7}}");
  // The sum is not exactly 0.3, which shows that the last digits survive.
  ASSERT_TRUE(plist.SetValue("a.b", 0.1 + 0.2));
  EXPECT_EQ(Describe(dictionary), "{a:{b:~0.30000000000000004}}");
  ASSERT_TRUE(plist.SetValue("a.c", 2.5));
  ASSERT_TRUE(plist.SetValue("a.b", "back"));
  EXPECT_EQ(Describe(dictionary), R"({a:{b:"back", c:~2.5}})");
  // With no dictionary to write to, the call returns false, whereas a null path ends the process,
  // as the next test shows.
  core::Plist unbound(nullptr);
  EXPECT_FALSE(unbound.SetValue("x", true));
}

// EXPECT_DEATH runs the statement in a child process and matches its error output, so the abort
// does not end the test run.
TEST(PlistDeathTest, NullPaths) {
  core::Plist plist(nullptr);
  EXPECT_DEATH(plist.Load(nullptr), "Pointer is NULL");
  EXPECT_DEATH(plist.SetValue(nullptr, true), "Pointer is NULL");
}

}  // namespace
