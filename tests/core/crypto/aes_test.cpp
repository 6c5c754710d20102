/*
 * Checks in-place decryption in ECB, CBC and GCM mode against published vectors and the openssl
 * program, and with wrong input. The calls follow a fixed order: choose the mode, set key and IV,
 * decrypt the data in pieces, then make a final call that takes the last piece and, in GCM, the
 * tag. The handle carries the state from call to call and needs a new key after the final one. In
 * GCM only that final call tells whether the data is genuine.
 */
#include "core/crypto/aes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "core/runtime/debug.h"
#include "tests/support/core_environment.h"
#include "tests/support/peer_command.h"

namespace {

using test::FromHex;
using test::ToHex;

// NIST SP 800-38A, F.1 and F.2.
const std::string kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17"
    "ad2b417be66c3710";
const std::string kKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
const std::string kKey256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const std::string kIV = "000102030405060708090a0b0c0d0e0f";

// The GCM specification's test cases 2 to 4.
const std::string kGCMKey = "feffe9928665731c6d6a8f9467308308";
const std::string kGCMIV = "cafebabefacedbaddecaf888";
const std::string kGCMPlain =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
    "ba637b39";
const std::string kGCMCipher =
    "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac97"
    "3d58e091";
const std::string kGCMAAD = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
const std::string kGCMTag = "5bc94fbc3221a5db94fae95ae7121a47";

// Owns one AES object for the length of a scope, so each case starts with a new one and deletes it
// even when an ASSERT returns early.
struct Handle {
  AES* aes = AES_Create();
  ~Handle() { AES_Delete(&aes); }
  // Sets the mode before the key, because the mode decides which IV is accepted. An empty iv
  // string is passed as a null pointer with length 0, which ECB takes and the other two modes
  // refuse.
  bool Key(int mode, const std::string& key, const std::string& iv) {
    std::vector<uint8_t> k = FromHex(key), v = FromHex(iv);
    return AES_SetMode(aes, mode) &&
           AES_SetDecryptKey(aes, k.data(), int32_t(k.size()), v.empty() ? nullptr : v.data(), int32_t(v.size()));
  }
};

TEST(AESKnownAnswers, ECBAndCBC) {
  struct Case {
    int mode;
    const std::string& key;
    std::string iv;
    const char* cipher;
  } const cases[] = {
      {kAESModeECB, kKey128, "",
       "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed0306887b0c785e27e8"
       "ad3f8223207104725dd4"},
      {kAESModeCBC, kKey128, kIV,
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681f"
       "ac09120eca307586e1a7"},
      {kAESModeCBC, kKey256, kIV,
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39b"
       "e9fcda6c19078c6a9d1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cipher);
    Handle h;
    ASSERT_TRUE(h.Key(c.mode, c.key, c.iv));
    // Decryption overwrites this buffer, so it holds ciphertext before the calls and plaintext
    // after them. The three pieces are 16 + 32 + 16 = 64 bytes.
    std::vector<uint8_t> buffer = FromHex(c.cipher);
    // Two calls, then the final block: CBC carries its chain across calls.
    EXPECT_TRUE(AES_Decrypt(h.aes, nullptr, 0, buffer.data(), 16));
    EXPECT_TRUE(AES_Decrypt(h.aes, nullptr, 0, buffer.data() + 16, 32));
    // Outside GCM there is no tag, so the last two arguments are null and 0. The final block here
    // is ordinary data, not padding.
    EXPECT_TRUE(AES_DecryptFinal(h.aes, buffer.data() + 48, 16, nullptr, 0));
    EXPECT_EQ(ToHex(buffer), kPlain);
  }
}

TEST(AESKnownAnswers, GCMWithoutAAD) {
  Handle h;
  ASSERT_TRUE(h.Key(kAESModeGCM, "00000000000000000000000000000000", "000000000000000000000000"));
  std::vector<uint8_t> buffer = FromHex("0388dace60b6a392f328c2b971b2fe78");
  std::vector<uint8_t> tag = FromHex("ab6e47d42cec13bdf53a67b21257bddf");
  EXPECT_TRUE(AES_Decrypt(h.aes, nullptr, 0, buffer.data(), 16));
  // The body is already decrypted, so this call brings no data and only has the tag to check.
  EXPECT_TRUE(AES_DecryptFinal(h.aes, nullptr, 0, tag.data(), 16));
  EXPECT_EQ(ToHex(buffer), "00000000000000000000000000000000");
}

TEST(AESKnownAnswers, GCMWithAADAndAnyLength) {
  std::vector<uint8_t> aad = FromHex(kGCMAAD);
  // The 60 bytes are three blocks and 12 bytes more. The splits put everything in the final call
  // (0) or in the first (60), cut at a block border (16) or cut inside a block (1 and 59). The key
  // stream has to continue in mid-block, and the plaintext must not depend on the cut.
  for (int32_t split : {0, 1, 16, 59, 60}) {
    SCOPED_TRACE(split);
    Handle h;
    ASSERT_TRUE(h.Key(kAESModeGCM, kGCMKey, kGCMIV));
    std::vector<uint8_t> buffer = FromHex(kGCMCipher);
    std::vector<uint8_t> tag = FromHex(kGCMTag);
    ASSERT_EQ(buffer.size(), 60u);
    // The AAD goes in with the first call, even when split is 0 and the call carries no
    // ciphertext.
    EXPECT_TRUE(AES_Decrypt(h.aes, aad.data(), int32_t(aad.size()), buffer.data(), split));
    EXPECT_TRUE(AES_DecryptFinal(h.aes, buffer.data() + split, 60 - split, tag.data(), 16));
    EXPECT_EQ(ToHex(buffer), kGCMPlain);
  }
}

// Each row spoils one input and leaves the other two as published. A change flips a single bit, as
// in 42 to 52 for the first ciphertext byte; the cut keeps 118 hex digits, which are 59 of the 60
// bytes.
TEST(AESGCM, WrongTagOrAADFails) {
  struct Case {
    const char* what;
    std::string aad;
    std::string tag;
    std::string cipher;
  } const cases[] = {
      {"tag changed", kGCMAAD, "5bc94fbc3221a5db94fae95ae7121a46", kGCMCipher},
      {"AAD missing", "", kGCMTag, kGCMCipher},
      {"AAD changed", "feedfacedeadbeeffeedfacedeadbeefabaddad3", kGCMTag, kGCMCipher},
      {"ciphertext changed", kGCMAAD, kGCMTag, "52" + kGCMCipher.substr(2)},
      {"ciphertext cut", kGCMAAD, kGCMTag, kGCMCipher.substr(0, 118)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Handle h;
    ASSERT_TRUE(h.Key(kAESModeGCM, kGCMKey, kGCMIV));
    std::vector<uint8_t> aad = FromHex(c.aad), tag = FromHex(c.tag), buffer = FromHex(c.cipher);
    // Answers true even for spoiled input, because the tag is not known yet. A caller must not use
    // the plaintext until the final call has answered true.
    EXPECT_TRUE(AES_Decrypt(h.aes, aad.data(), int32_t(aad.size()), buffer.data(), int32_t(buffer.size())));
    EXPECT_FALSE(AES_DecryptFinal(h.aes, nullptr, 0, tag.data(), int32_t(tag.size())));
  }
  Handle h;
  ASSERT_TRUE(h.Key(kAESModeGCM, kGCMKey, kGCMIV));
  std::vector<uint8_t> buffer = FromHex(kGCMCipher);
  // A null tag makes the call fail; it doesn't switch the check off.
  EXPECT_FALSE(AES_DecryptFinal(h.aes, buffer.data(), 60, nullptr, 0)) << "GCM needs a tag";
}

TEST(AES, LengthMustBeWholeBlocksOutsideGCM) {
  // The console flag sends the debug message to standard output, where the capture below finds it.
  test::ScopedCore core(kDebugFlagConsole);
  Handle h;
  ASSERT_TRUE(h.Key(kAESModeCBC, kKey128, kIV));
  std::vector<uint8_t> buffer(32);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(AES_Decrypt(h.aes, nullptr, 0, buffer.data(), 15));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Length must be a multiple of AES_BLOCKSIZE"),
            std::string::npos);
  // Zero counts as a whole number of blocks. The call also shows that the refused 15 bytes left
  // the handle usable.
  EXPECT_TRUE(AES_Decrypt(h.aes, nullptr, 0, buffer.data(), 0));
  // The final call keeps the same rule: 17 bytes are one block and one byte.
  EXPECT_FALSE(AES_DecryptFinal(h.aes, buffer.data(), 17, nullptr, 0));
}

// One handle serves the whole test, so the order matters: Decrypt is tried before any key has been
// accepted, and after each change of mode a key is set again.
TEST(AES, ModesAndKeys) {
  Handle h;
  EXPECT_FALSE(AES_SetMode(h.aes, 3));
  EXPECT_FALSE(AES_SetMode(h.aes, -1));
  EXPECT_TRUE(AES_SetMode(h.aes, kAESModeCBC));
  std::vector<uint8_t> key(32), iv(16), buffer(16);
  EXPECT_FALSE(AES_Decrypt(h.aes, nullptr, 0, buffer.data(), 16)) << "no key yet";
  EXPECT_FALSE(AES_SetDecryptKey(h.aes, key.data(), 15, iv.data(), 16));
  EXPECT_FALSE(AES_SetDecryptKey(h.aes, key.data(), 16, nullptr, 0)) << "CBC needs an IV";
  // CBC needs an IV of one full block, 16 bytes, so 12 are refused. GCM takes the 12-byte IV of
  // the vectors above as well as the 16 bytes used below.
  EXPECT_FALSE(AES_SetDecryptKey(h.aes, key.data(), 16, iv.data(), 12));
  EXPECT_TRUE(AES_SetDecryptKey(h.aes, key.data(), 24, iv.data(), 16));
  EXPECT_TRUE(AES_SetMode(h.aes, kAESModeGCM));
  EXPECT_FALSE(AES_SetDecryptKey(h.aes, key.data(), 32, nullptr, 0)) << "GCM needs an IV";
  EXPECT_TRUE(AES_SetDecryptKey(h.aes, key.data(), 32, iv.data(), 16));
  EXPECT_TRUE(AES_SetMode(h.aes, kAESModeECB));
  EXPECT_TRUE(AES_SetDecryptKey(h.aes, key.data(), 16, nullptr, 0));
  EXPECT_TRUE(AES_DecryptFinal(h.aes, buffer.data(), 16, nullptr, 0));
  EXPECT_FALSE(AES_Decrypt(h.aes, nullptr, 0, buffer.data(), 16)) << "a finished message needs a new key";
}

TEST(AESPeer, MatchesOpensslEnc) {
  if (!test::HaveProgram("openssl")) GTEST_SKIP() << "openssl missing";
  test::TempDir dir;
  struct Case {
    const char* cipher;
    int mode;
    size_t key_length;
  } const cases[] = {
      {"aes-128-ecb", kAESModeECB, 16}, {"aes-192-cbc", kAESModeCBC, 24}, {"aes-256-cbc", kAESModeCBC, 32}};
  uint32_t seed = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cipher);
    // Seeds counted up from 5 give key, IV and data different bytes, and the same ones on each
    // run, so a failure can be repeated.
    std::vector<uint8_t> key = test::RandomBytes(c.key_length, seed++), iv = test::RandomBytes(16, seed++);
    // Random bytes serve as ciphertext: with padding off, any whole number of blocks decrypts to
    // something, and both sides must agree on it. The 300 blocks are 4800 bytes.
    std::vector<uint8_t> data = test::RandomBytes(16 * 300, seed++);
    // od -v writes repeated lines in full instead of a star, and tr removes blanks and line ends,
    // so the output can be compared with ToHex directly.
    std::string command = std::string("openssl enc -d -nopad -") + c.cipher + " -K " + ToHex(key) +
                          (c.mode == kAESModeECB ? "" : " -iv " + ToHex(iv)) + " -in " + test::WriteBytes(dir, "cipher", data) +
                          " | od -An -v -tx1 | tr -d ' \\n'";
    std::optional<std::string> peer = test::RunCommand(command);
    ASSERT_TRUE(peer.has_value());
    Handle h;
    ASSERT_TRUE(h.Key(c.mode, ToHex(key), c.mode == kAESModeECB ? "" : ToHex(iv)));
    // Overwrites data in place, so the file for openssl had to be written before this call.
    EXPECT_TRUE(AES_Decrypt(h.aes, nullptr, 0, data.data(), int32_t(data.size())));
    EXPECT_EQ(ToHex(data), *peer);
  }
}

TEST(AESDeathTest, ProgrammingErrorsStop) {
  // A null buffer is fatal when the length is 16, unlike the null with length 0 that other tests
  // pass. EXPECT_DEATH runs the block in a child process, so the abort doesn't end the test
  // program.
  EXPECT_DEATH(
      {
        Handle h;
        h.Key(kAESModeGCM, kGCMKey, kGCMIV);
        AES_Decrypt(h.aes, nullptr, 0, nullptr, 16);
      },
      "Pointer is NULL");
  // A handle is recognised by its first 32-bit word. This array holds another value there, so the
  // call stops at the check and never gets to set a mode.
  uint32_t other[4] = {0xabcdef01, 0, 0, 0};
  EXPECT_DEATH(AES_SetMode(reinterpret_cast<AES*>(other), 0),
               "Class mismatch pointer \\(0x.*: expected 0x505c4ff2 but was 0xabcdef01\\)");
}

}  // namespace
