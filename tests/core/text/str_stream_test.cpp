/*
 * Checks a string stream whose write position is also the end of its text: moving it back cuts the
 * text, and moving it forward pads it. The read position can never pass the write position. The
 * stream tests use seekp and seekg, while the last test calls the buffer directly to see the value
 * each seek returns.
 */
#include "core/text/str.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TruncatingStringStream, SeekingOutputBackCuts) {
  core::TruncatingStringStream stream;
  stream << "abcdef";
  stream.seekp(3);
  EXPECT_EQ(stream.str(), "abc");
  stream << 'x';
  EXPECT_EQ(stream.str(), "abcx");
  EXPECT_EQ(stream.tellp(), 4);
}

// Offsets from the end and from the current write position both shorten the text: 6 - 2 leaves
// four characters, then one less leaves three. Seeking past the end fills the gap with NUL
// characters.
TEST(TruncatingStringStream, SeekOriginsAndPadding) {
  core::TruncatingStringStream stream;
  stream << "abcdef";
  stream.seekp(-2, std::ios_base::end);
  EXPECT_EQ(stream.str(), "abcd");
  stream.seekp(-1, std::ios_base::cur);
  EXPECT_EQ(stream.str(), "abc");
  stream.seekp(-10, std::ios_base::cur);  // below 0 counts as 0
  EXPECT_EQ(stream.str(), "");
  stream.seekp(3);
  EXPECT_EQ(stream.str(), std::string(3, '\0'));
  stream << "z";
  EXPECT_EQ(stream.str(), std::string("\0\0\0z", 4));
}

TEST(TruncatingStringStream, ReadingFollowsWriting) {
  core::TruncatingStringStream stream;
  stream << "hello world";
  std::string word;
  stream >> word;
  EXPECT_EQ(word, "hello");
  EXPECT_EQ(stream.tellg(), 5);
  // Reading the word stopped before the blank, so " world" with its six characters is still
  // available.
  EXPECT_EQ(stream.rdbuf()->in_avail(), 6);
  // Cutting the text pulls the read position back.
  stream.seekp(2);
  EXPECT_EQ(stream.tellg(), 2);
  stream << "y!";
  stream >> word;
  EXPECT_EQ(word, "y!");
  EXPECT_TRUE(stream.eof());
}

TEST(TruncatingStringStream, ReadSeekClampsToWritePosition) {
  core::TruncatingStringStream stream;
  stream << "abcdef";
  stream.seekg(100);
  EXPECT_EQ(stream.tellg(), 6);
  // The lower bound holds too: 6 - 100 becomes 0.
  stream.seekg(-100, std::ios_base::cur);
  EXPECT_EQ(stream.tellg(), 0);
  char buffer[4] = {};
  stream.read(buffer, 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  stream.seekg(-1, std::ios_base::end);
  EXPECT_EQ(stream.get(), 'f');
  EXPECT_EQ(stream.get(), std::char_traits<char>::eof());
}

TEST(TruncatingStringBuf, SeekResults) {
  core::TruncatingStringBuf<char> buf;
  buf.sputn("abcdef", 6);
  // Both directions answer the new read position, write-only the write one.
  EXPECT_EQ(buf.pubseekoff(4, std::ios_base::beg, std::ios_base::in | std::ios_base::out), 4);
  EXPECT_EQ(buf.str(), "abcd");
  EXPECT_EQ(buf.pubseekoff(1, std::ios_base::beg, std::ios_base::in), 1);
  // The text has four characters by now, so one back from the end is 3; the read position at 1 is
  // not affected.
  EXPECT_EQ(buf.pubseekoff(-1, std::ios_base::end, std::ios_base::out), 3);
  EXPECT_EQ(buf.str(), "abc");
  EXPECT_EQ(buf.pubseekoff(0, std::ios_base::cur, std::ios_base::in), 1);
  // A seek that names neither direction fails with -1.
  EXPECT_EQ(buf.pubseekoff(0, std::ios_base::beg, std::ios_base::openmode{}), -1);
  EXPECT_EQ(buf.pubseekpos(2, std::ios_base::out), 2);
  EXPECT_EQ(buf.str(), "ab");
  // An unknown origin leaves the positions where they were.
  const auto unknown = static_cast<std::ios_base::seekdir>(99);
  EXPECT_EQ(buf.pubseekoff(0, unknown, std::ios_base::out), 2);
  EXPECT_EQ(buf.pubseekoff(5, unknown, std::ios_base::in), 1);
  EXPECT_EQ(buf.str(), "ab");
}

}  // namespace
