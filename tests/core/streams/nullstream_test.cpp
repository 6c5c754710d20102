/*
 * Exercises a stream that measures what is written to it and delivers nothing when read. The
 * fixture makes a fresh NullStream for a test and drives it through the generic Stream handle,
 * while the byte count is read back from the NullStream itself. The tests after the fixture's own
 * hold their references directly, to check how they are counted and which misuse ends the process.
 */
#include "core/streams/nullstream.h"

#include <gtest/gtest.h>

#include "core/streams/bufstream.h"
#include "core/runtime/core-class.h"
#include "core/streams/stream.h"

namespace {

class NullStreamTest : public ::testing::Test {
 protected:
  ~NullStreamTest() override { NullStream_Delete(&null_); }

  void Write(int n) {
    int done = -1;
    EXPECT_TRUE(Stream_Write(stream_, "0123456789abcdef", n, &done));
    EXPECT_EQ(done, n);
  }
  int64_t Position() {
    int64_t position = -1;
    EXPECT_TRUE(Stream_Tell(stream_, &position));
    return position;
  }

  NullStream* null_ = NullStream_Create();
  Stream* stream_ = NullStream_GetStreamHandle(null_);
};

TEST_F(NullStreamTest, LengthFollowsTheFurthestWriteThatReachesTheEnd) {
  struct Step {
    int64_t seek;  // -1: no seek
    int write;
    int64_t length;
    // The rows share one stream, so their order matters. At length 15, seeking to 3 and writing 4
    // ends at 7 and leaves the length; from 13 it ends at 17 and extends it. A write at 100 starts
    // past the end, so it moves the position to 104 but the length stays 17.
    int64_t position;
  } steps[] = {
      {-1, 10, 10, 10}, {-1, 5, 15, 15},  {3, 4, 15, 7},
      {13, 4, 17, 17},  {100, 4, 17, 104}, {17, 0, 17, 17},
  };
  for (const Step& step : steps) {
    if (step.seek >= 0) {
      ASSERT_TRUE(Stream_Seek(stream_, step.seek, 0));
    }
    Write(step.write);
    int64_t length = -1;
    EXPECT_TRUE(Stream_Length(stream_, &length));
    EXPECT_EQ(length, step.length) << step.seek << "+" << step.write;
    EXPECT_EQ(NullStream_GetUsed(null_), step.length);
    EXPECT_EQ(Position(), step.position) << step.seek << "+" << step.write;
  }
}

TEST_F(NullStreamTest, SeekOrigins) {
  Write(10);
  // Three back from the end still gives 10, not 7, whereas an offset from the current position may
  // even go below zero: 6 - 20 = -14.
  EXPECT_TRUE(Stream_Seek(stream_, -3, 2));
  EXPECT_EQ(Position(), 10);
  EXPECT_TRUE(Stream_Seek(stream_, -4, 1));
  EXPECT_EQ(Position(), 6);
  EXPECT_TRUE(Stream_Seek(stream_, -20, 1));
  EXPECT_EQ(Position(), -14);
}

TEST_F(NullStreamTest, ReadsDeliverNothing) {
  Write(10);
  Stream_Seek(stream_, 2, 0);
  char buffer[8] = {'x'};
  int done = -1;
  EXPECT_FALSE(stream_->vptr->Read(stream_->impl, buffer, 8, &done));
  EXPECT_EQ(done, 0);
  EXPECT_EQ(buffer[0], 'x');
  // The helper turns the slot's false with zero bytes into -1.
  EXPECT_EQ(Stream_Read(stream_, buffer, 8), -1);
  EXPECT_EQ(Position(), 2);
  EXPECT_FALSE(Stream_CanPeek(stream_));
}

TEST_F(NullStreamTest, CloseResetsAndTheStreamStaysUsable) {
  Write(10);
  EXPECT_TRUE(Stream_Flush(stream_));
  EXPECT_TRUE(Stream_Close(stream_));
  EXPECT_EQ(NullStream_GetUsed(null_), 0);
  EXPECT_EQ(Position(), 0);
  EXPECT_TRUE(Stream_IsOpen(stream_));
  // Counting restarts at zero after the close, so the total is 3 and not 13.
  Write(3);
  EXPECT_EQ(NullStream_GetUsed(null_), 3);
}

TEST_F(NullStreamTest, MeasuresTextWrittenThroughTheStreamHelpers) {
  EXPECT_TRUE(Stream_WritePrint(stream_, "%s=%d", "answer", 42));
  EXPECT_EQ(NullStream_GetUsed(null_), 9);
}

TEST(NullStreamLifeTest, DeleteAnswersWhetherItWasTheLastReference) {
  NullStream* stream = NullStream_Create();
  // Delete clears the variable it is given, so the second reference needs a pointer of its own.
  void* second = Class_AddRef(stream);
  EXPECT_FALSE(NullStream_Delete(&stream));
  EXPECT_EQ(stream, nullptr);
  stream = static_cast<NullStream*>(second);
  EXPECT_TRUE(NullStream_Delete(&stream));
}

TEST(NullStreamDeathTest, BrokenPreconditionsStopTheProcess) {
  NullStream* stream = NullStream_Create();
  EXPECT_DEATH(NullStream_Seek(stream, 0, 3), "Invalid seek origin \\(3\\)");
  EXPECT_DEATH(NullStream_GetUsed(nullptr), "Pointer is NULL");
  // The buffered stream is another class.
  BufferedStream* buffered = BufferedStream_Create();
  EXPECT_DEATH(NullStream_GetUsed(reinterpret_cast<NullStream*>(buffered)),
               "Class mismatch pointer \\(0x.*: expected 0x3b1f77c2 but was 0xfe7794fa\\)");
  BufferedStream_Delete(&buffered);
  NullStream_Delete(&stream);
}

}  // namespace
