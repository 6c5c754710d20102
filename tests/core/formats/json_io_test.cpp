/*
 * Takes JSON documents through files and memory streams and compares the results with the
 * in-memory Load and SaveBuffer, which serve as the reference. Dictionaries are compared by their
 * Describe notation and files by their raw bytes. The JsonFile fixture also collects logged
 * errors, so a file that cannot be opened is checked by its message and an empty one by its error
 * code.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/streams/memstream.h"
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
  // SaveFile and SaveBuffer have to give the same bytes for the same Dictionary.
  EXPECT_EQ(test::ReadFile(path), text);

  ScopedDictionary loaded;
  core::JSON again(loaded);
  ASSERT_TRUE(again.LoadFile(path.c_str()));
  EXPECT_EQ(Describe(loaded), Describe(original));
}

// A byte-order mark is skipped alike by every load, for a document inside
// one read buffer and for one across several.
TEST_F(JsonFile, EveryLoadSkipsAByteOrderMark) {
  std::string large = R"({"a":1,"pad":")" + std::string(6000, 'p') + R"("})";
  const struct {
    const char* name;
    std::string text;
  } rows[] = {
      {"small", R"({"a":1})"},
      {"small with mark", "\xEF\xBB\xBF" R"({"a":1})"},
      {"large", large},
      {"large with mark", "\xEF\xBB\xBF" + large},
  };
  test::TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedDictionary expected;
    ASSERT_TRUE(core::JSON(expected).Load(std::string_view(row.text)));
    // Guards the comparisons below: if every load came back empty they would still agree. Only the
    // first five characters are compared because the large rows go on with "pad".
    EXPECT_EQ(Describe(expected).substr(0, 5), "{a:~1");
    const std::string path = dir / "doc.json";
    ASSERT_TRUE(test::WriteFile(path, row.text));
    ScopedDictionary from_file;
    core::JSON file_json(from_file);
    EXPECT_TRUE(file_json.LoadFile(path.c_str())) << file_json.GetLastError();
    EXPECT_EQ(Describe(from_file), Describe(expected));

    MemoryStream* memory = MemoryStream_Create();
    MemoryStream_SetAutoGrow(memory, true);
    int done = 0;
    MemoryStream_Write(memory, row.text.data(), static_cast<int>(row.text.size()), &done);
    // Writing leaves the position at the end, so the stream is rewound here, and again before the
    // second load, which would otherwise find nothing to read.
    MemoryStream_Seek(memory, 0, 0);
    ScopedDictionary streamed, buffered;
    EXPECT_TRUE(core::JSON(streamed).LoadStream(MemoryStream_GetStreamHandle(memory)));
    MemoryStream_Seek(memory, 0, 0);
    EXPECT_TRUE(core::JSON(buffered).LoadStreamBuffered(MemoryStream_GetStreamHandle(memory)));
    MemoryStream_Delete(&memory);
    EXPECT_EQ(Describe(streamed), Describe(expected));
    EXPECT_EQ(Describe(buffered), Describe(expected));
  }
}

TEST_F(JsonFile, SaveCutsEarlierLongerContent) {
  test::TempDir dir;
  const std::string path = dir / "doc.json";
  ASSERT_TRUE(test::WriteFile(path, std::string(10000, 'x')));
  ScopedDictionary dictionary;
  Dictionary_AddInt(dictionary, "a", 1);
  core::JSON json(dictionary, true);
  ASSERT_TRUE(json.SaveFile(path.c_str()));
  // The raw bytes are compared because a reload would not notice leftovers: the reader stops after
  // the top-level value, so any "x" behind these seven bytes would go unseen.
  EXPECT_EQ(test::ReadFile(path), R"({"a":1})");
}

TEST_F(JsonFile, MissingFile) {
  test::TempDir dir;
  const std::string path = dir / "missing.json";
  // With no Dictionary the reader still parses and reports errors; it just stores nothing.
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
  // The file opens, so this is the reader's own error for empty input and not the open failure of
  // the test above.
  EXPECT_EQ(json.GetLastError(), core::JSON::kErrorZeroLength);
}

// A suite of its own, since gtest does not allow TEST and TEST_F in one suite, and suites named
// DeathTest run before the others.
TEST(JsonFileDeathTest, NullPaths) {
  core::JSON json(nullptr);
  EXPECT_DEATH(json.LoadFile(nullptr), "Pointer is NULL");
  EXPECT_DEATH(json.SaveFile(nullptr), "Pointer is NULL");
}

}  // namespace
