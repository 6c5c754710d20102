/*
 * Pins the binary layout of the dictionary's function table and the results of calls made through
 * it. Structure sizes and selected slots are compared with fixed numbers, since a caller built
 * separately finds an entry by its position alone. The later tests go through the pointer
 * Dictionary_GetVtbl returns, first from this process and then from a plugin that is loaded at run
 * time and handed a dictionary to fill.
 */
#include "core/data/dictionary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>

#include "core/data/dictionary-internal.h"
#include "tests/core/data/dictionary_notation.h"

namespace {

using test::Build;
using test::Describe;
using test::ScopedDictionary;

// The 121 entries take slots 0 to 120. An added entry breaks the build here, but two swapped
// entries keep the size and can only show up in the slot rows below.
static_assert(offsetof(DictionaryStruct, vtbl) == 56);
static_assert(sizeof(DictionaryVtbl) == 121 * sizeof(void*));

TEST(DictionaryVtblTest, EveryContainerPointsAtTheOneTable) {
  ScopedDictionary root(Build("{d:{l:[{}]}}"));
  void* child = nullptr;
  ASSERT_TRUE(Dictionary_GetDictionaryByPath(root, "d.l[0]", &child));
  EXPECT_EQ(Dictionary_GetVtbl(root), &kDictionaryVtbl);
  EXPECT_EQ(Dictionary_GetVtbl(child), &kDictionaryVtbl);
}

TEST(DictionaryVtblTest, EntriesSitAtTheirFixedPositions) {
  const void* const* slots = reinterpret_cast<const void* const*>(&kDictionaryVtbl);
  const struct {
    int index;
    const void* function;
  } rows[] = {
      {0, reinterpret_cast<const void*>(&Dictionary_GetParent)},
      {22, reinterpret_cast<const void*>(&Dictionary_CopyStringByKey)},
      {64, reinterpret_cast<const void*>(&Dictionary_ItemFindByPath)},
      {82, reinterpret_cast<const void*>(&Dictionary_ReservedEntry)},
      {95, reinterpret_cast<const void*>(&Dictionary_MergeItem)},
      {114, reinterpret_cast<const void*>(&Dictionary_Release)},
      {120, reinterpret_cast<const void*>(&Dictionary_GetDictionaryByPath)},
  };
  for (const auto& row : rows) EXPECT_EQ(slots[row.index], row.function) << row.index;
}

TEST(DictionaryVtblTest, CopyEntriesCutToTheBuffer) {
  ScopedDictionary root(Build(R"({s:"text", n:5, e:""})"));
  const DictionaryVtbl* table = Dictionary_GetVtbl(root);
  char one[1] = {'x'};
  // Only the terminator fits, yet the result is true: it reports that the string was found, not
  // that it was copied whole.
  EXPECT_TRUE(table->CopyStringByKey(root, "s", one, sizeof one));
  EXPECT_EQ(one[0], '\0');
  char buffer[8];
  // A number is not converted. The buffer is uninitialised up to here, so reading "" proves the
  // refused copy wrote a terminator.
  EXPECT_FALSE(table->CopyStringByKey(root, "n", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
  EXPECT_FALSE(table->CopyStringByKey(root, "missing", buffer, sizeof buffer));
  EXPECT_TRUE(table->CopyStringByKey(root, "e", buffer, sizeof buffer));
  EXPECT_TRUE(table->CopyStringByPath(root, "s", buffer, 3));
  EXPECT_STREQ(buffer, "te");
  buffer[0] = 'x';
  EXPECT_TRUE(table->CopyStringByKey(root, "s", buffer, 0));  // a size of 0 writes nothing
  EXPECT_EQ(buffer[0], 'x');

  void* item = nullptr;
  table->Add(root, nullptr, &item);
  EXPECT_FALSE(table->ItemCopyKey(root, item, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
  table->ItemFindByKey(root, "s", nullptr, &item);
  EXPECT_TRUE(table->ItemCopyKey(root, item, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "s");
  EXPECT_TRUE(table->ItemCopyString(root, item, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "text");
  EXPECT_TRUE(table->ItemSetNull(root, item));
  EXPECT_EQ(*Dictionary_GetStringByKey(root, "s"), "text");
  table->ReservedEntry(root);
}

TEST(DictionaryVtblTest, APluginLinkedAgainstNothingWorksThroughTheTable) {
  void* library = dlopen(DICTIONARY_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using Fill = int (*)(void* dictionary, char* name, int name_size);
  auto fill = reinterpret_cast<Fill>(dlsym(library, "PluginFillDictionary"));
  ASSERT_NE(fill, nullptr) << dlerror();
  ScopedDictionary root;
  char name[16] = {};
  EXPECT_EQ(fill(root, name, sizeof name), 0);
  EXPECT_STREQ(name, "from C");
  EXPECT_EQ(Describe(root), R"({plugin:{name:"from C", nested:{count:42}, flag:true}})");
  // root is destroyed after this unload, so the filled dictionary must hold nothing that points
  // into the plugin.
  dlclose(library);
}

}  // namespace
