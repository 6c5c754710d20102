/*
 * Checks that File_Replace puts new content in a file while keeping what belongs to the old one:
 * mode, owner, symbolic and hard links, and the old text if a save fails. WriteText hands it a
 * callback that writes a string to the stream, and the file is then read back from disk. Entries
 * counts what is in the directory, to prove that no additional file stays behind. InjectedErrors
 * makes writes to a path fail through a pointer shared by the process, for as long as the object
 * lives.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/core.h"
#include "core/files/file-replace.h"
#include "core/platform/platform-error.h"
#include "core/runtime/file-errors.h"
#include "tests/support/temp_dir.h"

namespace {

bool WriteText(const char* path, const std::string& text, int* error = nullptr) {
  return File_Replace(
      path,
      [&text](Stream* stream) {
        int done = 0;
        return Stream_Write(stream, text.data(), static_cast<int>(text.size()), &done);
      },
      error);
}

size_t Entries(const std::string& directory) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++count;
  return count;
}

struct InjectedErrors {
  explicit InjectedErrors(const std::string& path, int code) {
    // true selects writes, and -1 lets the error come up again and again rather than a set number
    // of times.
    table.entries.push_back({path, true, code, -1});
    test::UnitTest::file_errors_ = &table;
  }
  // The shared pointer leads into this object, so it is cleared before table goes. Only one object
  // may be alive at a time, as the first to go clears the pointer for both.
  ~InjectedErrors() { test::UnitTest::file_errors_ = nullptr; }
  test::UnitTest::FileErrors table;
};

TEST(FileReplace, NewAndExistingFiles) {
  test::TempDir dir;
  const std::string path = dir / "deep/er/new.txt";
  // A known mask makes the mode of a new file predictable: 0666 without 022 gives 0644. It applies
  // to the whole process and is put back after the writes.
  const mode_t mask = umask(022);
  ASSERT_TRUE(WriteText(path.c_str(), "first"));
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  // Differs from the 0644 of a new file, so finding it later proves that the mode was carried
  // over.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(WriteText(path.c_str(), "second, longer"));
  ASSERT_TRUE(WriteText(path.c_str(), "third"));
  umask(mask);
  EXPECT_EQ(test::ReadFile(path), "third");
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(dir / "deep/er"), 1u);
}

TEST(FileReplace, OwnerKeptWherePermitted) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  test::TempDir dir;
  const std::string path = dir / "owned.txt";
  ASSERT_TRUE(test::WriteFile(path, "old"));
  ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
  ASSERT_TRUE(WriteText(path.c_str(), "new"));
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 1234u);
  EXPECT_EQ(status.st_gid, 5678u);
}

TEST(FileReplace, SymbolicLinksAreFollowed) {
  test::TempDir dir;
  const std::string target = dir / "target.txt";
  const std::string link = dir / "link.txt";
  ASSERT_TRUE(test::WriteFile(target, "old"));
  ASSERT_EQ(symlink("target.txt", link.c_str()), 0);
  ASSERT_TRUE(WriteText(link.c_str(), "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(test::ReadFile(target), "new");
  // A dangling link names the file to create.
  const std::string dangling = dir / "dangling.txt";
  ASSERT_EQ(symlink("made.txt", dangling.c_str()), 0);
  ASSERT_TRUE(WriteText(dangling.c_str(), "made"));
  EXPECT_EQ(test::ReadFile(dir / "made.txt"), "made");
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
}

TEST(FileReplace, HardLinksAreWrittenInPlace) {
  test::TempDir dir;
  const std::string path = dir / "a.txt";
  const std::string other = dir / "b.txt";
  ASSERT_TRUE(test::WriteFile(path, "old and long"));
  ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
  // Renaming a new file over a.txt would leave b.txt with the old text, so the content must go
  // into the shared file. Without cutting it, "new and long" would remain.
  ASSERT_TRUE(WriteText(path.c_str(), "new"));
  EXPECT_EQ(test::ReadFile(other), "new");
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_nlink, 2u);
  // A failure in place is reported.
  InjectedErrors errors(path, kPlatformErrnoBase + ENOSPC);
  int error = 0;
  EXPECT_FALSE(WriteText(path.c_str(), "lost", &error));
  EXPECT_EQ(error, kPlatformErrnoBase + ENOSPC);
}

TEST(FileReplace, FailedSaveLeavesTheOldFile) {
  test::TempDir dir;
  const std::string path = dir / "keep.txt";
  ASSERT_TRUE(test::WriteFile(path, "old"));
  EXPECT_FALSE(File_Replace(path.c_str(), [](Stream*) { return false; }));
  EXPECT_EQ(test::ReadFile(path), "old");
  {
    InjectedErrors errors(path, kPlatformErrnoBase + EIO);
    int error = 0;
    EXPECT_FALSE(WriteText(path.c_str(), std::string(10000, 'x'), &error));
    EXPECT_EQ(error, kPlatformErrnoBase + EIO);
  }
  EXPECT_EQ(test::ReadFile(path), "old");
  // Neither failed save left another file beside keep.txt.
  EXPECT_EQ(Entries(dir.path()), 1u);
}

TEST(FileReplace, DirectoryWithoutNewNames) {
  if (geteuid() == 0) GTEST_SKIP() << "root creates files in any directory";
  test::TempDir dir;
  const std::string sub = dir / "locked";
  ASSERT_TRUE(std::filesystem::create_directory(sub));
  const std::string path = sub + "/file.txt";
  ASSERT_TRUE(test::WriteFile(path, "old and long"));
  // No second file can be made here now, but file.txt itself stays writable and has to be
  // overwritten directly.
  ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
  EXPECT_TRUE(WriteText(path.c_str(), "new"));
  chmod(sub.c_str(), 0755);
  EXPECT_EQ(test::ReadFile(path), "new");
}

TEST(FileReplaceDeathTest, NullArguments) {
  EXPECT_DEATH(File_Replace(nullptr, [](void*, Stream*) { return true; }, nullptr, nullptr), "Pointer is NULL");
  EXPECT_DEATH(File_Replace("/tmp/x", nullptr, nullptr, nullptr), "Pointer is NULL");
}

}  // namespace
