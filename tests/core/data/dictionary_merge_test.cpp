/*
 * Checks the ways of carrying one tree into another: Dictionary_Merge with its flags, the variants
 * that start at or take a single item, and Dictionary_Sync, which also removes what the source
 * lacks. Tests build both trees from notation, make the call and compare descriptions, so item
 * order, types and private marks all count. Where it matters which items were touched, a
 * ChangeRecorder is attached after the target is built, so that it records only the call under
 * test. The flags are bits and can be added up.
 */
#include "core/data/dictionary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tests/core/data/dictionary_changes.h"
#include "tests/core/data/dictionary_notation.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::Build;
using test::ChangeRecorder;
using test::Describe;
using test::ScopedDictionary;

// Flag 9 is 1 + 8: a is overwritten with 2, while p stays 5 because the source's p is private and
// skipped. With 2, a new item goes behind the target's match for the previous source item, so z
// lands after a; a new first item has no predecessor and goes to the front. Unkeyed elements have
// nothing to be matched by, so [1, 2] into [1] gives three items even when overwriting.
TEST(DictionaryMergeTest, Flags) {
  const struct {
    const char* name;
    const char* target;
    const char* source;
    int flags;
    const char* expected;
  } rows[] = {
      {"0 adds what is missing", "{a:9}", "{a:1, b:2}", 0, "{a:9, b:2}"},
      {"1 overwrites type and value", "{a:9}", R"({a:"1", b:2})", 1, R"({a:"1", b:2})"},
      {"0 merges children", "{d:{y:2}}", "{d:{x:1}}", 0, "{d:{y:2, x:1}}"},
      {"0 keeps a scalar target", "{d:5}", "{d:{x:1}}", 0, "{d:5}"},
      {"1 re-types a container", "{d:{y:2}}", "{d:[1]}", 1, "{d:[1]}"},
      {"dictionary into list", "{d:[1]}", "{d:{x:2}}", 0, "{d:[x:2]}"},
      {"0 appends new items", "{a:1, b:2}", "{a:1, z:3, b:2}", 0, "{a:1, b:2, z:3}"},
      {"2 inserts after the previous", "{a:1, b:2}", "{a:1, z:3, b:2}", 2, "{a:1, z:3, b:2}"},
      {"2 puts a first new item at the front", "{b:2}", "{y:0, b:2, z:3}", 2, "{y:0, b:2, z:3}"},
      {"list replaced without 4", "{l:[1, 2]}", "{l:[3]}", 0, "{l:[3]}"},
      {"list appended with 4", "{l:[1, 2]}", "{l:[3]}", 4, "{l:[1, 2, 3]}"},
      {"8 skips private items", "{}", "{#p:1, a:2}", 8, "{a:2}"},
      {"0 copies private items", "{}", "{#p:1, a:2}", 0, "{#p:1, a:2}"},
      {"9 overwrites without private items", "{a:0, p:5}", "{#p:1, a:2}", 9, "{a:2, p:5}"},
      {"1 takes the private flag", "{p:5}", "{#p:1}", 1, "{#p:1}"},
      {"unkeyed elements are always added", "[1]", "[1, 2]", 1, "{1, 1, 2}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedDictionary target(Build(row.target));
    ScopedDictionary source(Build(row.source));
    EXPECT_TRUE(Dictionary_Merge(target, source, row.flags));
    EXPECT_EQ(Describe(target), row.expected);
  }
}

// Large exact-key merges look keys up through an index; they must answer as
// merging the items one by one does (first of duplicate keys, bracketed
// counts, private prefixes, new keys found again by later items).
TEST(DictionaryMergeTest, LargeMergesAnswerAsItemByItemMerges) {
  std::string target_text = "{k0:0, k3:30, #p:1, [2]:\"literal\"";
  std::string source_text = "{k3:3, n1:1, [2]:\"count\", #p:2, .q:5, n1:11, k0:{x:1}";
  // Adds k0 to k19 to the target and the even keys k0 to k38 to the source. Ten source keys thus
  // meet existing ones and ten, from k20 on, are new. The texts already hold k0 and k3, so the
  // target also has duplicates of these, with different values to show which one was hit.
  for (int i = 0; i < 20; ++i) {
    target_text += ", k" + std::to_string(i) + ":" + std::to_string(100 + i);
    source_text += ", k" + std::to_string(2 * i) + ":" + std::to_string(200 + i);
  }
  target_text += "}";
  source_text += "}";
  // Large, small and empty targets: a large source is merged through the
  // index into any of them.
  for (const std::string& target : {target_text, std::string("{k3:1, n1:{y:2}}"), std::string("{}")}) {
    // The casts give the braced list a single element type, which a range-based for needs to
    // deduce it.
    for (int flags : {0, int(kDictionaryMergeOverwrite), int(kDictionaryMergeInsertAfter),
                      kDictionaryMergeOverwrite | kDictionaryMergeSkipPrivate}) {
      SCOPED_TRACE(target + " " + std::to_string(flags));
      ScopedDictionary source(Build(source_text));
      ScopedDictionary merged(Build(target));
      ScopedDictionary one_by_one(Build(target));
      EXPECT_TRUE(Dictionary_Merge(merged, source, flags));
      // Kept across the whole loop, as it carries the position of the last merged item from one
      // call to the next; insert-after mode depends on it.
      void* state = nullptr;
      void* item = nullptr;
      for (bool more = Dictionary_ItemGetFirst(source, &item); more;
           more = Dictionary_ItemGetNext(source, item, &item)) {
        EXPECT_TRUE(Dictionary_MergeItem(one_by_one, &state, source, item, flags));
      }
      EXPECT_EQ(Describe(merged), Describe(one_by_one));
    }
  }
}

TEST(DictionaryMergeTest, CopyReproducesTheTree) {
  // Holds each value type the notation can write, along with an empty string, an empty list, lists
  // within lists and a private item.
  const char* tree = R"({t:true, f:false, n:null, i:-3, r:~2.5, s:"x", e:"", #p:"hidden",)"
                     R"( l:[1, [2, [null]], {k:"v"}], d:{a:{b:[]}}, u:?})";
  ScopedDictionary source(Build(tree));
  ScopedDictionary copy;
  EXPECT_TRUE(Dictionary_Merge(copy, source, kDictionaryMergeOverwrite));
  EXPECT_EQ(Describe(copy), Describe(source));
}

TEST(DictionaryMergeTest, MergeAtAndMergeItemStartWhereAsked) {
  ScopedDictionary source(Build("{a:1, b:2, c:3}"));
  void* b = nullptr;
  Dictionary_ItemFindByKey(source, "b", nullptr, &b);
  ScopedDictionary target;
  // Starts at b and runs on to the end of the source, so only a is left out.
  Dictionary_MergeAt(target, source, b, 0);
  EXPECT_EQ(Describe(target), "{b:2, c:3}");

  void* a = nullptr;
  Dictionary_ItemFindByKey(source, "a", nullptr, &a);
  void* state = nullptr;
  Dictionary_ItemGetFirst(target, &state);  // after b
  Dictionary_MergeItem(target, &state, source, a, kDictionaryMergeInsertAfter);
  EXPECT_EQ(Describe(target), "{b:2, a:1, c:3}");
  void* inserted = nullptr;
  Dictionary_ItemFindByKey(target, "a", nullptr, &inserted);
  // The state has moved on to the inserted item, so a further call would continue behind it.
  EXPECT_EQ(state, inserted);
  ScopedDictionary empty_source;
  EXPECT_TRUE(Dictionary_Merge(target, empty_source, 0));
  EXPECT_EQ(Dictionary_ItemGetCount(target), 3);
}

// Within one tree the merge reads the source as it was before it began.
TEST(DictionaryMergeTest, WithinOneTreeMergesFromASnapshot) {
  // Two rows traced: for the root into its child, a receives copies of a and b as they were, so
  // the inner a holds only x:1. For the child over its root, the source item b is the list [1] and
  // meets the root's dictionary b; without overwrite the list is merged into it, which appends an
  // unkeyed 1.
  const struct {
    const char* name;
    const char* tree;
    const char* target;  // key of the target container, "" for the root
    const char* source;
    int flags;
    const char* expected;
  } rows[] = {
      {"list into itself", "{l:[1, 2]}", "l", "l", kDictionaryMergeAppendList, "{l:[1, 2, 1, 2]}"},
      {"list into itself overwriting", "{l:[1, 2]}", "l", "l", kDictionaryMergeOverwrite, "{l:[1, 2, 1, 2]}"},
      {"root into itself", "[1, 2]", "", "", 0, "{1, 2, 1, 2}"},
      {"root into its child", "{a:{x:1}, b:2}", "a", "", 0, "{a:{x:1, a:{x:1}, b:2}, b:2}"},
      {"child over its root", "{b:{b:[1]}}", "", "b", 0, "{b:{b:[1], 1}}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedDictionary root(Build(row.tree));
    void* target = root;
    void* source = root;
    if (*row.target != 0) Dictionary_GetDictionaryByPath(root, row.target, &target);
    if (*row.source != 0) Dictionary_GetDictionaryByPath(root, row.source, &source);
    EXPECT_TRUE(Dictionary_Merge(target, source, row.flags));
    // Describes the whole root rather than the target, since source and target share the tree and
    // damage to either would show.
    EXPECT_EQ(Describe(root), row.expected);
  }
}

TEST(DictionaryMergeTest, MergeItemOfItsOwnAncestor) {
  ScopedDictionary root(Build("{a:{b:1}}"));
  void* a = nullptr;
  Dictionary_ItemFindByKey(root, "a", nullptr, &a);
  void* child = nullptr;
  Dictionary_ItemGetDictionaryHandle(root, a, &child);
  // The item is merged into its own child, and the copy holds only b:1: it was taken before the
  // child grew. A null state is accepted for a single item.
  EXPECT_TRUE(Dictionary_MergeItem(child, nullptr, root, a, 0));
  EXPECT_EQ(Describe(root), "{a:{b:1, a:{b:1}}}");
}

TEST(DictionaryMergeTest, OverwriteReportsOnlyRealChanges) {
  ScopedDictionary target(Build(R"({a:1, b:"x"})"));
  ScopedDictionary source(Build(R"({a:1, b:"y", c:true})"));
  ChangeRecorder changes(target);
  Dictionary_Merge(target, source, kDictionaryMergeOverwrite);
  // The equal a stays silent. The changed b reports its old text, and the new c reports first its
  // key, then its value; a new Boolean gives "false" as old text, where a new Int64 in the sync
  // test below gives none.
  EXPECT_THAT(changes.lines, ElementsAre("value b x", "key c -", "value c false"));
}

TEST(DictionarySyncTest, TouchesOnlyWhatDiffers) {
  ScopedDictionary target(Build("{a:1, c:3}"));
  ScopedDictionary source(Build("{a:1, b:2}"));
  ChangeRecorder changes(target);
  EXPECT_TRUE(Dictionary_Sync(target, source, nullptr, nullptr));
  EXPECT_EQ(Describe(target), "{a:1, b:2}");
  // The removal is reported last, after the items of the source have been brought over.
  EXPECT_THAT(changes.lines, ElementsAre("key b -", "value b -", "removed c"));
  // Cleared so that the second sync stands alone; with equal trees it must report nothing.
  changes.lines.clear();
  Dictionary_Sync(target, source, nullptr, nullptr);
  EXPECT_THAT(changes.lines, IsEmpty());
}

TEST(DictionarySyncTest, NestedTreesAndLists) {
  // List elements are matched by position: l[1] changes from 2 to 5 in place, and l[2] goes
  // because the source has only two elements. The text t becomes a list.
  ScopedDictionary target(Build(R"({d:{x:1, gone:2}, l:[1, 2, 3], t:"text"})"));
  ScopedDictionary source(Build(R"({d:{x:1, y:true}, l:[1, 5], t:[null]})"));
  ChangeRecorder changes(target);
  Dictionary_Sync(target, source, nullptr, nullptr);
  EXPECT_EQ(Describe(target), Describe(source));
  // A type change itself raises nothing.
  EXPECT_THAT(changes.lines,
              ElementsAre("key d.y -", "value d.y false", "removed d.gone", "value l[1] 2", "removed l[2]"));
}

// Returning true lets the item through, false leaves it out. Each call is counted in the int
// behind the user pointer. An item without a key passes, as strcmp is reached only when a key was
// obtained.
bool RefuseB(void* target, void* user, void* source, void* item) {
  ++*static_cast<int*>(user);
  const char* key = nullptr;
  return !Dictionary_ItemGetKeyPtr(source, item, &key) || std::strcmp(key, "b") != 0;
}

TEST(DictionarySyncTest, FilterLeavesItemsOut) {
  ScopedDictionary source(Build("{a:1, b:2}"));
  ScopedDictionary empty_target;
  int calls = 0;
  Dictionary_Sync(empty_target, source, &calls, RefuseB);
  EXPECT_EQ(Describe(empty_target), "{a:1}");
  ScopedDictionary target(Build("{a:0, b:9}"));
  Dictionary_Sync(target, source, &calls, RefuseB);
  // The refused b keeps its 9: it is not updated, and the removal pass does not take it either.
  EXPECT_EQ(Describe(target), "{a:1, b:9}");
  // One call per source item, two in each of the two syncs.
  EXPECT_EQ(calls, 4);
}

TEST(DictionarySyncTest, RepeatedSourceKeysLandOnOneTargetItem) {
  ScopedDictionary source(Build("{a:1, a:2}"));
  ScopedDictionary target;
  // The first a creates the item and the second overwrites it, so the last value stays and no
  // duplicate appears.
  Dictionary_Sync(target, source, nullptr, nullptr);
  EXPECT_EQ(Describe(target), "{a:2}");
}

TEST(DictionarySyncTest, PrivateFlagFollowsTheSourceWhenItsKeysArePrivate) {
  ScopedDictionary source(Build("{#p:1}"));
  ScopedDictionary target(Build("{p:1}"));
  Dictionary_Sync(target, source, nullptr, nullptr);
  EXPECT_EQ(Describe(target), "{#p:1}");
  // With private keys turned off on the source, its mark no longer carries over and p stays plain
  // in the target.
  Dictionary_SetPrivateKeys(source, false);
  ScopedDictionary plain(Build("{p:1}"));
  Dictionary_Sync(plain, source, nullptr, nullptr);
  EXPECT_EQ(Describe(plain), "{p:1}");
}

TEST(DictionarySyncTest, SyncAtSkipsTheRemovalPass) {
  ScopedDictionary source(Build("{a:1, b:2}"));
  ScopedDictionary target(Build("{c:3}"));
  void* b = nullptr;
  Dictionary_ItemFindByKey(source, "b", nullptr, &b);
  Dictionary_SyncAt(target, source, b, nullptr, nullptr);
  EXPECT_EQ(Describe(target), "{c:3, b:2}");
  // Works on the target alone: c goes because the source lacks it, but the missing a is not added.
  Dictionary_RemoveMissing(target, source);
  EXPECT_EQ(Describe(target), "{b:2}");
}

}  // namespace
