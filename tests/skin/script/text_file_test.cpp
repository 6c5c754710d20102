/*
 * Checks a text file reader and writer along two routes: the C functions called directly, and the
 * same objects created by name and driven with JSON calls as a script page would. A reading does
 * its work after the start call returns, so a test starts it, settles the pending work and then
 * takes the recorded events, which run Start, Read per chunk, Complete. The writer answers at once
 * through return values, and its file is compared on disk after Close. The remaining tests cover
 * limits: buffer sizes, UTF-8 boundaries, release during a reading, refused paths and wrong
 * handles.
 */
#include "skin/script/text-file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/skin/script/script_object_fixture.h"

namespace {

// Adds to the script fixture a temporary directory and two helpers. GoogleTest builds a new
// fixture object for each test, so files made in one test are not seen by another.
class TextFileTest : public test::ScriptObjectTest {
 protected:
  // Reads the file through a reader of that buffer size; the "Read" texts,
  // and whether "Complete" was successful in *successful.
  std::vector<std::string> ReadChunks(TextFileReader* reader, bool* successful) {
    // Texts left from an earlier reading would otherwise be counted with this one's.
    texts_.clear();
    TextFileReader_Start(reader);
    Settle();
    // Complete has to be the last event, so anything recorded after it also makes the result
    // unsuccessful. The empty check keeps back() from being called on an empty vector.
    const std::vector<std::string> events = Take();
    *successful = !events.empty() && events.back() == R"(TextFileReader/Complete {"successful":true})";
    return std::exchange(texts_, {});
  }
  // The caller owns the returned reader and has to release it. The buffer size is checked with
  // EXPECT because ASSERT returns without a value and so cannot be used in a function that returns
  // one.
  TextFileReader* Reader(const std::string& path, int buffer_size) {
    TextFileReader* reader = TextFileReader_Create();
    TextFileReader_SetFileName(reader, path.c_str());
    EXPECT_TRUE(TextFileReader_SetBufferSize(reader, buffer_size));
    return reader;
  }

  test::TempDir dir_;
};

// A buffer of 5 yields 4 bytes of text at a time, so nine bytes arrive as 4 + 4 + 1.
TEST_F(TextFileTest, ChunksHoldOneByteLessThanTheBuffer) {
  ASSERT_TRUE(test::WriteFile(dir_ / "nine.txt", "abcdefghi"));
  TextFileReader* reader = Reader(dir_ / "nine.txt", 5);
  bool successful = false;
  EXPECT_EQ(ReadChunks(reader, &successful), (std::vector<std::string>{"abcd", "efgh", "i"}));
  EXPECT_TRUE(successful);
  EXPECT_EQ(TextFileReader_GetFileSize(reader), 9);
  EXPECT_EQ(TextFileReader_GetBytesLeft(reader), 0);
  // A new start reads it again from the beginning; bytes left count from
  // that start.
  EXPECT_EQ(ReadChunks(reader, &successful), (std::vector<std::string>{"abcd", "efgh", "i"}));
  EXPECT_EQ(TextFileReader_GetBytesLeft(reader), 0);
  // Bytes read add up over both starts, 9 + 9 = 18, while bytes left are back at 9 - 9 = 0.
  EXPECT_EQ(TextFileReader_GetBytesRead(reader), 18);
  TextFileReader_Release(&reader);
}

TEST_F(TextFileTest, ChunksNeverSplitAUtf8Sequence) {
  // Two-, three- and four-byte characters between ASCII.
  const std::string text = "abc\xc3\xa9xyz\xe2\x82\xac-\xf0\x9f\x98\x80!\xc3\xa9\xc3\xa9";
  ASSERT_TRUE(test::WriteFile(dir_ / "utf8.txt", text));
  // Size 5 is the smallest whose chunk, 4 bytes, can hold the four-byte character. There the first
  // four bytes would be "abc" and half of the next character, so the chunk has to end earlier.
  // 4096 takes the whole text at once.
  for (const int size : {5, 6, 7, 8, 4096}) {
    TextFileReader* reader = Reader(dir_ / "utf8.txt", size);
    bool successful = false;
    std::string joined;
    for (const std::string& chunk : ReadChunks(reader, &successful)) {
      EXPECT_LE(chunk.size(), size_t(size - 1)) << size;
      // A chunk ends on a whole character: its last lead byte is complete.
      size_t lead = chunk.size();
      while (lead > 0 && (uint8_t(chunk[lead - 1]) & 0xC0) == 0x80) --lead;
      // Guards the index below: an empty chunk, or one made of continuation bytes alone, leaves
      // lead at 0.
      ASSERT_GT(lead, 0u) << size;
      const uint8_t c = uint8_t(chunk[lead - 1]);
      // The lead byte tells the length of its sequence: below 0x80 one byte, from 0xF0 four, from
      // 0xE0 three, otherwise two.
      const size_t needed = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      // Counts the bytes from the last lead byte to the end. For "abc\xc3\xa9" the size is 5 and
      // lead stops at 4, so 5 - 3 = 2, which is what 0xC3 needs.
      EXPECT_EQ(chunk.size() - (lead - 1), needed) << size << " " << chunk;
      joined += chunk;
    }
    EXPECT_TRUE(successful) << size;
    EXPECT_EQ(joined, text) << size;
    TextFileReader_Release(&reader);
  }
  // A buffer too small for a sequence still reads everything.
  TextFileReader* tiny = Reader(dir_ / "utf8.txt", 2);
  bool successful = false;
  std::string joined;
  // One byte per chunk cannot keep characters whole, so only the joined text is compared.
  for (const std::string& chunk : ReadChunks(tiny, &successful)) joined += chunk;
  EXPECT_TRUE(successful);
  EXPECT_EQ(joined, text);
  TextFileReader_Release(&tiny);
}

TEST_F(TextFileTest, BufferSizesOutsideTheRangeAreRefused) {
  TextFileReader* reader = TextFileReader_Create();
  EXPECT_EQ(TextFileReader_GetBufferSize(reader), 4096);
  // Both ends of the range are taken, 2 and 16 << 20 = 16777216, and their outer neighbours are
  // refused.
  const struct {
    int size;
    bool taken;
  } cases[] = {{0, false}, {-1, false}, {1, false}, {2, true}, {16 << 20, true}, {(16 << 20) + 1, false},
               {INT32_MAX, false}};
  for (const auto& c : cases) {
    // Read anew each round because a refusal must keep the size last taken: after 16777216 is set,
    // the two refused sizes that follow leave it there.
    const int before = TextFileReader_GetBufferSize(reader);
    EXPECT_EQ(TextFileReader_SetBufferSize(reader, c.size), c.taken) << c.size;
    EXPECT_EQ(TextFileReader_GetBufferSize(reader), c.taken ? c.size : before) << c.size;
  }
  TextFileReader_Release(&reader);
}

TEST_F(TextFileTest, ReaderFailuresComplete) {
  ASSERT_TRUE(test::WriteFile(dir_ / "a.txt", "abc"));
  TextFileReader* reader = TextFileReader_Create();
  // No file name has been set yet. This start and the one with a missing file still report
  // Complete, but without a Start event before it.
  TextFileReader_Start(reader);
  Settle();
  EXPECT_EQ(Take(), (std::vector<std::string>{R"(TextFileReader/Complete {"successful":false})"}));
  TextFileReader_SetFileName(reader, (dir_ / "missing.txt").c_str());
  TextFileReader_Start(reader);
  Settle();
  EXPECT_EQ(Take(), (std::vector<std::string>{R"(TextFileReader/Complete {"successful":false})"}));
  // A second start while the file is open changes nothing.
  TextFileReader_SetFileName(reader, (dir_ / "a.txt").c_str());
  TextFileReader_Start(reader);
  TextFileReader_Start(reader);
  Settle();
  EXPECT_EQ(Take(), (std::vector<std::string>{"TextFileReader/Start", R"(TextFileReader/Read {"text":"abc"})",
                                              R"(TextFileReader/Complete {"successful":true})"}));
  TextFileReader_Release(&reader);
}

// 100 bytes at 9 a chunk take twelve reads, so the reading is meant to be still under way after a
// single Pump.
TEST_F(TextFileTest, ReleaseMidReadCancelsTheSteps) {
  ASSERT_TRUE(test::WriteFile(dir_ / "a.txt", std::string(100, 'a')));
  TextFileReader* reader = Reader(dir_ / "a.txt", 10);
  TextFileReader_Start(reader);
  Pump();
  TextFileReader_Release(&reader);
  // Gives any step still queued for the released reader its chance to run; one that did could
  // bring the successful Complete ruled out below.
  Settle();
  const std::vector<std::string> events = Take();
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back(), R"(TextFileReader/Complete {"successful":true})");
}

TEST_F(TextFileTest, WriterLeavesExactlyWhatWasWritten) {
  // The old content is longer than the new text, so any of it left behind would show in the
  // comparison.
  ASSERT_TRUE(test::WriteFile(dir_ / "out.txt", std::string(100, 'o')));
  TextFileWriter* writer = TextFileWriter_Create();
  // Starts at -1 so that the 0 below proves that a failed Write sets the count too.
  int characters = -1;
  EXPECT_FALSE(TextFileWriter_Write(writer, "early", &characters));
  EXPECT_EQ(characters, 0);
  EXPECT_FALSE(TextFileWriter_Close(writer));
  ASSERT_TRUE(TextFileWriter_Open(writer, (dir_ / "out.txt").c_str()));
  // A writer holds one file at a time. The refused second Open leaves the first file in use, and
  // the next Write goes there.
  EXPECT_FALSE(TextFileWriter_Open(writer, (dir_ / "other.txt").c_str()));
  EXPECT_TRUE(TextFileWriter_Write(writer, "0123456789", &characters));
  EXPECT_EQ(characters, 10);
  EXPECT_TRUE(TextFileWriter_Close(writer));
  EXPECT_EQ(test::ReadFile(dir_ / "out.txt"), "0123456789");
  // Missing parents are made; characters are counted, not bytes.
  ASSERT_TRUE(TextFileWriter_Open(writer, (dir_ / "new/sub/t.txt").c_str()));
  EXPECT_TRUE(TextFileWriter_Write(writer, "caf\xc3\xa9 \xe2\x82\xac", &characters));
  // Six characters in nine bytes: three letters, a two-byte character, a space and a three-byte
  // one.
  EXPECT_EQ(characters, 6);
  EXPECT_TRUE(TextFileWriter_Close(writer));
  EXPECT_EQ(test::ReadFile(dir_ / "new/sub/t.txt"), "caf\xc3\xa9 \xe2\x82\xac");
  TextFileWriter_Release(&writer);
}

TEST_F(TextFileTest, PagesDriveReaderAndWriter) {
  const std::string writer = Create("QVR.TextFileWriter");
  const std::string path = dir_ / "page.txt";
  EXPECT_EQ(Call(writer, R"({"method":"open","path":")" + path + "\"}"), R"({"returnValue":true})");
  EXPECT_EQ(Call(writer, R"({"method":"write","value":"h\u00e9llo"})"), R"({"returnValue":5})");
  EXPECT_EQ(Call(writer, R"({"method":"close"})"), R"({"returnValue":true})");
  // A call with a missing or wrongly typed argument fails as a whole, unlike a well-formed call
  // that is refused and returns false.
  EXPECT_EQ(Call(writer, R"({"method":"write"})"), "<failed>");
  EXPECT_EQ(Call(writer, R"({"method":"open","path":7})"), "<failed>");
  EXPECT_TRUE(Release(writer));

  const std::string reader = Create("QVR.TextFileReader");
  EXPECT_EQ(Call(reader, R"({"method":"setFileName","fileName":")" + path + "\"}"), R"({"returnValue":true})");
  EXPECT_EQ(Call(reader, R"({"method":"getFileName"})"), R"({"returnValue":")" + path + "\"}");
  EXPECT_EQ(Call(reader, R"({"method":"setBufferSize","bufferSize":0})"), R"({"returnValue":false})");
  EXPECT_EQ(Call(reader, R"({"method":"setBufferSize","bufferSize":3})"), R"({"returnValue":true})");
  EXPECT_EQ(Call(reader, R"({"method":"getBufferSize"})"), R"({"returnValue":3})");
  EXPECT_EQ(Call(reader, R"({"method":"start"})"), R"({"returnValue":true})");
  EXPECT_EQ(Call(reader, R"({"method":"getFileSize"})"), R"({"returnValue":6})");
  // The start call has already opened the file, so its size is known, but no byte is read before
  // Settle.
  EXPECT_EQ(Call(reader, R"({"method":"getBytesLeft"})"), R"({"returnValue":6})");
  Settle();
  EXPECT_EQ(Call(reader, R"({"method":"getBytesLeft"})"), R"({"returnValue":0})");
  // A buffer of 3 allows 2 bytes a chunk. "h" goes alone because the next byte would split the
  // two-byte character, which then fills a chunk of its own, followed by "ll" and "o".
  EXPECT_EQ(Take(), (std::vector<std::string>{"TextFileReader/Start", R"(TextFileReader/Read {"text":"h"})",
                                              "TextFileReader/Read {\"text\":\"\xc3\xa9\"}",
                                              R"(TextFileReader/Read {"text":"ll"})",
                                              R"(TextFileReader/Read {"text":"o"})",
                                              R"(TextFileReader/Complete {"successful":true})"}));
  EXPECT_EQ(Call(reader, R"({"method":"setBufferSize","bufferSize":"3"})"), "<failed>");
  EXPECT_EQ(Call(reader, R"({"method":"read"})"), "<failed>");
  EXPECT_TRUE(Release(reader));
}

// A linked folder is resolved to its real path, while a link as the last component, a ".." step, a
// relative path and an empty one are refused.
TEST_F(TextFileTest, PagePathsAreChecked) {
  std::filesystem::create_directory(dir_ / "real");
  ASSERT_TRUE(test::WriteFile(dir_ / "real/target.txt", "secret"));
  std::filesystem::create_symlink(dir_ / "real/target.txt", dir_ / "link.txt");
  std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "folder");
  const test::ScopedEnv home("HOME", dir_.path().c_str());
  const struct {
    std::string path;
    std::string name;  // what the reader keeps; empty: refused
  } cases[] = {
      {dir_ / "real/target.txt", dir_ / "real/target.txt"},
      {"~/real/target.txt", dir_ / "real/target.txt"},
      {dir_ / "folder/target.txt", std::filesystem::canonical(dir_ / "real").string() + "/target.txt"},
      {dir_ / "link.txt", ""},
      {dir_ / "real/../real/target.txt", ""},
      {"real/target.txt", ""},
      {"", ""},
  };
  const std::string reader = Create("QVR.TextFileReader");
  const std::string writer = Create("QVR.TextFileWriter");
  for (const auto& c : cases) {
    const bool taken = !c.name.empty();
    EXPECT_EQ(Call(reader, R"({"method":"setFileName","fileName":")" + c.path + "\"}"),
              std::string(R"({"returnValue":)") + (taken ? "true" : "false") + "}")
        << c.path;
    if (taken) {
      EXPECT_EQ(Call(reader, R"({"method":"getFileName"})"), R"({"returnValue":")" + c.name + "\"}") << c.path;
    }
    // The writer is tried with refused paths only, since opening an accepted one would replace the
    // target, whose content is checked at the end.
    if (!taken) {
      EXPECT_EQ(Call(writer, R"({"method":"open","path":")" + c.path + "\"}"), R"({"returnValue":false})")
          << c.path;
    }
  }
  EXPECT_EQ(test::ReadFile(dir_ / "real/target.txt"), "secret");
  EXPECT_TRUE(Release(reader));
  EXPECT_TRUE(Release(writer));
}

using TextFileDeathTest = TextFileTest;

// EXPECT_DEATH runs its statement in a child process, so both objects live on here and are
// released as usual. The casts get past the compiler, leaving the mismatch to be found at run
// time.
TEST_F(TextFileDeathTest, NullTextsAndForeignHandlesStop) {
  TextFileReader* reader = TextFileReader_Create();
  TextFileWriter* writer = TextFileWriter_Create();
  int characters = 0;
  EXPECT_DEATH(TextFileReader_SetFileName(reader, nullptr), "Pointer is NULL");
  EXPECT_DEATH(TextFileWriter_Write(writer, nullptr, &characters), "Pointer is NULL");
  EXPECT_DEATH(TextFileReader_Start(reinterpret_cast<TextFileReader*>(writer)), "Class mismatch");
  EXPECT_DEATH(TextFileWriter_Close(reinterpret_cast<TextFileWriter*>(reader)), "Class mismatch");
  TextFileReader_Release(&reader);
  TextFileWriter_Release(&writer);
}

}  // namespace
