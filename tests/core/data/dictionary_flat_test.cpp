/*
 * Checks the flat text form of a container, such as a=1;b=2, in both directions. The caller picks
 * the character between key and value and the one between pairs; '\0' for the first means pieces
 * without keys. Parsed values become strings, and a piece lacking the key character becomes true.
 */
#include "core/data/dictionary.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/core/data/dictionary_notation.h"

namespace {

using test::Build;
using test::Describe;
using test::ScopedDictionary;

// A run of separators acts as one: "k==v" gives v, and ";;c" adds no empty item. Only a separator
// at the very start yields an empty piece. Blanks before a key are dropped, those after it are
// kept.
TEST(DictionaryFlatTextTest, Reading) {
  const struct {
    const char* text;
    char kv;
    char pair;
    const char* expected;
  } rows[] = {
      {"a=1; b=2;;c", '=', ';', R"({a:"1", b:"2", c:true})"},
      {"k==v", '=', ';', R"({k:"v"})"},
      {"a =b", '=', ',', R"({a :"b"})"},
      {"k=", '=', ';', R"({k:""})"},
      {";x", '=', ';', R"({:true, x:true})"},
      {";;;", '=', ';', "{:true}"},
      {"GET /x HTTP/1.1", '\0', ' ', R"({"GET", "/x", "HTTP/1.1"})"},
      {" lead", '\0', ' ', R"({"", "lead"})"},
      {".p=1,q=2", '=', ',', R"({#p:"1", q:"2"})"},
      {"", '=', ';', "{}"},
  };
  for (const auto& row : rows) {
    ScopedDictionary root;
    EXPECT_TRUE(Dictionary_ConvertFromString(root, row.text, static_cast<int>(std::strlen(row.text)), row.kv,
                                             row.pair));
    EXPECT_EQ(Describe(root), row.expected) << row.text;
  }
}

TEST(DictionaryFlatTextTest, ReadingStopsAtTheGivenLength) {
  ScopedDictionary root;
  Dictionary_ConvertFromString(root, "a=1;b=2", 3, '=', ';');
  EXPECT_EQ(Describe(root), R"({a:"1"})");
  // A negative length reads nothing and leaves the earlier item in place.
  Dictionary_ConvertFromString(root, "ignored", -4, '=', ';');
  EXPECT_EQ(Dictionary_ItemGetCount(root), 1);
}

// A separator is written once there is output before it, even if the item itself writes nothing:
// n:5 between two strings leaves ";;", but as first item leaves no trace. True writes its bare
// key.
TEST(DictionaryFlatTextTest, Writing) {
  const struct {
    const char* tree;
    char kv;
    char pair;
    const char* expected;
  } rows[] = {
      {R"({a:"1", n:5, b:"2"})", '=', ';', "a=1;;b=2"},
      {R"({n:5, a:"1"})", '=', ';', "a=1"},
      {R"({t:true, f:false, e:""})", '=', ';', "t;;e="},
      {"{}", '=', ';', ""},
  };
  for (const auto& row : rows) {
    ScopedDictionary root(Build(row.tree));
    EXPECT_EQ(Dictionary_ConvertToString(root, row.kv, row.pair), row.expected) << row.tree;
  }
}

TEST(DictionaryFlatTextTest, WritingWithoutKeyCharacterJoinsKeyAndValue) {
  ScopedDictionary root;
  Dictionary_AddString(root, nullptr, "x");
  Dictionary_AddString(root, "b", "y");
  EXPECT_EQ(Dictionary_ConvertToString(root, '\0', ' '), "x by");
}

TEST(DictionaryFlatTextTest, RoundTrips) {
  for (const char* text : {"a=1;b=2;flag;c=x y", "one two three"}) {
    const char kv = std::strchr(text, '=') != nullptr ? '=' : '\0';
    const char pair = kv != '\0' ? ';' : ' ';
    ScopedDictionary root;
    Dictionary_ConvertFromString(root, text, static_cast<int>(std::strlen(text)), kv, pair);
    EXPECT_EQ(Dictionary_ConvertToString(root, kv, pair), text);
  }
}

TEST(DictionaryFlatTextTest, BufferFormCutsAndReportsWhetherItFit) {
  ScopedDictionary root(Build(R"({a:"1", b:"2"})"));
  // Room for three characters and the terminator, so "a=1;b=2" is cut to "a=1".
  char small[4];
  EXPECT_FALSE(Dictionary_ConvertToString(root, small, sizeof small, '=', ';'));
  EXPECT_STREQ(small, "a=1");
  char exact[8];
  EXPECT_TRUE(Dictionary_ConvertToString(root, exact, sizeof exact, '=', ';'));
  EXPECT_STREQ(exact, "a=1;b=2");
  EXPECT_FALSE(Dictionary_ConvertToString(root, exact, 0, '=', ';'));
}

}  // namespace
