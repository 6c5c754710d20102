/*
 * Checks the text helpers on bounded copying, comparing, searching, editing and splitting, and
 * then the types that make string keys ignore case. Most tests walk an array of rows with the
 * expected results beside each input. Several start with a filled buffer or an odd pointer, so
 * that a missing write shows up. Case folding for comparison covers ASCII only, while the hash
 * folds more bytes so that keys which count as equal still hash alike.
 */
#include "core/text/str.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

TEST(StringCopyLength, CutsAndMarksTruncation) {
  struct Row {
    const char* src;
    size_t size;
    const char* text;
    size_t result;
  };
  // With C text as the source, a result equal to the size means the text was cut; an uncut text
  // gives at most size - 1. "abcde" into 5 bytes copies four characters and returns 5.
  const Row rows[] = {
      {"abcdefgh", 5, "abcd", 5},  // cut: count copied plus 1
      {"abcde", 5, "abcd", 5},     // one byte too long is a cut
      {"abcd", 5, "abcd", 4},      // fits exactly with its NUL
      {"", 5, "", 0},
      {"abc", 1, "", 1},  // only room for the NUL
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.src) + " into " + std::to_string(row.size));
    char buffer[16];
    // The filler makes a missing NUL visible in the comparison below.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(String_CopyLength(buffer, row.src, row.size), row.result);
    EXPECT_STREQ(buffer, row.text);
  }
}

// With no room at all, not even a NUL is written, so the buffer need not hold a C text afterwards.
TEST(StringCopyLength, ZeroSizeWritesNothing) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(String_CopyLength(buffer, "abc", 0), 0u);
  EXPECT_EQ(String_CopyLength(buffer, std::string_view("abc"), 0), 0u);
  EXPECT_EQ(std::memcmp(buffer, "xxxx", 4), 0);
}

// Source and destination may be the same buffer. The first call shortens the text to four
// characters, so the second finds a text that fits and returns 4.
TEST(StringCopyLength, SameBufferIsCutInPlace) {
  char buffer[16] = "abcdefgh";
  EXPECT_EQ(String_CopyLength(buffer, buffer, 5), 5u);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(String_CopyLength(buffer, buffer, 16), 4u);
  EXPECT_STREQ(buffer, "abcd");
}

// The result is the number of characters copied, so a caller who must detect a cut has to compare
// it with the length of the view. The view's own length bounds the source: three characters are
// taken although more follow.
TEST(StringCopyLength, ViewSourceHasNoTruncationMark) {
  char buffer[8];
  EXPECT_EQ(String_CopyLength(buffer, std::string_view("abcdefgh"), 5), 4u);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(String_CopyLength(buffer, std::string_view("abcdefgh", 3), 5), 3u);
  EXPECT_STREQ(buffer, "abc");
}

// The size is that of the whole buffer, not of the free part, and the room left includes the NUL.
// After "abcde" in 8 bytes the room is 3, so "fg" fits; the result of 3 equals the room and marks
// the cut.
TEST(StringCatLength, AppendsWithTheRoomLeft) {
  char buffer[8] = "abc";
  EXPECT_EQ(String_CatLength(buffer, "de", sizeof buffer), 2u);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(String_CatLength(buffer, "fghij", sizeof buffer), 3u);  // room 3: 2 copied + 1
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(String_CatLength(buffer, "z", sizeof buffer), 1u);  // room 1: cut at once
  EXPECT_STREQ(buffer, "abcdefg");
}

// Five bytes are free after "abc", one of them for the NUL, so four characters are added. A full
// buffer gives 0.
TEST(StringCatLength, ViewSourceCountsAppendedBytes) {
  char buffer[8] = "abc";
  EXPECT_EQ(String_CatLength(buffer, std::string_view("defghij"), sizeof buffer), 4u);
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(String_CatLength(buffer, std::string_view("z"), sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "abcdefg");
}

TEST(StringCompare, EqualityFamily) {
  struct Row {
    // The pointer lets one table run the whole family of functions, and its type selects the
    // overload that takes two C texts.
    bool (*compare)(const char*, const char*);
    const char* name;
    const char* a;
    const char* b;
    bool expected;
  };
  // The second text is the beginning or ending looked for in the first. An empty one matches, and
  // one longer than the text does not.
  const Row rows[] = {
      {String_Compare, "Compare", "abc", "abc", true},
      {String_Compare, "Compare", "abc", "abd", false},
      {String_Compare, "Compare", "abc", "ab", false},
      {String_Compare, "Compare", "", "", true},
      {String_Compare, "Compare", "abc", "ABC", false},
      {String_CompareWithoutCase, "WithoutCase", "aBc", "AbC", true},
      {String_CompareWithoutCase, "WithoutCase", "abc", "abcd", false},
      {String_CompareWithoutCase, "WithoutCase", "\xc3\xa9", "\xc3\x89", false},  // ASCII only
      {String_CompareBeginning, "Beginning", "abcdef", "abc", true},
      {String_CompareBeginning, "Beginning", "abcdef", "", true},
      {String_CompareBeginning, "Beginning", "ab", "abc", false},
      {String_CompareBeginning, "Beginning", "abcdef", "ABC", false},
      {String_CompareBeginningWithoutCase, "BeginningWithoutCase", "abcdef", "ABC", true},
      {String_CompareEnding, "Ending", "file.dylib", ".dylib", true},
      {String_CompareEnding, "Ending", "file.dylib", "", true},
      {String_CompareEnding, "Ending", "so", ".so", false},
      {String_CompareEnding, "Ending", "file.DYLIB", ".dylib", false},
      {String_CompareEndingWithoutCase, "EndingWithoutCase", "file.DYLIB", ".dylib", true},
      {String_CompareEndingWithoutCase, "EndingWithoutCase", "", "x", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + "(" + row.a + ", " + row.b + ")");
    EXPECT_EQ(row.compare(row.a, row.b), row.expected);
  }
}

TEST(StringCompare, LengthFamily) {
  struct Row {
    const char* a;
    const char* b;
    size_t n;
    bool exact;
    bool without_case;
  };
  // At most n characters are compared, so n = 0 is equal for any texts. When both end together
  // before n, they are equal; when only one ends, they differ.
  const Row rows[] = {
      {"abcdef", "abcxyz", 3, true, true},
      {"abcdef", "abcxyz", 4, false, false},
      {"abc", "xyz", 0, true, true},
      {"ab", "ab", 10, true, true},   // a NUL in both ends early
      {"ab", "abc", 10, false, false},
      {"ABC", "abc", 3, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " / " + row.b + " / " + std::to_string(row.n));
    EXPECT_EQ(String_CompareLength(row.a, row.b, row.n), row.exact);
    EXPECT_EQ(String_CompareLengthWithoutCase(row.a, row.b, row.n), row.without_case);
  }
}

// A search for NUL differs between the functions: String_ContainsChar does not count the
// terminator, while String_FindCharReverse returns its position. A failed search sets the result
// pointer to null instead of leaving the old one.
TEST(StringSearch, Characters) {
  const char* text = "a/b/c";
  const char* found = nullptr;
  EXPECT_TRUE(String_ContainsChar(text, '/'));
  EXPECT_FALSE(String_ContainsChar(text, 'x'));
  EXPECT_FALSE(String_ContainsChar(text, '\0'));

  EXPECT_TRUE(String_FindChar(text, '/', &found));
  EXPECT_EQ(found, text + 1);
  EXPECT_FALSE(String_FindChar(text, 'x', &found));
  EXPECT_EQ(found, nullptr);

  EXPECT_TRUE(String_FindCharReverse(text, '/', &found));
  EXPECT_EQ(found, text + 3);
  EXPECT_TRUE(String_FindCharReverse(text, '\0', &found));
  EXPECT_EQ(found, text + 5);

  // For a writable text the position comes back as a writable pointer.
  char writable[] = "x.y.z";
  char* position = nullptr;
  EXPECT_TRUE(String_FindCharReverse(writable, '.', &position));
  EXPECT_EQ(position, writable + 3);
  EXPECT_FALSE(String_FindCharReverse(writable, '/', &position));
  EXPECT_EQ(position, nullptr);
}

// The slash stands at index 2, so a length of 2 misses it and a length of 3 just reaches it.
TEST(StringSearch, CharacterWithinLength) {
  const char* text = "ab/cd";
  const char* found = nullptr;
  EXPECT_FALSE(String_FindCharLength(text, 2, '/', &found));
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(String_FindCharLength(text, 3, '/', &found));
  EXPECT_EQ(found, text + 2);
  // The NUL ends the search even when n reaches beyond it.
  const char with_tail[] = "ab\0/";
  EXPECT_FALSE(String_FindCharLength(with_tail, 4, '/', &found));
}

// Any character of the set counts, whatever its order in the set: going forward '=' at index 3
// comes first, from the back ';' at index 9. An empty set matches nothing.
TEST(StringSearch, CharacterSets) {
  const char* text = "key=value;x";
  const char* found = nullptr;
  EXPECT_TRUE(String_FindFirstChar(text, ";=", &found));
  EXPECT_EQ(found, text + 3);
  EXPECT_TRUE(String_FindFirstCharReverse(text, ";=", &found));
  EXPECT_EQ(found, text + 9);
  EXPECT_FALSE(String_FindFirstChar(text, "", &found));
  EXPECT_EQ(found, nullptr);
  EXPECT_FALSE(String_FindFirstCharReverse(text, "#", &found));
  EXPECT_EQ(found, nullptr);
}

TEST(StringSearch, Substrings) {
  struct Row {
    const char* text;
    const char* sub;
    int exact;  // offset found, or -1
    int without_case;
  };
  // In "aaab" the attempt at index 0 matches two characters and then fails; the search has to go
  // on from index 1, not from behind the partial match.
  const Row rows[] = {
      {"hello world", "world", 6, 6},
      {"hello world", "WORLD", -1, 6},
      {"hello", "", 0, 0},  // an empty sub is found at the start
      {"", "", -1, -1},     // an empty text finds nothing
      {"", "a", -1, -1},
      {"abab", "bab", 1, 1},
      {"ab", "abc", -1, -1},
      {"aaab", "aab", 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + " / " + row.sub);
    // This start value is neither null nor inside the text, so a null after a failed search must
    // have been written by the function.
    const char* found = reinterpret_cast<const char*>(1);
    EXPECT_EQ(String_FindString(row.text, row.sub, &found), row.exact >= 0);
    EXPECT_EQ(found, row.exact >= 0 ? row.text + row.exact : nullptr);
    EXPECT_EQ(String_FindStringWithoutCase(row.text, row.sub, &found), row.without_case >= 0);
    EXPECT_EQ(found, row.without_case >= 0 ? row.text + row.without_case : nullptr);
    EXPECT_EQ(String_ContainsStringWithoutCase(row.text, row.sub), row.without_case >= 0);
  }
}

// Given a string, these functions change it and return a reference to the same object; given a
// view, they return a new text. The two bytes of the non-ASCII letter stay as they are.
TEST(StringEdit, UpperAndLower) {
  std::string text = "Mixed Case 123 \xc3\xa9";
  EXPECT_EQ(&StringUpper(text), &text);
  EXPECT_EQ(text, "MIXED CASE 123 \xc3\xa9");
  EXPECT_EQ(StringLower(text), "mixed case 123 \xc3\xa9");
  EXPECT_EQ(StringUpper(std::string_view("abc")), "ABC");
  EXPECT_EQ(StringLower(std::string_view("ABC")), "abc");
}

TEST(StringEdit, Trim) {
  struct Row {
    const char* text;
    const char* chars;
    const char* both;
    const char* left;
  };
  // An empty set stands for white space, including \v and \f. A given set replaces it instead of
  // adding to it, so trimming " a " by "x" changes nothing. The characters form a set, not a
  // sequence: "-+" removes plain dashes.
  const Row rows[] = {
      {"  a b \t\r\n", "", "a b", "a b \t\r\n"},
      {" \t\v\f\r\n", "", "", ""},
      {"", "", "", ""},
      {"xxaxbxx", "x", "axb", "axbxx"},
      {"--a--", "-+", "a", "a--"},
      {" a ", "x", " a ", " a "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("[") + row.text + "] by [" + row.chars + "]");
    EXPECT_EQ(StringTrim(std::string_view(row.text), row.chars), row.both);
    EXPECT_EQ(StringTrimLeft(row.text, row.chars), row.left);
    // The version that works in place must agree with the one that returns a result, and must
    // return its own argument.
    std::string in_place = row.text;
    EXPECT_EQ(&StringTrim(in_place, row.chars), &in_place);
    EXPECT_EQ(in_place, row.both);
  }
}

TEST(StringEdit, StripKeepsOnlyVisibleAscii) {
  // The literal is split after \x7f because the following c would otherwise be read as another hex
  // digit. Blank, tab, control characters and bytes above 0x7F are all dropped, leaving "abc~".
  char buffer[] = " a\tb\x7f" "c\xc3\xa9~\x01";
  EXPECT_TRUE(String_Strip(buffer, buffer));
  EXPECT_STREQ(buffer, "abc~");
  char other[8];
  EXPECT_TRUE(String_Strip(other, " \n"));
  EXPECT_STREQ(other, "");
}

// Removes the given number of characters from the front. A shift by the full length leaves an
// empty text; a larger one, such as 5 on the four characters of "cdef", is refused and changes
// nothing.
TEST(StringEdit, ShiftLeft) {
  char text[] = "abcdef";
  EXPECT_TRUE(String_ShiftLeft(text, 0));
  EXPECT_STREQ(text, "abcdef");
  EXPECT_TRUE(String_ShiftLeft(text, 2));
  EXPECT_STREQ(text, "cdef");
  EXPECT_FALSE(String_ShiftLeft(text, 5));
  EXPECT_STREQ(text, "cdef");
  EXPECT_TRUE(String_ShiftLeft(text, 4));
  EXPECT_STREQ(text, "");
}

TEST(StringEdit, Replace) {
  struct Row {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  };
  // The search resumes behind the inserted text. Otherwise replacing "a" by "aa" would never end;
  // here three letters become six.
  const Row rows[] = {
      {"a.b.c", ".", "::", "a::b::c"},
      {"aaa", "a", "aa", "aaaaaa"},  // inserted text is not searched again
      {"abab", "ab", "", ""},
      {"none", "x", "y", "none"},
      {"text", "", "y", "text"},  // an empty search text changes nothing
      {"", "a", "b", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + ": " + row.from + " -> " + row.to);
    std::string text = row.text;
    EXPECT_EQ(&StringReplace(text, row.from, row.to), &text);
    EXPECT_EQ(text, row.expected);
  }
}

TEST(StringSplit, Boundaries) {
  using Pieces = std::vector<std::string_view>;
  struct Row {
    const char* text;
    int max;
    Pieces expected;
  };
  // The limit counts cuts, so a limit of 1 gives up to two pieces, and -1 means no limit. The last
  // piece keeps its remaining separators and loses only the blanks at its ends. There is always at
  // least one piece, even for an empty text.
  const Row rows[] = {
      {" a , b ,c ", -1, {"a", "b", "c"}},
      {" a , b ,c ", 1, {"a", "b ,c"}},
      {" a , b ,c ", 0, {"a , b ,c"}},
      {" a , b ,c ", 5, {"a", "b", "c"}},
      {"", -1, {""}},
      {",", -1, {"", ""}},
      {"a,,b,", -1, {"a", "", "b", ""}},
      {"\t \n", -1, {""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("[") + row.text + "] max " + std::to_string(row.max));
    EXPECT_EQ(StringSplit(row.text, ',', row.max), row.expected);
  }
}

TEST(StringList, ContainsMember) {
  struct Row {
    const char* list;
    const char* member;
    bool expected;
  };
  // The list is split at the separators and each piece is trimmed, control characters such as \x01
  // included. The member must then equal a whole piece, with case counting, so "ab" is not found
  // in "abc".
  const Row rows[] = {
      {" a , b ", "b", true},
      {" a , b ", " b", false},  // the member itself is not trimmed
      {" a , b ", "B", false},
      {"a,b", "ab", false},
      {"a,,b", "", true},  // an empty member matches an empty piece
      {"", "", true},
      {"a,b", "", false},
      {"\x01x\t,y", "x", true},
      {"abc", "ab", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("[") + row.list + "] has [" + row.member + "]");
    EXPECT_EQ(String_ListContainsMember(row.list, ',', row.member), row.expected);
  }
}

TEST(StringList, GetMember) {
  struct Row {
    const char* list;
    bool trim;
    int index;
    std::optional<std::string_view> expected;
  };
  // An empty optional means that the index lies behind the last piece, which is different from a
  // piece that exists but is empty. An empty list has one empty piece, so index 0 succeeds and
  // index 1 does not.
  const Row rows[] = {
      {"a, b ,c", false, 0, "a"},
      {"a, b ,c", false, 1, " b "},
      {"a, b ,c", true, 1, "b"},
      {"a, b ,c", true, 2, "c"},
      {"a, b ,c", true, 3, std::nullopt},
      {"a, b ,c", true, -4, "a"},  // below 1 gives the first piece
      {"a,b,", true, 2, ""},       // a trailing separator leaves an empty last piece
      {"", false, 0, ""},
      {"", false, 1, std::nullopt},
      {",a", false, 0, ""},
      {",a", false, 1, "a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("[") + row.list + "] #" + std::to_string(row.index));
    EXPECT_EQ(String_ListGetMember(row.list, ',', row.trim, row.index), row.expected);
  }
}

// The result is the difference of the first unlike units after upper-casing, so 'd' against 'C'
// gives 1. '[' and '{' differ by 32 just as letter cases do, yet must not be folded. Units count
// as unsigned, which keeps 0xffff above 'A'.
TEST(CharCaseTraits, ComparesUpperCasedUnits) {
  using Traits = core::CharCaseTraits<char>;
  EXPECT_EQ(Traits::compare("abc", "ABC", 3), 0);
  EXPECT_EQ(Traits::compare("abd", "ABC", 3), 'D' - 'C');
  EXPECT_EQ(Traits::compare("a[", "A{", 2), '[' - '{');  // '{' stays itself
  EXPECT_EQ(Traits::compare("\xe9", "\xc9", 1), 0xe9 - 0xc9);  // only ASCII folds
  EXPECT_EQ(Traits::compare("abc", "xyz", 0), 0);

  using Traits16 = core::CharCaseTraits<char16_t>;
  EXPECT_EQ(Traits16::compare(u"Key", u"kEY", 3), 0);
  EXPECT_EQ(Traits16::compare(u"\xffff", u"a", 1), 0xffff - 'A');
}

// With the traits in the type, ==, find and ends_with of the standard string classes ignore case
// with no further code.
TEST(CharCaseTraits, CaseInsensitiveStringsAndKeys) {
  using CaseString = std::basic_string<char, core::CharCaseTraits<char>>;
  using CaseView = std::basic_string_view<char, core::CharCaseTraits<char>>;
  EXPECT_EQ(CaseString("ModuleFileName"), CaseString("modulefilename"));
  EXPECT_EQ(CaseView("Some.Header-Name").find("HEADER"), 5u);
  EXPECT_TRUE(CaseView("Lib.DYLIB").ends_with(".dylib"));

  std::map<CaseString, int> map;
  map["Alpha"] = 1;
  // This finds the entry made as "Alpha" and replaces its value, which is why the map ends up with
  // two entries.
  map["ALPHA"] = 2;
  map["beta"] = 3;
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map["alpha"], 2);
  EXPECT_EQ(map.begin()->first, "alpha");
}

// An empty text gives the FNV-1a 64-bit starting value, as no byte is mixed in. These values need
// a 64-bit size_t.
TEST(StringCaseHash, FnvOneAOverLoweredBytes) {
  struct Case {
    const char* text;
    uint64_t hash;
  } const cases[] = {
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      {"A", 0xaf63dc4c8601ec8cULL},
      {"foobar", 0x85944171f73967e8ULL},
      {"FooBAR", 0x85944171f73967e8ULL},
  };
  const core::StringCaseHash hash;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hash(c.text), c.hash);
  }
}

// Whatever a locale's tolower folds together must hash alike: Turkish
// "I" to dotless "i" (0xfd in ISO 8859-9), "\xdd" to "i", Latin-1 capitals
// to small letters.
TEST(StringCaseHash, BytesALocaleMayFoldTogetherHashAlike) {
  const core::StringCaseHash hash;
  // Hashing more bytes alike than the comparison does costs only extra collisions, whereas equal
  // keys with different hashes would be missed in a hash table. The last check, "tatle", shows
  // that ordinary letters still count.
  const size_t title = hash(std::string_view("title"));
  for (const char* text : {"TITLE", "T\xfdtle", "t\xddtle", "TiTLE"})
    EXPECT_EQ(hash(std::string_view(text)), title) << text;
  EXPECT_EQ(hash(std::string_view("caf\xc9")), hash(std::string_view("caf\xe9")));
  EXPECT_NE(hash(std::string_view("tatle")), title);
}

// The hash depends only on the bytes, not on the string class or its traits, so a key can be
// looked up through any of these types.
TEST(StringCaseHash, AnyMixOfCaseAndAnyStringTypeHashAlike) {
  using NoCase = core::CharCaseTraits<char>;
  const core::StringCaseHash hash;
  const size_t expected = hash(std::string_view("content-type"));
  EXPECT_EQ(hash(std::string("Content-Type")), expected);
  EXPECT_EQ(hash(std::basic_string<char, NoCase>("CONTENT-TYPE")), expected);
  EXPECT_EQ(hash(std::basic_string_view<char, NoCase>("cOnTeNt-TyPe")), expected);
  EXPECT_NE(hash(std::string_view("content-typf")), expected);
}

TEST(StringCaseKeys, EqualityOrderAndHashFoldTheSameBytes) {
  const core::StringCaseHash hash;
  const core::StringCaseEqualTo equal;
  const core::StringCaseLess less;
  struct Case {
    const char* a;
    const char* b;
    bool equal;
    bool a_before_b;
  };
  // Equal keys must not sort before each other, or an ordered container would hold both. A text
  // that is the beginning of another comes first, so "ab" sorts before "ABC". For the last pair
  // 0xa9 is greater than 0x89, so the first does not come before the second.
  const Case cases[] = {
      {"Content-Type", "content-type", true, false},
      {"", "", true, false},
      {"abc", "ABD", false, true},
      {"ab", "ABC", false, true},
      {"b", "A", false, false},
      {"\xc3\xa9", "\xc3\x89", false, false},  // bytes outside ASCII are not folded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(equal(c.a, c.b), c.equal);
    EXPECT_EQ(less(c.a, c.b), c.a_before_b);
    // The hashes are compared only for equal keys, because unequal keys are allowed to collide.
    if (c.equal) {
      EXPECT_EQ(hash(std::string_view(c.a)), hash(std::string_view(c.b)));
    }
  }
}

}  // namespace
