/*
 * Drives the RC4 functions through their opaque state handle and compares the output with fixed
 * vectors, with the openssl command and with a second run of the same code. KeyStream() is the
 * shared yardstick: it keys a fresh state and returns the raw stream, which the offset, splitting,
 * rekeying and key length tests compare against. Data is processed in place, and each call carries
 * the stream on from where the last one stopped, so the order of calls on one state matters. The
 * death tests at the end cover misuse that stops the process instead of returning false.
 */
#include "core/crypto/rc4.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/peer_command.h"

namespace {

// The key stream: RC4 applied to zero bytes.
std::vector<uint8_t> KeyStream(const std::vector<uint8_t>& key, size_t length) {
  void* state = RC4_Create();
  EXPECT_TRUE(RC4_SetEncryptKey(state, key.data(), int32_t(key.size()), nullptr, 0));
  std::vector<uint8_t> stream(length);
  // The vector starts out zeroed and is encrypted in place; XOR with zero leaves the stream bytes
  // themselves.
  EXPECT_TRUE(RC4_Encrypt(state, nullptr, 0, stream.data(), int32_t(length)));
  RC4_Delete(&state);
  return stream;
}

// RFC 6229 key streams at several offsets.
TEST(RC4KnownAnswers, KeyStreamOffsets) {
  const std::vector<uint8_t> key40 = test::FromHex("0102030405");
  const std::vector<uint8_t> key128 = test::FromHex("0102030405060708090a0b0c0d0e0f10");
  struct Case {
    const std::vector<uint8_t>& key;
    size_t offset;
    const char* stream;
  } const cases[] = {
      {key40, 0, "b2396305f03dc027ccc3524a0a1118a8"},    {key40, 16, "6982944f18fc82d589c403a47a0d0919"},
      {key40, 240, "28cb1132c96ce286421dcaadb8b69eae"},  {key40, 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
      {key40, 496, "42b7d0cdd918a8a33dd51781c81f4041"},  {key40, 512, "6459844432a7da923cfb3eb4980661f6"},
      {key40, 752, "ec10327bde2beefd18f9277680457e22"},  {key40, 768, "eb62638d4f0ba1fe9fca20e05bf8ff2b"},
      {key40, 1008, "45129048e6a0ed0b56b490338f078da5"}, {key40, 1024, "30abbcc7c20b01609f23ee2d5f6bb7df"},
      {key40, 1520, "3294f744d8f9790507e70f62e5bbceea"}, {key40, 1536, "d8729db41882259bee4f825325f5a130"},
      {key40, 4080, "068326a2118416d21f9d04b2cd1ca050"}, {key40, 4096, "ff25b58995996707e51fbdf08b34d875"},
      {key128, 0, "9ac7cc9a609d1ef7b2932899cde41b97"},   {key128, 16, "5248c4959014126a6e8a84f11d1a9e1c"},
      {key128, 240, "065902e4b620f6cc36c8589f66432f2b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key.size()) + "-byte key at " + std::to_string(c.offset));
    // The stream is made from its start each time: offset 4096 takes 4112 bytes, of which the last
    // 16 are compared.
    std::vector<uint8_t> stream = KeyStream(c.key, c.offset + 16);
    EXPECT_EQ(test::ToHex({stream.begin() + long(c.offset), stream.end()}), c.stream);
  }
}

TEST(RC4, SplitCallsContinueOneStream) {
  const std::vector<uint8_t> key = test::FromHex("0102030405");
  std::vector<uint8_t> whole = KeyStream(key, 300);
  // 0 and 300 leave one of the two calls without data; 255 and 256 lie on either side of the wrap
  // of RC4's 8-bit index.
  for (int32_t split : {0, 1, 17, 255, 256, 299, 300}) {
    SCOPED_TRACE(split);
    void* state = RC4_Create();
    RC4_SetEncryptKey(state, key.data(), int32_t(key.size()), nullptr, 0);
    std::vector<uint8_t> parts(300);
    EXPECT_TRUE(RC4_Encrypt(state, nullptr, 0, parts.data(), split));
    EXPECT_TRUE(RC4_EncryptFinal(state, parts.data() + split, 300 - split, nullptr, 0));
    EXPECT_EQ(parts, whole);
    RC4_Delete(&state);
  }
}

TEST(RC4, DecryptingRestoresAndANewKeyRestartsTheStream) {
  const std::vector<uint8_t> key = {'s', 'e', 'c', 'r', 'e', 't'};
  const std::vector<uint8_t> plain = test::RandomBytes(100, 3);
  std::vector<uint8_t> buffer = plain;
  void* sender = RC4_Create();
  void* receiver = RC4_Create();
  RC4_SetEncryptKey(sender, key.data(), 6, nullptr, 0);
  RC4_SetDecryptKey(receiver, key.data(), 6, nullptr, 0);
  RC4_Encrypt(sender, nullptr, 0, buffer.data(), 100);
  EXPECT_NE(buffer, plain);
  // Sent as one run of 100 and received as 60 + 40: the two sides need not cut the data alike, as
  // only the count of bytes already processed matters.
  RC4_Decrypt(receiver, nullptr, 0, buffer.data(), 60);
  RC4_DecryptFinal(receiver, buffer.data() + 60, 40, nullptr, 0);
  EXPECT_EQ(buffer, plain);

  // The sender has used 100 stream bytes by now. Without a restart the next 16 would be bytes 100
  // to 115, not the first 16.
  RC4_SetEncryptKey(sender, key.data(), 6, nullptr, 0);
  std::vector<uint8_t> again(16);
  RC4_Encrypt(sender, nullptr, 0, again.data(), 16);
  EXPECT_EQ(again, KeyStream(key, 16));
  RC4_Delete(&sender);
  RC4_Delete(&receiver);
  EXPECT_EQ(sender, nullptr);
}

TEST(RC4, KeyLengthLimits) {
  const std::vector<uint8_t> long_key = test::RandomBytes(300, 9);
  std::vector<uint8_t> expected = KeyStream(long_key, 32);
  void* state = RC4_Create();
  RC4_SetEncryptKey(state, long_key.data(), int32_t(long_key.size()), nullptr, 0);
  std::vector<uint8_t> stream(32);
  RC4_Encrypt(state, nullptr, 0, stream.data(), 16);
  // The pointer is valid in both calls, so the length alone is refused. They fall between two
  // halves of 16 bytes, and any change to the running state would show in the second half.
  EXPECT_FALSE(RC4_SetEncryptKey(state, long_key.data(), 0, nullptr, 0)) << "an empty key is refused";
  EXPECT_FALSE(RC4_SetDecryptKey(state, long_key.data(), -1, nullptr, 0));
  RC4_Encrypt(state, nullptr, 0, stream.data() + 16, 16);
  EXPECT_EQ(stream, expected) << "a refused key leaves the stream running";
  RC4_Delete(&state);

  // Only the first 256 key bytes reach the schedule.
  EXPECT_EQ(KeyStream(long_key, 64), KeyStream({long_key.begin(), long_key.begin() + 256}, 64));
  // The schedule repeats a short key, so its last step uses byte 255 of the longer key but byte 0
  // of the shorter one. The streams differ because those two bytes differ in this sample.
  EXPECT_NE(KeyStream({long_key.begin(), long_key.begin() + 255}, 64),
            KeyStream({long_key.begin(), long_key.begin() + 256}, 64));
}

TEST(RC4, OnlyModeZero) {
  void* state = RC4_Create();
  EXPECT_TRUE(RC4_SetMode(state, 0));
  EXPECT_FALSE(RC4_SetMode(state, 1));
  RC4_Delete(&state);
}

TEST(RC4Peer, MatchesOpensslLegacyRC4) {
  if (!test::HaveProgram("openssl")) GTEST_SKIP() << "openssl missing";
  test::TempDir dir;
  const std::vector<uint8_t> key = test::RandomBytes(16, 42);
  const std::vector<uint8_t> data = test::RandomBytes(5000, 43);
  // Naming one provider stops openssl from loading the default one by itself, hence both. The od
  // and tr steps turn the raw output into one unbroken hex string, and -v keeps od from folding
  // repeated lines into an asterisk.
  std::optional<std::string> peer = test::RunCommand("openssl enc -rc4 -provider legacy -provider default -K " +
                                                     test::ToHex(key) + " -in " + test::WriteBytes(dir, "plain", data) +
                                                     " | od -An -v -tx1 | tr -d ' \\n'");
  if (!peer.has_value()) GTEST_SKIP() << "openssl has no legacy provider";
  std::vector<uint8_t> buffer = data;
  void* state = RC4_Create();
  RC4_SetEncryptKey(state, key.data(), 16, nullptr, 0);
  RC4_Encrypt(state, nullptr, 0, buffer.data(), int32_t(buffer.size()));
  RC4_Delete(&state);
  EXPECT_EQ(test::ToHex(buffer), *peer);
}

void NullKey() {
  void* state = RC4_Create();
  RC4_SetEncryptKey(state, nullptr, 5, nullptr, 0);
}
void NullBuffer() {
  void* state = RC4_Create();
  RC4_Encrypt(state, nullptr, 0, nullptr, 5);
}
void WrongState() {
  // The first word stands where a real state keeps its class tag; the message expected below
  // reports this value.
  uint32_t not_rc4[2] = {0x12345678, 0};
  RC4_SetMode(not_rc4, 0);
}

TEST(RC4DeathTest, ProgrammingErrorsStop) {
  // Each statement runs in a child process, so the states left undeleted in these helpers end with
  // it.
  EXPECT_DEATH(NullKey(), "Pointer is NULL");
  EXPECT_DEATH(NullBuffer(), "Pointer is NULL");
  EXPECT_DEATH(WrongState(), "Class mismatch pointer \\(0x.*: expected 0x4d6f4aaa but was 0x12345678\\)");
}

}  // namespace
