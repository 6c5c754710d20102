// What another local user can plant where a process writes: links, files of
// their own, hard links and FIFOs, in a folder they own and in a shared one.
// The planting is done as nobody, the way the other user would.
#include "core/platform/platform-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/support/other_user.h"
#include "tests/support/temp_dir.h"

namespace {

// Does not follow links, so for a link it gives the link's own mode. A missing path gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Sets up a secret that nobody can name in a link but cannot read: the file is 0600 inside a 0700
// folder. A guarded open that followed such a link would change the secret, and the tests read it
// back to see.
class GuardedOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = test::OtherUsersUnavailable(); !why.empty()) GTEST_SKIP() << why;
    // nobody reaches the folders below the test's own.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(secret_dir_.c_str(), 0700), 0);
    ASSERT_TRUE(test::WriteFile(secret_, "root only\n"));
    ASSERT_EQ(::chmod(secret_.c_str(), 0600), 0);
    // Fixed so that the modes of new files and folders do not depend on the environment. The mask
    // belongs to the whole process, so TearDown puts the old one back for later tests.
    previous_mask_ = ::umask(022);
  }
  void TearDown() override { ::umask(previous_mask_); }

  test::TempDir dir_;
  // Both paths are built from dir_, which therefore has to be declared before them.
  const std::string secret_dir_ = dir_ / "root";
  const std::string secret_ = dir_ / "root/secret";
  mode_t previous_mask_ = 022;
};

TEST_F(GuardedOpen, WhatOthersPlantIsNeitherFollowedNorTruncatedNorWritten) {
  // A folder nobody owns (a user's log folder seen by root) and a shared
  // sticky one (/tmp).
  const std::string owned = dir_ / "nobodys", shared = dir_ / "shared";
  ASSERT_TRUE(test::MakeNobodysFolder(owned, 0755));
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  // A separate step, because the umask of 022 would take the write bits of group and others from
  // the mode given to mkdir.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  struct Case {
    const char* what;
    const char* plant;  // run as nobody in the folder; "%s" is the secret
    // ENXIO is what a non-blocking open for writing gives on a FIFO that has no reader. A blocking
    // open would wait there and hang the test.
    int error;
  } const cases[] = {
      {"link to a root-only file", "ln -s '%s' log", ELOOP},
      {"file of nobody's", "printf 'planted' > log", EPERM},
      {"FIFO without a reader", "mkfifo log", ENXIO},
  };
  for (const std::string& folder : {owned, shared}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(folder + " " + c.what);
      std::string plant = c.plant;
      if (const size_t at = plant.find("%s"); at != std::string::npos) plant.replace(at, 2, secret_);
      // Removes the plant of the previous case first. This works in the sticky folder as well,
      // since log was made by nobody there.
      ASSERT_TRUE(test::RunAsNobody("cd '" + folder + "' && rm -f log && " + plant));
      // Truncating, appending and opening without O_CREAT must all be refused. The three attempts
      // share one plant, so a refused open also has to leave it in place for the next.
      for (const int flags : {O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_CREAT | O_APPEND, O_WRONLY | O_TRUNC}) {
        errno = 0;
        EXPECT_EQ(Platform_OpenGuarded((folder + "/log").c_str(), flags, 0600), -1);
        EXPECT_EQ(errno, c.error);
      }
      EXPECT_EQ(test::ReadFile(secret_), "root only\n");
      if (std::string(c.what) == "file of nobody's") {
        EXPECT_EQ(test::ReadFile(folder + "/log"), "planted");
      }
    }
  }
}

TEST_F(GuardedOpen, AHardLinkToAnotherFileOfOursIsRefused) {
  const std::string shared = dir_ / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  // The file is a regular one and belongs to us, so neither its type nor its owner gives it away;
  // its link count of 2 does. The unchanged content also shows that the refusal comes before
  // O_TRUNC takes effect.
  ASSERT_EQ(::link(secret_.c_str(), (shared + "/log").c_str()), 0);
  errno = 0;
  EXPECT_EQ(Platform_OpenGuarded((shared + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(test::ReadFile(secret_), "root only\n");
}

TEST_F(GuardedOpen, AmongOthersANewFileIsMadeAndAnOwnSingleFileReused) {
  const std::string owned = dir_ / "nobodys";
  // Anyone can write here and the folder is not ours, so the guard applies, yet a new file and
  // then our own file with a single link have to be accepted.
  ASSERT_TRUE(test::MakeNobodysFolder(owned, 0777));
  const std::string log = owned + "/log";
  int fd = Platform_OpenGuarded(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "one\n", 4), 4);
  ::close(fd);
  EXPECT_EQ(ModeOf(log), 0600u);
  fd = Platform_OpenGuarded(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "two\n", 4), 4);
  // The descriptor handed out must block as usual: O_NONBLOCK is not among the flags asked for,
  // while O_APPEND has to be kept.
  EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
  ::close(fd);
  EXPECT_EQ(test::ReadFile(log), "one\ntwo\n");
  fd = Platform_OpenGuarded(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // Once a file is accepted, the O_TRUNC that was asked for still has to happen.
  EXPECT_EQ(test::ReadFile(log), "");
}

TEST_F(GuardedOpen, InAFolderOfOurOwnItIsAnOrdinaryOpen) {
  const std::string own = dir_ / "own";
  ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
  ASSERT_TRUE(test::WriteFile(dir_ / "target", "old"));
  // Only we can write to this folder, so the link is taken as our own and followed; the emptied
  // target proves it.
  ASSERT_EQ(::symlink((dir_ / "target").c_str(), (own + "/log").c_str()), 0);
  const int fd = Platform_OpenGuarded((own + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(test::ReadFile(dir_ / "target"), "");
}

TEST_F(GuardedOpen, PrivateFilesAreOursAloneInFoldersOfOurOwn) {
  const std::string own = dir_ / "own", open_folder = dir_ / "open", nobodys = dir_ / "nobodys";
  ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(open_folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open_folder.c_str(), 01777), 0);
  ASSERT_TRUE(test::MakeNobodysFolder(nobodys, 0755));
  ASSERT_TRUE(test::WriteFile(own + "/file", "x"));
  ASSERT_TRUE(test::WriteFile(open_folder + "/file", "x"));
  ASSERT_TRUE(test::RunAsNobody("printf x > '" + nobodys + "/file' && printf x > '" + open_folder + "/theirs'"));
  ASSERT_EQ(::symlink((own + "/file").c_str(), (own + "/link").c_str()), 0);
  // Gives own/file a second name and so a link count of 2, which makes it not private. own/single
  // is written for the case with one link.
  ASSERT_EQ(::link((own + "/file").c_str(), (own + "/second").c_str()), 0);
  ASSERT_TRUE(test::WriteFile(own + "/single", "x"));
  struct Case {
    std::string path;
    bool is_private;
  } const cases[] = {
      {own + "/single", true},          {own + "/file", false},  // two links
      {own + "/link", false},           {own + "/missing", false},
      {open_folder + "/file", false},   {open_folder + "/theirs", false},
      {nobodys + "/file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Platform_IsPrivateFile(c.path.c_str()), c.is_private);
  }
}

TEST_F(GuardedOpen, PrivateDirectoriesAreMadeAndClosedButNeverTakenFromOthers) {
  const std::string made = dir_ / "a/b/c";
  ASSERT_TRUE(Platform_MakePrivateDirectory(made.c_str()));
  // Each missing level is created with 0700, not just the last one.
  for (const char* level : {"a", "a/b", "a/b/c"}) EXPECT_EQ(ModeOf(dir_ / level), 0700u) << level;

  const std::string opened = dir_ / "opened";
  ASSERT_EQ(::mkdir(opened.c_str(), 0755), 0);
  // A folder of ours that exists already is closed to others, from 0755 to 0700, and a trailing
  // slash in the path is accepted.
  ASSERT_TRUE(Platform_MakePrivateDirectory((opened + "/").c_str()));
  EXPECT_EQ(ModeOf(opened), 0700u);

  const std::string nobodys = dir_ / "nobodys", link = dir_ / "link";
  ASSERT_TRUE(test::MakeNobodysFolder(nobodys, 0755));
  ASSERT_EQ(::symlink(secret_dir_.c_str(), link.c_str()), 0);
  EXPECT_FALSE(Platform_MakePrivateDirectory(nobodys.c_str()));
  // The refusal must come before any change of mode, so the folder keeps its 0755.
  EXPECT_EQ(ModeOf(nobodys), 0755u);
  // The target is our own folder and already 0700, so being a link is the only ground for refusing
  // it.
  EXPECT_FALSE(Platform_MakePrivateDirectory(link.c_str()));
  EXPECT_EQ(ModeOf(link), 0777u);  // the link itself, not changed
}

}  // namespace
