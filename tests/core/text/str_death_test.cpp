/*
 * Checks that null pointers and empty tables end the process with a message instead of returning
 * an error. EXPECT_DEATH runs each statement in a child process and matches what it writes to
 * stderr, so the test itself carries on.
 */
#include "core/text/str.h"

#include <gtest/gtest.h>

#include <span>

namespace {

#if GTEST_HAS_DEATH_TEST

TEST(StringDeathTest, NullPointersStopTheProcess) {
  char buffer[8] = {};
  const char* found = nullptr;
  const char* null_text = nullptr;
  EXPECT_DEATH(String_CopyLength(buffer, null_text, sizeof buffer), "Pointer is NULL");
  EXPECT_DEATH(String_CopyLength(nullptr, std::string_view("a"), 4), "Pointer is NULL");
  EXPECT_DEATH(String_Compare("a", nullptr), "Pointer is NULL");
  EXPECT_DEATH(String_FindString("a", "a", nullptr), "Pointer is NULL");
  EXPECT_DEATH(String_CompareWildcard("a", nullptr), "Pointer is NULL");
  EXPECT_DEATH(String_ListContainsMember(nullptr, ',', "a"), "Pointer is NULL");
  EXPECT_DEATH(String_FindChar(nullptr, 'a', &found), "Pointer is NULL");
  EXPECT_DEATH(String_Guid(nullptr, 36), "Pointer is NULL");
}

TEST(StringDeathTest, EmptyTableStopsTheProcess) {
  const std::span<const StringTableItem> empty;
  // The expected message is a regular expression, so its literal parentheses are escaped, with the
  // backslash doubled for the C++ string.
  EXPECT_DEATH(String_FromTable(empty, 1), "Assertion failed \\(!table.empty\\(\\)\\) Empty string table");
  EXPECT_DEATH(String_ValueFromTable(empty, "a"),
               "Assertion failed \\(!table.empty\\(\\)\\) Empty string table");
}

#endif

}  // namespace
