// The shared document front end, seen through each format that uses it.
#include "core/formats/document-io.h"

#include <gtest/gtest.h>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/formats/yaml.h"
#include "tests/core/data/dictionary_notation.h"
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

}  // namespace
