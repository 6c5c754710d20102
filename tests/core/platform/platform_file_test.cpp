/*
 * Runs the file layer against a real file system: opening, status, directories, symbolic links,
 * free space and wildcard search. Tests that touch files work in a temporary directory and build
 * their fixtures with direct system calls or test helpers, so the call under test is not also the
 * one that prepares its input. Where new modes are compared, the umask is fixed first, because the
 * process mask would otherwise decide them. A failure is checked in two steps: the return value,
 * then the last error, with no other file call in between to overwrite it.
 */
#include "core/platform/platform-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/platform/platform-error.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

// Reads the entry itself rather than a link's target, and keeps the set-id and sticky bits as well
// as the nine rwx bits. A failed lstat gives 0, which would satisfy a check that a bit is absent,
// so callers first assert that the file was opened.
mode_t ModeOf(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

using test::ScopedUmask;

constexpr int kReadWrite = kPlatformPermissionRead | kPlatformPermissionWrite;

TEST(PlatformOpen, CreateOpensAnExistingFileWithoutTruncatingOrChangingItsMode) {
  test::TempDir dir;
  const std::string file = dir / "kept";
  ASSERT_TRUE(test::WriteFile(file, "content"));
  // 0600 differs from what kReadWrite gives a new file under mask 022 (0644), so a mode reset
  // during the open would show below.
  ASSERT_EQ(::chmod(file.c_str(), S_IRUSR | S_IWUSR), 0);
  const int fd = Platform_Open(file.c_str(), O_WRONLY | O_CREAT, 0, kReadWrite);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(test::ReadFile(file), "content");
  EXPECT_EQ(ModeOf(file), static_cast<mode_t>(S_IRUSR | S_IWUSR));

  // Truncation happens only because the caller passes O_TRUNC; the same open without it kept the
  // content.
  const int truncating = Platform_Open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0, kReadWrite);
  ASSERT_GE(truncating, 0);
  ::close(truncating);
  EXPECT_EQ(test::ReadFile(file), "");
}

TEST(PlatformOpen, CallersExclusiveCreateStillFailsOnAnExistingFile) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "f", "x"));
  // Cleared so that the error read afterwards cannot be left over from an earlier call.
  errno = 0;
  EXPECT_EQ(Platform_Open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0, kReadWrite), -1);
  EXPECT_TRUE(Platform_ErrorAlreadyExists(Platform_GetLastError()));
}

TEST(PlatformOpen, NewFileModeFollowsPermissionBitsAndMask) {
  test::TempDir dir;
  // A fixed mask of 022 keeps the expected modes independent of the shell that runs the test.
  ScopedUmask mask(S_IWGRP | S_IWOTH);
  // Each permission is granted to user, group and others, then the mask takes its share: rw is
  // 0666 less 022, so 0644; r stays 0444; rwx is 0777 less 022, so 0755.
  struct Case {
    const char* name;
    int permission;
    mode_t mode;
  } const cases[] = {
      {"rw", kReadWrite, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH},
      {"r", kPlatformPermissionRead, S_IRUSR | S_IRGRP | S_IROTH},
      {"rwx", kReadWrite | kPlatformPermissionExecute, S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening for writing works even for the read-only case, since the mode of a newly created
    // file binds later opens, not the one that creates it.
    const int fd = Platform_Open((dir / c.name).c_str(), O_WRONLY | O_CREAT, 0, c.permission);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(ModeOf(dir / c.name), c.mode);
  }
}

TEST(PlatformOpen, NewEntriesInAGroupWritableDirectoryKeepGroupWrite) {
  test::TempDir dir;
  const std::string shared = dir / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0775), 0);
  // mkdir is subject to the umask and may have dropped group write, so chmod sets it for certain.
  ASSERT_EQ(::chmod(shared.c_str(), 0775), 0);
  // This mask alone would give 0644, so the group write bit found below can only come from the
  // parent directory. Write for others must still stay off.
  ScopedUmask mask(S_IWGRP | S_IWOTH);

  const int fd = Platform_Open((shared + "/file").c_str(), O_WRONLY | O_CREAT, 0, kReadWrite);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(ModeOf(shared + "/file") & S_IWGRP);
  EXPECT_FALSE(ModeOf(shared + "/file") & S_IWOTH);

  ASSERT_TRUE(Platform_CreateDirectory((shared + "/sub").c_str()));
  EXPECT_TRUE(ModeOf(shared + "/sub") & S_IWGRP);

  // A private directory of our own passes no group write on.
  const std::string own = dir / "own";
  // 0755 less 022 is still 0755, so this parent has no group write and the file in it follows the
  // mask alone.
  ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
  const int private_fd = Platform_Open((own + "/file").c_str(), O_WRONLY | O_CREAT, 0, kReadWrite);
  ASSERT_GE(private_fd, 0);
  ::close(private_fd);
  EXPECT_FALSE(ModeOf(own + "/file") & S_IWGRP);
}

TEST(PlatformFile, StatusAndExistence) {
  test::TempDir dir;
  ASSERT_EQ(::symlink("missing-target", (dir / "dangling").c_str()), 0);
  struct stat status;
  // Existence is asked of the link itself, so a dangling link exists although Platform_Stat, which
  // follows it, fails.
  EXPECT_TRUE(Platform_FileExists((dir / "dangling").c_str()));
  EXPECT_FALSE(Platform_Stat((dir / "dangling").c_str(), &status));
  EXPECT_TRUE(Platform_LStat((dir / "dangling").c_str(), &status));
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_FALSE(Platform_FileExists((dir / "nothing").c_str()));
  EXPECT_TRUE(Platform_ErrorMissing(Platform_GetLastError()));
}

TEST(PlatformFile, AccessOfTheNearestDirectory) {
  test::TempDir dir;
  const std::string missing = dir / "a/b/c";
  EXPECT_FALSE(Platform_Access(missing.c_str(), 2, false));
  // With the last argument true, the missing a/b/c is answered by its nearest existing ancestor,
  // here the temporary directory.
  EXPECT_TRUE(Platform_Access(missing.c_str(), 2, true));
  EXPECT_TRUE(Platform_Access(dir.path().c_str(), 0, false));
  EXPECT_FALSE(Platform_Access("relative/missing", 1, true));
}

TEST(PlatformFile, CreateAndRemoveDirectories) {
  test::TempDir dir;
  EXPECT_FALSE(Platform_CreateDirectory(nullptr));
  EXPECT_TRUE(Platform_CreateDirectory((dir / "d").c_str()));
  EXPECT_FALSE(Platform_CreateDirectory((dir / "d").c_str()));
  EXPECT_TRUE(Platform_ErrorAlreadyExists(Platform_GetLastError()));
  // A missing parent is not created: without x, x/y fails. Platform_CreateSymLink below does make
  // its parents.
  EXPECT_FALSE(Platform_CreateDirectory((dir / "x/y").c_str()));
  ASSERT_TRUE(test::WriteFile(dir / "d/f", ""));
  // A directory that still holds an entry is refused, so the file has to go first.
  EXPECT_FALSE(Platform_RemoveDirectory((dir / "d").c_str()));
  EXPECT_TRUE(Platform_DeleteFile(nullptr, (dir / "d/f").c_str()));
  EXPECT_TRUE(Platform_RemoveDirectory((dir / "d").c_str()));
  ASSERT_TRUE(test::WriteFile(dir / "g", ""));
  // The file is gone as soon as the call returns; no restart is waited for.
  EXPECT_TRUE(Platform_DeleteFileOnReboot((dir / "g").c_str()));
  EXPECT_FALSE(Platform_FileExists((dir / "g").c_str()));
}

TEST(PlatformFile, SymbolicLinks) {
  test::TempDir dir;
  const std::string link = dir / "new/parents/link";
  // The target is stored as written, relative and without having to exist.
  EXPECT_TRUE(Platform_CreateSymLink(link.c_str(), "../target", false));
  EXPECT_EQ(Platform_GetSymLink(link.c_str()), "../target");
  // With a trailing slash, readlink would follow the link instead of reading it, so the slash has
  // to be dropped first.
  EXPECT_EQ(Platform_GetSymLink((link + "/").c_str()), "../target");

  // Targets longer than any fixed buffer come back whole.
  const std::string long_target = std::string(3000, 'x');
  ASSERT_TRUE(Platform_CreateSymLink((dir / "long").c_str(), long_target.c_str(), false));
  EXPECT_EQ(Platform_GetSymLink((dir / "long").c_str()), long_target);

  ASSERT_TRUE(test::WriteFile(dir / "plain", ""));
  EXPECT_EQ(Platform_GetSymLink((dir / "plain").c_str()), "");
  // An existing file is not replaced by a link, and below it no parent directory can be made.
  EXPECT_FALSE(Platform_CreateSymLink((dir / "plain").c_str(), "x", false));
  EXPECT_FALSE(Platform_CreateSymLink((dir / "plain/below").c_str(), "x", false));
}

TEST(PlatformFile, FreeDiskSpaceWantsADirectoryWithSlash) {
  test::TempDir dir;
  std::string without = dir.path();
  // The directory's path ends in a slash, so this removes only that.
  without.pop_back();
  EXPECT_EQ(Platform_GetFreeDiskSpace(without.c_str()), -1);
  const int64_t free_bytes = Platform_GetFreeDiskSpace(dir.path().c_str());
  EXPECT_GT(free_bytes, 0);

  // df reads the same file system; other writers may move it a little.
  const auto df = test::RunShell("df -B1 --output=avail '" + dir.path() + "' | tail -n 1");
  ASSERT_TRUE(df.has_value());
  // The avail column leaves out blocks reserved for root. stod skips df's padding and stops at the
  // newline.
  EXPECT_NEAR(static_cast<double>(free_bytes), std::stod(*df), 256.0 * 1024 * 1024);
  EXPECT_EQ(Platform_GetFreeDiskSpace((dir / "missing/").c_str()), -1);
}

// Collects the names a pattern finds. The first call already fills the record, hence the do loop;
// a null handle means no match and nothing to close. The set removes the directory's arbitrary
// order, but would also hide a name returned twice.
std::set<std::string> FindAll(const std::string& pattern) {
  std::set<std::string> names;
  PlatformFind find;
  PlatformFindHandle* handle = Platform_FindFirstFile(pattern.c_str(), &find);
  if (handle == nullptr) return names;
  do names.insert(find.name);
  while (Platform_FindNextFile(handle, &find));
  EXPECT_TRUE(Platform_FindClose(&handle));
  EXPECT_EQ(handle, nullptr);
  return names;
}

TEST(PlatformFind, MatchesTheWildcardWithoutCase) {
  test::TempDir dir;
  for (const char* name : {"a.log", "B.LOG", "c.txt", "log"}) ASSERT_TRUE(test::WriteFile(dir / name, "12345"));
  // "log" has no dot and so does not match, while "B.LOG" does despite its case.
  EXPECT_EQ(FindAll(dir / "*.log"), (std::set<std::string>{"a.log", "B.LOG"}));
  EXPECT_EQ(FindAll(dir / "*.none"), std::set<std::string>{});
  // The path ends in a slash, which leaves no name pattern and finds nothing, unlike "*" below.
  EXPECT_EQ(FindAll(dir.path()), std::set<std::string>{});
  EXPECT_EQ(FindAll(dir / "missing/*"), std::set<std::string>{});
  EXPECT_EQ(FindAll(dir / "*"), (std::set<std::string>{".", "..", "a.log", "B.LOG", "c.txt", "log"}));
}

TEST(PlatformFind, FillsTheRecord) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "data.bin", std::string(5000, 'x')));
  ASSERT_EQ(::mkdir((dir / "sub.bin").c_str(), 0755), 0);
  PlatformFind find;
  PlatformFindHandle* handle = Platform_FindFirstFile((dir / "data.*").c_str(), &find);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(find.name, "data.bin");
  EXPECT_EQ(find.search_path, dir / "data.*");
  EXPECT_EQ(find.size, 5000);
  // No minimum of 5000 is asked, since a file system may compress or allocate late. Linux counts
  // blocks in units of 512 bytes, hence the remainder check.
  EXPECT_GE(find.allocated_size, 0);
  EXPECT_EQ(find.allocated_size % 512, 0);
  EXPECT_EQ(find.attributes & kFileAttributeDirectory, 0);
  // tm_year counts from 1900, so 2024 is 124 and a value above 100 means later than 2000.
  EXPECT_GT(find.modification_time.tm_year, 100);
  // Reaching the end does not release the handle; it still has to be closed.
  EXPECT_FALSE(Platform_FindNextFile(handle, &find));
  EXPECT_TRUE(Platform_FindClose(&handle));

  handle = Platform_FindFirstFile((dir / "SUB.*").c_str(), &find);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(find.attributes & kFileAttributeDirectory, kFileAttributeDirectory);
  EXPECT_TRUE(Platform_FindClose(&handle));
}

TEST(PlatformFind, CloseAndNextWithoutAHandle) {
  PlatformFind find;
  EXPECT_FALSE(Platform_FindNextFile(nullptr, &find));
  // A null argument fails, but a pointer to a null handle succeeds, so a second close of a handle
  // already reset to null does no harm.
  EXPECT_FALSE(Platform_FindClose(nullptr));
  PlatformFindHandle* none = nullptr;
  EXPECT_TRUE(Platform_FindClose(&none));
}

// EXPECT_DEATH runs its statement in a child process, so the abort does not end the test run; the
// text is matched against the child's stderr.
TEST(PlatformFileDeathTest, NullPathsAreFatal) {
  struct stat status;
  int attributes = 0;
  EXPECT_DEATH(Platform_Stat(nullptr, &status), "Pointer is NULL");
  EXPECT_DEATH(Platform_GetFileAttributes(nullptr, nullptr, &attributes), "Pointer is NULL");
  EXPECT_DEATH(Platform_CreateSymLink(nullptr, "x", false), "Pointer is NULL");
}

}  // namespace
