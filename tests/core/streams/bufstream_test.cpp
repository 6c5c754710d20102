/*
 * Checks a buffered stream by looking at both the bytes it delivers and the exact calls it makes
 * to the stream below. RecordingBase is that lower stream: it keeps its data in a string and notes
 * each read, peek, write, seek and close with the position at which it came. Use sets the buffer
 * sizes, attaches the base and clears the notes, after which the tests work through the helpers
 * Read, Write and Tell or the stream functions. Reading ahead and delayed writing move the base
 * away from the position the user sees, and much of what is checked is how the two are brought
 * together again.
 */
#include "core/streams/bufstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/streams/stream.h"

namespace {

// A base stream over a string that records every call made to it.
class RecordingBase {
 public:
  struct Call {
    std::string op;   // "read", "peek", "write", "seek", "tell"
    int64_t at;       // base position when called
    int64_t size;     // bytes asked, or the seek target
    bool operator==(const Call&) const = default;
  };

  explicit RecordingBase(std::string data = "") : data_(std::move(data)) {}

  Stream* stream() { return &stream_; }
  const std::string& data() const { return data_; }
  std::vector<Call> calls;
  int per_call = 1 << 30;  // most bytes one read or write moves
  bool refuse_writes = false;

 private:
  static RecordingBase* Self(void* impl) { return static_cast<RecordingBase*>(impl); }

  // Bytes one call can move: the rest of the data, limited by n and per_call. A position behind
  // the end makes the rest negative, which the clamp turns into 0.
  int Available(int n) const {
    return static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(data_.size()) - position_, 0, std::min(n, per_call)));
  }

  // Like Read, but position_ stays where it is. Both return false when no byte is left.
  static bool Peek(void* impl, void* buffer, int n, int* done) {
    RecordingBase* self = Self(impl);
    self->calls.push_back({"peek", self->position_, n});
    *done = self->Available(n);
    std::memcpy(buffer, self->data_.data() + self->position_, *done);
    return *done > 0;
  }
  static bool Read(void* impl, void* buffer, int n, int* done) {
    RecordingBase* self = Self(impl);
    self->calls.push_back({"read", self->position_, n});
    *done = self->Available(n);
    std::memcpy(buffer, self->data_.data() + self->position_, *done);
    self->position_ += *done;
    return *done > 0;
  }
  // Reports success even when it takes nothing, so the buffered stream has to look at the count.
  // Writing past the end first grows the string; bytes already there are overwritten in place.
  static bool Write(void* impl, const void* data, int n, int* done) {
    RecordingBase* self = Self(impl);
    self->calls.push_back({"write", self->position_, n});
    *done = self->refuse_writes ? 0 : std::min(n, self->per_call);
    if (self->data_.size() < static_cast<size_t>(self->position_ + *done)) self->data_.resize(self->position_ + *done);
    self->data_.replace(self->position_, *done, static_cast<const char*>(data), *done);
    self->position_ += *done;
    return true;
  }
  static bool Seek(void* impl, int64_t offset, int origin) {
    RecordingBase* self = Self(impl);
    // Origin 0 counts from the start, 1 from the current position, and the rest from the end. The
    // target is noted as an absolute position, also when it is negative and the seek is then
    // refused.
    const int64_t target = origin == 0 ? offset : origin == 1 ? self->position_ + offset : self->data_.size() + offset;
    self->calls.push_back({"seek", self->position_, target});
    if (target < 0) return false;
    self->position_ = target;
    return true;
  }
  // Tell and Length are not noted, so an empty list of calls does not rule them out.
  static bool Tell(void* impl, int64_t* position) {
    *position = Self(impl)->position_;
    return true;
  }
  static bool Length(void* impl, int64_t* length) {
    *length = Self(impl)->data_.size();
    return true;
  }
  static bool IsOpen(void* impl) { return true; }
  static bool Close(void* impl) {
    Self(impl)->calls.push_back({"close", Self(impl)->position_, 0});
    return true;
  }

  // The entries fill the table by position, so their order must follow StreamVptr.
  static constexpr StreamVptr kVptr = {Peek, Write, Read, Seek, nullptr, Tell, Length, IsOpen, Close};

  std::string data_;
  int64_t position_ = 0;
  // Holds the address of its own RecordingBase, from which Self gets the object back. A copied
  // base would have a stream that still works on the original.
  Stream stream_{this, &kVptr};
};

using Call = RecordingBase::Call;

std::string Pattern(int n) {
  std::string text(n, '\0');
  // A period of 23 does not divide the buffer sizes, so bytes taken one buffer too early or late
  // show up: index 0 holds 'A', but index 4096 holds 'C'.
  for (int i = 0; i < n; ++i) text[i] = static_cast<char>('A' + i % 23);
  return text;
}

class BufferedStreamTest : public ::testing::Test {
 protected:
  // Runs when the test's local RecordingBase is already gone, so deleting must not use the base.
  // ReleasingWithoutFlushLosesBufferedWrites checks that it makes no noted call.
  ~BufferedStreamTest() override { BufferedStream_Delete(&buffered_); }

  void Use(RecordingBase& base, int read_size, int write_size) {
    BufferedStream_SetReadBufferSize(buffered_, read_size);
    BufferedStream_SetWriteBufferSize(buffered_, write_size);
    BufferedStream_SetBaseStreamHandle(buffered_, base.stream());
    // Drops the calls made by setting up, or by the test before it, so that the expected lists
    // start with the first real operation.
    base.calls.clear();
  }
  // Reading fewer than n bytes counts as a failure but still delivers them, so expect is false for
  // a short read at the end, and the result is cut to what arrived.
  std::string Read(int n, bool expect = true) {
    std::string out(n, '\0');
    int done = -1;
    EXPECT_EQ(stream_->vptr->Read(stream_->impl, out.data(), n, &done), expect);
    out.resize(done);
    return out;
  }
  void Write(const std::string& text) {
    int done = -1;
    EXPECT_TRUE(Stream_Write(stream_, text.data(), static_cast<int>(text.size()), &done));
    EXPECT_EQ(done, static_cast<int>(text.size()));
  }
  int64_t Tell() {
    int64_t position = -1;
    EXPECT_TRUE(Stream_Tell(stream_, &position));
    return position;
  }

  BufferedStream* buffered_ = BufferedStream_Create();
  Stream* stream_ = BufferedStream_GetStreamHandle(buffered_);
};

TEST_F(BufferedStreamTest, OneBaseReadServesManySmallReads) {
  RecordingBase base(Pattern(25));
  Use(base, 4096, 0);
  EXPECT_EQ(Read(10), Pattern(25).substr(0, 10));
  EXPECT_EQ(Read(10), Pattern(25).substr(10, 10));
  EXPECT_EQ((std::vector<Call>{{"read", 0, 4096}}), base.calls);
  EXPECT_EQ(Read(10, false), Pattern(25).substr(20, 5));
  // The third read finds 5 bytes buffered and needs 10. It asks the base for the 4096 - 25 = 4071
  // bytes still free in the buffer and gets none.
  EXPECT_EQ((std::vector<Call>{{"read", 0, 4096}, {"read", 25, 4071}}), base.calls);
}

// A null buffer is allowed for a length of 0, and the pending "ab" is not flushed by such a read.
TEST_F(BufferedStreamTest, ReadOfNothingTouchesNothing) {
  RecordingBase base(Pattern(25));
  Use(base, 4096, 4096);
  int done = -1;
  EXPECT_TRUE(Stream_Write(stream_, "ab", 2, &done));
  EXPECT_TRUE(stream_->vptr->Read(stream_->impl, nullptr, 0, &done));
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(base.calls.empty());
}

TEST_F(BufferedStreamTest, SeekInsideTheReadBufferTouchesNothing) {
  RecordingBase base(Pattern(300));
  Use(base, 4096, 0);
  Read(100);
  base.calls.clear();
  EXPECT_EQ(Tell(), 100);
  EXPECT_TRUE(Stream_Seek(stream_, 50, 0));
  EXPECT_EQ(Read(10), Pattern(300).substr(50, 10));
  EXPECT_TRUE(Stream_Seek(stream_, -20, 1));
  EXPECT_EQ(Read(5), Pattern(300).substr(40, 5));
  // The end of the buffered data still counts as inside the buffer.
  EXPECT_TRUE(Stream_Seek(stream_, 300, 0));
  EXPECT_TRUE(base.calls.empty());
}

// Each refill asks only for the room left behind what is buffered: 40, 30, 20, then 10. Once all
// 40 bytes are consumed the buffer starts over and asks for 40 again.
TEST_F(BufferedStreamTest, ShortBaseReadsRefillBehindTheConsumedBytes) {
  RecordingBase base(Pattern(100));
  base.per_call = 10;
  Use(base, 40, 0);
  EXPECT_EQ(Read(50), Pattern(100).substr(0, 50));
  EXPECT_EQ((std::vector<Call>{{"read", 0, 40},
                               {"read", 10, 30},
                               {"read", 20, 20},
                               {"read", 30, 10},
                               {"read", 40, 40}}),
            base.calls);
}

TEST_F(BufferedStreamTest, PeekCombinesBufferedAndBaseBytes) {
  RecordingBase base(Pattern(4099));
  Use(base, 4096, 0);
  Read(4093);
  base.calls.clear();
  char peeked[8];
  int done = -1;
  EXPECT_TRUE(Stream_Peek(stream_, peeked, 8, &done));
  EXPECT_EQ(done, 6);  // 3 buffered, then the base's last 3
  EXPECT_EQ(std::string(peeked, done), Pattern(4099).substr(4093));
  // Of the 8 bytes wanted 3 are buffered, so the base is asked for 5. It is peeked, not read, and
  // the read below still gets the buffered 3.
  EXPECT_EQ((std::vector<Call>{{"peek", 4096, 5}}), base.calls);
  EXPECT_EQ(Read(3), Pattern(4099).substr(4093, 3));
}

TEST_F(BufferedStreamTest, PeekOfBufferedBytesAlone) {
  RecordingBase base(Pattern(300));
  Use(base, 4096, 0);
  Read(10);
  base.calls.clear();
  char peeked[8];
  int done = -1;
  EXPECT_TRUE(Stream_Peek(stream_, peeked, 8, &done));
  EXPECT_EQ(std::string(peeked, done), Pattern(300).substr(10, 8));
  EXPECT_TRUE(base.calls.empty());
}

// Of the 5000 bytes only the full 4096 go out at once; the other 904 wait for the flush.
TEST_F(BufferedStreamTest, FullWriteBuffersGoToTheBaseInOneWrite) {
  RecordingBase base;
  Use(base, 0, 4096);
  Write(Pattern(5000));
  EXPECT_EQ((std::vector<Call>{{"write", 0, 4096}}), base.calls);
  EXPECT_EQ(base.data(), Pattern(4096));
  EXPECT_TRUE(Stream_Flush(stream_));
  EXPECT_EQ((std::vector<Call>{{"write", 0, 4096}, {"write", 4096, 904}}), base.calls);
  EXPECT_EQ(base.data(), Pattern(5000));
}

TEST_F(BufferedStreamTest, CloseFlushesThenClosesTheBase) {
  RecordingBase base;
  Use(base, 0, 4096);
  Write("tail");
  EXPECT_TRUE(Stream_Close(stream_));
  // The close is noted at position 4, which shows that the 4 bytes were written before it.
  EXPECT_EQ((std::vector<Call>{{"write", 0, 4}, {"close", 4, 0}}), base.calls);
}

TEST_F(BufferedStreamTest, PartialBaseWritesAreRepeatedUntilAllIsWritten) {
  RecordingBase base;
  base.per_call = 1000;
  Use(base, 0, 4096);
  Write(Pattern(2500));
  EXPECT_TRUE(Stream_Flush(stream_));
  // Each call offers all that is left, and the base takes at most 1000 bytes of it.
  EXPECT_EQ((std::vector<Call>{{"write", 0, 2500}, {"write", 1000, 1500}, {"write", 2000, 500}}), base.calls);
  EXPECT_EQ(base.data(), Pattern(2500));
}

TEST_F(BufferedStreamTest, BaseAcceptingNothingEndsTheFlushWithAnError) {
  RecordingBase base;
  base.refuse_writes = true;
  Use(base, 0, 4096);
  Write("abc");
  EXPECT_FALSE(Stream_Flush(stream_));
  // One call that takes nothing must end the flush; repeating it would never finish.
  EXPECT_EQ(base.calls.size(), 1u);
  EXPECT_NE(Stream_GetLastError(stream_), 0);
  // The bytes stay buffered for a later flush.
  base.refuse_writes = false;
  EXPECT_TRUE(Stream_Flush(stream_));
  EXPECT_EQ(base.data(), "abc");
}

TEST_F(BufferedStreamTest, FlushOfAnEmptyBufferSucceedsWithoutTouchingTheBase) {
  RecordingBase base;
  Use(base, 0, 4096);
  EXPECT_TRUE(Stream_Flush(stream_));
  EXPECT_TRUE(base.calls.empty());
}

TEST_F(BufferedStreamTest, WriteAfterReadsStartsAtTheLogicalPosition) {
  RecordingBase base(Pattern(300));
  Use(base, 4096, 4096);
  Read(100);
  Write("xyz");
  // Reading ahead left the base at 300 while the user stands at 100. Without the seek the new
  // bytes would land behind the old data.
  EXPECT_EQ((std::vector<Call>{{"read", 0, 4096}, {"seek", 300, 100}}), base.calls);
  EXPECT_EQ(Tell(), 103);
  EXPECT_TRUE(Stream_Flush(stream_));
  EXPECT_EQ(base.data(), Pattern(300).replace(100, 3, "xyz"));
}

// "HELLO" is still in the write buffer when the seek and read follow, so the read must not return
// the old bytes of the base.
TEST_F(BufferedStreamTest, ReadAfterWritesSeesTheWrittenData) {
  RecordingBase base(Pattern(300));
  Use(base, 4096, 4096);
  Write("HELLO");
  EXPECT_TRUE(Stream_Seek(stream_, 1, 0));
  EXPECT_EQ(Read(6), "ELLO" + Pattern(300).substr(5, 2));
  EXPECT_EQ(Tell(), 7);
}

TEST_F(BufferedStreamTest, SeekInsideTheWriteBufferOverwritesBeforeTheFlush) {
  RecordingBase base;
  Use(base, 0, 4096);
  Write("abcdef");
  EXPECT_TRUE(Stream_Seek(stream_, -4, 1));
  Write("XY");
  EXPECT_TRUE(base.calls.empty());
  EXPECT_TRUE(Stream_Flush(stream_));
  EXPECT_EQ(base.data(), "abXYef");
  // The position is 6 - 4 + 2 = 4, although the flush wrote all six bytes: going back does not cut
  // off what lies behind.
  EXPECT_EQ(Tell(), 4);
}

TEST_F(BufferedStreamTest, SeeksOutsideTheBuffersMoveTheBase) {
  RecordingBase base(Pattern(10000));
  Use(base, 4096, 4096);
  Read(10);
  EXPECT_TRUE(Stream_Seek(stream_, 5000, 0));
  EXPECT_EQ(Read(4), Pattern(10000).substr(5000, 4));
  EXPECT_TRUE(Stream_Seek(stream_, 5000, 1));
  // 5000 + 4 + 5000 lies behind the 10000 bytes of data, which a seek allows.
  EXPECT_EQ(Tell(), 10004);
  EXPECT_TRUE(Stream_Seek(stream_, -4, 2));
  EXPECT_EQ(Read(10, false), Pattern(10000).substr(9996));
  // 7 is not one of the origins 0, 1 and 2, so the seek fails.
  EXPECT_FALSE(Stream_Seek(stream_, 0, 7));
}

// The base is moved before it is attached, so the buffered stream has to start from its position
// and not from 0. The write after ten bytes read therefore lands at 210.
TEST_F(BufferedStreamTest, BufferedPositionsStartWhereTheBaseIs) {
  RecordingBase base(Pattern(300));
  EXPECT_TRUE(base.stream()->vptr->Seek(base.stream()->impl, 200, 0));
  Use(base, 4096, 4096);
  EXPECT_EQ(Read(10), Pattern(300).substr(200, 10));
  Write("!");
  EXPECT_TRUE(Stream_Flush(stream_));
  EXPECT_EQ(base.data()[210], '!');
}

TEST_F(BufferedStreamTest, DirectionsWithoutABufferFail) {
  RecordingBase base(Pattern(10));
  Use(base, 0, 0);
  int done = -1;
  EXPECT_FALSE(Stream_Write(stream_, "a", 1, &done));
  EXPECT_EQ(done, 0);
  // done only serves as a place for the one byte asked for.
  EXPECT_EQ(Stream_Read(stream_, &done, 1), -1);
}

TEST_F(BufferedStreamTest, WithoutABaseEverythingFails) {
  int done = -1;
  int64_t position = -1;
  EXPECT_FALSE(Stream_Write(stream_, "a", 1, &done));
  EXPECT_EQ(Stream_Read(stream_, &done, 1), -1);
  EXPECT_FALSE(Stream_Flush(stream_));
  EXPECT_FALSE(Stream_Tell(stream_, &position));
  EXPECT_FALSE(Stream_Length(stream_, &position));
  EXPECT_FALSE(Stream_IsOpen(stream_));
  EXPECT_FALSE(Stream_Close(stream_));
}

TEST_F(BufferedStreamTest, ReleasingWithoutFlushLosesBufferedWrites) {
  RecordingBase base;
  Use(base, 0, 4096);
  Write("lost");
  EXPECT_FALSE(BufferedStream_Delete(&buffered_));
  EXPECT_EQ(buffered_, nullptr);
  EXPECT_TRUE(base.calls.empty());
  // Gives the fixture's destructor a stream to delete again.
  buffered_ = BufferedStream_Create();
}

// Each EXPECT_DEATH runs its statement in a child process, so buffered is still intact for the
// next one and for the delete at the end.
TEST(BufferedStreamDeathTest, BrokenPreconditionsStopTheProcess) {
  BufferedStream* buffered = BufferedStream_Create();
  Stream* stream = BufferedStream_GetStreamHandle(buffered);
  EXPECT_DEATH(stream->vptr->Read(stream->impl, nullptr, 1, nullptr), "Pointer is NULL");
  EXPECT_DEATH(stream->vptr->Tell(stream->impl, nullptr), "Pointer is NULL");
  uint32_t not_a_stream[16] = {};
  // The type check reads its tag from this word, as the expected message shows. The index depends
  // on the layout of the stream's header and must follow it.
  not_a_stream[9] = 0x3b1f77c2;
  EXPECT_DEATH(stream->vptr->Flush(not_a_stream),
               "Class mismatch pointer \\(0x.*: expected 0xfe7794fa but was 0x3b1f77c2\\)");
  EXPECT_DEATH(BufferedStream_SetReadBufferSize(nullptr, 1), "Pointer is NULL");
  BufferedStream_Delete(&buffered);
}

}  // namespace
