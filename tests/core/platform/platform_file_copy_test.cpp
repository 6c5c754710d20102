/*
 * Tests copying and moving files by path, with an optional progress callback that can stop the
 * work. Record logs each report into a Progress and answers false after a chosen number of them,
 * which lets tests break off a copy midway and look at what is left. The moves are tried both
 * within one file system, where a rename is enough, and from the temporary folder to /dev/shm,
 * where the data has to be copied. Tests that need a second volume or the ACL tools are skipped
 * where these are absent.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/platform-error.h"
#include "core/platform/platform-file.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

using test::HasTool;
using test::RunShell;

// calls keeps the reported pairs of copied and total bytes in order. Its size is also the counter
// that allow is compared with, so a second run needs a fresh Progress for allow to count from the
// start.
struct Progress {
  std::vector<std::pair<int64_t, int64_t>> calls;
  int allow = -1;  // calls answered true before a false; negative: always true
};

// Logs first and compares afterwards, so the refused report is in the list too. With allow at 1
// the first call gives 1 <= 1 and goes on, the second 2 <= 1 and stops.
bool Record(void* user, int64_t copied, int64_t total) {
  auto* progress = static_cast<Progress*>(user);
  progress->calls.emplace_back(copied, total);
  return progress->allow < 0 || static_cast<int>(progress->calls.size()) <= progress->allow;
}

// Follows links. A failed stat gives 0, which no test here expects as a mode, so a missing file
// fails the comparison.
mode_t ModeOf(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(PlatformCopy, KeepsDataModeTimesAndExtendedAttributes) {
  test::TempDir dir;
  const std::string source = dir / "source", copy = dir / "copy";
  // 3145745 bytes: the odd 17 make the copy end in a partial block.
  const std::string data(3 * 1024 * 1024 + 17, 'q');
  ASSERT_TRUE(test::WriteFile(source, data));
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  ASSERT_EQ(::setxattr(source.c_str(), "user.tarnex.note", "kept", 4, 0), 0);
  // Access time first, then modification time. Only the second is compared below, as reading the
  // source may move the first.
  const struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

  Progress progress;
  ASSERT_TRUE(Platform_CopyFileWithProgress(source.c_str(), copy.c_str(), true, &progress, Record));
  EXPECT_EQ(test::ReadFile(copy), data);
  EXPECT_EQ(ModeOf(copy), 0640u);
  char value[16] = {};
  // getxattr gives the 4 bytes without a terminator; the zeroed buffer supplies it for the string
  // comparison.
  EXPECT_EQ(::getxattr(copy.c_str(), "user.tarnex.note", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
  struct stat status;
  ASSERT_EQ(::stat(copy.c_str(), &status), 0);
  EXPECT_EQ(status.st_mtim.tv_sec, 1200000000);
  ASSERT_FALSE(progress.calls.empty());
  // The last report has to show completion, with copied equal to total.
  EXPECT_EQ(progress.calls.back(), std::make_pair(static_cast<int64_t>(data.size()), static_cast<int64_t>(data.size())));

  // A second opinion from an outside tool, left out where it is not installed.
  if (HasTool("getfattr")) {
    const auto listed = RunShell("getfattr --only-values -n user.tarnex.note '" + copy + "'");
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*listed, "kept");
  }
}

TEST(PlatformCopy, KeepsAnAccessControlList) {
  if (!HasTool("setfacl") || !HasTool("getfacl")) GTEST_SKIP() << "setfacl/getfacl (acl package) not installed";
  test::TempDir dir;
  const std::string source = dir / "source", copy = dir / "copy";
  ASSERT_TRUE(test::WriteFile(source, "acl"));
  // The tools being present does not mean the file system accepts ACLs, so a failure to set one
  // skips the test.
  if (!RunShell("setfacl -m u:nobody:r '" + source + "'")) GTEST_SKIP() << "the file system takes no ACLs";
  ASSERT_TRUE(Platform_CopyFileWithProgress(source.c_str(), copy.c_str(), false, nullptr, nullptr));
  const auto acl = RunShell("getfacl --omit-header '" + copy + "'");
  ASSERT_TRUE(acl.has_value());
  EXPECT_NE(acl->find("user:nobody:r--"), std::string::npos) << *acl;
}

TEST(PlatformCopy, RefusesWhatItMustNotOverwrite) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "a", "new"));
  ASSERT_TRUE(test::WriteFile(dir / "b", "old"));
  // The true asks for failure if the destination exists; the same pair of files is copied with
  // false further down and overwrites.
  EXPECT_FALSE(Platform_CopyFileWithProgress((dir / "a").c_str(), (dir / "b").c_str(), true, nullptr, nullptr));
  EXPECT_TRUE(Platform_ErrorAlreadyExists(Platform_GetLastError()));
  EXPECT_EQ(test::ReadFile(dir / "b"), "old");
  // Copying a file onto itself would truncate it.
  EXPECT_FALSE(Platform_CopyFileWithProgress((dir / "a").c_str(), (dir / "./a").c_str(), false, nullptr, nullptr));
  // "./a" is spelled differently from "a", so comparing the two paths as text would not have
  // caught this.
  EXPECT_EQ(test::ReadFile(dir / "a"), "new");
  EXPECT_TRUE(Platform_CopyFileWithProgress((dir / "a").c_str(), (dir / "b").c_str(), false, nullptr, nullptr));
  EXPECT_EQ(test::ReadFile(dir / "b"), "new");
  EXPECT_FALSE(Platform_CopyFileWithProgress(nullptr, (dir / "b").c_str(), false, nullptr, nullptr));
  EXPECT_FALSE(Platform_CopyFileWithProgress((dir / "missing").c_str(), (dir / "c").c_str(), false, nullptr, nullptr));
  EXPECT_FALSE(Platform_CopyFileWithProgress(dir.path().c_str(), (dir / "c").c_str(), false, nullptr, nullptr));
}

TEST(PlatformCopy, AFalseProgressAnswerStopsTheCopy) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "source", std::string(4 * 1024 * 1024, 'z')));
  for (int allow : {0, 1}) {
    SCOPED_TRACE(allow);
    Progress progress;
    progress.allow = allow;
    EXPECT_FALSE(Platform_CopyFileWithProgress((dir / "source").c_str(), (dir / "copy").c_str(), false, &progress, Record));
    // One more than allowed, the refused report itself: nothing may be reported after a false
    // answer.
    EXPECT_EQ(static_cast<int>(progress.calls.size()), allow + 1);
    // The partly written destination must not stay behind.
    EXPECT_FALSE(Platform_FileExists((dir / "copy").c_str()));
  }
}

// A directory on another file system than the test's own temporary one.
class PlatformMoveAcrossVolumes : public ::testing::Test {
 protected:
  // Differing st_dev values mean that a rename between the two folders cannot work, and that is
  // the case these tests are after.
  void SetUp() override {
    struct stat shm, tmp;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir_.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
      GTEST_SKIP() << "/dev/shm is not another volume here";
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and is read
    // again afterwards.
    char pattern[] = "/dev/shm/tarnex-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    other_ = std::string(pattern) + "/";
  }
  void TearDown() override {
    // Also reached after a skip, when other_ is still empty and there is nothing to remove.
    if (!other_.empty()) RunShell("rm -rf '" + other_ + "'");
  }

  test::TempDir dir_;
  std::string other_;
};

TEST_F(PlatformMoveAcrossVolumes, NeedsACallbackToCopy) {
  const std::string source = dir_ / "file", destination = other_ + "file";
  ASSERT_TRUE(test::WriteFile(source, "payload"));
  const int flags = kPlatformMoveCopyAllowed | kPlatformMoveFlush;
  // The copy flag alone is not enough: without a callback the move fails and leaves both sides as
  // they were.
  EXPECT_FALSE(Platform_MoveFileWithProgress(source.c_str(), destination.c_str(), flags, nullptr, nullptr));
  EXPECT_TRUE(Platform_FileExists(source.c_str()));
  EXPECT_FALSE(Platform_FileExists(destination.c_str()));
  // Without the copy flag a move between volumes has no way to succeed.
  EXPECT_FALSE(Platform_MoveFileWithProgress(source.c_str(), destination.c_str(), 0, nullptr, nullptr));

  Progress progress;
  ASSERT_TRUE(Platform_MoveFileWithProgress(source.c_str(), destination.c_str(), flags, &progress, Record));
  EXPECT_FALSE(Platform_FileExists(source.c_str()));
  EXPECT_EQ(test::ReadFile(destination), "payload");
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.back(), std::make_pair(int64_t{7}, int64_t{7}));

  // And back again.
  ASSERT_TRUE(Platform_MoveFileWithProgress(destination.c_str(), source.c_str(), flags, &progress, Record));
  EXPECT_EQ(test::ReadFile(source), "payload");
}

TEST_F(PlatformMoveAcrossVolumes, AFailedReplaceKeepsTheOldTarget) {
  const std::string source = dir_ / "file", destination = other_ + "file";
  ASSERT_TRUE(test::WriteFile(source, std::string(2 * 1024 * 1024, 'n')));
  ASSERT_TRUE(test::WriteFile(destination, "old"));
  Progress progress;
  // The second report is refused, so the copy stops after it has begun but before it is complete.
  progress.allow = 1;
  const int flags = kPlatformMoveCopyAllowed | kPlatformMoveReplace;
  EXPECT_FALSE(Platform_MoveFileWithProgress(source.c_str(), destination.c_str(), flags, &progress, Record));
  EXPECT_EQ(test::ReadFile(destination), "old");
  EXPECT_TRUE(Platform_FileExists(source.c_str()));
  // -A lists hidden names as well, so a temporary file left beside the target would show here.
  EXPECT_EQ(RunShell("ls -A '" + other_ + "'").value_or(""), "file\n");

  // Clears the calls and sets allow back to -1, so this attempt runs to the end.
  progress = {};
  EXPECT_TRUE(Platform_MoveFileWithProgress(source.c_str(), destination.c_str(), flags, &progress, Record));
  EXPECT_EQ(test::ReadFile(destination).size(), 2u * 1024 * 1024);
}

TEST(PlatformMove, RenamesOnOneVolume) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "a", "A"));
  ASSERT_TRUE(test::WriteFile(dir / "b", "B"));
  // Without replace an existing destination stays and the source too.
  EXPECT_FALSE(Platform_MoveFile(nullptr, (dir / "a").c_str(), (dir / "b").c_str(), kPlatformMoveCopyAllowed));
  EXPECT_EQ(test::ReadFile(dir / "b"), "B");
  EXPECT_EQ(test::ReadFile(dir / "a"), "A");

  Progress progress;
  EXPECT_TRUE(Platform_MoveFileWithProgress((dir / "a").c_str(), (dir / "b").c_str(), kPlatformMoveReplace, &progress,
                                            Record));
  EXPECT_EQ(test::ReadFile(dir / "b"), "A");
  EXPECT_FALSE(Platform_FileExists((dir / "a").c_str()));
  // A plain rename still reports once, with the whole size as both numbers, here 1 byte.
  EXPECT_EQ(progress.calls, (std::vector<std::pair<int64_t, int64_t>>{{1, 1}}));

  ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
  // Folders can be moved too, while the copy test above refuses one as a source.
  EXPECT_TRUE(Platform_MoveFile(nullptr, (dir / "d").c_str(), (dir / "e").c_str(), 0));
  EXPECT_TRUE(Platform_FileExists((dir / "e").c_str()));
  EXPECT_FALSE(Platform_MoveFile(nullptr, (dir / "missing").c_str(), (dir / "f").c_str(), 0));
  EXPECT_FALSE(Platform_MoveFile(nullptr, nullptr, (dir / "f").c_str(), 0));
}

}  // namespace
