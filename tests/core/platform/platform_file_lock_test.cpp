#include "core/platform/platform-file-lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "core/platform/platform-error.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The lock goes with the open file: a second open of the same path (here
// in this process, as another program's would) finds it busy until the
// first gives it back. A new file is created 0644 less the mask, an
// existing one is left as it was.
TEST(PlatformFileLockTest, OneHolderAtATimeAndTheFileIsLeftAlone) {
  test::TempDir dir;
  const std::string path = dir / "content.lock";
  const mode_t mask = umask(022);
  int first = -1, second = -1, error = 0;
  EXPECT_EQ(Platform_TryLockFile(path.c_str(), &first, &error), kPlatformLockTaken) << error;
  umask(mask);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_EQ(Platform_TryLockFile(path.c_str(), &second, &error), kPlatformLockBusy);
  EXPECT_EQ(second, -1);
  Platform_UnlockFile(&first);
  EXPECT_EQ(first, -1);
  ASSERT_TRUE(test::WriteFile(path, "kept"));
  EXPECT_EQ(Platform_TryLockFile(path.c_str(), &second, &error), kPlatformLockTaken) << error;
  EXPECT_EQ(test::ReadFile(path), "kept") << "never truncated";
  Platform_UnlockFile(&second);
}

// What another user may plant at the name is refused, not used: a link
// (not followed, its target untouched) and a FIFO (not waited on).
TEST(PlatformFileLockTest, ALinkOrAFifoAtTheNameIsRefused) {
  test::TempDir dir;
  const std::string target = dir / "target";
  ASSERT_TRUE(test::WriteFile(target, "keep"));
  const struct {
    std::string name;
    int error;
  } cases[] = {{"link.lock", ELOOP}, {"fifo.lock", EINVAL}, {"missing/dir.lock", ENOENT}};
  fs::create_symlink(target, dir / "link.lock");
  ASSERT_EQ(mkfifo((dir / "fifo.lock").c_str(), 0644), 0);
  for (const auto& planted : cases) {
    SCOPED_TRACE(planted.name);
    int descriptor = -1, error = 0;
    EXPECT_EQ(Platform_TryLockFile((dir / planted.name).c_str(), &descriptor, &error), kPlatformLockFailed);
    EXPECT_EQ(error, kPlatformErrnoBase + planted.error);
    EXPECT_EQ(descriptor, -1);
  }
  EXPECT_EQ(test::ReadFile(target), "keep");
}

// A holder that removes the name gives the path to whoever comes next: a
// program that still had the old file open and then gets its lock sees the
// path name another file and locks that one instead.
TEST(PlatformFileLockTest, ARemovedNameIsLockedAnew) {
  test::TempDir dir;
  const std::string path = dir / "content.lock";
  int holder = -1, next = -1, error = 0;
  ASSERT_EQ(Platform_TryLockFile(path.c_str(), &holder, &error), kPlatformLockTaken);
  EXPECT_TRUE(Platform_RemoveLockFile(path.c_str(), &holder, &error));
  EXPECT_EQ(holder, -1);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(Platform_TryLockFile(path.c_str(), &next, &error), kPlatformLockTaken);
  EXPECT_TRUE(fs::exists(path));
  int third = -1;
  EXPECT_EQ(Platform_TryLockFile(path.c_str(), &third, &error), kPlatformLockBusy);
  Platform_UnlockFile(&next);
}

// A folder a group shares: another user, who may only read the lock file
// a first user made, takes the same lock (a descriptor open for reading is
// enough), so it waits for the first rather than running beside it.
TEST(PlatformFileLockTest, AnotherUserWithReadAccessTakesTheSameLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir / "content.lock";
  int holder = -1, error = 0;
  ASSERT_EQ(Platform_TryLockFile(path.c_str(), &holder, &error), kPlatformLockTaken);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  // The other user's try, in a child: its result as the exit code.
  const auto other_user_try = [&] {
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
      int descriptor = -1, code = 0;
      _exit(Platform_TryLockFile(path.c_str(), &descriptor, &code));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(other_user_try(), kPlatformLockBusy);
  Platform_UnlockFile(&holder);
  EXPECT_EQ(other_user_try(), kPlatformLockTaken);
}

}  // namespace
