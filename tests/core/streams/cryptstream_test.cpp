/*
 * Checks a stream that enciphers bytes on their way into a base stream and deciphers them on the
 * way back, with RC4 as the cipher. A test picks the cipher with Reset, sets a key for one
 * direction, attaches a base and then uses the generic Stream calls or the raw vptr slots.
 * Expected ciphertext comes from running RC4 directly over zero bytes and XORing the result onto
 * the plain text. The base is a growing memory stream or a scripted one that shortens or refuses
 * transfers. The key stream offset belongs to the CryptStream and the byte position to the base,
 * and several tests turn on that difference.
 */
#include "core/streams/cryptstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/crypto/rc4.h"
#include "core/platform/platform-error.h"
#include "core/streams/memstream.h"
#include "core/streams/stream.h"
#include "tests/support/death_cases.h"

namespace {

// The literal key stream bytes in WritesCarryTheKnownKeyStream hold for exactly this key, so
// changing it breaks them.
const uint8_t kKey40[] = {0x01, 0x02, 0x03, 0x04, 0x05};

// A CryptStream bound to RC4 and keyed for one direction.
class ScopedCrypt {
 public:
  // The default length is that of kKey40, so a caller passing another key must pass its length
  // too.
  explicit ScopedCrypt(bool encrypt, const uint8_t* key = kKey40, int32_t key_length = sizeof kKey40)
      : stream_(CryptStream_Create()) {
    // Reset has to come before the key: setting a key with no cipher chosen stops the process, as
    // the death test shows. EXPECT is used because the ASSERT macros return from the function and
    // do not compile in a constructor.
    EXPECT_TRUE(CryptStream_Reset(stream_, &kRC4Interface));
    EXPECT_TRUE(encrypt ? CryptStream_SetEncryptKey(stream_, key, key_length, nullptr, 0)
                        : CryptStream_SetDecryptKey(stream_, key, key_length, nullptr, 0));
  }
  ~ScopedCrypt() { CryptStream_Delete(&stream_); }
  CryptStream* get() const { return stream_; }
  Stream* stream() const { return CryptStream_GetStreamHandle(stream_); }

 private:
  CryptStream* stream_;
};

// Owns a memory stream that grows as it is written, so a crypt test never runs into a size limit
// of its base.
class ScopedMemory {
 public:
  ScopedMemory() : memory_(MemoryStream_Create()) { MemoryStream_SetAutoGrow(memory_, true); }
  ~ScopedMemory() { MemoryStream_Delete(&memory_); }
  Stream* stream() const { return MemoryStream_GetStreamHandle(memory_); }
  MemoryStream* get() const { return memory_; }
  // Returns the whole content by rewinding and reading it. This leaves the position at the end of
  // the content, so a test that reads through a CryptStream afterwards has to seek back first.
  std::string Bytes() const {
    std::string bytes(MemoryStream_GetUsed(memory_), '\0');
    int done = 0;
    MemoryStream_Seek(memory_, 0, 0);
    MemoryStream_Read(memory_, bytes.data(), int(bytes.size()), &done);
    return bytes;
  }

 private:
  MemoryStream* memory_;
};

// RC4 applied to `length` zero bytes with the 40-bit key.
std::string KeyStream(size_t length) {
  // RC4 XORs its key stream onto the input, so enciphering zeros yields the key stream itself. The
  // state is new on each call, so the result starts at offset 0.
  void* state = RC4_Create();
  RC4_SetEncryptKey(state, kKey40, sizeof kKey40, nullptr, 0);
  std::string bytes(length, '\0');
  RC4_Encrypt(state, nullptr, 0, reinterpret_cast<uint8_t*>(bytes.data()), int32_t(length));
  RC4_Delete(&state);
  return bytes;
}

// The result has the length of a, and b must be at least as long because it is indexed without a
// check.
std::string Xor(std::string a, const std::string& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
  return a;
}

// A base stream with scripted behaviour: takes at most `per_call` bytes a
// write, refuses every write after the first `accepted_calls` (negative:
// never refuses), hands out `input` at most
// `per_call` bytes a read and answers false together with the last bytes.
struct ScriptedBase {
  std::string written;
  std::string input;
  size_t read_at = 0;
  int per_call = 1 << 30;
  // Compared with write_calls, which counts accepted writes only: 2 here with write_calls at 1
  // lets one more write through.
  int accepted_calls = -1;
  int write_calls = 0;
  // Holds the address of this object, so a ScriptedBase must not be copied or moved once a test
  // uses its stream.
  Stream stream{this, &kVptr};

  static ScriptedBase* Self(void* impl) { return static_cast<ScriptedBase*>(impl); }
  static bool Write(void* impl, const void* data, int n, int* done) {
    ScriptedBase* self = Self(impl);
    // A refusal returns before *done is set, so the caller has to keep its own count of what went
    // out.
    if (self->accepted_calls >= 0 && self->write_calls >= self->accepted_calls) return false;
    ++self->write_calls;
    *done = std::min(n, self->per_call);
    self->written.append(static_cast<const char*>(data), *done);
    return true;
  }
  // With input "tail" and per_call 3, the first call gives 3 bytes and true, the second gives 1
  // byte and false, and a third gives 0 bytes and false.
  static bool Read(void* impl, void* buffer, int n, int* done) {
    ScriptedBase* self = Self(impl);
    *done = int(std::min<size_t>({size_t(n), size_t(self->per_call), self->input.size() - self->read_at}));
    std::memcpy(buffer, self->input.data() + self->read_at, *done);
    self->read_at += *done;
    return self->read_at < self->input.size();
  }
  static constexpr StreamVptr kVptr = {.Write = Write, .Read = Read};
};

// Writes the text and expects it to be taken whole. An empty text must succeed as well, with a
// count of 0, since SplitsDoNotChangeTheBytes can produce one. Starting done at -1 exposes a write
// that never sets it.
std::string WriteThrough(CryptStream* crypt, const std::string& text) {
  int done = -1;
  EXPECT_TRUE(Stream_Write(CryptStream_GetStreamHandle(crypt), text.data(), int(text.size()), &done));
  EXPECT_EQ(done, int(text.size()));
  return text;
}

TEST(CryptStream, RoundTripThroughTheBase) {
  ScopedMemory memory;
  ScopedCrypt writer(true);
  CryptStream_SetBaseStreamHandle(writer.get(), memory.stream());
  WriteThrough(writer.get(), "abc");
  // A stream cipher adds no padding or header, so 3 plain bytes stay 3 bytes.
  EXPECT_EQ(memory.Bytes().size(), 3u);
  EXPECT_NE(memory.Bytes(), "abc");

  ScopedCrypt reader(false);
  CryptStream_SetBaseStreamHandle(reader.get(), memory.stream());
  // Bytes() above left the position at 3, where the reader would find nothing.
  MemoryStream_Seek(memory.get(), 0, 0);
  char out[8] = {};
  int done = -1;
  EXPECT_TRUE(Stream_Read(reader.stream(), out, sizeof out) == 3);
  EXPECT_EQ(std::string(out, 3), "abc");
  // At the end: false, nothing, and the key stream stays where it was.
  EXPECT_FALSE(reader.stream()->vptr->Read(reader.get(), out, sizeof out, &done));
  EXPECT_EQ(done, 0);
  // Both key streams stand at offset 3 and so does the shared position. Had the empty read above
  // used up key stream, the reader would turn these two bytes into garbage.
  WriteThrough(writer.get(), "de");
  MemoryStream_Seek(memory.get(), 3, 0);  // reader and writer share the memory stream's position
  EXPECT_EQ(Stream_Read(reader.stream(), out, sizeof out), 2);
  EXPECT_EQ(std::string(out, 2), "de");
}

// RFC 6229, key 0x0102030405: the key stream at offsets 0, 240 and 4096.
TEST(CryptStream, WritesCarryTheKnownKeyStream) {
  ScopedMemory memory;
  ScopedCrypt writer(true);
  CryptStream_SetBaseStreamHandle(writer.get(), memory.stream());
  // Zero plain text makes the ciphertext equal to the key stream. 4112 is 4096 + 16, so the last
  // case ends on the last byte written.
  WriteThrough(writer.get(), std::string(4112, '\0'));
  const std::string bytes = memory.Bytes();
  struct Case {
    size_t offset;
    const char* stream;
  } const cases[] = {
      {0, "\xb2\x39\x63\x05\xf0\x3d\xc0\x27\xcc\xc3\x52\x4a\x0a\x11\x18\xa8"},
      {240, "\x28\xcb\x11\x32\xc9\x6c\xe2\x86\x42\x1d\xca\xad\xb8\xb6\x9e\xae"},
      {4096, "\xff\x25\xb5\x89\x95\x99\x67\x07\xe5\x1f\xbd\xf0\x8b\x34\xd8\x75"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(bytes.substr(c.offset, 16), std::string(c.stream, 16));
  }
}

// Writes and reads split at random points make the same bytes as one call.
TEST(CryptStream, SplitsDoNotChangeTheBytes) {
  // The fixed seed repeats the same splits on each run, so a failure can be reproduced.
  std::mt19937 random(6229);
  std::string plain(5000, '\0');
  for (char& c : plain) c = char(random());
  const std::string expected = Xor(plain, KeyStream(plain.size()));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // New streams in each round put the key stream back at offset 0, which the precomputed
    // expected bytes rely on.
    ScopedMemory memory;
    ScopedCrypt writer(true);
    CryptStream_SetBaseStreamHandle(writer.get(), memory.stream());
    for (size_t at = 0; at < plain.size();) {
      // The size is 0 to 699, cut to what is left, so empty writes are possible and must not shift
      // the key stream.
      const size_t n = std::min<size_t>(random() % 700, plain.size() - at);
      WriteThrough(writer.get(), plain.substr(at, n));
      at += n;
    }
    ASSERT_EQ(memory.Bytes(), expected);

    ScopedCrypt reader(false);
    CryptStream_SetBaseStreamHandle(reader.get(), memory.stream());
    MemoryStream_Seek(memory.get(), 0, 0);
    std::string back;
    std::vector<char> chunk(700);
    while (back.size() < plain.size()) {
      // Asks for 1 to 700 bytes, never 0, so a count of 0 can only mean trouble. The assertion
      // below then leaves the loop, which would otherwise spin without progress.
      const int got = Stream_Read(reader.stream(), chunk.data(), 1 + int(random() % chunk.size()));
      ASSERT_GT(got, 0);
      back.append(chunk.data(), got);
    }
    EXPECT_EQ(back, plain);
  }
}

TEST(CryptStream, CipherStateSurvivesABaseChange) {
  ScopedMemory first, second;
  ScopedCrypt writer(true);
  CryptStream_SetBaseStreamHandle(writer.get(), first.stream());
  WriteThrough(writer.get(), "he");
  CryptStream_SetBaseStreamHandle(writer.get(), second.stream());
  WriteThrough(writer.get(), "llo");
  // "he" takes key stream bytes 0 and 1 and "llo" takes 2 to 4, so the two bases joined must equal
  // one unbroken encipherment.
  EXPECT_EQ(first.Bytes() + second.Bytes(), Xor("hello", KeyStream(5)));
}

TEST(CryptStream, ShortBaseWritesAreRetriedUntilAllBytesAreOut) {
  ScriptedBase base;
  base.per_call = 1;
  ScopedCrypt writer(true);
  CryptStream_SetBaseStreamHandle(writer.get(), &base.stream);
  WriteThrough(writer.get(), "record");
  // Six bytes at one per call need six accepted calls, while the caller sees a single write that
  // took everything.
  EXPECT_EQ(base.write_calls, 6);
  EXPECT_EQ(base.written, Xor("record", KeyStream(6)));
}

// The place of a byte in the key stream decides its cipher value, so a gap in the output would
// spoil whatever follows it. After a refusal the stream therefore stays failed.
TEST(CryptStream, ARefusingBaseStopsAllLaterWrites) {
  ScriptedBase base;
  base.per_call = 4;
  ScopedCrypt writer(true);
  CryptStream_SetBaseStreamHandle(writer.get(), &base.stream);
  WriteThrough(writer.get(), "ok");
  // The second call of the next write is refused after 4 bytes went out.
  base.accepted_calls = base.write_calls + 1;
  int done = -1;
  EXPECT_FALSE(Stream_Write(writer.stream(), "0123456789", 10, &done));
  // done reports what the base took: the first call accepts "0123" and the second is refused with
  // six bytes still to go.
  EXPECT_EQ(done, 4);
  EXPECT_EQ(Stream_GetLastError(writer.stream()), kPlatformErrnoBase + EIO);
  // Nothing more reaches the base, even once it would take bytes again.
  base.accepted_calls = -1;
  const std::string before = base.written;
  EXPECT_FALSE(Stream_Write(writer.stream(), "x", 1, &done));
  EXPECT_EQ(done, 0);
  EXPECT_EQ(base.written, before);
  // "ok" used key bytes 0 and 1, and the four accepted digits used 2 to 5.
  EXPECT_EQ(before, Xor("ok0123", KeyStream(6)));
}

// A base may return data and false in the same call. Those bytes must still be deciphered and
// handed on, and the end is reported on the next read.
TEST(CryptStream, LastBytesDeliveredWithFalseAreDeciphered) {
  ScriptedBase base;
  base.input = Xor("tail", KeyStream(4));
  base.per_call = 3;
  ScopedCrypt reader(false);
  CryptStream_SetBaseStreamHandle(reader.get(), &base.stream);
  char out[8];
  int done = -1;
  EXPECT_TRUE(Stream_Read(reader.stream(), out, 8) == 3);
  EXPECT_EQ(std::string(out, 3), "tai");
  // The base answers false with the last byte.
  EXPECT_TRUE(reader.stream()->vptr->Read(reader.get(), out, 8, &done));
  // The raw slot is called above to see its own answer: true with one byte, although the base said
  // false.
  EXPECT_EQ(done, 1);
  EXPECT_EQ(out[0], 'l');
  // With no bytes left the wrapper turns the failed read into -1 rather than 0.
  EXPECT_EQ(Stream_Read(reader.stream(), out, 8), -1);
}

TEST(CryptStream, OtherSlotsForwardToTheBase) {
  ScopedCrypt crypt(true);
  Stream* stream = crypt.stream();
  int done = -1;
  char byte = 0;
  int64_t value = -1;
  // No base: everything answers false.
  EXPECT_FALSE(Stream_Write(stream, "a", 1, &done));
  EXPECT_FALSE(Stream_Read(stream, &byte, 1) > 0);
  EXPECT_FALSE(Stream_Seek(stream, 0, 0));
  EXPECT_FALSE(Stream_Tell(stream, &value));
  // A failed Tell still overwrites the result, here from -1 to 0.
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(Stream_Length(stream, &value));
  EXPECT_FALSE(Stream_IsOpen(stream));
  EXPECT_FALSE(Stream_Close(stream));
  EXPECT_FALSE(Stream_Flush(stream));
  // Peeking is not supported.
  EXPECT_FALSE(Stream_CanPeek(stream));
  EXPECT_FALSE(Stream_Peek(stream, &byte, 1, &done));

  ScopedMemory memory;
  CryptStream_SetBaseStreamHandle(crypt.get(), memory.stream());
  WriteThrough(crypt.get(), "abcdef");
  EXPECT_TRUE(Stream_Tell(stream, &value));
  // The position is that of the base. It matches the key stream offset only until the first seek.
  EXPECT_EQ(value, 6);
  EXPECT_TRUE(Stream_Length(stream, &value));
  EXPECT_EQ(value, 6);
  EXPECT_TRUE(Stream_IsOpen(stream));
  // A seek moves the base, never the key stream.
  EXPECT_TRUE(Stream_Seek(stream, 2, 0));
  WriteThrough(crypt.get(), "C");
  // "abcdef" used key bytes 0 to 5, so "C" gets byte 6 although it lands at position 2.
  EXPECT_EQ(memory.Bytes().substr(2, 1), Xor("C", KeyStream(7).substr(6)));
  EXPECT_FALSE(Stream_Flush(stream));  // the memory stream has no Flush slot
  EXPECT_TRUE(Stream_Close(stream));
  EXPECT_FALSE(Stream_IsOpen(stream));
}

// Reset drops the cipher state but keeps the base: no base is attached again, and the new bytes
// follow the first three in the same memory.
TEST(CryptStream, ResetStartsOverWithANewKey) {
  ScopedMemory memory;
  ScopedCrypt writer(true);
  CryptStream_SetBaseStreamHandle(writer.get(), memory.stream());
  WriteThrough(writer.get(), "abc");
  EXPECT_TRUE(CryptStream_Reset(writer.get(), &kRC4Interface));
  const uint8_t other[] = {'k', 'e', 'y'};
  EXPECT_TRUE(CryptStream_SetEncryptKey(writer.get(), other, sizeof other, nullptr, 0));
  WriteThrough(writer.get(), "abc");
  void* state = RC4_Create();
  RC4_SetEncryptKey(state, other, sizeof other, nullptr, 0);
  std::string expected = "abc";
  // Enciphers in place, with a state of its own that starts at offset 0 of the new key stream.
  RC4_Encrypt(state, nullptr, 0, reinterpret_cast<uint8_t*>(expected.data()), 3);
  RC4_Delete(&state);
  EXPECT_EQ(memory.Bytes(), Xor("abc", KeyStream(3)) + expected);
  EXPECT_FALSE(CryptStream_SetEncryptKey(writer.get(), other, 0, nullptr, 0));  // RC4 refuses an empty key
}

#if GTEST_HAS_DEATH_TEST
// Each case pairs a call with a pattern for the message it must stop with.
TEST(CryptStreamDeathTest, BrokenPreconditionsStop) {
  test::ExpectDeaths({
      {[] { CryptStream_GetStreamHandle(nullptr); }, "Pointer is NULL"},
      {[] { CryptStream_Delete(nullptr); }, "Pointer is NULL"},
      {[] {
         MemoryStream* memory = MemoryStream_Create();
         // A memory stream carries a different class tag, so the check must catch the wrong type
         // before using the object.
         CryptStream_Reset(reinterpret_cast<CryptStream*>(memory), &kRC4Interface);
       },
       "Class mismatch pointer \\(0x.*: expected 0x6473f75b"},
      {[] {
         CryptStream* crypt = CryptStream_Create();
         Stream* stream = CryptStream_GetStreamHandle(crypt);
         // Goes through the slot directly so that the null count pointer reaches the CryptStream
         // itself.
         stream->vptr->Write(stream->impl, "a", 1, nullptr);
       },
       "Pointer is NULL"},
      {[] {
         CryptStream* crypt = CryptStream_Create();
         // No Reset came first, so there is no cipher to give the key to.
         CryptStream_SetEncryptKey(crypt, kKey40, sizeof kKey40, nullptr, 0);
       },
       "Pointer is NULL"},
      {[] {
         CryptStream* crypt = CryptStream_Create();
         MemoryStream* memory = MemoryStream_Create();
         MemoryStream_SetAutoGrow(memory, true);
         CryptStream_SetBaseStreamHandle(crypt, MemoryStream_GetStreamHandle(memory));
         int done = 0;
         // A base alone is not enough to write: this stream has neither cipher nor key.
         Stream_Write(CryptStream_GetStreamHandle(crypt), "a", 1, &done);
       },
       "Pointer is NULL"},
  });
}
#endif

}  // namespace
