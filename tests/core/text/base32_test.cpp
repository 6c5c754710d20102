/*
 * Checks a Base32 encoder that takes its alphabet from the caller, first against fixed vectors and
 * then against Python's base64 module on random buffers. Null input must end the process, even
 * with a length of 0.
 */
#include "core/text/base32.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/peer_command.h"

namespace {

// The position of a character is its 5-bit value, so A is 0 and 7 is 31.
constexpr char kUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr char kLower[] = "abcdefghijklmnopqrstuvwxyz234567";

std::string Encode(std::string_view text, const char* alphabet = kUpper) {
  return core::Base32::Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), alphabet);
}

// The short inputs cover each remainder modulo 5. One byte has 8 bits and needs 2 characters plus
// 6 padding signs, while 5 bytes fill 8 characters exactly.
TEST(Base32Test, Rfc4648Vectors) {
  const struct {
    const char* bytes;
    const char* text;
  } rows[] = {{"", ""},
              {"f", "MY======"},
              {"fo", "MZXQ===="},
              {"foo", "MZXW6==="},
              {"foob", "MZXW6YQ="},
              {"fooba", "MZXW6YTB"},
              {"foobar", "MZXW6YTBOI======"}};
  for (const auto& row : rows) EXPECT_EQ(Encode(row.bytes), row.text) << row.bytes;
}

// 20 bytes are 160 bits, or 32 characters of 5 bits, so the last group is full.
TEST(Base32Test, TwentyBytesInTheLowerAlphabetNeedNoPadding) {
  const std::string text = Encode(std::string(20, '\xa5'), kLower);
  EXPECT_EQ(text.size(), 32u);
  EXPECT_EQ(text.find('='), std::string::npos);
  EXPECT_EQ(text.find_first_not_of(kLower), std::string::npos);
}

using Base32PeerTest = test::PythonPeerTest;

TEST_F(Base32PeerTest, MatchesPythonOnRandomBuffers) {
  std::mt19937 random(32);
  std::vector<std::vector<uint8_t>> buffers;
  // Starts at 1 because an empty vector may return a null data pointer, which the encoder treats
  // as fatal.
  for (size_t size : {1, 2, 3, 4, 5, 6, 20, 99, 4096}) {
    std::vector<uint8_t>& bytes = buffers.emplace_back(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  }
  const std::vector<std::string> expected = Python("base64.b32encode(d).decode()", buffers);
  // A short reply from Python must stop the test before expected is indexed.
  ASSERT_EQ(expected.size(), buffers.size());
  for (size_t i = 0; i < buffers.size(); ++i) {
    EXPECT_EQ(core::Base32::Encode(buffers[i].data(), buffers[i].size(), kUpper), expected[i]) << buffers[i].size();
  }
}

using Base32DeathTest = ::testing::Test;

TEST(Base32DeathTest, NullBytesAreFatal) {
  EXPECT_DEATH(core::Base32::Encode(nullptr, 0, kUpper), "Pointer is NULL");
}

}  // namespace
