/*
 * Checks hashing at three levels: the one-shot helpers, the Hash handle, and the interface tables
 * called directly with their own contexts. Expected values come from published vectors, from
 * feeding the same input in different pieces, and from openssl and Python when both are installed.
 * The handle tests rely on one order of calls: create, select an interface, feed bytes, read the
 * digest, reset before reuse, delete. Lookups must return the address of a shared table, so their
 * results are compared as pointers. Misuse that stops the process is wrapped in small functions
 * and run as death tests.
 */
#include "core/crypto/hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "core/runtime/debug.h"
#include "tests/support/core_environment.h"
#include "tests/support/peer_command.h"

namespace {

// The result points into the string and copies nothing. A literal argument makes a temporary
// string that lives until the end of the full expression, so the pointer may be passed straight to
// a call but not kept.
const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Passes the length explicitly, so bytes after an embedded NUL would be hashed too. The omitted
// last argument leaves the hex text uncut.
std::string Quick(const HashInterface& hash_interface, const std::string& text) {
  return Hash_QuickString(&hash_interface, Bytes(text), text.size());
}

// Long enough to run through many blocks: exactly 15625 blocks of 64 bytes, or 7812 blocks of 128
// bytes with 64 bytes left over.
const std::string kMillionA(1000000, 'a');

TEST(HashKnownAnswers, PublishedVectors) {
  // The interface is held by reference because a table's address is its identity: Quick passes
  // that address on, and a copied table would be a different object.
  struct Case {
    const HashInterface& hash_interface;
    std::string input;
    const char* digest;
  } const cases[] = {
      {kCRCHashInterface, "123456789", "cbf43926"},
      {kCRCHashInterface, "", "00000000"},
      // RFC 1321 test suite.
      {kMD5HashInterface, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {kMD5HashInterface, "a", "0cc175b9c0f1b6a831c399e269772661"},
      {kMD5HashInterface, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {kMD5HashInterface, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {kMD5HashInterface, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {kMD5HashInterface, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {kMD5HashInterface, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {kMD5HashInterface, kMillionA, "7707d6ae4e027c70eea2a935c2296f21"},
      // FIPS 180-4 examples.
      {kSHA1HashInterface, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {kSHA1HashInterface, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {kSHA1HashInterface, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {kSHA1HashInterface, kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {kSHA256HashInterface, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {kSHA256HashInterface, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {kSHA256HashInterface, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {kSHA256HashInterface, kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {kSHA384HashInterface, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {kSHA384HashInterface, "",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
      {kSHA384HashInterface,
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
      {kSHA512HashInterface, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
       "2a9ac94fa54ca49f"},
      {kSHA512HashInterface, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a8"
       "1a538327af927da3e"},
      {kSHA512HashInterface,
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd2654"
       "5e96e55b874be909"},
  };
  for (const Case& c : cases) {
    // Cuts the input to 40 characters so that a failure on the million-byte input stays readable.
    SCOPED_TRACE(std::string(c.hash_interface.kName) + " of " + c.input.substr(0, 40));
    EXPECT_EQ(Quick(c.hash_interface, c.input), c.digest);
    // Each digest byte becomes two hex digits, so SHA-1 with 20 bytes needs 40 characters. This
    // ties kDigestSize to the published text and also catches a mistyped vector.
    EXPECT_EQ(c.hash_interface.kDigestSize * 2, strlen(c.digest));
  }
}

// Tests that loop over this list cover an interface only if it is listed here, so a new algorithm
// has to be added by hand.
const HashInterface* const kAll[] = {&kCRCHashInterface,    &kMD5HashInterface,    &kSHA1HashInterface,
                                     &kSHA256HashInterface, &kSHA384HashInterface, &kSHA512HashInterface};

// However the input is divided, two feeds must leave the same state as one.
TEST(HashHandle, SplitFeedingEqualsOneShot) {
  std::vector<uint8_t> data = test::RandomBytes(1000, 7);
  for (const HashInterface* hash_interface : kAll) {
    std::string expected = Hash_QuickString(hash_interface, data.data(), data.size());
    // The splits sit on both sides of the 64-byte and 128-byte block edges, where buffered bytes
    // are completed into a block. At 55 bytes the padding byte and 8-byte length still fit one
    // 64-byte block (55 + 1 + 8 = 64), and at 56 they no longer do. Splits 0 and 1000 make one of
    // the two feeds empty, which must still succeed.
    for (size_t split : {size_t(0), size_t(1), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65),
                         size_t(127), size_t(128), size_t(999), size_t(1000)}) {
      SCOPED_TRACE(std::string(hash_interface->kName) + " split at " + std::to_string(split));
      Hash* hash = Hash_Create();
      Hash_SetInterface(hash, hash_interface);
      EXPECT_TRUE(Hash_Process(hash, data.data(), split));
      EXPECT_TRUE(Hash_Process(hash, data.data() + split, data.size() - split));
      EXPECT_EQ(Hash_GetString(hash), expected);
      // Deletion takes the address of the handle so that it can set the caller's pointer to null.
      Hash_Delete(&hash);
      EXPECT_EQ(hash, nullptr);
    }
  }
}

TEST(HashHandle, WithoutAlgorithmEverythingFails) {
  Hash* hash = Hash_Create();
  uint8_t out[HASH_MAXSIZE];
  // Starts as a non-null pointer so that the null check below proves the call really wrote its
  // output.
  const HashInterface* current = &kMD5HashInterface;
  EXPECT_FALSE(Hash_Reset(hash));
  EXPECT_FALSE(Hash_Process(hash, out, 1));
  EXPECT_FALSE(Hash_GetDigest(hash, out, sizeof out));
  EXPECT_EQ(Hash_GetString(hash), "");
  EXPECT_EQ(Hash_GetDigestSize(hash), 0u);
  // Asking for the interface succeeds even when none is selected; the answer is then null, not a
  // failure.
  EXPECT_TRUE(Hash_GetInterface(hash, &current));
  EXPECT_EQ(current, nullptr);
  Hash_Delete(&hash);
}

TEST(HashHandle, SameInterfaceRestartsAndAnotherReplaces) {
  Hash* hash = Hash_Create();
  EXPECT_TRUE(Hash_SetInterface(hash, &kSHA256HashInterface));
  Hash_Process(hash, Bytes("discarded"), 9);
  // Selecting the interface already in use must drop the nine bytes fed above. Otherwise the
  // digest would cover "discardedabc" instead of "abc".
  EXPECT_TRUE(Hash_SetInterface(hash, &kSHA256HashInterface));
  Hash_Process(hash, Bytes("abc"), 3);
  EXPECT_EQ(Hash_GetString(hash), Quick(kSHA256HashInterface, "abc"));

  // The handle has just given out a digest, yet no reset is needed here, because selecting another
  // interface starts a new state.
  EXPECT_TRUE(Hash_SetInterface(hash, &kMD5HashInterface));
  EXPECT_EQ(Hash_GetDigestSize(hash), 16u);
  Hash_Process(hash, Bytes("abc"), 3);
  EXPECT_EQ(Hash_GetString(hash), "900150983cd24fb0d6963f7d28e17f72");

  // Null is a valid argument that detaches the algorithm, after which the digest size reads as
  // zero again.
  EXPECT_TRUE(Hash_SetInterface(hash, nullptr));
  EXPECT_EQ(Hash_GetDigestSize(hash), 0u);
  Hash_Delete(&hash);
}

// Reading the digest ends the computation. Until a reset, further feeding fails and a second read
// gives empty text. CRC is left out of the list because its digest can be read repeatedly, as the
// CRC table test shows.
TEST(HashHandle, FinishedDigestNeedsReset) {
  for (const HashInterface* hash_interface : {&kMD5HashInterface, &kSHA1HashInterface, &kSHA512HashInterface}) {
    SCOPED_TRACE(hash_interface->kName);
    Hash* hash = Hash_Create();
    Hash_SetInterface(hash, hash_interface);
    Hash_Process(hash, Bytes("abc"), 3);
    EXPECT_FALSE(Hash_GetString(hash).empty());
    EXPECT_FALSE(Hash_Process(hash, Bytes("abc"), 3));
    EXPECT_EQ(Hash_GetString(hash), "");
    EXPECT_TRUE(Hash_Reset(hash));
    Hash_Process(hash, Bytes("abc"), 3);
    EXPECT_EQ(Hash_GetString(hash), Quick(*hash_interface, "abc"));
    Hash_Delete(&hash);
  }
}

// Calls the table without a handle, so the test owns the raw context and must delete it through
// the same table.
TEST(HashTables, CRCDigestIsBigEndianAndStaysUsable) {
  void* context = kCRCHashInterface.Create();
  kCRCHashInterface.Process(context, Bytes("12345"), 5);
  uint8_t out[4] = {};
  EXPECT_TRUE(kCRCHashInterface.GetDigest(context, out, 4));
  // Feeding goes on after a digest was read. The second digest must cover all nine characters,
  // which shows that reading left the CRC state unchanged.
  kCRCHashInterface.Process(context, Bytes("6789"), 4);
  EXPECT_TRUE(kCRCHashInterface.GetDigest(context, out, 4));
  EXPECT_EQ(test::ToHex({out, out + 4}), "cbf43926");
  uint8_t two[4] = {};
  // A short buffer is accepted here, unlike with MD5 and SHA. It receives the leading bytes: of
  // cbf43926 only cb and f4 are written, and the zeroed rest stays 0000.
  EXPECT_TRUE(kCRCHashInterface.GetDigest(context, two, 2));
  EXPECT_EQ(test::ToHex({two, two + 4}), "cbf40000");
  EXPECT_TRUE(kCRCHashInterface.Reset(context));
  EXPECT_TRUE(kCRCHashInterface.GetDigest(context, out, 4));
  EXPECT_EQ(test::ToHex({out, out + 4}), "00000000");
  EXPECT_TRUE(kCRCHashInterface.Delete(&context));
  EXPECT_EQ(context, nullptr);
}

// A returned CRC can be passed back as the seed with no conversion in between. The checksum of
// "1234" continued over "56789" equals that of "123456789" in one call.
TEST(HashTables, CRCUpdateContinuesFromSeed) {
  EXPECT_EQ(CRC_Update(0, Bytes("123456789"), 9), 0xcbf43926u);
  EXPECT_EQ(CRC_Update(CRC_Update(0, Bytes("1234"), 4), Bytes("56789"), 5), 0xcbf43926u);
}

TEST(HashTables, MD5DigestNeedsSixteenBytesAndKeepsItsState) {
  void* context = kMD5HashInterface.Create();
  kMD5HashInterface.Process(context, Bytes("ab"), 2);
  uint8_t out[16];
  // The refusal at 15 bytes must come before the state is finished. The "c" added next still
  // counts, and the digest is that of "abc".
  EXPECT_FALSE(kMD5HashInterface.GetDigest(context, out, 15));
  kMD5HashInterface.Process(context, Bytes("c"), 1);
  EXPECT_TRUE(kMD5HashInterface.GetDigest(context, out, 16));
  EXPECT_EQ(test::ToHex({out, out + 16}), "900150983cd24fb0d6963f7d28e17f72");
  kMD5HashInterface.Delete(&context);
}

TEST(HashTables, SHARefusesHugeFeedsAndShortBuffers) {
  void* context = kSHA256HashInterface.Create();
  // Creating a SHA context does not choose a variant, since the SHA tables are told the digest
  // size separately. SetHashSize has to come between Create and the first Process.
  EXPECT_FALSE(kSHA256HashInterface.Process(context, Bytes("abc"), 3)) << "no algorithm selected yet";
  kSHA256HashInterface.SetHashSize(context, 32);
  // The buffer holds three characters while the length claims 2^31, so the call must refuse on the
  // length alone, before reading. The later digest of "abc" shows that nothing from this call
  // entered the state.
  EXPECT_FALSE(kSHA256HashInterface.Process(context, Bytes("abc"), 0x80000000u));
  kSHA256HashInterface.Process(context, Bytes("abc"), 3);
  uint8_t out[32];
  // One byte short of the 32-byte digest. As with MD5, the refusal leaves the context usable for
  // the full-size read that follows.
  EXPECT_FALSE(kSHA256HashInterface.GetDigest(context, out, 31));
  EXPECT_TRUE(kSHA256HashInterface.GetDigest(context, out, 32));
  EXPECT_EQ(test::ToHex({out, out + 32}), Quick(kSHA256HashInterface, "abc"));
  kSHA256HashInterface.Delete(&context);
  EXPECT_EQ(context, nullptr);
}

TEST(HashQuick, DigestAndCutText) {
  uint8_t out[64];
  EXPECT_TRUE(Hash_QuickDigest(&kSHA1HashInterface, Bytes("abc"), 3, out, sizeof out));
  EXPECT_EQ(test::ToHex({out, out + 20}), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // 19 is one less than the 20 bytes of SHA-1. A one-shot digest is refused rather than cut.
  EXPECT_FALSE(Hash_QuickDigest(&kSHA1HashInterface, Bytes("abc"), 3, out, 19));
  EXPECT_FALSE(Hash_QuickDigest(&kMD5HashInterface, Bytes("abc"), 3, out, 15));
  // The last argument counts hex characters, not bytes: 8 keeps four bytes of the digest, 3 ends
  // in the middle of a byte, and 0 gives empty text.
  EXPECT_EQ(Hash_QuickString(&kSHA256HashInterface, Bytes("abc"), 3, 8), "ba7816bf");
  EXPECT_EQ(Hash_QuickString(&kSHA256HashInterface, Bytes("abc"), 3, 3), "ba7");
  EXPECT_EQ(Hash_QuickString(&kSHA256HashInterface, Bytes("abc"), 3, 0), "");
  // A null pointer is accepted when the length is zero and gives the digest of empty input. With
  // length 1 the same call stops the process, as the death tests check.
  EXPECT_EQ(Hash_QuickString(&kCRCHashInterface, nullptr, 0), "00000000");
  EXPECT_EQ(Hash_QuickString(&kMD5HashInterface, nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
}

// Names match without regard to case but must match in full. "SHA5120" would pass a prefix
// comparison, and the hyphenated forms are not aliases.
TEST(HashLookup, ByName) {
  struct Case {
    const char* name;
    const HashInterface* expected;
  } const cases[] = {
      {"CRC", &kCRCHashInterface},       {"md5", &kMD5HashInterface},       {"Sha1", &kSHA1HashInterface},
      {"sha256", &kSHA256HashInterface}, {"SHA384", &kSHA384HashInterface}, {"sha512", &kSHA512HashInterface},
      {"SHA-256", nullptr},              {"SHA-512", nullptr},              {"", nullptr},
      {"SHA5120", nullptr},              {"SHA224", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hash_InterfaceFromName(c.name), c.expected);
  }
}

TEST(HashLookup, UnknownNameIsLogged) {
  test::ScopedCore core(kDebugFlagConsole);
  // A capture ends when its text is fetched, so each lookup gets a capture of its own.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Hash_InterfaceFromName("SHA-512"), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Unsupported hash algorithm SHA-512"), std::string::npos);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Hash_InterfaceFromDigestSize(28), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Unsupported hash digest size 28"), std::string::npos);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Hash_InterfaceFromOid("1.2.840.113549.1.1.14"), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Unsupported hash algorithm 1.2.840.113549.1.1.14"),
            std::string::npos);
}

// The digest sizes 4, 16, 20, 32, 48 and 64 are all different, so a size alone identifies one
// table. SHA-224's 28 bytes have no table here.
TEST(HashLookup, ByDigestSize) {
  for (const HashInterface* hash_interface : kAll)
    EXPECT_EQ(Hash_InterfaceFromDigestSize(hash_interface->kDigestSize), hash_interface);
  EXPECT_EQ(Hash_InterfaceFromDigestSize(0), nullptr);
  EXPECT_EQ(Hash_InterfaceFromDigestSize(28), nullptr);
}

// Several identifiers lead to the same table, covering plain digests as well as signature
// algorithms that use the digest. A longer identifier must not match by its beginning. The view
// with length 14 holds 13 characters and a NUL, which a C string comparison would wrongly accept.
TEST(HashLookup, ByOid) {
  struct Case {
    std::string_view oid;
    const HashInterface* expected;
  } const cases[] = {
      {"1.3.14.3.2.3", &kMD5HashInterface},
      {"1.2.840.113549.2.5", &kMD5HashInterface},
      {"1.2.840.113549.1.1.4", &kMD5HashInterface},
      {"1.3.14.3.2.26", &kSHA1HashInterface},
      {"1.2.840.10045.4.1", &kSHA1HashInterface},
      {"1.2.840.113549.1.1.11", &kSHA256HashInterface},
      {"2.16.840.1.101.3.4.2.1", &kSHA256HashInterface},
      {"1.2.840.10045.4.3.3", &kSHA384HashInterface},
      {"1.2.840.113549.1.1.13", &kSHA512HashInterface},
      {"1.3.6.1.4.1.11591.14.1", &kCRCHashInterface},
      {"1.2.840.113549.1.1.14", nullptr},  // sha224WithRSAEncryption
      {"1.2.840.113549.1.1.1", nullptr},
      {"1.2.840.113549.1.1.11.0", nullptr},
      {std::string_view("1.3.14.3.2.26\0", 14), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.oid));
    EXPECT_EQ(Hash_InterfaceFromOid(c.oid), c.expected);
  }
}

TEST(HashPeer, DigestsMatchOpensslAndPython) {
  if (!test::HaveProgram("openssl") || !test::HaveProgram("python3")) GTEST_SKIP() << "openssl or python3 missing";
  test::TempDir dir;
  // 111 bytes is the longest input whose padding fits one 128-byte block (111 + 1 + 16 = 128).
  // 70001 covers many blocks plus a partial one.
  for (size_t length : {size_t(0), size_t(111), size_t(70001)}) {
    std::vector<uint8_t> data = test::RandomBytes(length, uint32_t(length) + 11);
    std::string file = test::WriteBytes(dir, "data", data);
    for (const char* name : {"md5", "sha1", "sha256", "sha384", "sha512"}) {
      SCOPED_TRACE(std::string(name) + " of " + std::to_string(length) + " bytes");
      std::optional<std::string> peer = test::RunCommand(std::string("openssl dgst -") + name + " -r " + file);
      ASSERT_TRUE(peer.has_value());
      // With -r openssl prints the digest first, then a space and the file name, so the text
      // before the first space is compared.
      EXPECT_EQ(Hash_QuickString(Hash_InterfaceFromName(name), data.data(), data.size()), peer->substr(0, peer->find(' ')));
    }
    // The %08x format keeps leading zeros, as the CRC text here does. Python's print ends the
    // line, hence the newline added on our side.
    std::optional<std::string> crc = test::RunCommand(
        "python3 -c \"import sys,zlib; print('%08x' % zlib.crc32(open(sys.argv[1],'rb').read()))\" " + file);
    ASSERT_TRUE(crc.has_value());
    EXPECT_EQ(Hash_QuickString(&kCRCHashInterface, data.data(), data.size()) + "\n", *crc);
  }
}

// Works on a local copy so that the shared table stays intact. The handle is not deleted, since
// the process is expected to end inside the last call.
void SetInterfaceWithoutName() {
  HashInterface broken = kMD5HashInterface;
  broken.kName = nullptr;
  Hash* hash = Hash_Create();
  Hash_SetInterface(hash, &broken);
}
void SetInterfaceWithoutDigestSize() {
  HashInterface broken = kMD5HashInterface;
  broken.kDigestSize = 0;
  Hash* hash = Hash_Create();
  Hash_SetInterface(hash, &broken);
}
void SetInterfaceWithoutProcess() {
  HashInterface broken = kMD5HashInterface;
  broken.Process = nullptr;
  Hash* hash = Hash_Create();
  Hash_SetInterface(hash, &broken);
}
void StringOfOversizedDigest() {
  HashInterface broken = kMD5HashInterface;
  // One byte above the limit is the smallest size that must trip the assertion.
  broken.kDigestSize = HASH_MAXSIZE + 1;
  Hash_QuickString(&broken, Bytes("abc"), 3);
}
void QuickStringOfNullBytes() { Hash_QuickString(&kMD5HashInterface, nullptr, 1); }
void QuickDigestWithoutOutput() { Hash_QuickDigest(&kMD5HashInterface, Bytes("abc"), 3, nullptr, 16); }
void InvalidSHASize() {
  void* context = kSHA1HashInterface.Create();
  kSHA1HashInterface.SetHashSize(context, 28);
}
void WrongHandle() {
  // The cast hides from the compiler that this is a CRC context. Hash_Reset has to notice the
  // wrong class at run time and stop.
  void* context = kCRCHashInterface.Create();
  Hash_Reset(static_cast<Hash*>(context));
}
// CRC_Update refuses null even for zero bytes, unlike Hash_QuickString with the CRC table.
void CRCOfNullBytes() { CRC_Update(0, nullptr, 0); }
void NullName() { Hash_InterfaceFromName(nullptr); }

// The messages are regular expressions, which is why literal parentheses are escaped and the
// changing pointer value is matched by ".*".
TEST(HashDeathTest, ProgrammingErrorsStop) {
  struct Case {
    void (*run)();
    const char* message;
  } const cases[] = {
      {SetInterfaceWithoutName, "Pointer is NULL"},
      {SetInterfaceWithoutDigestSize,
       "Assertion failed \\(hash_interface->kDigestSize != 0\\) Hash_SetInterface: DigestSize must not be zero"},
      {SetInterfaceWithoutProcess, "Pointer is NULL"},
      {StringOfOversizedDigest,
       "Assertion failed \\(HASH_MAXSIZE >= hash_interface->kDigestSize\\) Max hash digest size is too small"},
      {QuickStringOfNullBytes, "Pointer is NULL"},
      {QuickDigestWithoutOutput, "Pointer is NULL"},
      {InvalidSHASize, "Invalid SHA hash size"},
      {WrongHandle, "Class mismatch pointer \\(0x.*: expected 0xb3855d8f but was 0x6f0ac388\\)"},
      {CRCOfNullBytes, "Pointer is NULL"},
      {NullName, "Pointer is NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_DEATH(c.run(), c.message);
  }
}

}  // namespace
