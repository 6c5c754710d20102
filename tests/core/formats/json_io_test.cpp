#include <gtest/gtest.h>

#include <string>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "tests/core/data/dictionary_notation.h"
#include "tests/core/formats/json_support.h"
#include "tests/support/temp_dir.h"

namespace {

using test::Describe;
using test::ScopedDictionary;

using JsonFile = test::JsonLogTest;

TEST_F(JsonFile, SaveThenLoad) {
  test::TempDir dir;
  const std::string path = dir / "sub/doc.json";
  // Longer than the buffers, so that several refills and flushes take place.
  std::string document = R"({"items":[)";
  for (int i = 0; i < 2000; ++i) document += (i ? "," : "") + std::string(R"({"n":)") + std::to_string(i) + "}";
  document += R"(],"name":"caf\u00e9"})";
  ScopedDictionary original;
  core::JSON reader(original);
  ASSERT_TRUE(reader.Load(document));
  core::JSON writer(original);
  ASSERT_TRUE(writer.SaveFile(path.c_str()));
  std::string text(writer.SaveBufferEstimate(), '\0');
  writer.SaveBuffer(text.data(), text.size());
  EXPECT_EQ(test::ReadFile(path), text);

  ScopedDictionary loaded;
  core::JSON again(loaded);
  ASSERT_TRUE(again.LoadFile(path.c_str()));
  EXPECT_EQ(Describe(loaded), Describe(original));
}

TEST_F(JsonFile, SaveCutsEarlierLongerContent) {
  test::TempDir dir;
  const std::string path = dir / "doc.json";
  ASSERT_TRUE(test::WriteFile(path, std::string(10000, 'x')));
  ScopedDictionary dictionary;
  Dictionary_AddInt(dictionary, "a", 1);
  core::JSON json(dictionary, true);
  ASSERT_TRUE(json.SaveFile(path.c_str()));
  EXPECT_EQ(test::ReadFile(path), R"({"a":1})");
}

TEST_F(JsonFile, MissingFile) {
  test::TempDir dir;
  const std::string path = dir / "missing.json";
  core::JSON json(nullptr);
  EXPECT_FALSE(json.LoadFile(path.c_str()));
  EXPECT_EQ(Errors().back(), "Unable to open file (" + path + ")");
}

TEST_F(JsonFile, EmptyFileIsZeroLength) {
  test::TempDir dir;
  const std::string path = dir / "empty.json";
  ASSERT_TRUE(test::WriteFile(path, ""));
  core::JSON json(nullptr);
  EXPECT_FALSE(json.LoadFile(path.c_str()));
  EXPECT_EQ(json.GetLastError(), core::JSON::kErrorZeroLength);
}

TEST(JsonFileDeathTest, NullPaths) {
  core::JSON json(nullptr);
  EXPECT_DEATH(json.LoadFile(nullptr), "Pointer is NULL");
  EXPECT_DEATH(json.SaveFile(nullptr), "Pointer is NULL");
}

}  // namespace
