/*
 * Checks searches over raw memory and the filling of buffers with random bytes. A search returns
 * whether it hit and also writes the position, or null for a miss. Missing pointers and a random
 * source that delivers nothing end the process, so those cases run as death tests.
 */
#include "core/core.h"
#include "core/runtime/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>

namespace {

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

TEST(MemoryFindPattern, Boundaries) {
  const char* const data = "abcabd";
  // A length shorter than the text hides its tail from the search: with 5 bytes the match at 3
  // would need byte 5 and is refused. Zero and negative lengths find nothing.
  struct Case {
    int length;
    const char* pattern;
    int position;  // -1: not found
  } const cases[] = {
      {6, "abd", 3},   // ends exactly at the end of the data
      {5, "abd", -1},  // would reach past the data
      {6, "abc", 0},
      {6, "d", 5},
      {6, "abcabd", 0},
      {6, "abcabda", -1},  // longer than the data
      {6, "x", -1},
      {0, "a", -1},
      {-1, "a", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + std::to_string(c.length));
    // Starts as a valid pointer, so a miss that left the output untouched would be noticed.
    const uint8_t* found = Bytes("sentinel");
    const bool hit = Memory_FindPattern(Bytes(data), c.length, Bytes(c.pattern), strlen(c.pattern), &found);
    EXPECT_EQ(hit, c.position >= 0);
    EXPECT_EQ(found, c.position >= 0 ? Bytes(data) + c.position : nullptr);
  }
}

TEST(MemoryFindByte, FirstAndLast) {
  const uint8_t* data = Bytes("a.b.c");
  uint8_t* found = nullptr;
  EXPECT_TRUE(Memory_FindByte(data, 5, '.', &found));
  EXPECT_EQ(found, data + 1);
  EXPECT_TRUE(Memory_FindLastByte(data, 5, '.', &found));
  EXPECT_EQ(found, data + 3);
  // One byte ends just before the first dot at index 1; the pointer left by the previous hit must
  // be cleared.
  EXPECT_FALSE(Memory_FindByte(data, 1, '.', &found));
  EXPECT_EQ(found, nullptr);
  EXPECT_FALSE(Memory_FindLastByte(data, 0, 'a', &found));
  EXPECT_EQ(found, nullptr);
}

TEST(MemoryFindDeathTest, NullArguments) {
  const uint8_t* found;
  EXPECT_DEATH(Memory_FindPattern(nullptr, 3, Bytes("a"), 1, &found), "ABORT - Pointer is NULL");
  EXPECT_DEATH(Memory_FindPattern(Bytes("abc"), 3, Bytes("a"), 1, nullptr), "ABORT - Pointer is NULL");
  EXPECT_DEATH(Memory_FindByte(nullptr, 3, 'a', nullptr), "ABORT - Pointer is NULL");
}

TEST(MemoryCryptFill, FillsWholeBuffers) {
  EXPECT_TRUE(Memory_CryptFill(nullptr, 0));
  // Equal fills would collapse into one entry, so four entries prove that the buffers all differ.
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    std::array<uint8_t, 300> buffer{};
    ASSERT_TRUE(Memory_CryptFill(buffer.data(), buffer.size()));
    seen.emplace(buffer.begin(), buffer.end());
    // A run of 16 zero bytes at the end would mean an unfilled tail.
    EXPECT_FALSE(std::all_of(buffer.end() - 16, buffer.end(), [](uint8_t b) { return b == 0; }));
  }
  EXPECT_EQ(seen.size(), 4u);
}

TEST(MemoryCryptFillDeathTest, SourceDeliveringNothing) {
  // An unwritable buffer makes the random source fail at once.
  EXPECT_DEATH(Memory_CryptFill(reinterpret_cast<uint8_t*>(8), 16),
               "ABORT - Assertion failed \\(size > 0\\) Crypt unable to fill buffer \\(16:0\\)");
}

}  // namespace
