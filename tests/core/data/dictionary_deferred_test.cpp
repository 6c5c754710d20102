/*
 * Checks content that a container makes only when someone looks at it. Dictionary_Defer attaches a
 * heap-allocated Content and three callbacks to a child container; the tests then merge, read,
 * replace or destroy the trees and compare how often the content was filled and released. Each
 * test keeps one Calls counter on its stack, and its contents all point to it. The counter must be
 * declared before the dictionaries that use it, because destroying a dictionary can still call
 * Release, which writes to it.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/data/dictionary.h"
#include "tests/core/data/dictionary_notation.h"

namespace {

using test::Build;
using test::Describe;
using test::ScopedDictionary;

// Counts what the container layer asks of deferred content.
struct Calls {
  int fills = 0;
  int releases = 0;
};

// Content in the test notation; moments of one family cover the earlier
// ones.
struct Content {
  // The tests pass string literals here, so a heap copy of this struct can hold the bare pointer
  // after its creator has returned.
  const char* text;
  const char* family;
  int moment;
  // Not owned, and common to the contents of one test, so the counts are sums over source and
  // target content.
  Calls* calls;
};

// Parses the notation straight into the container it is handed. The result of Read is dropped, so
// a malformed text shows up only as a wrong tree.
void Fill(void* user, void* into) {
  auto* content = static_cast<Content*>(user);
  ++content->calls->fills;
  test::NotationReader(content->text).Read(into);
}

// Families are compared by their characters and the moments with >=, so moment 2 covers 1 and 2
// but not 3. The merge table depends on this: a source at moment 2 may replace a target at 1
// unread, but not a target at 3.
bool Covers(void* user, void* other) {
  auto* later = static_cast<Content*>(user);
  auto* earlier = static_cast<Content*>(other);
  return std::string(later->family) == earlier->family && later->moment >= earlier->moment;
}

// Counts first, since the pointer to the counter lies in the object about to be deleted. Each
// Content must arrive here exactly once; a second call would delete it twice.
void Release(void* user) {
  auto* content = static_cast<Content*>(user);
  ++content->calls->releases;
  delete content;
}

// The initializer is positional, so the order must stay fill, cover, release. At namespace scope
// the table outlives the dictionaries that are given its address.
constexpr DictionaryDeferredFunctions kFunctions = {Fill, Covers, Release};

// A root holding the deferred content under "d".
void* Holding(const Content& content) {
  void* root = Dictionary_Create();
  void* child = nullptr;
  Dictionary_AddDictionary(root, "d", &child, nullptr);
  // The argument is often a temporary, so a heap copy is handed over; from here on the container
  // layer gives it up through Release.
  Dictionary_Defer(child, &kFunctions, new Content(content));
  return root;
}

TEST(DictionaryDeferredTest, ContentIsMadeOnFirstLookAndSharedByCopiesUntilThen) {
  Calls calls;
  {
    ScopedDictionary root(Holding({"{x:1, y:{z:2}}", "f", 1, &calls}));
    ScopedDictionary copy;
    // The merge hands on the unmade content, not items: the fill count is still 0 after both
    // merges.
    Dictionary_Merge(copy, root, kDictionaryMergeOverwrite);
    ScopedDictionary copy_of_copy;
    Dictionary_Merge(copy_of_copy, copy, 0);
    EXPECT_EQ(calls.fills, 0);
    EXPECT_EQ(Describe(copy), "{d:{x:1, y:{z:2}}}");
    EXPECT_EQ(calls.fills, 1);
    EXPECT_EQ(Describe(copy), "{d:{x:1, y:{z:2}}}");
    EXPECT_EQ(calls.fills, 1);
    // The root makes its own items although the copy has already made some, which is why the count
    // goes to 2: what is shared is the unmade content, not the result.
    EXPECT_EQ(Describe(root), "{d:{x:1, y:{z:2}}}");
    EXPECT_EQ(calls.fills, 2);
    EXPECT_EQ(calls.releases, 0);  // the second copy still holds it unmade
  }
  EXPECT_EQ(calls.fills, 2);
  // The second copy was the last holder. Its destruction releases the content without filling it.
  EXPECT_EQ(calls.releases, 1);
}

TEST(DictionaryDeferredTest, UnreadContentIsReleasedOnce) {
  Calls calls;
  {
    ScopedDictionary root(Holding({"{x:1}", "f", 1, &calls}));
    void* child = nullptr;
    // Fetching the handle does not count as a look at the content; the fill count is still 0 at
    // the end.
    ASSERT_TRUE(Dictionary_GetDictionaryByKey(root, "d", &child));
    Dictionary_Defer(child, &kFunctions, new Content{"{x:2}", "f", 2, &calls});  // replaces the first
    EXPECT_EQ(calls.releases, 1);
    ScopedDictionary copy;
    Dictionary_Merge(copy, root, kDictionaryMergeOverwrite);
    // The copy shares the second content, so removing the root's child releases nothing yet. The
    // copy's destruction at the end of the scope brings the count to 2.
    Dictionary_RemoveByKey(root, "d");
    EXPECT_EQ(calls.releases, 1);
  }
  EXPECT_EQ(calls.fills, 0);
  EXPECT_EQ(calls.releases, 2);
}

// Whatever the target and the flags, a merge of deferred content leaves
// what a merge of the same items leaves; it only shares where that is
// exact.
TEST(DictionaryDeferredTest, MergesAnswerAsMergesOfTheItems) {
  // The private item matters: skipping private items gives a different result from taking the
  // content whole, so that row cannot share.
  constexpr const char* kSource = "{x:1, #p:3, y:{z:2}}";
  const struct {
    const char* name;
    const char* target;           // "{...}", or deferred content of family "f"
    const char* target_deferred;  // notation of the target's deferred "d", if any
    int target_moment;
    int flags;
    bool shared;
  } rows[] = {
      {"into nothing", "{}", nullptr, 0, kDictionaryMergeOverwrite, true},
      {"into nothing without overwrite", "{}", nullptr, 0, 0, true},
      {"into an empty container", "{d:{}}", nullptr, 0, 0, true},
      {"skipping private items", "{}", nullptr, 0, kDictionaryMergeSkipPrivate, false},
      {"over items", "{d:{x:0, w:5}}", nullptr, 0, kDictionaryMergeOverwrite, false},
      {"over items without overwrite", "{d:{x:0, w:5}}", nullptr, 0, 0, false},
      {"over an earlier moment", nullptr, "{x:0}", 1, kDictionaryMergeOverwrite, true},
      {"over an earlier moment without overwrite", nullptr, "{x:0}", 1, 0, false},
      {"over a later moment", nullptr, "{x:0, #p:4, y:{z:5}, w:6}", 3, kDictionaryMergeOverwrite, false},
      {"over a list, re-typed", "{d:[7]}", nullptr, 0, kDictionaryMergeOverwrite, true},
      {"after the previous item", "{a:0, d:{}}", nullptr, 0, kDictionaryMergeInsertAfter, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Calls calls;
    const std::string target_items = row.target_deferred != nullptr ? std::string("{d:") + row.target_deferred + "}"
                                                                    : std::string(row.target);
    // The reference result comes from the same merge done on plain items, with nothing deferred on
    // either side.
    ScopedDictionary expected(Build(target_items));
    ScopedDictionary source_items(Build(std::string("{d:") + kSource + "}"));
    Dictionary_Merge(expected, source_items, row.flags);

    ScopedDictionary target(row.target_deferred != nullptr
                                ? Holding({row.target_deferred, "f", row.target_moment, &calls})
                                : Build(row.target));
    // Moment 2 lies between the target moments 1 and 3 used in the rows, so both directions of
    // Covers are met.
    ScopedDictionary source(Holding({kSource, "f", 2, &calls}));
    Dictionary_Merge(target, source, row.flags);
    // Must be read before Describe, which would itself make the content. An unshared merge fills
    // the source once and a deferred target once more: 1 for "over items", 1 + 1 = 2 for "over a
    // later moment".
    EXPECT_EQ(calls.fills, row.shared ? 0 : 1 + (row.target_deferred != nullptr));
    EXPECT_EQ(Describe(target), Describe(expected));
  }
}

// Every road into the container makes the content first: look-ups by path
// and key from the holder, syncs, dumps, and calls on the child's handle.
TEST(DictionaryDeferredTest, EveryReadMakesTheContent) {
  const struct {
    const char* name;
    std::string (*read)(void* root);
  } rows[] = {
      {"path", [](void* root) { return Dictionary_GetStringByPath(root, "d.y.s").value_or("none"); }},
      {"joined list text", [](void* root) { return Dictionary_GetListStringByKey(root, "d").value_or("none"); }},
      {"count through the handle",
       [](void* root) {
         void* child = nullptr;
         Dictionary_GetDictionaryByKey(root, "d", &child);
         return std::to_string(Dictionary_ItemGetCount(child));
       }},
      {"sync",
       [](void* root) {
         ScopedDictionary target;
         Dictionary_Sync(target, root, nullptr, nullptr);
         return Describe(target);
       }},
      {"dump then describe",
       [](void* root) {
         Dictionary_Dump(root);
         return Describe(root);
       }},
  };
  // Matched to the rows by position, so a new row needs its text at the same index. The joined
  // list text is just "u"; the container y adds nothing to it.
  const std::string expected[] = {"t", "u", "2", R"({d:{u:"u", y:{s:"t"}}})", R"({d:{u:"u", y:{s:"t"}}})"};
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    Calls calls;
    ScopedDictionary root(Holding({R"({u:"u", y:{s:"t"}})", "f", 1, &calls}));
    EXPECT_EQ(rows[i].read(root), expected[i]);
    // One fill is expected even for the row that reads the content twice, by dumping and then
    // describing.
    EXPECT_EQ(calls.fills, 1);
  }
}

// The handle is fetched before the threads start, so they compete only for the first look. The
// fill counter is a plain int; it stays correct because one thread alone runs Fill, and the joins
// come before the counts are read.
TEST(DictionaryDeferredTest, ReadersOnTwoThreadsMakeTheContentOnce) {
  Calls calls;
  ScopedDictionary root(Holding({"{x:1, y:2, z:3}", "f", 1, &calls}));
  void* child = nullptr;
  ASSERT_TRUE(Dictionary_GetDictionaryByKey(root, "d", &child));
  int counts[2] = {};
  std::thread first([&] { counts[0] = Dictionary_ItemGetCount(child); });
  std::thread second([&] { counts[1] = Dictionary_ItemGetCount(child); });
  first.join();
  second.join();
  EXPECT_EQ(counts[0], 3);
  EXPECT_EQ(counts[1], 3);
  EXPECT_EQ(calls.fills, 1);
}

}  // namespace
