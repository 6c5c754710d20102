/*
 * Checks the lookup that hands out prepared file errors: entries are matched by path and a flag,
 * and without a usable entry the caller's default comes back. The table is reached through a
 * static pointer, which the second test aims at a local table and must clear before returning.
 */
#include "core/runtime/file-errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/platform/platform-error.h"

namespace {

constexpr int kNotFound = kPlatformErrnoBase + ENOENT;
constexpr int kDenied = kPlatformErrnoBase + EACCES;
constexpr int kIoError = kPlatformErrnoBase + EIO;

TEST(FileErrors, WithoutTableTheDefault) {
  ASSERT_EQ(test::UnitTest::file_errors_, nullptr);
  EXPECT_EQ(test::UnitTest::FileErrorGet("/tmp/a", false, 7), 7);
}

TEST(FileErrors, EntriesCountDown) {
  test::UnitTest::FileErrors table;
  table.entries = {
      {"/data/File.txt", false, kNotFound, 1},
      {"/data/file.txt", true, kDenied, -1},
      {"/data/spent.txt", false, kIoError, 0},
  };
  test::UnitTest::file_errors_ = &table;
  // The path matches although its case differs, and this call uses up the entry's count of 1, so
  // the next one gets the default. A count of -1 does not run out.
  EXPECT_EQ(test::UnitTest::FileErrorGet("/DATA/file.TXT", false, 0), kNotFound);
  EXPECT_EQ(test::UnitTest::FileErrorGet("/data/file.txt", false, 0), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(test::UnitTest::FileErrorGet("/data/file.txt", true, 0), kDenied);
  EXPECT_EQ(test::UnitTest::FileErrorGet("/data/spent.txt", false, 9), 9);
  EXPECT_EQ(test::UnitTest::FileErrorGet("/data/other.txt", true, 9), 9);
  test::UnitTest::file_errors_ = nullptr;
}

}  // namespace
