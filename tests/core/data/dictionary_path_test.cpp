/*
 * Checks the path language that reaches into a tree, and the functions built on it: look-ups,
 * typed getters, setters that create missing parents, item paths and the splitters. A path is
 * worked through segment by segment, where a segment is a key or a bracketed index, navigation
 * word or condition, and the rest is then resolved in the child that was found. Look-ups are
 * turned into notation text so that a table row can state the expected hit, while setters are
 * judged by describing the whole root.
 */
#include "core/data/dictionary.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/data/dictionary_notation.h"

namespace {

using test::Build;
using test::Describe;
using test::DescribeItem;
using test::ScopedDictionary;

// What the path names in `root`, in the notation of Describe, or "none".
std::string Lookup(void* root, const char* path) {
  void* container = nullptr;
  void* item = nullptr;
  // A failed search must leave both outputs null, so each "none" row checks that as well.
  if (!Dictionary_ItemFindByPath(root, path, &container, &item)) {
    EXPECT_EQ(container, nullptr);
    EXPECT_EQ(item, nullptr);
    return "none";
  }
  return DescribeItem(container, item);
}

// The order of the items is part of the tests: [0], [1] and [next] count on it, and "empty" has to
// stay last for its [next] to fail. The list elements are ten times their index, so a result tells
// which index was used.
constexpr const char* kTree = R"({
  a:{x:1}, a:{b:"second"},
  s:"scalar", s:{b:"after scalar"},
  p.q:"dotted",
  x:{z:1}, x.y:"dotted after x",
  e:{f:"nested"}, e.f:"literal",
  list:[0, 10, 20, 30, 40, 50, 60, 70, 80, 90],
  item:{id:"3", url:"u3"}, item:{id:"7", url:"u7"}, item:{id:"7", url:"u7b"},
  tail:[{n:1}, {n:2, x:"in last"}],
  Mixed:"case",
  #hidden:"private",
  empty:{}
})";

TEST(DictionaryPathTest, Lookups) {
  ScopedDictionary root(Build(kTree));
  // Indexes may be negative and count from the end: with ten elements, -10 is the first and -11 is
  // out of range. A leading zero makes the number octal, so 010 is 8 and gives 80, yet 0x1 is
  // refused. With an escaped dot the text 1.5 stays in the brackets and counts as 1, giving 10;
  // empty brackets mean index 0.
  const struct {
    const char* path;
    const char* expected;
  } rows[] = {
      // Keys with duplicates: the first under which the rest resolves wins.
      {"a.b", R"(b:"second")"},
      {"a.x", "x:1"},
      {"s.b", "none"},  // the first s has no child: the lookup stops there
      // Dotted keys: tried after the plain key fails.
      {"p.q", R"(p.q:"dotted")"},
      {"x.y", R"(x.y:"dotted after x")"},
      {"x.z", "z:1"},
      // Escapes and repeated delimiters.
      {"e.f", R"(f:"nested")"},
      {"e\\.f", R"(e.f:"literal")"},
      {"e..f", R"(f:"nested")"},
      {"e.\\f", R"(f:"nested")"},
      // Indexes.
      {"list[0]", "0"},
      {"list[-1]", "90"},
      {"list[9]", "90"},
      {"list[10]", "none"},
      {"list[010]", "80"},
      {"list[-10]", "0"},
      {"list[-11]", "none"},
      {"list[]", "0"},
      {"list[1\\.5]", "10"},
      {"list[1.5]", "none"},  // the "." ends the bracketed segment
      {"[0]", "a:{x:1}"},
      {"[1].b", R"(b:"second")"},
      // Navigation words.
      {"list[next]", "item:{id:\"3\", url:\"u3\"}"},
      {"list[NEXT]", "item:{id:\"3\", url:\"u3\"}"},
      {"empty[next]", "none"},  // the last item of the root
      {"tail[last-child]", R"({n:2, x:"in last"})"},
      {"tail[last-child].x", R"(x:"in last")"},
      {"empty[last-child]", "none"},
      {"tail[0][next].n", "n:2"},
      // Conditions.
      {"item[id=7].url", R"(url:"u7")"},
      {"item[id=7]", R"(item:{id:"7", url:"u7"})"},
      {"item[id=9]", "none"},
      {"item[url=u7b].id", R"(id:"7")"},
      {"tail[n=1]", "none"},  // conditions look at the items of the child, not of its elements
      // Other bracketed texts fail.
      {"[bogus]", "none"},
      {"list[bogus]", "none"},
      {"list[0x1]", "none"},
      {"s[0]", "none"},
      // Private keys and letter case.
      {"hidden", R"(#hidden:"private")"},
      {".hidden", R"(#hidden:"private")"},
      {"#hidden", R"(#hidden:"private")"},
      {"mixed", "none"},
      // Degenerate paths.
      {"", "none"},
      {".", "none"},
      {"missing", "none"},
      {"a.missing", "none"},
  };
  for (const auto& row : rows) EXPECT_EQ(Lookup(root, row.path), row.expected) << row.path;
}

TEST(DictionaryPathTest, CaseInsensitiveContainersCompareRawDottedKeysWithoutCase) {
  ScopedDictionary root(Build(R"({Dotted.Key:"v", Plain:{Inner:"w"}})"));
  // Applies to this container alone: "PLAIN" matches at the root, but "inner" does not match in
  // the child.
  Dictionary_SetCaseSensitive(root, false);
  EXPECT_EQ(Lookup(root, "dotted.key"), R"(Dotted.Key:"v")");
  EXPECT_EQ(Lookup(root, "PLAIN.Inner"), R"(Inner:"w")");
  EXPECT_EQ(Lookup(root, "plain.inner"), "none");  // the child stays exact
}

TEST(DictionaryPathTest, OverlongSegmentFailsTheLookup) {
  const std::string longest(127, 'k');
  const std::string too_long(128, 'k');
  ScopedDictionary root;
  // Storing by key takes both lengths; the limit of 127 characters concerns segments of a path,
  // bracketed ones included.
  Dictionary_SetIntByKey(root, longest.c_str(), 1);
  Dictionary_SetIntByKey(root, too_long.c_str(), 2);
  EXPECT_EQ(Lookup(root, longest.c_str()), longest + ":1");
  EXPECT_EQ(Lookup(root, too_long.c_str()), "none");
  EXPECT_EQ(Lookup(root, ("[" + std::string(200, '1') + "]").c_str()), "none");
}

TEST(DictionaryPathTest, TypedGettersByPath) {
  ScopedDictionary root(Build(R"({c:{big:4294967297, f:~2.5, b:true, s:"t", l:[1], d:{}}})"));
  int int32 = 0;
  EXPECT_TRUE(Dictionary_GetInt32ByPath(root, "c.big", &int32));
  // 4294967297 is 2^32 + 1, so the 32-bit getter still succeeds and returns the low half, 1.
  EXPECT_EQ(int32, 1);
  int64_t int64 = 0;
  EXPECT_TRUE(Dictionary_GetInt64ByPath(root, "c.big", &int64));
  EXPECT_EQ(int64, 4294967297LL);
  double real = 0;
  EXPECT_TRUE(Dictionary_GetFloatByPath(root, "c.f", &real));
  EXPECT_EQ(real, 2.5);
  bool flag = false;
  EXPECT_TRUE(Dictionary_GetBooleanByPath(root, "c.b", &flag));
  EXPECT_TRUE(flag);
  // A String is not converted to a Boolean; the getter fails.
  EXPECT_FALSE(Dictionary_GetBooleanByPath(root, "c.s", &flag));
  const char* text = nullptr;
  EXPECT_TRUE(Dictionary_GetStringPtrByPath(root, "c.s", &text));
  EXPECT_STREQ(text, "t");
  EXPECT_EQ(Dictionary_GetStringByPath(root, "c.s"), std::optional<std::string>("t"));
  // The string getter refuses a Float64, whereas the buffer getter below hands out its text
  // whatever the type.
  EXPECT_FALSE(Dictionary_GetStringByPath(root, "c.f").has_value());
  int length = 0;
  EXPECT_TRUE(Dictionary_GetBufferPtrByPath(root, "c.f", &text, &length));
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "2.5");
  void* child = nullptr;
  EXPECT_TRUE(Dictionary_GetListByPath(root, "c.l", &child));
  EXPECT_FALSE(Dictionary_GetListByPath(root, "c.d", &child));
  // The handle still held the list from the call before, so this shows that a failed getter clears
  // it.
  EXPECT_EQ(child, nullptr);
  EXPECT_TRUE(Dictionary_GetDictionaryByPath(root, "c.l", &child));  // a List child as well
  EXPECT_TRUE(Dictionary_GetDictionaryByPath(root, "c.d", &child));
  EXPECT_FALSE(Dictionary_GetDictionaryByPath(root, "c.s", &child));
  EXPECT_TRUE(Dictionary_ContainsPath(root, "c.l[0]"));
  EXPECT_FALSE(Dictionary_ContainsPath(root, "c.l[1]"));
}

TEST(DictionaryPathTest, SettersBuildTheParentChain) {
  ScopedDictionary root;
  EXPECT_TRUE(Dictionary_SetStringByPath(root, "a.b.c", "one"));
  // The second write finds the chain already there and replaces the value, with no duplicate of a,
  // b or c.
  EXPECT_TRUE(Dictionary_SetStringByPath(root, "a.b.c", "two"));
  EXPECT_TRUE(Dictionary_SetIntByPath(root, "a.n", 5));
  EXPECT_TRUE(Dictionary_SetFloatByPath(root, "f", 0.5));
  EXPECT_TRUE(Dictionary_SetBooleanByPath(root, "a.b.t", true));
  EXPECT_EQ(Describe(root), R"({a:{b:{c:"two", t:true}, n:5}, f:~0.5})");
  // The last component is always a key.
  EXPECT_TRUE(Dictionary_SetIntByPath(root, "a.b[0]", 1));
  // Set off by a dot, "[0]" acts as an index and lands on the first item of a, so the dictionary b
  // is replaced by 2. Without the dot, "b[0]" above became a new literal key.
  EXPECT_TRUE(Dictionary_SetIntByPath(root, "a.[0]", 2));
  EXPECT_EQ(Describe(root), R"({a:{b:2, n:5, b[0]:1}, f:~0.5})");
}

TEST(DictionaryPathTest, SettersFailWhenTheParentIsAScalar) {
  ScopedDictionary root(Build(R"({s:"text"})"));
  EXPECT_FALSE(Dictionary_SetStringByPath(root, "s.x", "v"));
  EXPECT_FALSE(Dictionary_SetIntByPath(root, "s.y.z", 1));
  EXPECT_EQ(Describe(root), R"({s:"text"})");
  // Starts as its own address so that the check below can tell a cleared output from an untouched
  // one.
  void* container = &container;
  EXPECT_FALSE(Dictionary_EnsureDictionaryByPath(root, "s", &container));
  EXPECT_EQ(container, nullptr);
}

TEST(DictionaryPathTest, EnsureDictionaryByPathWalksOrBuilds) {
  ScopedDictionary root(Build("{l:[{k:1}]}"));
  void* container = nullptr;
  // An empty path names the root itself.
  EXPECT_TRUE(Dictionary_EnsureDictionaryByPath(root, "", &container));
  EXPECT_EQ(container, root.get());
  // The "~" is not part of the key: it asks for a new container even if one of that name exists,
  // so this call and the next leave two "tasks". Blanks around the segments are dropped.
  EXPECT_TRUE(Dictionary_EnsureDictionaryByPath(root, "tasks~.x", &container));
  EXPECT_TRUE(Dictionary_EnsureDictionaryByPath(root, " tasks~ . x ", &container));
  // As a segment of its own, "[0]" walks into the existing element, and m is added beside k.
  EXPECT_TRUE(Dictionary_EnsureDictionaryByPath(root, "l.[0]", &container));
  Dictionary_SetIntByKey(container, "m", 2);
  EXPECT_TRUE(Dictionary_EnsureDictionaryByPath(root, "l", &container));
  EXPECT_EQ(Dictionary_ItemGetCount(container), 1);  // a List child is walked into too
  // Unlike a look-up, where "e..f" equals "e.f", building keeps the empty segment and makes a
  // container with an empty key.
  EXPECT_TRUE(Dictionary_EnsureDictionaryByPath(root, "a..b", &container));
  EXPECT_EQ(Describe(root), "{l:[{k:1, m:2}], tasks:{x:{}}, tasks:{x:{}}, a:{:{b:{}}}}");
}

TEST(DictionaryPathTest, ItemPathIsRelativeToTheAncestor) {
  ScopedDictionary root(Build(R"({list:[0, 1, {b:"x"}], other:{}, #p:{q:1}})"));
  void* container = nullptr;
  void* item = nullptr;
  ASSERT_TRUE(Dictionary_ItemFindByPath(root, "list[2].b", &container, &item));
  void* list = nullptr;
  Dictionary_GetListByKey(root, "list", &list);
  void* other = nullptr;
  Dictionary_GetDictionaryByKey(root, "other", &other);
  char path[64];
  EXPECT_TRUE(Dictionary_ItemGetPath(container, item, nullptr, path, sizeof path));
  EXPECT_STREQ(path, "list[2].b");
  EXPECT_TRUE(Dictionary_ItemGetPath(container, item, list, path, sizeof path));
  EXPECT_STREQ(path, "[2].b");
  EXPECT_TRUE(Dictionary_ItemGetPath(container, item, container, path, sizeof path));
  EXPECT_STREQ(path, "b");
  // "other" lies in the same tree but is no ancestor of the item, so there is no relative path.
  EXPECT_FALSE(Dictionary_ItemGetPath(container, item, other, path, sizeof path));
  char small[5];
  // A path cut to fit, here to four characters and the terminator, still counts as success.
  EXPECT_TRUE(Dictionary_ItemGetPath(container, item, nullptr, small, sizeof small));
  EXPECT_STREQ(small, "list");
  ASSERT_TRUE(Dictionary_ItemFindByPath(root, "p.q", &container, &item));
  EXPECT_TRUE(Dictionary_ItemGetPath(container, item, nullptr, path, sizeof path));
  EXPECT_STREQ(path, "p.q");  // private keys appear without their mark
}

// A bracketed tail is split off as the key even without a dot before it. The backslash separates
// here like a dot, though in look-ups it escapes one, and a trailing dot leaves an empty key.
TEST(DictionaryPathTest, PathSplitters) {
  const struct {
    const char* path;
    const char* key;
    const char* parent;
  } rows[] = {{"a.b[3]", "[3]", "a.b"}, {"abc", "abc", ""},  {"a.b", "b", "a"},
              {"a\\b", "b", "a"},       {"a.", "", "a"},     {"", "", ""}};
  for (const auto& row : rows) {
    EXPECT_EQ(Dictionary_PathGetKey(row.path), row.key) << row.path;
    EXPECT_EQ(Dictionary_PathGetParent(row.path), row.parent) << row.path;
  }
}

using DictionaryPathDeathTest = ::testing::Test;

TEST(DictionaryPathDeathTest, NullArgumentsAreFatal) {
  ScopedDictionary root;
  void* container = nullptr;
  void* item = nullptr;
  // EXPECT_DEATH runs its statement in a child process, so several fatal calls can be checked in
  // one test; the text is matched against the child's error output.
  EXPECT_DEATH(Dictionary_ItemFindByPath(root, nullptr, &container, &item), "Pointer is NULL");
  EXPECT_DEATH(Dictionary_ItemFindByPath(root, "a", nullptr, &item), "Pointer is NULL");
  EXPECT_DEATH(Dictionary_EnsureDictionaryByPath(root, "a", nullptr), "Pointer is NULL");
}

}  // namespace
