/*
 * Checks the one-shot HMAC functions against published vectors and against openssl's own MAC
 * command. The vectors pass through one table type and one checking loop, which compares hex text.
 * The inputs are chosen around the hash block size, because HMAC treats a key longer than one
 * block differently from a shorter one. Separate cases cover refused algorithms, output buffers
 * that are too small, and empty input.
 */
#include "core/crypto/hmac.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "tests/support/peer_command.h"

namespace {

// Builds the vectors' keys and data that consist of one repeated byte. The parentheses matter:
// braces would make a vector of two elements, count and byte.
std::vector<uint8_t> Repeat(uint8_t byte, size_t count) { return std::vector<uint8_t>(count, byte); }
std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

// Takes the key before the data, as the vectors list them, whereas HMAC_QuickString expects the
// data first. Both are byte pointers with lengths, so the compiler would not notice a swap.
std::string HMAC(const HashInterface& hash_interface, const std::vector<uint8_t>& key,
                 const std::vector<uint8_t>& data) {
  return HMAC_QuickString(&hash_interface, data.data(), data.size(), key.data(), key.size());
}

// Keys and data are byte vectors because many of them are not text. The interface is a reference
// to the shared table.
struct KnownAnswer {
  const HashInterface& hash_interface;
  std::vector<uint8_t> key;
  std::vector<uint8_t> data;
  const char* mac;
};

void ExpectAll(std::span<const KnownAnswer> cases) {
  for (const KnownAnswer& c : cases) {
    // The expected MAC serves as the label, since it is unique to each case and is easy to find in
    // the table.
    SCOPED_TRACE(c.mac);
    EXPECT_EQ(HMAC(c.hash_interface, c.key, c.data), c.mac);
  }
}

const std::string kLargeKeyData = "Test Using Larger Than Block-Size Key - Hash Key First";

// RFC 2202 cases 1, 2, 3, 6 and 7.
TEST(HMACKnownAnswers, MD5AndSHA1) {
  // The 16-byte and 20-byte keys fit the 64-byte block of MD5 and SHA-1 and are padded with zeros.
  // The 80-byte keys do not fit and are replaced by their own digest first.
  const KnownAnswer cases[] = {
      {kMD5HashInterface, Repeat(0x0b, 16), Text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
      {kMD5HashInterface, Text("Jefe"), Text("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
      {kMD5HashInterface, Repeat(0xaa, 16), Repeat(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
      {kMD5HashInterface, Repeat(0xaa, 80), Text(kLargeKeyData), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {kMD5HashInterface, Repeat(0xaa, 80), Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "6f630fad67cda0ee1fb1f562db3aa53e"},
      {kSHA1HashInterface, Repeat(0x0b, 20), Text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {kSHA1HashInterface, Text("Jefe"), Text("what do ya want for nothing?"),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {kSHA1HashInterface, Repeat(0xaa, 20), Repeat(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {kSHA1HashInterface, Repeat(0xaa, 80), Text(kLargeKeyData), "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {kSHA1HashInterface, Repeat(0xaa, 80),
       Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  ExpectAll(cases);
}

// RFC 4231 cases 1, 2, 6 and 7: SHA-384 and SHA-512 work on 128-byte blocks,
// and the 131-byte key is longer than every block.
TEST(HMACKnownAnswers, SHA2) {
  // Longer than 128 bytes, so for SHA-384 and SHA-512 too the message spans more than one block.
  const std::vector<uint8_t> large_data = Text(
      "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
      "hashed before being used by the HMAC algorithm.");
  const KnownAnswer cases[] = {
      {kSHA256HashInterface, Repeat(0x0b, 20), Text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {kSHA256HashInterface, Text("Jefe"), Text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {kSHA256HashInterface, Repeat(0xaa, 131), Text(kLargeKeyData),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {kSHA256HashInterface, Repeat(0xaa, 131), large_data,
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {kSHA384HashInterface, Repeat(0x0b, 20), Text("Hi There"),
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
      {kSHA384HashInterface, Text("Jefe"), Text("what do ya want for nothing?"),
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
      {kSHA384HashInterface, Repeat(0xaa, 131), Text(kLargeKeyData),
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
      {kSHA384HashInterface, Repeat(0xaa, 131), large_data,
       "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
      {kSHA512HashInterface, Repeat(0x0b, 20), Text("Hi There"),
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f170"
       "2e696c203a126854"},
      {kSHA512HashInterface, Text("Jefe"), Text("what do ya want for nothing?"),
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b"
       "636e070a38bce737"},
      {kSHA512HashInterface, Repeat(0xaa, 131), Text(kLargeKeyData),
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec"
       "8b915a985d786598"},
      {kSHA512HashInterface, Repeat(0xaa, 131), large_data,
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de04460"
       "65c97440fa8c6a58"},
  };
  ExpectAll(cases);
}

TEST(HMACQuickDigest, RefusesCRCAndShortBuffers) {
  const std::vector<uint8_t> key = Text("key"), data = Text("data");
  uint8_t out[64];
  // CRC is refused although the 64-byte buffer has ample room for its 4 bytes, so the cause is the
  // algorithm and not the size. The text form reports the same refusal as an empty string.
  EXPECT_FALSE(HMAC_QuickDigest(&kCRCHashInterface, data.data(), data.size(), key.data(), key.size(), out, 64));
  EXPECT_EQ(HMAC(kCRCHashInterface, key, data), "");
  // 19 and 63 are one byte less than the digests of SHA-1 and SHA-512. The exact size, 20, is
  // accepted below.
  EXPECT_FALSE(HMAC_QuickDigest(&kSHA1HashInterface, data.data(), data.size(), key.data(), key.size(), out, 19));
  EXPECT_FALSE(HMAC_QuickDigest(&kSHA512HashInterface, data.data(), data.size(), key.data(), key.size(), out, 63));
  EXPECT_TRUE(HMAC_QuickDigest(&kSHA1HashInterface, data.data(), data.size(), key.data(), key.size(), out, 20));
  EXPECT_EQ(test::ToHex({out, out + 20}), HMAC(kSHA1HashInterface, key, data));
}

TEST(HMACQuickDigest, EmptyKeyAndData) {
  uint8_t out[16];
  // Null pointers are accepted for key and data when their lengths are zero. An empty key is still
  // a valid one, padded to a full block of zeros.
  EXPECT_TRUE(HMAC_QuickDigest(&kMD5HashInterface, nullptr, 0, nullptr, 0, out, sizeof out));
  EXPECT_EQ(test::ToHex({out, out + 16}), "74e6f7298a9c2d168935f58c001bad88");
}

TEST(HMACPeer, MatchesOpensslMac) {
  if (!test::HaveProgram("openssl")) GTEST_SKIP() << "openssl missing";
  test::TempDir dir;
  uint32_t seed = 1;
  // CRC is missing from the list because HMAC refuses it.
  for (const HashInterface* hash_interface :
       {&kMD5HashInterface, &kSHA1HashInterface, &kSHA256HashInterface, &kSHA384HashInterface, &kSHA512HashInterface}) {
    // The lengths sit at both block sizes. A 65-byte key is hashed first with MD5, SHA-1 and
    // SHA-256 but only padded with SHA-384 and SHA-512, whose blocks hold 128 bytes. At 129 bytes
    // all five hash it, while 64 and 128 are the longest keys used as they are for their block
    // size.
    for (size_t key_length : {size_t(1), size_t(64), size_t(65), size_t(128), size_t(129), size_t(200)}) {
      // The seed moves on for the key and again for the data, so no two inputs in the whole loop
      // share one.
      std::vector<uint8_t> key = test::RandomBytes(key_length, seed++);
      std::vector<uint8_t> data = test::RandomBytes(1000 + key_length, seed++);
      std::string file = test::WriteBytes(dir, "data", data);
      SCOPED_TRACE(std::string(hash_interface->kName) + " key " + std::to_string(key_length));
      // The table's kName is handed to openssl as the digest name, so it must be a spelling that
      // openssl knows. The key goes in as hex, because raw bytes would not survive the command
      // line.
      std::optional<std::string> peer = test::RunCommand(std::string("openssl mac -digest ") + hash_interface->kName +
                                                         " -macopt hexkey:" + test::ToHex(key) + " -in " + file +
                                                         " HMAC | tr A-F a-f");
      ASSERT_TRUE(peer.has_value());
      // The command's output keeps its line end, so a newline is added to our side before
      // comparing.
      EXPECT_EQ(HMAC(*hash_interface, key, data) + "\n", *peer);
    }
  }
}

}  // namespace
