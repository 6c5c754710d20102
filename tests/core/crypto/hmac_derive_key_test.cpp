/*
 * Tests deriving keys of a chosen length from a password, a salt and an iteration count with
 * HMAC-SHA1. Results are compared with published vectors and with openssl's PBKDF2 where it is
 * installed. The other cases check that only the requested bytes are written and which arguments
 * are refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/crypto/hmac.h"
#include "tests/support/peer_command.h"

namespace {

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// RFC 6070 (the 16777216-iteration case is left out for time).
TEST(HMACSHA1DeriveKey, KnownAnswers) {
  // Password and salt are strings with explicit lengths because one vector contains NUL bytes,
  // which a C string would cut short.
  struct Case {
    std::string password;
    std::string salt;
    uint32_t iterations;
    const char* key;
  } const cases[] = {
      {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The expected text decides how much to derive: 40 hex digits ask for 20 bytes, 50 ask for 25.
    // The latter needs a second SHA-1 output, of which only 5 bytes are used.
    std::vector<uint8_t> key(strlen(c.key) / 2);
    ASSERT_TRUE(HMACSHA1_DeriveKey(Bytes(c.password), c.password.size(), Bytes(c.salt), c.salt.size(), c.iterations,
                                   key.data(), key.size()));
    EXPECT_EQ(test::ToHex(key), c.key);
  }
}

TEST(HMACSHA1DeriveKey, FillsExactlyTheKeyLength) {
  // 32 bytes take one 20-byte output and 12 bytes of the next. The 0xee filler behind them must
  // survive, so the unused 8 bytes of that output may not be copied.
  std::vector<uint8_t> key(40, 0xee);
  ASSERT_TRUE(HMACSHA1_DeriveKey(Bytes("pw"), 2, Bytes("salt"), 4, 10, key.data(), 32));
  EXPECT_EQ(std::vector<uint8_t>(key.begin() + 32, key.end()), std::vector<uint8_t>(8, 0xee));
  EXPECT_NE(std::vector<uint8_t>(key.begin(), key.begin() + 32), std::vector<uint8_t>(32, 0xee));
}

TEST(HMACSHA1DeriveKey, RefusesWhatItCannotDerive) {
  std::vector<uint8_t> key(0x10000);
  EXPECT_FALSE(HMACSHA1_DeriveKey(Bytes("pw"), 2, Bytes("salt"), 4, 1, key.data(), 0x10000)) << "above 65535 bytes";
  EXPECT_FALSE(HMACSHA1_DeriveKey(Bytes("pw"), 2, Bytes("salt"), 4, 0, key.data(), 16)) << "no iterations";
  // 65535 is the largest accepted length, one below the refused 0x10000.
  EXPECT_TRUE(HMACSHA1_DeriveKey(Bytes("pw"), 2, Bytes("salt"), 4, 1, key.data(), 0xffff));
  EXPECT_TRUE(HMACSHA1_DeriveKey(nullptr, 0, nullptr, 0, 1, key.data(), 20));
}

TEST(HMACSHA1DeriveKeyPeer, MatchesOpensslKdf) {
  if (!test::HaveProgram("openssl")) GTEST_SKIP() << "openssl missing";
  // The passwords are 25, 45 and 65 bytes long. The last exceeds SHA-1's 64-byte block, so HMAC
  // has to hash it first. The key lengths 33, 50 and 67 all end inside a 20-byte output.
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::vector<uint8_t> password = test::RandomBytes(5 + 20 * seed, seed);
    std::vector<uint8_t> salt = test::RandomBytes(8 * seed, seed + 100);
    uint32_t iterations = 500 * seed;
    size_t length = 16 + 17 * seed;
    // The tr commands remove colons and the newline and lower the letters, so the output can be
    // compared directly with ToHex.
    std::optional<std::string> peer = test::RunCommand(
        "openssl kdf -keylen " + std::to_string(length) + " -kdfopt digest:SHA1 -kdfopt hexpass:" +
        test::ToHex(password) + " -kdfopt hexsalt:" + test::ToHex(salt) + " -kdfopt iter:" +
        std::to_string(iterations) + " PBKDF2 | tr -d ':\\n' | tr A-F a-f");
    ASSERT_TRUE(peer.has_value());
    std::vector<uint8_t> key(length);
    ASSERT_TRUE(HMACSHA1_DeriveKey(password.data(), password.size(), salt.data(), salt.size(), iterations, key.data(),
                                   key.size()));
    EXPECT_EQ(test::ToHex(key), *peer);
  }
}

}  // namespace
