/*
 * Checks the generic Stream helpers against small streams held in memory: byte order marks, error
 * codes, copying, typed reads, printing and the std::streambuf adapter. View supplies a bounded
 * memory stream whose bytes can be inspected, ScriptedSource a source that can end cleanly or with
 * an error, and BufferedOver a buffered stream on top of a View. Calls go from a helper through
 * the stream's function table to the implementation, and the tests compare the result, the byte
 * count and the position left behind.
 */
#include "core/streams/stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/platform/platform-error.h"
#include "core/streams/bufstream.h"
#include "core/streams/streamview.h"

namespace {

// A view over a caller-owned buffer, released at the end of the scope.
class View {
 public:
  explicit View(std::vector<uint8_t> bytes, size_t capacity = 0) : bytes_(std::move(bytes)) {
    // The length is taken before the resize, which pads the vector up to the capacity. View({}, 8)
    // thus starts with no data and room for 8 bytes, while a view without a capacity is exactly
    // full.
    size_t length = bytes_.size();
    bytes_.resize(std::max(capacity, length));
    view_ = StreamView_Create();
    // The stream works on the vector's own storage, so bytes_ must not be resized from here on.
    StreamView_SetPointer(view_, bytes_.data(), length, bytes_.size());
  }
  ~View() {
    if (view_ != nullptr) StreamView_Delete(&view_);
  }
  Stream* stream() { return StreamView_GetStreamHandle(view_); }
  int64_t position() {
    int64_t p = -1;
    Stream_Tell(stream(), &p);
    return p;
  }
  const uint8_t* bytes() const { return bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
  StreamView* view_ = nullptr;
};

TEST(StreamBOM, ReadDetectsMarksAndStepsOverThem) {
  struct Row {
    std::vector<uint8_t> bytes;
    unsigned code;
    int64_t position;
  } rows[] = {
      {{0xEF, 0xBB, 0xBF, 0x41}, kStreamBOMUtf8, 3},
      {{0xFF, 0xFE, 0x41, 0x00}, kStreamBOMUtf16LE, 2},
      {{0xFE, 0xFF, 0x00, 0x41}, kStreamBOMUtf16BE, 2},
      {{0x41, 0x00, 0x42, 0x00}, kStreamNoBOMUtf16LE, 0},
      {{0x00, 0x41}, kStreamNoBOMUtf16BE, 0},
      {{0x41, 0x42}, kStreamBOMUtf8, 0},
      {{0x41}, kStreamBOMUtf8, 0},
      {{0xEF, 0xBB}, kStreamBOMUtf8, 0},
  };
  // A mark is stepped over, but a guess from the bytes consumes nothing: 41 00 42 00 is taken as
  // little endian with the position still 0. Half a mark, EF BB, falls back to UTF-8, also at 0.
  for (auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.bytes));
    View view(row.bytes);
    EXPECT_EQ(Stream_ReadBOM(view.stream()), row.code);
    EXPECT_EQ(view.position(), row.position);
  }
}

TEST(StreamBOM, WriteEmitsTheMarkOfACode) {
  struct Row {
    unsigned code;
    bool result;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {kStreamBOMUtf16LE, true, {0xFF, 0xFE}},
      {kStreamBOMUtf16BE, true, {0xFE, 0xFF}},
      {kStreamBOMUtf8, true, {0xEF, 0xBB, 0xBF}},
      {kStreamNoBOMUtf16LE, true, {}},
      {kStreamNoBOMUtf16BE, true, {}},
      {7, false, {}},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.code);
    View view({}, 8);
    int done = -1;
    // The two codes without a mark succeed and write nothing, while the unknown code 7 fails; both
    // report zero bytes, so only the result tells them apart.
    EXPECT_EQ(Stream_WriteBOM(view.stream(), row.code, &done), row.result);
    EXPECT_EQ(done, static_cast<int>(row.bytes.size()));
    EXPECT_EQ(std::vector<uint8_t>(view.bytes(), view.bytes() + row.bytes.size()), row.bytes);
  }
}

TEST(StreamError, FirstErrorWinsUntilCleared) {
  View view({});
  Stream* s = view.stream();
  EXPECT_FALSE(Stream_HasError(s));
  EXPECT_TRUE(Stream_SetLastError(s, 5));
  // A second error is refused while one is pending, which keeps the first cause. Setting 0 clears
  // it, and then 9 is accepted.
  EXPECT_FALSE(Stream_SetLastError(s, 9));
  EXPECT_EQ(Stream_GetLastError(s), 5);
  EXPECT_TRUE(Stream_SetLastError(s, 0));
  EXPECT_TRUE(Stream_SetLastError(s, 9));
  EXPECT_EQ(Stream_GetLastError(s), 9);
  Stream_SetLastError(s, 0);
  EXPECT_TRUE(Stream_SetLastError(s, -3));
  EXPECT_FALSE(Stream_HasError(s)) << "only positive codes count as errors";
}

// A source that hands out its bytes and then fails with a recorded error, or
// ends cleanly.
struct ScriptedSource {
  Stream stream;
  std::string data;
  size_t offset = 0;
  bool fail_at_end = false;
  // Returning false covers both the clean end and a failure; the error recorded on the stream is
  // what separates them. The data comes out first, so a failure shows up on the call after the
  // last byte.
  static bool Read(void* impl, void* buffer, int size, int* done) {
    auto* self = static_cast<ScriptedSource*>(impl);
    *done = 0;
    if (self->offset == self->data.size()) {
      if (self->fail_at_end) Stream_SetLastError(&self->stream, kPlatformErrnoBase + EIO);
      return false;
    }
    const size_t n = std::min<size_t>(size, self->data.size() - self->offset);
    std::memcpy(buffer, self->data.data() + self->offset, n);
    self->offset += n;
    *done = static_cast<int>(n);
    return true;
  }
  // The slots not named here are null, so this source can do nothing but read.
  static constexpr StreamVptr kVptr = {.Read = Read};
  // The stream keeps a pointer to this object, so a copied or moved source would still read from
  // the old one.
  ScriptedSource(std::string bytes, bool fail) : stream(this, &kVptr), data(std::move(bytes)), fail_at_end(fail) {}
};

TEST(StreamCopy, CopiesToTheEndAndReportsSourceErrors) {
  {
    ScriptedSource source(std::string(5000, 'x'), false);
    View sink({}, 6000);
    EXPECT_TRUE(Stream_Copy(sink.stream(), &source.stream));
    EXPECT_EQ(sink.position(), 5000);
  }
  {
    ScriptedSource source("abc", true);
    View sink({}, 16);
    // The three bytes arrive without trouble, but the error recorded at the end makes the copy
    // fail where a clean end would succeed.
    EXPECT_FALSE(Stream_Copy(sink.stream(), &source.stream));
  }
  {
    ScriptedSource source(std::string(20, 'x'), false);
    View sink({}, 10);
    EXPECT_FALSE(Stream_Copy(sink.stream(), &source.stream)) << "a short write fails the copy";
  }
}

TEST(StreamCopy, CopyLengthNeedsEveryByte) {
  {
    View source({1, 2, 3, 4, 5, 6});
    View sink({}, 16);
    // Six of the ten bytes exist. The call fails, yet the six already copied stay in the sink.
    EXPECT_FALSE(Stream_CopyLength(sink.stream(), source.stream(), 10));
    EXPECT_EQ(sink.position(), 6);
  }
  {
    View source({1, 2, 3, 4, 5, 6});
    View sink({}, 16);
    EXPECT_TRUE(Stream_CopyLength(sink.stream(), source.stream(), 4));
    EXPECT_EQ(sink.position(), 4);
    // A negative length is refused, while zero succeeds without needing any data.
    EXPECT_FALSE(Stream_CopyLength(sink.stream(), source.stream(), -1));
    EXPECT_TRUE(Stream_CopyLength(sink.stream(), source.stream(), 0));
  }
}

// A buffered stream answers false together with the last bytes it delivers;
// readers and copies keep those bytes.
class BufferedOver {
 public:
  explicit BufferedOver(std::vector<uint8_t> bytes) : base_(std::move(bytes)) {
    buffered_ = BufferedStream_Create();
    BufferedStream_SetReadBufferSize(buffered_, 4096);
    BufferedStream_SetBaseStreamHandle(buffered_, base_.stream());
  }
  // The buffered stream goes first; base_ is destroyed after this body, so the base outlives the
  // stream that reads from it.
  ~BufferedOver() { BufferedStream_Delete(&buffered_); }
  Stream* stream() { return BufferedStream_GetStreamHandle(buffered_); }

 private:
  View base_;
  BufferedStream* buffered_ = nullptr;
};

TEST(StreamEnd, BytesDeliveredWithTheEndAreKept) {
  {
    BufferedOver source(std::vector<uint8_t>(25, 7));
    uint8_t buffer[30] = {};
    EXPECT_EQ(Stream_Read(source.stream(), buffer, 10), 10);
    // Of 25 bytes, 10 are gone, so asking for 30 yields the last 15. The end appears as -1 on the
    // following call and not in place of those bytes.
    EXPECT_EQ(Stream_Read(source.stream(), buffer, 30), 15);
    EXPECT_EQ(buffer[14], 7);
    EXPECT_EQ(Stream_Read(source.stream(), buffer, 30), -1);
  }
  std::vector<uint8_t> bytes(5000);
  // Since 31 is odd, the values run through all 256 bytes before repeating, so a small shift in
  // the copy would show. The 5000 bytes also exceed the 4096-byte read buffer, so one fill cannot
  // hold them.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31);
  {
    BufferedOver source(bytes);
    View sink({}, 6000);
    EXPECT_TRUE(Stream_Copy(sink.stream(), source.stream()));
    ASSERT_EQ(sink.position(), 5000);
    EXPECT_EQ(std::memcmp(sink.bytes(), bytes.data(), bytes.size()), 0);
  }
  {
    BufferedOver source(bytes);
    View sink({}, 6000);
    EXPECT_FALSE(Stream_CopyLength(sink.stream(), source.stream(), 6000));
    EXPECT_EQ(sink.position(), 5000) << "every byte the source had was copied";
  }
}

TEST(StreamView, WritesStopAtTheCapacity) {
  View view({}, 8);
  Stream* s = view.stream();
  int done = 0;
  char ten[10] = "123456789";
  // A write that fits partly still answers true, so callers must compare done with the size: 8 of
  // 10 here. False comes once no byte fits.
  EXPECT_TRUE(Stream_Write(s, ten, 10, &done));
  EXPECT_EQ(done, 8);
  int64_t length = 0;
  EXPECT_TRUE(Stream_Length(s, &length));
  EXPECT_EQ(length, 8);
  EXPECT_FALSE(Stream_Write(s, ten, 1, &done));
  EXPECT_EQ(done, 0);
  ASSERT_TRUE(Stream_Seek(s, 0, 0));
  char out[16];
  EXPECT_EQ(Stream_Read(s, out, 16), 8);
  EXPECT_EQ(Stream_Read(s, out, 16), -1) << "a read at the end answers false";
}

TEST(StreamView, SeekStaysInsideTheData) {
  View view({1, 2, 3, 4, 5});
  Stream* s = view.stream();
  struct Row {
    int64_t offset;
    int origin;
    bool ok;
    int64_t position;
  } rows[] = {
      {6, 0, false, 0}, {5, 0, true, 5}, {-2, 2, true, 5}, {-9, 1, false, 5}, {-5, 1, true, 0}, {1, 3, false, 0},
  };
  // Each row starts where the last one left the position. Offset 6 lies beyond the 5 bytes and is
  // refused, -2 from the end stays at 5, and -9 would give -4, so it is refused and the position
  // is kept.
  for (auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.offset << "/" << row.origin);
    EXPECT_EQ(Stream_Seek(s, row.offset, row.origin), row.ok);
    EXPECT_EQ(view.position(), row.position);
  }
}

TEST(StreamView, PeekKeepsThePositionAndTypedReadsNeedAllBytes) {
  View view({0x34, 0x12, 0x78, 0x56, 0xAA});
  Stream* s = view.stream();
  char peeked[2];
  int done = 0;
  EXPECT_TRUE(Stream_Peek(s, peeked, 2, &done));
  EXPECT_EQ(view.position(), 0);
  uint16_t small = 0;
  // The peek moved nothing, so this read starts at the first byte; 34 12 is read low byte first as
  // 0x1234.
  EXPECT_TRUE(Stream_ReadUInt16(s, &small, &done));
  EXPECT_EQ(small, 0x1234);
  uint32_t word = 0;
  EXPECT_FALSE(Stream_ReadUInt32(s, &word, &done)) << "only 3 bytes remain";
  // A failed typed read still reports how many bytes it got, here the 5 less the 2 already read.
  EXPECT_EQ(done, 3);
}

TEST(StreamView, EmptyViewIsClosedAndReadsNothing) {
  StreamView* view = StreamView_Create();
  Stream* s = StreamView_GetStreamHandle(view);
  EXPECT_FALSE(Stream_IsOpen(s));
  char buffer[4];
  EXPECT_EQ(Stream_Read(s, buffer, 4), -1);
  EXPECT_TRUE(Stream_CanSeek(s));
  EXPECT_FALSE(Stream_Flush(s)) << "a view has no flush";
  EXPECT_TRUE(StreamView_Delete(&view));
  EXPECT_EQ(view, nullptr);
}

TEST(StreamDispatch, EmptySlotsAnswerFalseWithZeroedOutputs) {
  // Value initialization leaves each slot null, so the helpers have to supply the answers
  // themselves. The outputs below start at 42 and 7 to show that they are overwritten.
  static constexpr StreamVptr kNothing = {};
  Stream s(nullptr, &kNothing);
  int64_t position = 42;
  EXPECT_FALSE(Stream_Tell(&s, &position));
  EXPECT_EQ(position, 0);
  int done = 7;
  EXPECT_FALSE(Stream_Write(&s, "x", 1, &done));
  EXPECT_EQ(done, 0);
  EXPECT_EQ(Stream_Read(&s, &done, 1), -1);
  EXPECT_EQ(Stream_ReadBOM(&s), kStreamBOMUtf8);
  EXPECT_TRUE(Stream_Copy(&s, &s)) << "a source without Read copies nothing";
}

TEST(StreamWritePrint, FormatsThroughTheStream) {
  View view({}, 64);
  EXPECT_TRUE(Stream_WritePrint(view.stream(), "%s=%d", "size", 42));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.bytes()), view.position()), "size=42");
}

TEST(StreamBuf, StandardStreamsWriteIntoAStream) {
  View view({}, 64);
  core::StreamBuf buffer(view.stream());
  std::ostream out(&buffer);
  out << "a" << 12 << 'z';
  // A stream buffer may hold characters back until it is flushed, so the view is examined after
  // this.
  out.flush();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.bytes()), view.position()), "a12z");
}

using StreamDeathTest = ::testing::Test;

TEST(StreamDeathTest, NullHandlesAndWrongTagsAreFatal) {
  EXPECT_DEATH(Stream_Flush(nullptr), "Pointer is NULL");
  View view({1});
  int64_t* none = nullptr;
  EXPECT_DEATH(Stream_Tell(view.stream(), none), "Pointer is NULL");
  // The class tag is read from this zeroed memory, which is why the message reports 0x00000000.
  uint32_t not_a_view[16] = {};
  EXPECT_DEATH(StreamView_GetStreamHandle(reinterpret_cast<StreamView*>(not_a_view)),
               "Class mismatch pointer \\(0x.*: expected 0x48929fc0 but was 0x00000000\\)");
}

}  // namespace
