// The shared document front end, seen through each format that uses it.
#include "core/formats/document-io.h"

#include <gtest/gtest.h>

#include "core/data/dictionary.h"
#include "core/formats/ini.h"
#include "core/formats/json.h"
#include "core/formats/plist.h"
#include "core/formats/xml.h"
#include "core/formats/yaml.h"
#include "tests/core/data/dictionary_notation.h"
#include "tests/support/fifo.h"
#include "tests/support/temp_dir.h"

namespace {

using test::ScopedDictionary;

template <typename Document>
class DocumentFrontEnd : public ::testing::Test {};

using Formats = ::testing::Types<core::JSON, core::YAML>;
TYPED_TEST_SUITE(DocumentFrontEnd, Formats);

// A missing file fails without touching what the bound Dictionary holds.
TYPED_TEST(DocumentFrontEnd, MissingFileKeepsTheItems) {
  test::TempDir dir;
  ScopedDictionary root;
  Dictionary_AddInt(root.get(), "a", 1);
  TypeParam document(root.get());
  EXPECT_FALSE(document.LoadFile((dir / "missing").c_str()));
  EXPECT_EQ(Dictionary_ItemGetCount(root.get()), 1);
  int value = 0;
  EXPECT_TRUE(Dictionary_GetInt32ByKey(root.get(), "a", &value));
  EXPECT_EQ(value, 1);
}

// A FIFO named as a document (a path from outside, a bundle an attacker
// laid out) is refused at once: no reader waits for a writer.
TEST(DocumentFiles, EveryLoaderRefusesAFifoWithoutBlocking) {
  test::TempDir dir;
  const std::string fifo = dir / "document";
  ASSERT_TRUE(test::MakeFifo(fifo));
  const struct {
    const char* format;
    bool (*load)(void* root, const char* path);
  } loaders[] = {
      {"JSON", [](void* root, const char* path) { return core::JSON(root).LoadFile(path); }},
      {"YAML", [](void* root, const char* path) { return core::YAML(root).LoadFile(path); }},
      {"XML", [](void* root, const char* path) { return core::XML(root).LoadFile(path); }},
      {"INI", [](void* root, const char* path) { return core::Ini(root, false).LoadFile(path); }},
      {"property list", [](void* root, const char* path) { return core::Plist(root).Load(path); }},
  };
  for (const auto& loader : loaders) {
    ScopedDictionary root;
    bool loaded = true;
    EXPECT_TRUE(test::ReturnsWithoutWriter(fifo, [&] { return loader.load(root.get(), fifo.c_str()); }, &loaded))
        << loader.format;
    EXPECT_FALSE(loaded) << loader.format;
  }
}

}  // namespace
