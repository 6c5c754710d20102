/*
 * Covers erasing, moving, copying, comparing and measuring files and folder trees on disk.
 * Failures that are hard to cause for real are injected through a shared static pointer to a list
 * of errors, which has to be put back after use. Waits between attempts are read from a fake
 * clock, and the retry messages from captured console output. Many checks look at the return value
 * and the error code as a pair, because some calls fail with error 0 and one succeeds with an
 * error set.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/runtime/file-errors.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/platform/platform-error.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "tests/support/core_environment.h"
#include "tests/support/death_cases.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"

namespace {

// Error codes here are a platform base plus the errno value, so they cannot be compared with a
// bare ENOENT.
constexpr int kMissing = kPlatformErrnoBase + ENOENT;

// Makes every deletion of one path fail with EBUSY for one scope.
class InjectedDeleteFailure {
 public:
  explicit InjectedDeleteFailure(const std::string& path) {
    // The installed pointer refers to a member of this object, so the entry is added first and the
    // object has to outlive the calls it should affect.
    errors_.entries.push_back({path, true, kPlatformErrnoBase + EBUSY, -1});
    previous_ = test::UnitTest::file_errors_;
    test::UnitTest::file_errors_ = &errors_;
  }
  // Puts back the earlier pointer, not null, so that scopes can nest as long as they end in
  // reverse order.
  ~InjectedDeleteFailure() { test::UnitTest::file_errors_ = previous_; }

 private:
  test::UnitTest::FileErrors errors_;
  test::UnitTest::FileErrors* previous_;
};

// The lines the log writes to the console during one scope, at DEBUG level.
class LogCapture {
 public:
  // The core starts before the capture does, so output from its start-up is not part of the text.
  LogCapture() : core_(kDebugFlagConsole) {
    Log_SetLevel(kLogLevelDebug);
    ::testing::internal::CaptureStdout();
  }
  // Ends the capture, so it is called once per object, and before the scope closes. GoogleTest
  // allows one capture of stdout at a time.
  std::string Text() { return ::testing::internal::GetCapturedStdout(); }

 private:
  test::ScopedCore core_;
};

TEST(PathEraseFile, RetriesWithAWaitBeforeEachFurtherAttempt) {
  test::TempDir dir;
  const std::string file = dir / "busy";
  ASSERT_TRUE(test::WriteFile(file, "x"));
  test::FakeTime time;
  int error = 0;
  std::string log;
  {
    // A block of its own ends the injected failure before the file is erased for real further
    // down.
    InjectedDeleteFailure failure(file);
    LogCapture capture;
    EXPECT_FALSE(Path_EraseFile(file.c_str(), 3, &error));
    log = capture.Text();
  }
  EXPECT_EQ(error, kPlatformErrnoBase + EBUSY);
  // Three attempts have two waits of 1000 ms between them; none follows the last failure.
  EXPECT_EQ(time.SleptMilliseconds(), 2000);
  EXPECT_NE(log.find("Try: 1/3]"), std::string::npos) << log;
  EXPECT_NE(log.find("Try: 2/3]"), std::string::npos) << log;
  // The last attempt has nothing left to retry, so it logs the failure message instead of a third
  // "Try" line.
  EXPECT_EQ(log.find("Try: 3/3]"), std::string::npos) << log;
  EXPECT_NE(log.find("EraseFile(" + file + ") failed"), std::string::npos) << log;
  EXPECT_TRUE(Path_Exists(file.c_str()));
  EXPECT_TRUE(Path_EraseFile(file.c_str(), 3, &error));
  EXPECT_EQ(error, 0);
  // The total has not moved from 2000, so an erase that works at once does not wait.
  EXPECT_EQ(time.SleptMilliseconds(), 2000);
}

TEST(PathEraseFile, MissingSucceedsADirectoryFailsAReadOnlyFileGoes) {
  test::TempDir dir;
  int error = -1;
  EXPECT_TRUE(Path_EraseFile((dir / "missing").c_str(), 1, &error));
  EXPECT_EQ(error, 0);
  error = -1;
  EXPECT_FALSE(Path_EraseFile(dir.path().c_str(), 1, &error));
  // A folder is refused without an error code: the preset -1 becomes 0, so only the return value
  // shows the failure.
  EXPECT_EQ(error, 0);
  ASSERT_TRUE(test::WriteFile(dir / "ro", "x"));
  ASSERT_EQ(chmod((dir / "ro").c_str(), 0444), 0);
  EXPECT_TRUE(Path_EraseFile((dir / "ro").c_str(), 1, &error));
  EXPECT_FALSE(Path_Exists((dir / "ro").c_str()));
}

TEST(PathEraseDirectory, ErasesTreesAndOnlyTheLinkOfALinkedDirectory) {
  test::TempDir dir;
  ASSERT_TRUE(Path_CreateDirectory((dir / "tree/a/b").c_str(), false, nullptr));
  ASSERT_TRUE(test::WriteFile(dir / "tree/a/b/f", "x"));
  ASSERT_TRUE(test::WriteFile(dir / "tree/.hidden", "x"));
  // Without write permission on a folder, an ordinary user cannot remove its entries, so the erase
  // has to change the mode before it can empty tree/a/b.
  ASSERT_EQ(chmod((dir / "tree/a/b").c_str(), 0555), 0);
  ASSERT_TRUE(Path_CreateDirectory((dir / "kept").c_str(), false, nullptr));
  ASSERT_TRUE(test::WriteFile(dir / "kept/inside", "x"));
  // One link lies inside the tree and one is erased directly. In both cases only the link may go:
  // kept/inside must still exist at the end.
  ASSERT_EQ(symlink((dir / "kept").c_str(), (dir / "tree/a/to-kept").c_str()), 0);
  ASSERT_EQ(symlink((dir / "kept").c_str(), (dir / "link").c_str()), 0);

  int error = -1;
  EXPECT_TRUE(Path_EraseDirectory((dir / "link").c_str(), 1, &error));
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(Path_Exists((dir / "link").c_str()));
  EXPECT_TRUE(Path_EraseDirectory((dir / "tree/").c_str(), 1, &error));
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(Path_Exists((dir / "tree").c_str()));
  EXPECT_TRUE(Path_Exists((dir / "kept/inside").c_str()));
  EXPECT_TRUE(Path_EraseDirectory((dir / "tree").c_str(), 1, &error));
  // Success with an error set: the tree was already gone. Path_EraseFile reports 0 for the same
  // case.
  EXPECT_EQ(error, kMissing);
}

TEST(PathEraseDirectory, AFailingEntryRetriesAndFails) {
  test::TempDir dir;
  ASSERT_TRUE(Path_CreateDirectory((dir / "tree/sub").c_str(), false, nullptr));
  ASSERT_TRUE(test::WriteFile(dir / "tree/sub/stuck", "x"));
  ASSERT_TRUE(test::WriteFile(dir / "tree/other", "x"));
  test::FakeTime time;
  int error = 0;
  {
    InjectedDeleteFailure failure(dir / "tree/sub/stuck");
    LogCapture capture;
    EXPECT_FALSE(Path_EraseDirectory((dir / "tree").c_str(), 2, &error));
    const std::string log = capture.Text();
    EXPECT_NE(log.find("Retrying ErasePath(" + dir.path() + "tree) [LE: " + std::to_string(kPlatformErrnoBase + ENOTEMPTY) + " Try: 1/2]"), std::string::npos)
        << log;
  }
  // The stuck file keeps its directory, whose removal fails last.
  EXPECT_EQ(error, kPlatformErrnoBase + ENOTEMPTY);
  // Two attempts, so a single wait of 1000 ms.
  EXPECT_EQ(time.SleptMilliseconds(), 1000);
  EXPECT_TRUE(Path_Exists((dir / "tree/sub/stuck").c_str()));
  // The injected failure has ended with its block, so the same tree can now go completely.
  EXPECT_TRUE(Path_EraseDirectory((dir / "tree").c_str(), 1, &error));
  EXPECT_FALSE(Path_Exists((dir / "tree").c_str()));
}

TEST(PathMoveFile, ReplacesAtomicallyOrFailsEveryAttempt) {
  test::TempDir dir;
  const std::string from = dir / "from", to = dir / "deep/to";
  ASSERT_TRUE(test::WriteFile(from, "new"));
  ASSERT_TRUE(Path_CreateDirectory((dir / "deep").c_str(), false, nullptr));
  ASSERT_TRUE(test::WriteFile(to, "old"));
  test::FakeTime time;
  int error = 0;
  // The third argument allows replacing. With false an existing target fails all three attempts,
  // which costs two waits and leaves the old content in place.
  EXPECT_FALSE(Path_MoveFile(from.c_str(), to.c_str(), false, 3, &error, nullptr, nullptr));
  EXPECT_EQ(error, kPlatformErrnoBase + EEXIST);
  EXPECT_EQ(time.SleptMilliseconds(), 2000);
  EXPECT_EQ(test::ReadFile(to), "old");

  // Even when erasing the target would fail, replacing is one rename.
  {
    InjectedDeleteFailure failure(to);
    EXPECT_TRUE(Path_MoveFile(from.c_str(), to.c_str(), true, 1, &error, nullptr, nullptr));
  }
  EXPECT_EQ(error, 0);
  EXPECT_EQ(test::ReadFile(to), "new");
  EXPECT_FALSE(Path_Exists(from.c_str()));

  // A failed replacing move keeps the old target.
  ASSERT_TRUE(Path_CreateDirectory((dir / "dir/inner").c_str(), false, nullptr));
  ASSERT_TRUE(test::WriteFile(from, "again"));
  // A plain file cannot be renamed over a folder, so source and folder both have to survive.
  EXPECT_FALSE(Path_RenameFile(from.c_str(), (dir / "dir").c_str(), 1, &error));
  EXPECT_TRUE(Path_DirectoryExists((dir / "dir/inner").c_str()));
  EXPECT_EQ(test::ReadFile(from), "again");

  // Plants a stale errno. The move has to report its own ENOENT, not this leftover EACCES.
  errno = EACCES;
  EXPECT_FALSE(Path_MoveFile((dir / "missing").c_str(), to.c_str(), true, 1, &error, nullptr, nullptr));
  EXPECT_EQ(error, kMissing);
  // With zero attempts nothing is tried: the move fails, but with error 0. Path_CopyFile treats
  // the same count as a fatal error.
  EXPECT_FALSE(Path_MoveFile(from.c_str(), (dir / "x").c_str(), false, 0, &error, nullptr, nullptr));
  EXPECT_EQ(error, 0);
  // The missing folders made/below are created before the rename.
  EXPECT_TRUE(Path_RenameFile(from.c_str(), (dir / "made/below/x").c_str(), 1, &error));
  EXPECT_EQ(test::ReadFile(dir / "made/below/x"), "again");
}

TEST(PathMoveFile, ToAnotherVolumeCopiesOnlyWithProgress) {
  if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
  test::TempDir dir;
  // Set after the first folder is made, so that only the second one lands in /dev/shm and the two
  // can be on different volumes.
  test::ScopedEnv tmp("TMPDIR", "/dev/shm");
  test::TempDir other;
  const std::string from = dir / "file", to = other / "moved";
  ASSERT_TRUE(test::WriteFile(from, "content"));
  struct stat a, b;
  ASSERT_EQ(stat(dir.path().c_str(), &a), 0);
  ASSERT_EQ(stat(other.path().c_str(), &b), 0);
  // On a single volume a plain rename would work, and the EXDEV expected below could not occur.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same volume";
  int error = 0;
  // A rename cannot cross volumes. Without a progress callback that error goes to the caller; with
  // one the content is copied and the source removed.
  EXPECT_FALSE(Path_MoveFile(from.c_str(), to.c_str(), false, 1, &error, nullptr, nullptr));
  EXPECT_EQ(error, kPlatformErrnoBase + EXDEV);
  std::vector<int64_t> calls;
  EXPECT_TRUE(Path_MoveFile(from.c_str(), to.c_str(), false, 1, &error, &calls,
                            [](void* user, int64_t done, int64_t total) {
                              static_cast<std::vector<int64_t>*>(user)->push_back(done);
                              return true;
                            }));
  EXPECT_EQ(test::ReadFile(to), "content");
  EXPECT_FALSE(Path_Exists(from.c_str()));
  ASSERT_FALSE(calls.empty());
  // "content" has 7 bytes, so the last progress call has to report the whole file.
  EXPECT_EQ(calls.back(), 7);
}

TEST(PathCopyFile, CopiesCreatesTheDirectoryAndRespectsFailIfExists) {
  test::TempDir dir;
  const std::string from = dir / "from", to = dir / "a/b/to";
  ASSERT_TRUE(test::WriteFile(from, "data"));
  ASSERT_EQ(chmod(from.c_str(), 0750), 0);
  int error = -1;
  // Here the third argument means fail if the target exists, the reverse of the replace flag of
  // Path_MoveFile. The target is still missing, so the copy works and makes a/b.
  EXPECT_TRUE(Path_CopyFile(from.c_str(), to.c_str(), true, 1, &error, nullptr, nullptr));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(test::ReadFile(to), "data");
  struct stat status;
  ASSERT_EQ(stat(to.c_str(), &status), 0);
  // The source's mode 0750 has to come along with its data.
  EXPECT_EQ(status.st_mode & 07777, 0750u);
  test::FakeTime time;
  EXPECT_FALSE(Path_CopyFile(from.c_str(), to.c_str(), true, 2, &error, nullptr, nullptr));
  EXPECT_EQ(error, kPlatformErrnoBase + EEXIST);
  EXPECT_EQ(time.SleptMilliseconds(), 1000);
  EXPECT_FALSE(Path_CopyFile((dir / "missing").c_str(), to.c_str(), false, 1, &error, nullptr, nullptr));
  EXPECT_EQ(error, kMissing);
}

TEST(PathCopyFileDeathTest, NeedsAnAttempt) {
  test::ExpectDeaths({{[] { Path_CopyFile("/a", "/b", false, 0, nullptr, nullptr, nullptr); },
                       "Assertion failed \\(attempts > 0\\) Number of attempts must be at least 1"}});
}

TEST(PathMoveDirectory, RenamesAndLeavesTheErrno) {
  test::TempDir dir;
  ASSERT_TRUE(Path_CreateDirectory((dir / "a/sub").c_str(), false, nullptr));
  ASSERT_TRUE(Path_CreateDirectory((dir / "taken/x").c_str(), false, nullptr));
  EXPECT_TRUE(Path_MoveDirectory((dir / "a").c_str(), (dir / "b/").c_str()));
  EXPECT_TRUE(Path_DirectoryExists((dir / "b/sub").c_str()));
  // The target already exists, so the rename is refused and b stays where it is.
  EXPECT_FALSE(Path_MoveDirectory((dir / "b").c_str(), (dir / "taken").c_str()));
  // The function has no error argument, so the code has to be read before another call changes it.
  EXPECT_EQ(Platform_GetLastError(), kPlatformErrnoBase + EEXIST);
  EXPECT_FALSE(Path_MoveDirectory((dir / "gone").c_str(), (dir / "c").c_str()));
  EXPECT_EQ(Platform_GetLastError(), kMissing);
}

TEST(PathCopyDirectory, CopiesFlatOrRecursiveKeepingOrReplacing) {
  test::TempDir dir;
  const std::string from = dir / "from/", to = dir / "to/";
  ASSERT_TRUE(Path_CreateDirectory((from + "sub").c_str(), false, nullptr));
  ASSERT_TRUE(test::WriteFile(from + "top", "top"));
  ASSERT_TRUE(test::WriteFile(from + "sub/low", "low"));
  ASSERT_EQ(symlink("top", (from + "link").c_str()), 0);

  // The third argument is overwrite, the fourth recursive. This flat copy takes the entries of the
  // top level and leaves sub out. The link is copied as a link, with its text unchanged.
  EXPECT_TRUE(Path_CopyDirectory(from.c_str(), to.c_str(), false, false));
  EXPECT_EQ(test::ReadFile(to + "top"), "top");
  EXPECT_EQ(Path_ReadLink((to + "link").c_str()), "top");
  EXPECT_FALSE(Path_Exists((to + "sub").c_str()));

  ASSERT_TRUE(test::WriteFile(to + "top", "changed"));
  EXPECT_TRUE(Path_CopyDirectory(from.c_str(), to.c_str(), false, true));
  // Without overwrite the changed file is kept, yet the copy goes on and adds the missing sub/low.
  EXPECT_EQ(test::ReadFile(to + "top"), "changed");
  EXPECT_EQ(test::ReadFile(to + "sub/low"), "low");
  EXPECT_TRUE(Path_CopyDirectory(from.c_str(), to.c_str(), true, true));
  EXPECT_EQ(test::ReadFile(to + "top"), "top");
  EXPECT_EQ(Path_ReadLink((to + "link").c_str()), "top");

  ASSERT_TRUE(Path_CreateDirectory((dir / "empty").c_str(), false, nullptr));
  // An empty source counts as success, and no target folder is made for it.
  EXPECT_TRUE(Path_CopyDirectory((dir / "empty").c_str(), (dir / "nothing").c_str(), true, true));
  EXPECT_FALSE(Path_Exists((dir / "nothing").c_str()));
}

TEST(PathCopyDirectory, NeverWritesThroughALinkInTheTarget) {
  test::TempDir dir;
  const std::string from = dir / "from/", to = dir / "to/", outside = dir / "outside/";
  ASSERT_TRUE(Path_CreateDirectory((from + "sub").c_str(), false, nullptr));
  ASSERT_TRUE(test::WriteFile(from + "sub/low", "low"));
  ASSERT_TRUE(test::WriteFile(from + "file", "file"));
  ASSERT_TRUE(Path_CreateDirectory(outside.c_str(), false, nullptr));
  ASSERT_TRUE(test::WriteFile(outside + "victim", "victim"));
  ASSERT_TRUE(Path_CreateDirectory(to.c_str(), false, nullptr));
  // Both names that the copy is about to use in the target are links to places outside it: a
  // folder for sub, a file for file.
  ASSERT_EQ(symlink(outside.c_str(), (to + "sub").c_str()), 0);
  ASSERT_EQ(symlink((outside + "victim").c_str(), (to + "file").c_str()), 0);

  // Both modes have to turn the linked sub into a real folder. What the first round does with the
  // file link is not fixed here beyond leaving victim untouched; after the overwriting round it
  // must be a real file.
  for (bool overwrite : {false, true}) {
    EXPECT_TRUE(Path_CopyDirectory(from.c_str(), to.c_str(), overwrite, true));
    EXPECT_FALSE(Path_Exists((outside + "low").c_str()));
    EXPECT_EQ(test::ReadFile(outside + "victim"), "victim");
    EXPECT_FALSE(Path_IsSymLink((to + "sub").c_str()));
    EXPECT_EQ(test::ReadFile(to + "sub/low"), "low");
  }
  EXPECT_FALSE(Path_IsSymLink((to + "file").c_str()));
  EXPECT_EQ(test::ReadFile(to + "file"), "file");
}

TEST(PathCopyDirectory, AReadOnlyDirectoryGetsItsModeAndTimeAfterItsContents) {
  test::TempDir dir;
  const std::string from = dir / "from/", to = dir / "to/";
  ASSERT_TRUE(Path_CreateDirectory((from + "ro").c_str(), false, nullptr));
  ASSERT_TRUE(test::WriteFile(from + "ro/f", "f"));
  // The order counts: writing f changes the folder's time, so the time is set after it, and the
  // write permission goes last.
  ASSERT_TRUE(Path_SetModifiedTime((from + "ro").c_str(), 1000000000, nullptr));
  ASSERT_EQ(chmod((from + "ro").c_str(), 0555), 0);
  EXPECT_TRUE(Path_CopyDirectory(from.c_str(), to.c_str(), false, true));
  struct stat status;
  ASSERT_EQ(lstat((to + "ro").c_str(), &status), 0);
  // Had the copy set mode 0555 first, an ordinary user could not have created f inside; had it set
  // the time first, creating f would have changed it.
  EXPECT_EQ(status.st_mode & 07777, 0555u);
  EXPECT_EQ(status.st_mtime, 1000000000);
  EXPECT_EQ(test::ReadFile(to + "ro/f"), "f");
  // Gives write permission back so that the entries inside can be removed again.
  chmod((from + "ro").c_str(), 0755);
  chmod((to + "ro").c_str(), 0755);
}

TEST(PathCompareFiles, ComparesContents) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "e1", ""));
  ASSERT_TRUE(test::WriteFile(dir / "e2", ""));
  ASSERT_TRUE(test::WriteFile(dir / "a", "abcd"));
  ASSERT_TRUE(test::WriteFile(dir / "b", "abcd"));
  ASSERT_TRUE(test::WriteFile(dir / "c", "abce"));
  ASSERT_TRUE(test::WriteFile(dir / "long", "abcde"));
  struct Case {
    const char* a;
    const char* b;
    bool equal;
    // Different contents are no error. A caller needs this value to tell "not equal" with 0 from
    // "could not compare" with a code.
    int error;
  } cases[] = {
      {"e1", "e2", true, 0},       {"a", "b", true, 0},        {"a", "c", false, 0},
      {"a", "long", false, 0},     {"missing", "a", false, kMissing}, {"a", "missing", false, kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    int error = -1;
    EXPECT_EQ(Path_CompareFiles((dir / c.a).c_str(), (dir / c.b).c_str(), &error, nullptr, nullptr), c.equal);
    EXPECT_EQ(error, c.error);
  }
}

TEST(PathCompareFiles, AReadErrorIsNoAnswerOfEquality) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "a", "same"));
  ASSERT_TRUE(test::WriteFile(dir / "b", "same"));
  test::UnitTest::FileErrors errors;
  // Both files hold the same bytes, so only the injected EIO on b can turn the result to false.
  errors.entries.push_back({dir / "b", false, kPlatformErrnoBase + EIO, -1});
  test::UnitTest::file_errors_ = &errors;
  int error = 0;
  EXPECT_FALSE(Path_CompareFiles((dir / "a").c_str(), (dir / "b").c_str(), &error, nullptr, nullptr));
  // The shared pointer refers to a local object, so it must be cleared before the test returns.
  test::UnitTest::file_errors_ = nullptr;
  EXPECT_EQ(error, kPlatformErrnoBase + EIO);
}

TEST(PathCompareFiles, ProgressCanStop) {
  test::TempDir dir;
  const std::string block(300 * 1024, 'x');
  ASSERT_TRUE(test::WriteFile(dir / "a", block));
  ASSERT_TRUE(test::WriteFile(dir / "b", block));
  std::vector<int64_t> calls;
  auto record = [](void* user, int64_t done, int64_t total) {
    static_cast<std::vector<int64_t>*>(user)->push_back(done);
    // Continues only while the total is the full size of 307200 bytes; a wrong total would stop
    // the comparison and fail the test.
    return total == 300 * 1024;
  };
  EXPECT_TRUE(Path_CompareFiles((dir / "a").c_str(), (dir / "b").c_str(), nullptr, &calls, record));
  // The files are compared in blocks of 131072 bytes: two full blocks reach 262144, and the
  // remaining 45056 bytes end at 307200.
  EXPECT_EQ(calls, (std::vector<int64_t>{131072, 262144, 307200}));
  calls.clear();
  // A callback that returns false stops the work, and the result is false although the files are
  // equal.
  EXPECT_FALSE(Path_CompareFiles((dir / "a").c_str(), (dir / "b").c_str(), nullptr, &calls,
                                 [](void*, int64_t, int64_t) { return false; }));
}

TEST(PathIsDirectoryEmpty, MissingIsEmptyUnlistableIsNot) {
  test::TempDir dir;
  ASSERT_TRUE(Path_CreateDirectory((dir / "empty").c_str(), false, nullptr));
  ASSERT_TRUE(Path_CreateDirectory((dir / "ds").c_str(), false, nullptr));
  ASSERT_TRUE(test::WriteFile(dir / "ds/.DS_Store", ""));
  ASSERT_TRUE(test::WriteFile(dir / "ds/THUMBS.DB", ""));
  ASSERT_TRUE(test::WriteFile(dir / "file", ""));
  EXPECT_TRUE(Path_IsDirectoryEmpty((dir / "empty").c_str(), false));
  EXPECT_TRUE(Path_IsDirectoryEmpty((dir / "missing").c_str(), false));
  EXPECT_FALSE(Path_IsDirectoryEmpty((dir / "ds").c_str(), false));
  // With true these two files do not count, so the folder passes as empty.
  EXPECT_TRUE(Path_IsDirectoryEmpty((dir / "ds").c_str(), true));
  // A plain file cannot be listed and so is not empty, while a missing path above is.
  EXPECT_FALSE(Path_IsDirectoryEmpty((dir / "file").c_str(), false));
}

TEST(PathGetDirectorySize, SumsLinksByTheirOwnSizeAndStopsWhenCancelled) {
  test::TempDir dir;
  ASSERT_TRUE(Path_CreateDirectory((dir / "tree/sub").c_str(), false, nullptr));
  ASSERT_TRUE(Path_CreateDirectory((dir / "big").c_str(), false, nullptr));
  ASSERT_TRUE(test::WriteFile(dir / "big/data", std::string(1000, 'x')));
  ASSERT_TRUE(test::WriteFile(dir / "tree/a", "12345"));
  ASSERT_TRUE(test::WriteFile(dir / "tree/sub/b", "123"));
  ASSERT_EQ(symlink((dir / "big").c_str(), (dir / "tree/link").c_str()), 0);
  // The size of a symbolic link is the length of the target text it stores.
  const int64_t link_size = static_cast<int64_t>((dir / "big").size());
  int cancel = 0;
  int64_t size = -1;
  EXPECT_TRUE(Path_GetDirectorySize((dir / "tree/").c_str(), &cancel, &size));
  // The two files give 5 + 3 = 8 bytes, and the link adds its own length. The 1000 bytes behind it
  // are not counted, nor are the folders themselves.
  EXPECT_EQ(size, 8 + link_size);
  cancel = 1;
  EXPECT_FALSE(Path_GetDirectorySize((dir / "tree/").c_str(), &cancel, &size));
  // Cancelling gives 0, not a partial sum, so the size means something only when the call returns
  // true.
  EXPECT_EQ(size, 0);
  cancel = 0;
  EXPECT_FALSE(Path_GetDirectorySize((dir / "missing/").c_str(), &cancel, &size));
  EXPECT_EQ(size, 0);
}

}  // namespace
