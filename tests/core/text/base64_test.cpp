/*
 * Checks Base64 encoding and decoding in the standard and URL alphabets, the length limit of the
 * encoder, and the keys through which text expansion reaches these functions. Small tables fix the
 * edge cases; random buffers are then compared with Python's output and decoded back to the
 * original bytes.
 */
#include "core/text/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/peer_command.h"

namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// max limits the characters of the result, not the input bytes.
std::string Encode(std::string_view text, size_t max = SIZE_MAX) {
  const std::vector<uint8_t> bytes = Bytes(text);
  return core::Base64::Encode(bytes, max);
}

TEST(Base64Test, Rfc4648Vectors) {
  const struct {
    const char* bytes;
    const char* text;
  } rows[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
              {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& row : rows) {
    EXPECT_EQ(Encode(row.bytes), row.text);
    EXPECT_EQ(Text(core::Base64::Decode(row.text, false)), row.bytes);
  }
}

// The limit cuts the finished text, even inside a group: "abcdef" with 6 gives "YWJjZG", where the
// G already holds bits of the e. With a limit of 1 the result is empty rather than "Y", since one
// character carries only 6 bits.
TEST(Base64Test, EncodeLimits) {
  const struct {
    const char* bytes;
    size_t max;
    const char* text;
  } rows[] = {{"abc", SIZE_MAX, "YWJj"}, {"ab", SIZE_MAX, "YWI="}, {"ab", 3, "YWI"}, {"a", 5, "YQ=="},
              {"abcdef", 6, "YWJjZG"}, {"abc", 1, ""},          {"abc", 0, ""},    {"abcdef", 9, "YWJjZGVm"}};
  for (const auto& row : rows) EXPECT_EQ(Encode(row.bytes, row.max), row.text) << row.bytes << " " << row.max;
}

TEST(Base64Test, DecodeGroups) {
  // In strict mode one bad group of four empties the whole result, while partial mode keeps the
  // groups before it. Padding may end a group in the middle of the text, so "YWI=YWJj" gives "ab"
  // and then "abc". A newline is not skipped and spoils its group.
  const struct {
    const char* text;
    const char* strict;
    const char* partial;
  } rows[] = {
      {"YWJj", "abc", "abc"},
      {"YWI=", "ab", "ab"},
      {"YWI", "", ""},
      {"YWJjYWI", "", "abc"},
      {"YWJjYWI=", "abcab", "abcab"},
      {"YWI=YWJj", "ababc", "ababc"},
      {"YWJj\nYWJj", "", "abc"},
      {"YW=j", "", ""},
      {"YQ==YQ", "", "a"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Text(core::Base64::Decode(row.text, false)), row.strict) << row.text;
    EXPECT_EQ(Text(core::Base64::Decode(row.text, true)), row.partial) << row.text;
  }
}

// Padding in the last two places drops a byte each, but in the first two it reads as zero bits. So
// "====" keeps one zero byte and "==A=" keeps two.
TEST(Base64Test, PaddingInTheFirstPlacesCountsAsZero) {
  EXPECT_EQ(core::Base64::Decode("====", false), std::vector<uint8_t>{0});
  EXPECT_EQ(core::Base64::Decode("==A=", false), (std::vector<uint8_t>{0, 0}));
}

// 0xfb 0xff splits into the values 62, 63 and 60, which hits both characters that differ between
// the alphabets. The URL decoder takes either alphabet, with or without padding, but returns
// nothing for a leftover single character or an unknown one.
TEST(Base64Test, UrlForm) {
  const std::vector<uint8_t> bytes = {0xfb, 0xff};
  EXPECT_EQ(core::Base64::Encode(bytes, SIZE_MAX), "+/8=");
  EXPECT_EQ(core::Base64::UrlEncode(bytes), "-_8");
  EXPECT_EQ(core::Base64::UrlDecode("-_8"), bytes);
  EXPECT_EQ(core::Base64::UrlDecode("-_8="), bytes);
  EXPECT_EQ(core::Base64::UrlDecode("+/8"), bytes);
  EXPECT_TRUE(core::Base64::UrlDecode("abcde").empty());
  EXPECT_TRUE(core::Base64::UrlDecode("-_8*").empty());
  EXPECT_TRUE(core::Base64::UrlDecode("").empty());
}

// Returns what the key wrote and passes on whether it was recognised.
std::string Expand(const char* key, const char* argument, bool* handled) {
  std::ostringstream out;
  *handled = core::Base64::ExpandKey(key, argument, out);
  return out.str();
}

// Keys match without regard to case but only as a whole, so "toBase64x" and "toBase6" are refused.
// fromBase64 decodes in partial mode: "YWJjYWI" gives "abc", dropping the unfinished group.
TEST(Base64Test, ExpandKeys) {
  const struct {
    const char* key;
    const char* argument;
    bool handled;
    const char* output;
  } rows[] = {
      {"toBase64", "abc", true, "YWJj"},
      {"toBASE64", "ab", true, "YWI="},
      {"base64Encode", "a", true, "YQ=="},
      {"fromBase64", "YWJjYWI", true, "abc"},
      {"base64Decode", "YWJj", true, "abc"},
      {"base64ToHex", "+/8=", true, "FBFF"},
      {"hexToBase64", "fbff", true, "+/8="},
      {"toBase64Url", "0xFBFF", true, "-_8"},
      {"base64UrlEncode", "fbff", true, "-_8"},
      {"fromBase64Url", "YWI", true, "ab"},
      {"base64UrlDecode", "-_8", true, "\xfb\xff"},
      {"toBase64x", "abc", false, ""},
      {"toBase6", "abc", false, ""},
      {"other", "abc", false, ""},
  };
  for (const auto& row : rows) {
    // Starts as the opposite of the expected value, so a call that never sets it fails the check.
    bool handled = !row.handled;
    EXPECT_EQ(Expand(row.key, row.argument, &handled), row.output) << row.key;
    EXPECT_EQ(handled, row.handled) << row.key;
  }
  // A known key with a null argument counts as not handled.
  bool handled = true;
  Expand("toBase64", nullptr, &handled);
  EXPECT_FALSE(handled);
}

using Base64PeerTest = test::PythonPeerTest;

TEST_F(Base64PeerTest, MatchesPythonOnRandomBuffers) {
  std::mt19937 random(4648);
  std::vector<std::vector<uint8_t>> buffers;
  // The sizes cover each remainder modulo 3, and 0 checks that empty input survives the round
  // trip.
  for (size_t size : {0, 1, 2, 3, 4, 5, 31, 32, 33, 1000, 65537}) {
    std::vector<uint8_t>& bytes = buffers.emplace_back(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  }
  const std::vector<std::string> standard = Python("base64.b64encode(d).decode()", buffers);
  // Python pads its URL form, whereas UrlEncode does not, so the padding is stripped before
  // comparing.
  const std::vector<std::string> url = Python("base64.urlsafe_b64encode(d).decode().rstrip(\"=\")", buffers);
  ASSERT_EQ(standard.size(), buffers.size());
  ASSERT_EQ(url.size(), buffers.size());
  for (size_t i = 0; i < buffers.size(); ++i) {
    const std::vector<uint8_t>& bytes = buffers[i];
    EXPECT_EQ(core::Base64::Encode(bytes, SIZE_MAX), standard[i]) << bytes.size();
    EXPECT_EQ(core::Base64::UrlEncode(bytes), url[i]) << bytes.size();
    EXPECT_EQ(core::Base64::Decode(standard[i], false), bytes) << bytes.size();
    EXPECT_EQ(core::Base64::UrlDecode(url[i]), bytes) << bytes.size();
  }
}

}  // namespace
