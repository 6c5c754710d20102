/*
 * Checks random texts and generated ids by their form, since their content cannot be predicted:
 * length, alphabet, fixed positions and the absence of repeats. The last test collects ids from
 * the parent, a forked child and a second thread; the child sends its ids back through a pipe.
 */
#include "core/text/str.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

TEST(StringRandom, AlphabetAndLength) {
  EXPECT_EQ(String_Random(0), "");
  const std::string text = String_Random(1000);
  ASSERT_EQ(text.size(), 1000u);
  const std::string alphabet = "acegikmoqsuwyBDFHJLNPRTVXZ123456789";
  ASSERT_EQ(alphabet.size(), 35u);
  for (char c : text) EXPECT_NE(alphabet.find(c), std::string::npos) << c;
  // More than 20 different characters out of 35 is all but certain in 1000 random draws, and it
  // catches a generator that is stuck.
  EXPECT_GT(std::set<char>(text.begin(), text.end()).size(), 20u);
}

TEST(StringRandom, NegativeLengthThrows) {
  EXPECT_THROW(String_Random(-1), std::length_error);
}

// Each byte gives two digits, so byte 6 starts at index 12 and byte 8 at index 16.
TEST(StringGuid, PlainFormIsVersion4Hex) {
  const std::string id = String_Guid(false);
  ASSERT_EQ(id.size(), 32u);
  for (char c : id) EXPECT_TRUE(IsLowerHex(c)) << id;
  EXPECT_EQ(id[12], '4') << id;  // version nibble of byte 6
  EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;  // variant of byte 8
  EXPECT_NE(String_Guid(false), id);
}

TEST(StringGuid, DashedForm) {
  const std::string id = String_Guid(true);
  ASSERT_EQ(id.size(), 36u);
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-') << id;
    } else {
      EXPECT_TRUE(IsLowerHex(id[i])) << id;
    }
  }
}

// The 32 digits need a 33rd byte for the NUL, so a size of 32 is refused. Even a size of 36 gets
// the form without dashes.
TEST(StringGuid, BufferNeedsRoomForTheNul) {
  struct Row {
    size_t size;
    bool ok;
  };
  const Row rows[] = {{0, false}, {31, false}, {32, false}, {33, true}, {36, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    char buffer[40];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(String_Guid(buffer, row.size), row.ok);
    if (row.ok) {
      EXPECT_EQ(std::strlen(buffer), 32u);
      for (int i = 0; i < 32; ++i) EXPECT_TRUE(IsLowerHex(buffer[i]));
    }
    // A refused call clears the whole stated size; a successful one clears everything after the
    // digits.
    for (size_t i = row.ok ? 32 : 0; i < row.size; ++i) EXPECT_EQ(buffer[i], '\0') << i;
    EXPECT_EQ(buffer[row.size], 'x');  // nothing beyond the stated size
  }
}

// Ids come from a pool of random bytes: a forked child and another thread
// each take bytes of their own, never the ones the parent hands out next.
TEST(StringGuid, ForkedChildrenAndOtherThreadsNeverRepeatAnId) {
  // Taking an id before the fork means the child inherits a copy of a pool already in use, the
  // case in which ids could repeat.
  std::set<std::string> seen = {String_Guid(false)};
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = String_Guid(false) + String_Guid(false);
    // _exit skips the exit handlers and stream buffers copied from the parent, so the child does
    // not go on as a second test run.
    _exit(write(out[1], id.data(), id.size()) == static_cast<ssize_t>(id.size()) ? 0 : 1);
  }
  // Without closing its own write end, the parent would wait for ever in read if the child ended
  // early.
  close(out[1]);
  char buffer[64] = {};
  size_t got = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until both ids are in or the
  // pipe ends.
  for (ssize_t n = 0; got < sizeof buffer && (n = read(out[0], buffer + got, sizeof buffer - got)) > 0;) got += n;
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(got, sizeof buffer);
  std::vector<std::string> ids = {std::string(buffer, 32), std::string(buffer + 32, 32), String_Guid(false),
                                  String_Guid(false)};
  std::thread([&ids] { ids.push_back(String_Guid(false)); }).join();
  for (const std::string& id : ids) EXPECT_TRUE(seen.insert(id).second) << id;
}

}  // namespace
