/*
 * Checks a byte buffer with a position, a used length and a writable size, which can be fixed or
 * grow on demand. The fixture creates a new stream for each test and wraps the calls so that cases
 * can compare strings and counts. The tests cover growth steps, resizing, seeking, appending,
 * dropping the front and the table that exposes the buffer as a generic Stream. Pointers lent into
 * the buffer are counted, and each must be released before the stream is closed.
 */
#include "core/streams/memstream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class MemoryStreamTest : public ::testing::Test {
 protected:
  ~MemoryStreamTest() override {
    if (stream_) MemoryStream_Delete(&stream_);
  }

  // Returns the count and ignores the success flag, so a test can see a partial write.
  int Write(const std::string& text) {
    int done = -1;
    MemoryStream_Write(stream_, text.data(), static_cast<int>(text.size()), &done);
    return done;
  }
  std::string Read(int n) {
    std::string out(n, '\0');
    int done = -1;
    MemoryStream_Read(stream_, out.data(), n, &done);
    // Cuts the string to the bytes delivered, so a read at the end gives an empty string.
    out.resize(done);
    return out;
  }
  // The writable size, found from the pointers the stream lends.
  int Size() {
    int size = 0;
    // Halves the step from 1 << 20 and keeps each one whose last byte can still be lent. For a
    // size of 10, step 8 succeeds at index 7, step 4 fails at 11, step 2 succeeds at 9 and step 1
    // fails at 10. The largest size it can report is 2097151.
    for (int step = 1 << 20; step > 0; step /= 2) {
      uint8_t* pointer = MemoryStream_GetPointerAt(stream_, size + step - 1);
      if (!pointer) continue;
      // An unreleased pointer would stay counted and make a later close stop the process.
      MemoryStream_ReleasePointer(stream_, &pointer);
      size += step;
    }
    return size;
  }
  // The address is for comparing only. The pointer is already released, and growth may move the
  // buffer.
  const uint8_t* Buffer() {
    uint8_t* pointer = MemoryStream_GetPointer(stream_);
    const uint8_t* buffer = pointer;
    if (pointer) MemoryStream_ReleasePointer(stream_, &pointer);
    return buffer;
  }
  int64_t Position() {
    int64_t position = -1;
    EXPECT_TRUE(MemoryStream_Tell(stream_, &position));
    return position;
  }

  MemoryStream* stream_ = MemoryStream_Create();
};

TEST_F(MemoryStreamTest, FreshStreamIsClosedAndEmpty) {
  EXPECT_FALSE(MemoryStream_IsOpen(stream_));
  EXPECT_EQ(MemoryStream_GetUsed(stream_), 0);
  EXPECT_EQ(MemoryStream_GetPointer(stream_), nullptr);
  int64_t length = -1;
  EXPECT_TRUE(MemoryStream_Length(stream_, &length));
  // Length succeeds with 0 even though the stream does not count as open.
  EXPECT_EQ(length, 0);
}

TEST_F(MemoryStreamTest, AutoGrowRaisesTheSizeInStepsAndTheBufferWithHeadroom) {
  MemoryStream_SetAutoGrow(stream_, true);
  EXPECT_EQ(Write(std::string(10, 'a')), 10);
  EXPECT_TRUE(MemoryStream_IsOpen(stream_));
  EXPECT_EQ(Size(), 4096);
  EXPECT_EQ(MemoryStream_GetUsed(stream_), 10);
  // 10 + 4080 is 4090, which still fits the first step of 4096.
  EXPECT_EQ(Write(std::string(4080, 'b')), 4080);
  const uint8_t* first = Buffer();

  // 6 bytes of room for 100: the size grows to 8192 in a new buffer of 12288.
  EXPECT_EQ(Write(std::string(100, 'c')), 100);
  EXPECT_EQ(Size(), 8192);
  EXPECT_EQ(MemoryStream_GetUsed(stream_), 4190);
  const uint8_t* second = Buffer();
  EXPECT_NE(second, first);

  // The next step, to 12288, fits the capacity; the one after does not.
  EXPECT_EQ(Write(std::string(8192 - 4190 + 1, 'd')), 8192 - 4190 + 1);
  EXPECT_EQ(Size(), 12288);
  EXPECT_EQ(Buffer(), second);
  // Used is 8193 here, so this write of 4096 bytes ends at 12289, one past the size, and forces
  // another step.
  EXPECT_EQ(Write(std::string(12288 - 8193 + 1, 'e')), 12288 - 8193 + 1);
  EXPECT_EQ(Size(), 16384);
  EXPECT_NE(Buffer(), second);

  MemoryStream_Seek(stream_, 0, 0);
  EXPECT_EQ(Read(10), std::string(10, 'a'));
  // The "c" block starts at 4090 and crosses the old end at 4096, so it checks both the copied
  // part and the new room.
  MemoryStream_Seek(stream_, 4090, 0);
  EXPECT_EQ(Read(100), std::string(100, 'c'));
}

TEST_F(MemoryStreamTest, SingleWriteBeyondTheStepGrowsByTheWholeShortfall) {
  MemoryStream_SetAutoGrow(stream_, true);
  EXPECT_EQ(Write(std::string(10000, 'x')), 10000);
  // The shortfall of 10000 is more than one step and is added exactly, not rounded up to 12288.
  EXPECT_EQ(Size(), 10000);
}

TEST_F(MemoryStreamTest, WithoutAutoGrowWritesStopAtTheSize) {
  int done = -1;
  EXPECT_FALSE(MemoryStream_Write(stream_, "abc", 3, &done));
  EXPECT_EQ(done, 0);
  MemoryStream_Size(stream_, 16, false, false);
  // A write that fits in part takes what fits, 16 of 20. Once the stream is full the next one
  // fails with 0.
  EXPECT_EQ(Write(std::string(20, 'z')), 16);
  EXPECT_EQ(MemoryStream_GetUsed(stream_), 16);
  EXPECT_FALSE(MemoryStream_Write(stream_, "abc", 3, &done));
  EXPECT_EQ(done, 0);
  EXPECT_FALSE(MemoryStream_Write(stream_, "abc", 0, &done));
}

TEST_F(MemoryStreamTest, ResizeKeepsOrDropsContent) {
  MemoryStream_Size(stream_, 8, false, false);
  Write("abcdefgh");
  MemoryStream_Seek(stream_, 2, 0);
  // Growing with content kept leaves the position at 2 and the 8 used bytes in place, so the read
  // below gets 6.
  MemoryStream_Size(stream_, 32, true, false);
  EXPECT_EQ(Position(), 2);
  EXPECT_EQ(Read(10), "cdefgh");
  MemoryStream_Size(stream_, 32, false, true);
  EXPECT_EQ(MemoryStream_GetUsed(stream_), 0);
  EXPECT_EQ(Position(), 0);
  Write("0123456789");
  MemoryStream_Size(stream_, 4, true, false);
  // Shrinking to 4 cuts the used length from 10 to 4 and pulls the position back from 10 to the
  // new end.
  EXPECT_EQ(MemoryStream_GetUsed(stream_), 4);
  EXPECT_EQ(Position(), 4);
  MemoryStream_Size(stream_, 0, true, false);
  // A size of 0 leaves the stream closed.
  EXPECT_FALSE(MemoryStream_IsOpen(stream_));
  EXPECT_EQ(MemoryStream_GetUsed(stream_), 0);
}

TEST_F(MemoryStreamTest, SeekOrigins) {
  MemoryStream_SetAutoGrow(stream_, true);
  Write("0123456789");
  struct Case {
    int64_t from;
    int64_t offset;
    int origin;
    bool ok;
    int64_t position;
  } cases[] = {
      {4, -5, 2, true, 10}, {4, 11, 0, false, 4}, {4, 10, 0, true, 10}, {4, -1, 0, false, 4},
      {4, 3, 1, true, 7},   {4, -5, 1, false, 4}, {4, 7, 1, false, 4},  {4, 0, 3, false, 4},
  };
  // Origin 0 counts from the start, and 10, the end itself, is allowed while 11 is not. Origin 1
  // adds to the position: 4 + 3 gives 7, but 4 + 7 passes the end and fails. Origin 2 goes to the
  // end whatever the offset, and 3 is refused. A failed seek leaves the position at 4.
  for (const Case& c : cases) {
    ASSERT_TRUE(MemoryStream_Seek(stream_, c.from, 0));
    EXPECT_EQ(MemoryStream_Seek(stream_, c.offset, c.origin), c.ok) << c.offset << " " << c.origin;
    EXPECT_EQ(Position(), c.position) << c.offset << " " << c.origin;
  }
}

TEST_F(MemoryStreamTest, PeekLeavesThePositionAndReadStopsAtTheEnd) {
  MemoryStream_SetAutoGrow(stream_, true);
  Write("hello");
  MemoryStream_Seek(stream_, 1, 0);
  char buffer[8] = {};
  int done = -1;
  // Asking for 8 with 4 left succeeds with 4. Peek fails only once nothing is left, as Read does.
  EXPECT_TRUE(MemoryStream_Peek(stream_, buffer, 8, &done));
  EXPECT_EQ(std::string(buffer, done), "ello");
  EXPECT_EQ(Position(), 1);
  EXPECT_EQ(Read(8), "ello");
  EXPECT_FALSE(MemoryStream_Read(stream_, buffer, 8, &done));
  EXPECT_EQ(done, 0);
  EXPECT_FALSE(MemoryStream_Peek(stream_, buffer, 8, &done));
}

TEST_F(MemoryStreamTest, PutAppendsWithoutMovingThePosition) {
  MemoryStream_SetAutoGrow(stream_, true);
  Write("abcdef");
  MemoryStream_Seek(stream_, 0, 0);
  EXPECT_EQ(Read(3), "abc");
  int done = -1;
  // Put stores at the end of the used bytes, not at the position, so the read continues with "def"
  // before it reaches "XYZ".
  EXPECT_TRUE(MemoryStream_Put(stream_, "XYZ", 3, &done));
  EXPECT_EQ(done, 3);
  EXPECT_EQ(Position(), 3);
  EXPECT_EQ(Read(10), "defXYZ");
  EXPECT_FALSE(MemoryStream_Put(stream_, "XYZ", 0, &done));
}

TEST_F(MemoryStreamTest, DiscardBeginDropsTheFront) {
  MemoryStream_SetAutoGrow(stream_, true);
  Write("0123456789");
  MemoryStream_Seek(stream_, 6, 0);
  EXPECT_TRUE(MemoryStream_DiscardBegin(stream_, 4));
  EXPECT_EQ(MemoryStream_GetUsed(stream_), 6);
  // The position moves with the data: 6 - 4 is 2, which still points at the "6".
  EXPECT_EQ(Position(), 2);
  EXPECT_EQ(Read(10), "6789");
  EXPECT_TRUE(MemoryStream_DiscardBegin(stream_, -3));
  EXPECT_EQ(MemoryStream_GetUsed(stream_), 6);
  // Asking for more than the 6 bytes held returns false and yet empties the stream.
  EXPECT_FALSE(MemoryStream_DiscardBegin(stream_, 100));
  EXPECT_EQ(MemoryStream_GetUsed(stream_), 0);
  EXPECT_EQ(Position(), 0);
}

TEST_F(MemoryStreamTest, LentPointersCoverTheSize) {
  MemoryStream_Size(stream_, 16, false, false);
  Write("abc");
  uint8_t* first = MemoryStream_GetPointer(stream_);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 3), "abc");
  // Lending is bounded by the size of 16, not by the 3 bytes used. A refused request returns null
  // and leaves nothing to release.
  EXPECT_EQ(MemoryStream_GetPointerAt(stream_, 16), nullptr);
  EXPECT_EQ(MemoryStream_GetPointerAt(stream_, -1), nullptr);
  uint8_t* last = MemoryStream_GetPointerAt(stream_, 15);
  ASSERT_EQ(last, first + 15);
  // The release check accepts one past the last byte, so a caller may hand back a pointer it has
  // advanced to the end.
  uint8_t* end = last + 1;
  EXPECT_TRUE(MemoryStream_ReleasePointer(stream_, &end));
  EXPECT_EQ(end, nullptr);
  EXPECT_TRUE(MemoryStream_ReleasePointer(stream_, &first));
  EXPECT_EQ(first, nullptr);
  // The release above set the pointer to null, so a repeat fails without touching the count.
  EXPECT_FALSE(MemoryStream_ReleasePointer(stream_, &first));
  EXPECT_TRUE(MemoryStream_Close(stream_));
}

TEST_F(MemoryStreamTest, StreamTableHasNoFlush) {
  Stream* stream = MemoryStream_GetStreamHandle(stream_);
  EXPECT_EQ(stream->impl, stream_);
  // Callers of the table must allow for an empty slot.
  EXPECT_EQ(stream->vptr->Flush, nullptr);
  MemoryStream_SetAutoGrow(stream_, true);
  int done = -1;
  EXPECT_TRUE(stream->vptr->Write(stream->impl, "data", 4, &done));
  EXPECT_TRUE(stream->vptr->Seek(stream->impl, 0, 0));
  char buffer[4];
  EXPECT_TRUE(stream->vptr->Read(stream->impl, buffer, 4, &done));
  EXPECT_EQ(std::string(buffer, 4), "data");
  EXPECT_TRUE(stream->vptr->Close(stream->impl));
  EXPECT_FALSE(stream->vptr->IsOpen(stream->impl));
}

// EXPECT_DEATH runs its statement in a child process, so this stream survives each case and can be
// used in the next.
TEST(MemoryStreamDeathTest, BrokenPreconditionsStopTheProcess) {
  MemoryStream* stream = MemoryStream_Create();
  MemoryStream_Size(stream, 16, false, false);
  uint8_t* lent = MemoryStream_GetPointer(stream);
  EXPECT_DEATH(MemoryStream_Close(stream),
               "Assertion failed \\(cnt == 0\\) Reference to buffer not released before being reset \\[1\\]");
  // The buffer is 16 bytes and its end at 16 is still accepted, so 17 is the first offset refused.
  uint8_t* outside = lent + 17;
  EXPECT_DEATH(MemoryStream_ReleasePointer(stream, &outside),
               "Assertion failed \\(\\(self->buffer <= \\(uint8_t \\*\\)\\*buffer_ptr\\) && \\(\\(uint8_t "
               "\\*\\)\\*buffer_ptr <= self->buffer \\+ self->size\\)\\) Invalid pointer \\(0x.* <= 0x.* <= 0x.*\\)");
  // This release has to come before the stream is deleted below, since a lent pointer blocks a
  // reset of the buffer.
  MemoryStream_ReleasePointer(stream, &lent);
  EXPECT_DEATH(MemoryStream_GetUsed(nullptr), "Pointer is NULL");
  uint32_t not_a_stream[8] = {0xd2d88d63};
  EXPECT_DEATH(MemoryStream_GetUsed(reinterpret_cast<MemoryStream*>(not_a_stream)),
               "Class mismatch pointer \\(0x.*: expected 0xa2214518 but was 0xd2d88d63\\)");
  EXPECT_DEATH(MemoryStream_Tell(stream, nullptr), "Pointer is NULL");
  MemoryStream_Delete(&stream);
}

}  // namespace
