/*
 * These tests pin down the behaviour of the Dictionary tree: key and index lookup, typed values,
 * change callbacks, enumeration, logging, hand-over and fatal checks. A typical test builds a tree
 * from a compact text with Build, acts on it through the C-style Dictionary_ functions, and
 * compares the result with the text Describe gives back. In that text "?" is an item with no type
 * yet and "~" marks a float. ChangeRecorder collects callback reports as lines, while CaptureLine
 * and the Collect functions gather log lines and enumerated values through a user pointer. Each
 * test owns its own tree, so nothing carries over between them.
 */
#include "core/data/dictionary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <string>
#include <vector>

#include "core/runtime/sanitizers.h"
#include "core/text/str-printf.h"
#include "tests/core/data/dictionary_changes.h"
#include "tests/core/data/dictionary_notation.h"
#include "tests/support/numeric_locale.h"

namespace {

using ::testing::ElementsAre;
using test::Build;
using test::ChangeRecorder;
using test::Describe;
using test::ScopedDictionary;

// Drops the boolean result and hands back the item alone, so a miss shows up as null. The search
// includes `start` itself: a start item that bears the key is returned, not the one after it.
void* Find(void* container, const char* key, void* start = nullptr) {
  void* item = nullptr;
  Dictionary_ItemFindByKey(container, key, start, &item);
  return item;
}

// AddRef returns the same handle, so `second` stands for a second reference to one tree. Release
// returns the references left, here 1 and then 0, and nulls the variable it was given, which is
// why each holder needs its own variable.
TEST(DictionaryTreeTest, CreateGivesEmptyRootWithDefaults) {
  void* root = Dictionary_Create();
  EXPECT_TRUE(Dictionary_IsEmpty(root));
  EXPECT_EQ(Dictionary_ItemGetCount(root), 0);
  EXPECT_TRUE(Dictionary_GetCaseSensitive(root));
  EXPECT_TRUE(Dictionary_GetPrivateKeys(root));
  EXPECT_TRUE(Dictionary_GetAllowDuplicates(root));
  EXPECT_FALSE(Dictionary_GetParent(root, nullptr, nullptr));
  EXPECT_EQ(Dictionary_AddRef(root), root);
  void* second = root;
  EXPECT_EQ(Dictionary_Release(&second), 1);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(Dictionary_Release(&root), 0);
  EXPECT_EQ(root, nullptr);
}

// An empty key and no key are different states. The item added with "" yields a key pointer to
// empty text, while the one added with null makes ItemGetKeyPtr fail.
TEST(DictionaryTreeTest, EmptyTextIsAKey) {
  ScopedDictionary root;
  Dictionary_AddString(root, "", "x");
  void* item = Find(root, "");
  ASSERT_NE(item, nullptr);
  const char* key = nullptr;
  EXPECT_TRUE(Dictionary_ItemGetKeyPtr(root, item, &key));
  EXPECT_STREQ(key, "");
  void* unkeyed = nullptr;
  Dictionary_Add(root, nullptr, &unkeyed);
  // `key` still points at the empty text from the first item, so the null check below proves that
  // the failing call clears its output.
  EXPECT_FALSE(Dictionary_ItemGetKeyPtr(root, unkeyed, &key));
  EXPECT_EQ(key, nullptr);
}

// Lookup and removal by key both stop at the first match. To reach the second "a" the search has
// to start at or after it, as the call with `next` does, and RemoveByKey takes away "1" and leaves
// "2".
TEST(DictionaryTreeTest, DuplicatesAllowedActOnTheFirst) {
  ScopedDictionary root(Build(R"({a:"1", a:"2"})"));
  EXPECT_EQ(*Dictionary_GetStringByKey(root, "a"), "1");
  void* next = nullptr;
  Dictionary_ItemGetNext(root, Find(root, "a"), &next);
  EXPECT_EQ(Find(root, "a", next), next);
  EXPECT_TRUE(Dictionary_RemoveByKey(root, "a"));
  EXPECT_EQ(Describe(root), R"({a:"2"})");
}

// With duplicates refused, Insert and Append return false yet still hand back the item that
// already bears the key. The typed Add calls return true instead and turn that item into the new
// type: "a" goes from String to 5, "b" from 1 to an empty list, and the count stays 2.
TEST(DictionaryTreeTest, RefusedDuplicatesReuseTheFirstItem) {
  ScopedDictionary root(Build(R"({a:"text", b:1})"));
  Dictionary_SetAllowDuplicates(root, false);
  void* existing = nullptr;
  EXPECT_FALSE(Dictionary_Insert(root, nullptr, "a", &existing));
  EXPECT_EQ(existing, Find(root, "a"));
  EXPECT_FALSE(Dictionary_Append(root, "b", &existing));
  EXPECT_EQ(existing, Find(root, "b"));

  void* item = nullptr;
  EXPECT_TRUE(Dictionary_AddInt(root, "a", 5, &item));
  EXPECT_EQ(item, Find(root, "a"));
  EXPECT_TRUE(Dictionary_AddList(root, "b", nullptr));
  EXPECT_EQ(Describe(root), "{a:5, b:[]}");
  EXPECT_EQ(Dictionary_ItemGetCount(root), 2);
}

// A null position means the front, not the end. Items made by Insert have a key but no type, hence
// the "?" marks.
TEST(DictionaryTreeTest, InsertPlacesAfterTheGivenItemOrAtTheFront) {
  ScopedDictionary root(Build("{a:1, c:3}"));
  Dictionary_Insert(root, Find(root, "a"), "b", nullptr);
  Dictionary_Insert(root, nullptr, "z", nullptr);
  Dictionary_Insert(root, Find(root, "c"), "d", nullptr);
  EXPECT_EQ(Describe(root), "{z:?, a:1, b:?, c:3, d:?}");
  // Inserting after "c", the last item, must also move the tree's notion of its last item,
  // otherwise ItemGetLast would still give "c".
  void* last = nullptr;
  ASSERT_TRUE(Dictionary_ItemGetLast(root, &last));
  EXPECT_EQ(last, Find(root, "d"));
}

// A key such as "[1]" is a zero-based count from the start item. From the front it gives y;
// starting at y, y itself is 0 and so "[1]" gives z.
TEST(DictionaryTreeTest, BracketedKeyCountsItemsUnlessAnEarlierItemBearsIt) {
  ScopedDictionary root(Build("{x:1, y:2, z:3}"));
  EXPECT_EQ(Find(root, "[1]"), Find(root, "y"));
  EXPECT_EQ(Find(root, "[0]"), Find(root, "x"));
  EXPECT_EQ(Find(root, "[1]", Find(root, "y")), Find(root, "z"));
  // Negative and out-of-range counts are ordinary keys.
  for (const char* key : {"[-1]", "[-99999999999999999999]", "[99999999999999999999]", "[-0x8000000000000000]"})
    EXPECT_EQ(Find(root, key), nullptr) << key;
  // A bracketed number that cannot be a count can still be a stored key, and is then found by
  // plain comparison. Here the second item bears it, the same item that "[1]" reaches by counting.
  ScopedDictionary huge(Build("{a:1, [-99999999999999999999]:2}"));
  EXPECT_EQ(Find(huge, "[-99999999999999999999]"), Find(huge, "[1]"));

  // The first item is literally named "[2]", and it is met before the count gets to the third
  // item, so the name wins over the position.
  ScopedDictionary literal(Build("{[2]:1, b:2, c:3}"));
  EXPECT_EQ(Find(literal, "[2]"), Find(literal, "[0]"));
  // The number in brackets may be hexadecimal: "[0x2]" counts to c. "[3]" is one past the end of
  // three items and finds nothing.
  ScopedDictionary hex(Build("{a:1, b:2, c:3}"));
  EXPECT_EQ(Find(hex, "[0x2]"), Find(hex, "c"));
  EXPECT_EQ(Find(hex, "[3]"), nullptr);
}

// With private keys on, a leading dot is taken off the stored key and becomes the private flag. A
// search ignores a leading "." or "#", so "x", ".x" and "#x" reach the same item.
TEST(DictionaryTreeTest, PrivateKeysOnStoreWithoutMarkAndHideFromDump) {
  ScopedDictionary root;
  void* item = nullptr;
  Dictionary_AddString(root, ".x", "secret", &item);
  const char* key = nullptr;
  Dictionary_ItemGetKeyPtr(root, item, &key);
  EXPECT_STREQ(key, "x");
  EXPECT_TRUE(Dictionary_ItemIsPrivate(root, item));
  for (const char* search : {"x", ".x", "#x"}) EXPECT_EQ(Find(root, search), item) << search;
  // The container setting gates the answer: with it off, ItemIsPrivate says false even for an item
  // that was added with the mark.
  Dictionary_SetPrivateKeys(root, false);
  EXPECT_FALSE(Dictionary_ItemIsPrivate(root, item));
  Dictionary_SetPrivateKeys(root, true);
  // Giving the item a key without the mark ends its privacy, and ItemSetPrivate can bring it back
  // without touching the key.
  Dictionary_ItemSetKey(root, item, "plain");
  EXPECT_FALSE(Dictionary_ItemIsPrivate(root, item));
  Dictionary_ItemSetPrivate(root, item, true);
  EXPECT_TRUE(Dictionary_ItemIsPrivate(root, item));
}

// With the setting off the dot is an ordinary character of the key, so only ".x" finds the item
// and "x" does not. The setting must be made before the item is added, since the key is split or
// kept at that point.
TEST(DictionaryTreeTest, PrivateKeysOffStoreKeysAsGiven) {
  ScopedDictionary root;
  Dictionary_SetPrivateKeys(root, false);
  void* item = nullptr;
  Dictionary_AddString(root, ".x", "v", &item);
  EXPECT_EQ(*Dictionary_ItemGetKey(root, item), ".x");
  EXPECT_EQ(Find(root, "x"), nullptr);
  EXPECT_EQ(Find(root, ".x"), item);
  EXPECT_FALSE(Dictionary_ItemIsPrivate(root, item));
}

// Changing the rule on the root does not reach a child that already exists: "INNER" still misses
// "Inner". A child copies the rule when it is made, so "later" finds "Value" under "VALUE".
TEST(DictionaryTreeTest, CaseRuleBelongsToOneContainer) {
  ScopedDictionary root(Build("{Key:1, child:{Inner:2}}"));
  void* child = nullptr;
  Dictionary_GetDictionaryByKey(root, "child", &child);
  Dictionary_SetCaseSensitive(root, false);
  EXPECT_FALSE(Dictionary_GetCaseSensitive(root));
  EXPECT_NE(Find(root, "KEY"), nullptr);
  EXPECT_TRUE(Dictionary_GetCaseSensitive(child));
  EXPECT_EQ(Find(child, "INNER"), nullptr);
  // Children made later inherit the rule.
  void* later = Dictionary_AddDictionary(root, "later");
  Dictionary_AddInt(later, "Value", 1);
  EXPECT_NE(Find(later, "VALUE"), nullptr);
}

// A caller must be able to tell an empty string from a missing item. The empty one gives a present
// value, a non-null buffer and length 0; the missing key gives no value at all.
TEST(DictionaryTreeTest, EmptyStringHasNoValueTextButReadsAsEmpty) {
  ScopedDictionary root;
  Dictionary_SetStringByKey(root, "s", "");
  const std::optional<std::string>& text = Dictionary_GetStringByKey(root, "s");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "");
  const char* buffer = nullptr;
  // Starts at -1 so that the expected 0 can only come from the call.
  int length = -1;
  EXPECT_TRUE(Dictionary_ItemGetBufferPtr(root, Find(root, "s"), &buffer, &length));
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(length, 0);
  EXPECT_FALSE(Dictionary_GetStringByKey(root, "missing").has_value());
}

// Setting text on a Boolean item looks at the first letter only: "t" or "T" gives true, another
// letter gives false, so "yes" turns true into false. Empty text has no letter and leaves the old
// value as it was, which the two "" rows check from both sides.
TEST(DictionaryTreeTest, BooleanTakesTextByItsFirstLetter) {
  struct Row {
    const char* text;
    bool before;
    bool after;
  };
  const Row rows[] = {{"yes", true, false}, {"True", false, true}, {"t", false, true}, {"", true, true},
                      {"", false, false},   {"false", true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ScopedDictionary root;
    void* item = nullptr;
    Dictionary_AddBoolean(root, "b", row.before, &item);
    Dictionary_ItemSetString(root, item, row.text);
    // Preset to the opposite of the expected value, so a getter that wrote nothing would fail the
    // row.
    bool value = !row.after;
    EXPECT_TRUE(Dictionary_ItemGetBoolean(root, item, &value));
    EXPECT_EQ(value, row.after);
  }
}

// Each row stores one text under one type and reads it through every numeric getter, since they
// differ on odd input. String and Boolean items are refused even when the text is a number, as
// with "5".
TEST(DictionaryTreeTest, GetterConversions) {
  struct Row {
    const char* name;
    int type;
    const char* text;  // null: no value text
    bool numeric;      // the numeric getters accept the item
    // The integer reading takes an optional minus and decimal digits from the very first character
    // and stops at the first other one. So "2.9" gives 2 and "-7x" gives -7, while " 5", "+5" and
    // "0x10" give 0. A number beyond int64 also gives 0.
    int64_t int64;
    // The by-key getter keeps the low 32 bits of the 64-bit value: 4294967297 is 2^32+1 and gives
    // 1, and 2147483648 gives INT_MIN.
    int int32_by_key;
    // The item getter does not wrap: a value outside the int32 range gives 0, so it disagrees with
    // the by-key getter for 4294967297 and 2147483648.
    int int32_of_item;
    // The float reading is more lenient than the integer one: it skips a leading blank, accepts a
    // plus sign and understands the hex prefix, so "0x10" is 16 here but 0 as an integer.
    double real;
  };
  const Row rows[] = {
      {"float text 2.9", kDictionaryTypeFloat64, "2.9", true, 2, 2, 2, 2.9},
      {"trailing letters", kDictionaryTypeInt64, "-7x", true, -7, -7, -7, -7},
      {"leading blank", kDictionaryTypeInt64, " 5", true, 0, 0, 0, 5},
      {"plus sign", kDictionaryTypeInt64, "+5", true, 0, 0, 0, 5},
      {"hex prefix", kDictionaryTypeInt64, "0x10", true, 0, 0, 0, 16},
      {"2^32+1", kDictionaryTypeInt64, "4294967297", true, 4294967297LL, 1, 0, 4294967297.0},
      {"int32 max", kDictionaryTypeInt64, "2147483647", true, INT_MAX, INT_MAX, INT_MAX, 2147483647.0},
      {"int32 max + 1", kDictionaryTypeInt64, "2147483648", true, 2147483648LL, INT_MIN, 0, 2147483648.0},
      {"int64 min", kDictionaryTypeInt64, "-9223372036854775808", true, INT64_MIN, 0, 0, -9223372036854775808.0},
      {"past int64", kDictionaryTypeInt64, "9223372036854775808", true, 0, 0, 0, 9223372036854775808.0},
      {"no digits", kDictionaryTypeFloat64, "abc", true, 0, 0, 0, 0},
      {"no value text", kDictionaryTypeInt64, nullptr, true, 0, 0, 0, 0},
      {"string 5", kDictionaryTypeString, "5", false, 0, 0, 0, 0},
      {"boolean", kDictionaryTypeBoolean, "true", false, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedDictionary root;
    void* item = nullptr;
    Dictionary_Add(root, "k", &item);
    // The type has to come before the text. ItemSetString keeps the item's type, and a later
    // change of type would drop the text just stored.
    Dictionary_ItemSetType(root, item, row.type);
    if (row.text != nullptr) Dictionary_ItemSetString(root, item, row.text);

    // The outputs start at 99, a value no row expects, so the rows for String and Boolean also
    // prove that a refused read writes 0.
    int64_t int64 = 99;
    EXPECT_EQ(Dictionary_GetInt64ByKey(root, "k", &int64), row.numeric);
    EXPECT_EQ(int64, row.int64);
    int int32 = 99;
    EXPECT_EQ(Dictionary_GetInt32ByKey(root, "k", &int32), row.numeric);
    EXPECT_EQ(int32, row.int32_by_key);
    int32 = 99;
    EXPECT_EQ(Dictionary_ItemGetInt32(root, item, &int32), row.numeric);
    EXPECT_EQ(int32, row.int32_of_item);
    double real = 99;
    EXPECT_EQ(Dictionary_GetFloatByKey(root, "k", &real), row.numeric);
    EXPECT_DOUBLE_EQ(real, row.real);
  }
}

// Documents write "0.25": a desktop locale whose decimal point is a comma
// must not make it 0 (a progress bar stuck at 0 % under German).
TEST(DictionaryTreeTest, FloatTextsReadTheSameUnderACommaLocale) {
  ScopedDictionary root(Build(R"({progress: 0.25, big: 1.5e3, text: "0.75"})"));
  // Made after Build, so the comma locale is in force for the reads, the write and the final
  // Describe, but not while the source text is parsed.
  test::ScopedCommaLocale comma;
  double real = 0;
  EXPECT_TRUE(Dictionary_GetFloatByKey(root, "progress", &real));
  EXPECT_EQ(real, 0.25);
  EXPECT_TRUE(Dictionary_GetFloatByKey(root, "big", &real));
  EXPECT_EQ(real, 1500);
  // Here the number is turned into text under the comma locale. If that used the locale's decimal
  // point, the stored text would be "2,5" and the read below would not give 2.5.
  Dictionary_SetFloatByKey(root, "written", 2.5);
  EXPECT_TRUE(Dictionary_GetFloatByKey(root, "written", &real));
  EXPECT_EQ(real, 2.5);
  EXPECT_EQ(Describe(root), R"({progress:0.25, big:1.5e3, text:"0.75", written:~2.5})") << "written in the C form";
}

// Every output is preset to something other than its cleared value, so the checks show that a
// failed getter overwrites it: pointers with null, flags with false, lengths with 0 and types with
// Unknown. Callers may therefore use the output without testing the result first.
TEST(DictionaryTreeTest, GettersClearOutputsOnFailure) {
  ScopedDictionary root(Build(R"({n:5, s:"x", b:true, d:{}})"));
  const char* text = "preset";
  EXPECT_FALSE(Dictionary_GetStringPtrByKey(root, "n", &text));
  EXPECT_EQ(text, nullptr);
  bool flag = true;
  EXPECT_FALSE(Dictionary_GetBooleanByKey(root, "s", &flag));
  EXPECT_FALSE(flag);
  EXPECT_FALSE(Dictionary_GetBooleanByKey(root, "s").has_value());
  EXPECT_EQ(Dictionary_GetBooleanByKey(root, "b"), std::optional<bool>(true));
  // Any non-null address will do here; it is only compared and never followed. The list getter
  // must refuse a Dictionary item although that item does hold a child, and the matching getter
  // then succeeds.
  void* child = &flag;
  EXPECT_FALSE(Dictionary_GetListByKey(root, "d", &child));
  EXPECT_EQ(child, nullptr);
  EXPECT_TRUE(Dictionary_GetDictionaryByKey(root, "d", &child));
  int type = 9;
  EXPECT_FALSE(Dictionary_GetTypeByKey(root, "none", &type));
  EXPECT_EQ(type, kDictionaryTypeUnknown);
  EXPECT_TRUE(Dictionary_GetTypeByKey(root, "s", &type));
  EXPECT_EQ(type, kDictionaryTypeString);
  int length = 7;
  EXPECT_FALSE(Dictionary_GetBufferPtrByKey(root, "none", &text, &length));
  EXPECT_EQ(length, 0);
  // An item that holds a container has no text of its own, so the buffer getter fails for it just
  // as for a missing key.
  EXPECT_FALSE(Dictionary_ItemGetBufferPtr(root, Find(root, "d"), &text, &length));
  EXPECT_EQ(text, nullptr);
}

// Each scalar can be read as text whatever its type, null included. The texts in the table all
// differ, so searching by the same text must lead back to the one item that gave it, and the empty
// text finds "e".
TEST(DictionaryTreeTest, BufferPtrGivesTheTextOfEveryScalar) {
  ScopedDictionary root(Build(R"({n:null, t:true, f:false, i:12, s:"ab", e:""})"));
  const struct {
    const char* key;
    const char* text;
  } rows[] = {{"n", "null"}, {"t", "true"}, {"f", "false"}, {"i", "12"}, {"s", "ab"}, {"e", ""}};
  for (const auto& row : rows) {
    const char* text = nullptr;
    int length = -1;
    EXPECT_TRUE(Dictionary_GetBufferPtrByKey(root, row.key, &text, &length)) << row.key;
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), row.text) << row.key;
    void* found = nullptr;
    EXPECT_TRUE(Dictionary_ItemFindByBuffer(root, row.text, static_cast<int>(strlen(row.text)), nullptr, &found));
    EXPECT_EQ(found, Find(root, row.key)) << row.key;
  }
}

// A setter on an existing item changes its value, not its type. An int set on a String becomes the
// text "5", a Null item ignores text, and ItemSetNull on a String returns true but leaves "5" in
// place.
TEST(DictionaryTreeTest, ValueSettersKeepTheType) {
  ScopedDictionary root(Build(R"({s:"x", n:null})"));
  Dictionary_ItemSetInt(root, Find(root, "s"), 5);
  Dictionary_ItemSetString(root, Find(root, "n"), "ignored");
  Dictionary_ItemSetStringPrint(root, Find(root, "n"), "%d", 1);
  EXPECT_TRUE(Dictionary_ItemSetNull(root, Find(root, "s")));
  EXPECT_EQ(Describe(root), R"({s:"5", n:null})");
  // These keys do not exist yet, so the by-key setters create the items and the setter decides the
  // type. A million is written out in digits, without an exponent.
  Dictionary_SetFloatByKey(root, "f", 2.5);
  Dictionary_SetFloatByKey(root, "m", 1000000);
  Dictionary_SetIntByKey(root, "i", -42);
  Dictionary_SetStringByKeyPrint(root, "p", "%s-%d", "a", 7);
  EXPECT_EQ(Describe(root), R"({s:"5", n:null, f:~2.5, m:~1000000, i:-42, p:"a-7"})");
}

// EnsureList on a Dictionary item replaces its child, so {x:1} is lost and an empty list takes its
// place. Setting the type an item already has is harmless, but changing String to Int64 discards
// "text" and leaves an Int64 without a value, shown as "s:".
TEST(DictionaryTreeTest, TypeChangeDropsValueAndChild) {
  ScopedDictionary root(Build(R"({d:{x:1}, s:"text"})"));
  void* item = nullptr;
  void* child = nullptr;
  Dictionary_EnsureList(root, "d", &item, &child);
  EXPECT_EQ(Dictionary_ItemGetCount(child), 0);
  Dictionary_ItemSetType(root, Find(root, "s"), kDictionaryTypeString);
  EXPECT_EQ(*Dictionary_GetStringByKey(root, "s"), "text");  // same type: nothing changes
  Dictionary_ItemSetType(root, Find(root, "s"), kDictionaryTypeInt64);
  EXPECT_EQ(Describe(root), "{d:[], s:}");
  // The flag bits survive a type change.
  void* safe = nullptr;
  Dictionary_AddSafeString(root, ".p", "v", &safe);
  Dictionary_ItemSetType(root, safe, kDictionaryTypeDictionary);
  EXPECT_TRUE(Dictionary_ItemIsSafeString(root, safe));
  EXPECT_TRUE(Dictionary_ItemIsPrivate(root, safe));
}

// Asking for index 3 of an empty tree adds items 0 to 3, four in all, without key or type, and
// returns the last one. A plain search for index -1 fails in the empty tree because there is no
// last item.
TEST(DictionaryTreeTest, EnsureIndexAppendsUnkeyedItems) {
  ScopedDictionary root;
  void* item = nullptr;
  EXPECT_FALSE(Dictionary_ItemFindByIndex(root, -1, nullptr, &item));
  EXPECT_TRUE(Dictionary_EnsureIndex(root, 3, &item));
  EXPECT_EQ(Dictionary_ItemGetCount(root), 4);
  void* last = nullptr;
  Dictionary_ItemGetLast(root, &last);
  EXPECT_EQ(item, last);
  EXPECT_EQ(Describe(root), "{?, ?, ?, ?}");
  void* child = nullptr;
  // Index -1 now names the existing last item, so nothing is appended; the item just becomes a
  // Dictionary. Index 1 below turns into a List in the same way, and the count stays 4.
  EXPECT_TRUE(Dictionary_EnsureDictionaryByIndex(root, -1, &item, &child));
  EXPECT_NE(child, nullptr);
  EXPECT_TRUE(Dictionary_EnsureListByIndex(root, 1, &item, &child));
  EXPECT_EQ(Describe(root), "{?, [], ?, {}}");
}

// Each element's value equals its index. Without a start item, -1 is the last element and -4 the
// first of four. With a start item the count is relative to it: 0 is the start itself, 2 from
// element 1 gives 3, and -1 is the element just before, here 0.
TEST(DictionaryTreeTest, FindByIndexCountsFromEitherEnd) {
  ScopedDictionary root(Build("[0, 1, 2, 3]"));
  void* second = nullptr;
  Dictionary_ItemFindByIndex(root, 1, nullptr, &second);
  const struct {
    int index;
    bool from_second;
    int expected;  // -1: none
  } rows[] = {{0, false, 0}, {3, false, 3}, {4, false, -1}, {-1, false, 3}, {-4, false, 0}, {-5, false, -1},
              {0, true, 1},  {2, true, 3},  {3, true, -1},  {-1, true, 0},  {-2, true, -1}};
  for (const auto& row : rows) {
    void* item = nullptr;
    const bool found = Dictionary_ItemFindByIndex(root, row.index, row.from_second ? second : nullptr, &item);
    EXPECT_EQ(found, row.expected >= 0) << row.index << " " << row.from_second;
    // Stays -1 when nothing is found, which is also how the table writes "none", so one comparison
    // serves both cases.
    int64_t value = -1;
    if (found) Dictionary_ItemGetInt64(root, item, &value);
    EXPECT_EQ(value, row.expected) << row.index << " " << row.from_second;
  }
  uint32_t index = 0;
  Dictionary_ItemGetIndex(root, second, &index);
  EXPECT_EQ(index, 1u);
}

// Stepping past either end fails and nulls the output. The variable starts as its own address
// merely to be non-null, so the clearing can be seen.
TEST(DictionaryTreeTest, NavigationStopsAtTheEnds) {
  ScopedDictionary root(Build("{a:1, b:2}"));
  void* item = &item;
  EXPECT_FALSE(Dictionary_ItemGetPrev(root, Find(root, "a"), &item));
  EXPECT_EQ(item, nullptr);
  EXPECT_FALSE(Dictionary_ItemGetNext(root, Find(root, "b"), &item));
  ScopedDictionary empty;
  EXPECT_FALSE(Dictionary_ItemGetFirst(empty, &item));
  EXPECT_FALSE(Dictionary_ItemGetLast(empty, &item));
}

// The removal is reported under the element's old path, list[0]. Then each element behind it is
// reported at its new index: the former 1 and 2 are now 0 and 1. The trailing "-" stands for no
// key, as list elements have none.
TEST(DictionaryTreeTest, RemovalClearsThePointerAndReportsShiftedElements) {
  ScopedDictionary root(Build("{list:[1, 2, 3]}"));
  ChangeRecorder changes(root);
  void* list = nullptr;
  Dictionary_GetListByKey(root, "list", &list);
  void* first = nullptr;
  Dictionary_ItemGetFirst(list, &first);
  EXPECT_TRUE(Dictionary_Remove(list, &first));
  EXPECT_EQ(first, nullptr);
  EXPECT_THAT(changes.lines, ElementsAre("removed list[0]", "key list[0] -", "key list[1] -"));
  EXPECT_EQ(Describe(root), "{list:[2, 3]}");
}

// Shift reports depend on the root's key callback, even for a recorder placed on the list itself.
// The first insertion at the front is therefore silent and leaves three elements; the second moves
// those to 1, 2 and 3, and both recorders hear of it, each with paths from its own level.
TEST(DictionaryTreeTest, ListInsertionReportsShiftsOnlyWithRootKeyCallback) {
  ScopedDictionary root(Build("{list:[1, 2]}"));
  void* list = nullptr;
  Dictionary_GetListByKey(root, "list", &list);
  ChangeRecorder on_list(list);
  Dictionary_Insert(list, nullptr, nullptr, nullptr);
  // The list's own key-change slot is set, the root's is not: no shift reports.
  EXPECT_TRUE(on_list.lines.empty());
  ChangeRecorder on_root(root);
  Dictionary_Insert(list, nullptr, nullptr, nullptr);
  EXPECT_THAT(on_root.lines, ElementsAre("key list[1] -", "key list[2] -", "key list[3] -"));
  EXPECT_THAT(on_list.lines, ElementsAre("key [1] -", "key [2] -", "key [3] -"));
}

// One change is reported at every level that has a callback, with the path written from that
// level: "a[2].b" at the root is "b" at the element. A value report carries the old text. Adding
// "c" raises a key report first and a value report second, both with "-" as nothing was there
// before.
TEST(DictionaryTreeTest, ChangeCallbacksReportPathsRelativeToEachLevel) {
  ScopedDictionary root(Build(R"({a:[0, 1, {b:"old"}]})"));
  void* item = nullptr;
  void* container = nullptr;
  ASSERT_TRUE(Dictionary_ItemFindByPath(root, "a[2]", &container, &item));
  void* element = nullptr;
  // The path search yields the list and the item in it; the dictionary that the item holds is a
  // separate handle and must be fetched before its keys can be changed.
  Dictionary_ItemGetDictionaryHandle(container, item, &element);
  ChangeRecorder at_root(root);
  ChangeRecorder at_element(element);
  Dictionary_SetStringByKey(element, "b", "new");
  Dictionary_SetStringByKey(element, "b", "new");  // unchanged: no report
  Dictionary_AddInt(element, "c", 1);
  Dictionary_ItemSetKey(element, Find(element, "c"), "c");  // raised even for the same key
  EXPECT_THAT(at_root.lines, ElementsAre("value a[2].b old", "key a[2].c -", "value a[2].c -", "key a[2].c c"));
  EXPECT_THAT(at_element.lines, ElementsAre("value b old", "key c -", "value c -", "key c c"));
}

// Setting false over false is no change and stays silent. Setting a flag on a String is reported
// although its text stays "x", so a value report does not prove that the text differs.
TEST(DictionaryTreeTest, BooleanChangeReportsTheOldText) {
  ScopedDictionary root(Build("{b:false, s:\"x\"}"));
  ChangeRecorder changes(root);
  Dictionary_SetBooleanByKey(root, "b", false);
  Dictionary_SetBooleanByKey(root, "b", true);
  Dictionary_ItemSetBoolean(root, Find(root, "s"), true);  // a flag set on a String keeps its text
  EXPECT_THAT(changes.lines, ElementsAre("value b false", "value s x"));
  EXPECT_EQ(*Dictionary_GetStringByKey(root, "s"), "x");
}

// The getter returns false and clears the user pointer while no callback is set. Setting a null
// function empties the slot again, after which the getter behaves as it did at the start.
TEST(DictionaryTreeTest, CallbacksCanBeReadAndUnregistered) {
  ScopedDictionary root;
  void* user = &user;
  DictionaryItemRemovedCallback removed = nullptr;
  EXPECT_FALSE(Dictionary_GetItemRemoveCallback(root, &user, &removed));
  EXPECT_EQ(user, nullptr);
  {
    ChangeRecorder changes(root);
    EXPECT_TRUE(Dictionary_GetItemRemoveCallback(root, &user, &removed));
    EXPECT_EQ(user, &changes);
    DictionaryItemKeyChangedCallback key = nullptr;
    EXPECT_TRUE(Dictionary_GetItemKeyChangeCallback(root, &user, &key));
    DictionaryItemValueChangedCallback value = nullptr;
    EXPECT_TRUE(Dictionary_GetItemValueChangeCallback(root, &user, &value));
  }
  Dictionary_SetItemRemoveCallback(root, nullptr, nullptr);
  EXPECT_FALSE(Dictionary_GetItemRemoveCallback(root, &user, &removed));
  EXPECT_EQ(removed, nullptr);
}

// Reset empties the whole tree without a single report, unlike Remove, so a listener that mirrors
// the tree cannot rely on callbacks to notice it.
TEST(DictionaryTreeTest, ResetRaisesNothing) {
  ScopedDictionary root(Build("{a:{b:1}, c:2}"));
  ChangeRecorder changes(root);
  Dictionary_Reset(root);
  EXPECT_TRUE(Dictionary_IsEmpty(root));
  EXPECT_TRUE(changes.lines.empty());
}

// The settings are changed before the child is made, because a child takes them over at that
// moment. GetParent gives both the parent container and the item in it that holds the child.
TEST(DictionaryTreeTest, ChildrenInheritIdAndSettings) {
  ScopedDictionary root;
  Dictionary_SetAllowDuplicates(root, false);
  Dictionary_SetPrivateKeys(root, false);
  void* child = nullptr;
  void* item = nullptr;
  Dictionary_AddList(root, "l", &child, &item);
  void* parent = nullptr;
  void* parent_item = nullptr;
  EXPECT_TRUE(Dictionary_GetParent(child, &parent, &parent_item));
  EXPECT_EQ(parent, root.get());
  EXPECT_EQ(parent_item, item);
  EXPECT_FALSE(Dictionary_GetAllowDuplicates(child));
  EXPECT_FALSE(Dictionary_GetPrivateKeys(child));
}

// Only a root whose single item has no key and holds a container is skipped. The texts in the loop
// break one condition each: a keyed item, a second item, a scalar, no item at all. In those cases
// the root itself comes back.
TEST(DictionaryTreeTest, SkipRootContainerSeesThroughOneUnkeyedContainer) {
  ScopedDictionary wrapped(Build("[{a:1}]"));
  void* inner = nullptr;
  Dictionary_ItemFindByIndex(wrapped, 0, nullptr, &inner);
  void* child = nullptr;
  Dictionary_ItemGetDictionaryHandle(wrapped, inner, &child);
  EXPECT_EQ(Dictionary_SkipRootContainer(wrapped), child);
  for (const char* text : {"{k:{a:1}}", "[{a:1}, 2]", "[1]", "[]"}) {
    ScopedDictionary root(Build(text));
    EXPECT_EQ(Dictionary_SkipRootContainer(root), root.get()) << text;
  }
}

// The strings of a list or dictionary are joined without a separator, and other types are passed
// over, so ["a", 1, "b", ""] gives "ab". A number gives an empty text that is present, while a
// missing key gives no value.
TEST(DictionaryTreeTest, ListStringJoinsStringsOfAChild) {
  ScopedDictionary root(Build(R"({s:"one", l:["a", 1, "b", ""], d:{x:"c", y:"d"}, n:5})"));
  EXPECT_EQ(Dictionary_GetListStringByKey(root, "s"), "one");
  EXPECT_EQ(Dictionary_GetListStringByKey(root, "l"), "ab");
  EXPECT_EQ(Dictionary_GetListStringByKey(root, "d"), "cd");
  EXPECT_EQ(Dictionary_GetListStringByKey(root, "n"), "");
  EXPECT_FALSE(Dictionary_GetListStringByKey(root, "missing").has_value());
}

// The empty string is stored as an element and can be searched for like any other. RemoveByString
// takes one match per call and returns false once none is left.
TEST(DictionaryTreeTest, StringListAndStringSearches) {
  ScopedDictionary root;
  Dictionary_AddStringList(root, "l", {"x", "y", ""});
  EXPECT_EQ(Describe(root), R"({l:["x", "y", ""]})");
  void* list = nullptr;
  Dictionary_GetListByKey(root, "l", &list);
  EXPECT_TRUE(Dictionary_ContainsString(list, "y"));
  EXPECT_TRUE(Dictionary_ContainsString(list, ""));
  EXPECT_FALSE(Dictionary_ContainsString(list, "z"));
  EXPECT_TRUE(Dictionary_RemoveByString(list, "x"));
  EXPECT_FALSE(Dictionary_RemoveByString(list, "x"));
  // The same list printed in square brackets above appears in braces here, because Describe writes
  // the container it is given in braces.
  EXPECT_EQ(Describe(list), R"({"y", ""})");
  EXPECT_TRUE(Dictionary_ContainsKey(root, "l"));
  EXPECT_FALSE(Dictionary_RemoveByKey(root, "none"));
}

// Returns false as soon as two keys are held, so the second key is collected but its call asks the
// enumeration to stop.
bool CollectKey(void* user, const char* key) {
  static_cast<std::vector<std::string>*>(user)->push_back(key);
  return static_cast<std::vector<std::string>*>(user)->size() < 2;
}

bool CollectKeyString(void* user, const char* key, const char* text) {
  static_cast<std::vector<std::string>*>(user)->push_back(std::string(key) + "=" + text);
  return true;
}

// Builds the text from pointer and length, so the check covers the length passed and not just the
// characters.
bool CollectKeyBuffer(void* user, const char* key, const char* text, int length) {
  static_cast<std::vector<std::string>*>(user)->push_back(std::string(key) + "=" +
                                                          std::string(text, static_cast<size_t>(length)));
  return true;
}

bool CollectInt(void* user, int value) {
  static_cast<std::vector<int>*>(user)->push_back(value);
  return true;
}

// Counts through the user pointer and ignores container and item, so calls from several
// enumerations can add up in one counter.
bool CountItem(void* user, void* container, void* item) {
  ++*static_cast<int*>(user);
  return true;
}

// The result is the number of calls that returned true, not of items seen: CollectKey sees "a" and
// "b" but only the first counts, hence 1. The string form visits just a and c, the String items,
// and the buffer form visits four, leaving out d, which holds a container.
TEST(DictionaryTreeTest, EnumerationsStopAtFalseAndCountTrueCalls) {
  ScopedDictionary root(Build(R"({a:"1", b:2, c:"", d:{}, e:true})"));
  std::vector<std::string> seen;
  EXPECT_EQ(Dictionary_EnumerateKey(root, &seen, CollectKey), 1);
  EXPECT_THAT(seen, ElementsAre("a", "b"));
  seen.clear();
  EXPECT_EQ(Dictionary_EnumerateKeyString(root, &seen, CollectKeyString), 2);
  EXPECT_THAT(seen, ElementsAre("a=1", "c="));
  seen.clear();
  EXPECT_EQ(Dictionary_EnumerateKeyBuffer(root, &seen, CollectKeyBuffer), 4);
  EXPECT_THAT(seen, ElementsAre("a=1", "b=2", "c=", "e=true"));
  EXPECT_EQ(Dictionary_EnumerateString(root, [](const char*) { return true; }), 2);
}

// Each enumeration accepts a list, a dictionary or a single scalar under the key, and passes over
// items of a type it does not handle. A missing key counts as 0.
TEST(DictionaryTreeTest, ListEnumerationsTakeAListOrOneScalar) {
  ScopedDictionary root(Build(R"({l:["a", 1, ~2.7, null, "b"], s:"solo", n:7, m:{x:"c"}, e:[]})"));
  std::vector<std::string> texts;
  auto collect = [&](const char* text) {
    texts.push_back(text);
    return true;
  };
  EXPECT_EQ(Dictionary_EnumerateListString(root, "l", collect), 2);
  EXPECT_EQ(Dictionary_EnumerateListString(root, "s", collect), 1);
  EXPECT_EQ(Dictionary_EnumerateListString(root, "n", collect), 0);
  EXPECT_EQ(Dictionary_EnumerateListString(root, "m", collect), 1);
  EXPECT_EQ(Dictionary_EnumerateListString(root, "missing", collect), 0);
  EXPECT_THAT(texts, ElementsAre("a", "b", "solo", "c"));

  std::vector<std::string> buffers;
  // The callback returns false at its fourth text, so four texts are collected but only three
  // calls count, and the fifth element "b" is never reached.
  EXPECT_EQ(Dictionary_EnumerateListBuffer(root, "l",
                                           [&](std::string_view text) {
                                             buffers.emplace_back(text);
                                             return buffers.size() < 4;
                                           }),
            3);
  EXPECT_THAT(buffers, ElementsAre("a", "1", "2.7", "null"));

  std::vector<int> numbers;
  // The list gives 1 and the float 2.7 cut to 2, while strings and null are skipped. The lone
  // number 7 counts as one element.
  EXPECT_EQ(Dictionary_EnumerateListInt32(root, "l", &numbers, CollectInt), 2);
  EXPECT_EQ(Dictionary_EnumerateListInt32(root, "n", &numbers, CollectInt), 1);
  EXPECT_EQ(Dictionary_EnumerateListInt32(root, "m", &numbers, CollectInt), 0);
  EXPECT_THAT(numbers, ElementsAre(1, 2, 7));

  int count = 0;
  EXPECT_EQ(Dictionary_EnumerateList(root, "l", &count, CountItem), 5);
  EXPECT_EQ(Dictionary_EnumerateList(root, "s", &count, CountItem), 1);
  EXPECT_EQ(Dictionary_EnumerateList(root, "e", &count, CountItem), 0);
  // A null key means the container itself, here the five items of the root. With 5 from the list,
  // 1 from the scalar and 0 from the empty list, the shared counter ends at 11.
  EXPECT_EQ(Dictionary_EnumerateList(root, nullptr, &count, CountItem), 5);
  EXPECT_EQ(count, 11);
}

// Handed to the log callback as its user pointer, so each tree under test can write to a separate
// set of lines.
struct LogLines {
  std::vector<std::string> lines;
};

// The callback gets a format and its arguments, not finished text. They must be expanded before it
// returns, as the argument list is gone afterwards, so the stored line is a copy of its own.
bool CaptureLine(void* user, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line;
  String_VPrintFormat(format, line, args);
  va_end(args);
  static_cast<LogLines*>(user)->lines.push_back(line);
  return true;
}

// The text after the " - " prefix of a log line.
std::vector<std::string> Bodies(const LogLines& log) {
  std::vector<std::string> bodies;
  // Cuts after the first " - ", so "config - hello 3" becomes "hello 3". The indentation that
  // follows the prefix is kept, since the dump test compares it.
  for (const std::string& line : log.lines) bodies.push_back(line.substr(line.find(" - ") + 3));
  return bodies;
}

// Each level is indented by four blanks, and an item reads key, "=", value, type. An element
// without a key starts at "=", and a container has no value part. The private item ".hidden" does
// not appear at all.
TEST(DictionaryTreeTest, DumpPrintsEveryVisibleItemThroughTheLogCallback) {
  ScopedDictionary root(Build(R"({a:1, .hidden:"x", l:["s", {k:true}], e:{}})"));
  LogLines log;
  Dictionary_SetLogCallback(root, &log, CaptureLine);
  void* user = nullptr;
  DictionaryLogCallback function = nullptr;
  EXPECT_TRUE(Dictionary_GetLogCallback(root, &user, &function));
  EXPECT_EQ(user, &log);
  Dictionary_Dump(root);
  EXPECT_THAT(Bodies(log), ElementsAre(" (Dictionary)", "    a=1 (Int64)", "    l (List)", "        =s (String)",
                                       "         (Dictionary)", "            k=true (Boolean)", "    e (Dictionary)"));

  // The root [1] prints its element at the outermost level with no line for the root, whereas an
  // empty tree still prints one line for itself.
  ScopedDictionary list(Build("[1]"));
  LogLines list_log;
  Dictionary_SetLogCallback(list, &list_log, CaptureLine);
  Dictionary_Dump(list);
  EXPECT_THAT(Bodies(list_log), ElementsAre("=1 (Int64)"));
  ScopedDictionary empty;
  LogLines empty_log;
  Dictionary_SetLogCallback(empty, &empty_log, CaptureLine);
  Dictionary_Dump(empty);
  EXPECT_THAT(Bodies(empty_log), ElementsAre(" (Dictionary)"));
}

// The identifier's source string is overwritten and then destroyed before anything is logged, so
// "config" in the lines proves that the tree holds its own copy. LogTabbed with 2 puts eight
// blanks before the text, four per level.
TEST(DictionaryTreeTest, LogLinesCarryACopyOfTheIdentifier) {
  ScopedDictionary root;
  LogLines log;
  Dictionary_SetLogCallback(root, &log, CaptureLine);
  {
    std::string identifier = "config";
    Dictionary_SetLogIdentifier(root, identifier.c_str());
    identifier.assign("overwritten");
  }
  Dictionary_Log(root, "%s %d", "hello", 3);
  Dictionary_LogTabbed(root, 2, "deep");
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_THAT(log.lines[0], ::testing::StartsWith("Dictionary."));
  EXPECT_THAT(log.lines[0], ::testing::EndsWith(".config - hello 3"));
  EXPECT_THAT(log.lines[1], ::testing::EndsWith(".config -         deep"));
  // Children made afterwards carry the identifier too.
  void* child = Dictionary_AddDictionary(root, "c");
  LogLines child_log;
  Dictionary_SetLogCallback(child, &child_log, CaptureLine);
  Dictionary_Log(child, "x");
  ASSERT_EQ(child_log.lines.size(), 1u);
  EXPECT_THAT(child_log.lines[0], ::testing::EndsWith(".config - x"));
}

// Serves only to fill the removal callback slot, which is enough to make a root differ from a
// fresh one.
bool NoteRemoved(void*, void*, void*, const char*) { return true; }

// A tree only its caller holds, set up as Dictionary_Create leaves it, is
// handed over itself; any other is handed over as a copy of its items, and
// the caller's reference goes either way.
TEST(DictionaryTreeTest, HandOverKeepsASoleFreshRootAndCopiesAnyOther) {
  const char* kText = "{a:1, b:{c:\"x\"}}";
  const struct {
    const char* name;
    // Changes exactly one thing about a fresh root, so a row that fails points to the condition
    // that was not noticed.
    void (*prepare)(void* root);
    bool kept;
  } cases[] = {
      {"sole fresh root", [](void*) {}, true},
      {"held elsewhere too", [](void* root) { Dictionary_AddRef(root); }, false},
      {"case-insensitive", [](void* root) { Dictionary_SetCaseSensitive(root, false); }, false},
      {"no private keys", [](void* root) { Dictionary_SetPrivateKeys(root, false); }, false},
      {"refused duplicates", [](void* root) { Dictionary_SetAllowDuplicates(root, false); }, false},
      {"log identifier", [](void* root) { Dictionary_SetLogIdentifier(root, "x"); }, false},
      {"removal callback", [](void* root) { Dictionary_SetItemRemoveCallback(root, nullptr, NoteRemoved); }, false},
  };
  const ScopedDictionary expected(Build(kText));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* root = Build(kText);
    c.prepare(root);
    // Tied to the row's name in the table; renaming that row without changing this text would
    // leave the extra reference unreleased.
    const bool shared = std::string(c.name) == "held elsewhere too";
    void* given = root;
    void* taken = Dictionary_HandOver(&given);
    EXPECT_EQ(given, nullptr);
    // Only the addresses are compared. Where a copy was made and nobody else held the root, the
    // caller's reference was the last one, so `root` must not be used as a tree from here on.
    EXPECT_EQ(taken == root, c.kept);
    EXPECT_EQ(Describe(taken), Describe(expected));
    // A copy comes with the default settings: even the case-insensitive root is handed over as a
    // case-sensitive tree with the same items.
    EXPECT_TRUE(Dictionary_GetCaseSensitive(taken));
    // The receiver holds the only reference in every row, whether it got the root itself or a
    // copy.
    EXPECT_EQ(Dictionary_Release(&taken), 0);
    if (shared) {
      EXPECT_EQ(Dictionary_Release(&root), 0);  // the other holder's reference was the last
    }
  }
  void* none = nullptr;
  EXPECT_EQ(Dictionary_HandOver(&none), nullptr);
}

using DictionaryTreeDeathTest = ::testing::Test;

// Each fatal call runs in a child process of the death test, so the tree here stays usable for the
// next check. Release refuses both a null argument and a variable that is already null, which also
// stops a second release through the same variable.
TEST(DictionaryTreeDeathTest, NullArgumentsAreFatal) {
  ScopedDictionary root(Build("{a:1}"));
  void* item = nullptr;
  EXPECT_DEATH(Dictionary_ItemGetFirst(nullptr, &item), "Pointer is NULL");
  EXPECT_DEATH(Dictionary_ItemFindByKey(root, nullptr, nullptr, &item), "Pointer is NULL");
  EXPECT_DEATH(Dictionary_ItemGetFirst(root, nullptr), "Pointer is NULL");
  EXPECT_DEATH(Dictionary_Release(nullptr), "Pointer is NULL");
  void* none = nullptr;
  EXPECT_DEATH(Dictionary_Release(&none), "Pointer is NULL");
}

// Containers and items are both plain void pointers, so the compiler cannot catch a mix-up; a tag
// in each object does so at run time. The first call passes an item as the container, the second a
// container as the item, and each message names the tag expected in that place.
TEST(DictionaryTreeDeathTest, WrongClassTagsAreFatal) {
  ScopedDictionary root(Build("{a:1}"));
  void* item = Find(root, "a");
  void* found = nullptr;
  EXPECT_DEATH(Dictionary_ItemGetFirst(item, &found),
               "Class mismatch pointer \\(0x[0-9A-Fa-fx]+: expected 0xc1d1faa9 but was 0x[0-9a-f]{8}\\)");
  EXPECT_DEATH(Dictionary_ItemGetNext(root, root.get(), &found),
               "Class mismatch pointer \\(0x[0-9A-Fa-fx]+: expected 0x4139ca17 but was 0x[0-9a-f]{8}\\)");
}

// A removed item's storage stays with its tree, tag cleared, so a stale
// handle still stops at the class check rather than reading a reused item.
TEST(DictionaryTreeDeathTest, RemovedItemHandleStopsAtTheClassCheck) {
  if (core::kAddressSanitizer) GTEST_SKIP() << "items are blocks of their own here; the address sanitizer reports the stale use";
  ScopedDictionary root(Build("{a:1, b:2}"));
  void* item = Find(root, "a");
  // Remove nulls the variable it is given, so a second copy of the handle is needed to try the
  // removed item.
  void* stale = item;
  ASSERT_TRUE(Dictionary_Remove(root, &item));
  EXPECT_DEATH(Dictionary_ItemGetType(root, stale),
               "Class mismatch pointer \\(0x[0-9A-Fa-fx]+: expected 0x4139ca17 but was 0x00000000\\)");
}

}  // namespace
