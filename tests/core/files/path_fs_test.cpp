/*
 * Runs the file system helpers on real files, folders and links in temporary folders and checks
 * the results together with the error codes. Links and some folders are set up with plain POSIX
 * calls, so that a helper is not judged only by its own work. Several tests preset or reuse an
 * output variable, which shows that a call writes it on success and on failure alike. The last
 * test turns to the temporary folders themselves: a child process dies and leaves one behind, and
 * the sweep must remove just that one.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/files/path-fs.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(PathCreateDirectory, CreatesEveryMissingLevel) {
  test::TempDir dir;
  int error = -1;
  EXPECT_TRUE(Path_CreateDirectory((dir / "x/y/z").c_str(), false, &error));
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(Path_DirectoryExists((dir / "x/y/z").c_str()));
  EXPECT_TRUE(Path_CreateDirectory((dir / "x/y/z/").c_str(), false, &error));
  // With true the last component is taken as a file name: p/q is made, file.txt is not.
  EXPECT_TRUE(Path_CreateDirectory((dir / "p/q/file.txt").c_str(), true, &error));
  EXPECT_TRUE(Path_DirectoryExists((dir / "p/q").c_str()));
  EXPECT_FALSE(Path_Exists((dir / "p/q/file.txt").c_str()));
  // A bare file name has no folder part to make, so this succeeds; the error pointer may be null.
  EXPECT_TRUE(Path_CreateDirectory("file-only", true, nullptr));
}

TEST(PathCreateDirectory, AFileInTheWayFailsAsAlreadyExisting) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "file", ""));
  int error = 0;
  EXPECT_FALSE(Path_CreateDirectory((dir / "file").c_str(), false, &error));
  EXPECT_TRUE(Platform_ErrorAlreadyExists(error));
  // The file now stands where a parent folder is needed; the test asks for some error, not for a
  // certain one.
  EXPECT_FALSE(Path_CreateDirectory((dir / "file/below").c_str(), false, &error));
  EXPECT_NE(error, 0);
}

TEST(PathCreateDirectory, RacingCreatorsBothSucceed) {
  test::TempDir dir;
  for (int round = 0; round < 20; ++round) {
    // A fresh root per round leaves all levels missing, so the threads compete for each one. The
    // loser of a level must accept the folder that the other thread has just made.
    const std::string target = dir / ("r" + std::to_string(round) + "/a/b/c/d");
    std::atomic<int> ready{0};
    // Each thread writes its own element and the main thread reads them after the joins, so no
    // lock is needed.
    bool results[2] = {false, false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // Spins until both threads have arrived, which makes the two calls overlap as far as
        // possible.
        while (ready.load() < 2) {
        }
        results[t] = Path_CreateDirectory(target.c_str(), false, nullptr);
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(results[0] && results[1]) << round;
  }
}

TEST(PathQueries, KindsSizesAndLinks) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "file", "12345"));
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("folder", (dir / "to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);

  EXPECT_EQ(Path_GetFileSize((dir / "file").c_str()), 5);
  EXPECT_EQ(Path_GetFileSize((dir / "missing").c_str()), -1);
  EXPECT_TRUE(Path_IsDirectory((dir / "folder/").c_str()));
  // Path_IsDirectory judges the entry itself and so rejects a link to a folder;
  // Path_DirectoryExists follows the link and accepts it.
  EXPECT_FALSE(Path_IsDirectory((dir / "to-folder").c_str()));
  EXPECT_TRUE(Path_DirectoryExists((dir / "to-folder").c_str()));
  // With a trailing slash, lstat would follow the link, so the slash has to go before the entry is
  // examined.
  EXPECT_TRUE(Path_IsSymLink((dir / "to-folder/").c_str()));
  EXPECT_FALSE(Path_IsSymLink((dir / "folder").c_str()));
  // A dangling link exists as an entry, yet it leads to no directory.
  EXPECT_TRUE(Path_Exists((dir / "dangling").c_str()));
  EXPECT_FALSE(Path_DirectoryExists((dir / "dangling").c_str()));
  EXPECT_EQ(Path_ReadLink((dir / "to-folder").c_str()), "folder");
  EXPECT_EQ(Path_ReadLink((dir / "file").c_str()), "");

  struct stat status;
  EXPECT_TRUE(Path_Stat((dir / "to-folder").c_str(), true, &status));
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_TRUE(Path_Stat((dir / "to-folder").c_str(), false, &status));
  EXPECT_TRUE(S_ISLNK(status.st_mode));
}

TEST(PathFollowLink, FollowsChainsUpToTheLimit) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "end", ""));
  // link0 -> link1 -> ... -> linkN-1 -> end, all relative.
  auto make_chain = [&](const std::string& prefix, int length) {
    // For "short" and 3 this makes short0 -> short1 -> short2 -> end.
    for (int i = 0; i < length; ++i) {
      const std::string target = i + 1 < length ? prefix + std::to_string(i + 1) : "end";
      EXPECT_EQ(::symlink(target.c_str(), (dir / (prefix + std::to_string(i))).c_str()), 0);
    }
  };
  make_chain("short", 3);
  make_chain("long", 26);
  EXPECT_EQ(Path_FollowLink((dir / "short0").c_str()), dir / "end");
  // From long1 there are 25 links to follow and from long0 there are 26, so these two lines fix
  // the limit at 25. Beyond it the result is empty, not the point reached so far.
  EXPECT_EQ(Path_FollowLink((dir / "long1").c_str()), dir / "end");
  EXPECT_EQ(Path_FollowLink((dir / "long0").c_str()), "");

  ASSERT_EQ(::symlink((dir / "end").c_str(), (dir / "absolute").c_str()), 0);
  EXPECT_EQ(Path_FollowLink((dir / "absolute").c_str()), dir / "end");
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  // A relative target counts from the folder that holds the link, so sub/up leads to sub/../end,
  // which is end.
  ASSERT_EQ(::symlink("../end", (dir / "sub/up").c_str()), 0);
  EXPECT_EQ(Path_FollowLink((dir / "sub/up").c_str()), dir / "end");
  // No link is involved and plain does not exist: the path still comes back normalised and without
  // its last slash.
  EXPECT_EQ(Path_FollowLink((dir / "sub//./x/../plain/").c_str()), dir / "sub/plain");
}

TEST(PathTimes, ModifiedTimeRoundTrip) {
  test::TempDir dir;
  const std::string file = dir / "f";
  ASSERT_TRUE(test::WriteFile(file, ""));
  int error = -1;
  EXPECT_TRUE(Path_SetModifiedTime(file.c_str(), 1234567890.0, &error));
  EXPECT_EQ(error, 0);
  double time = 0;
  EXPECT_TRUE(Path_GetModifiedTime(file.c_str(), &time, &error));
  EXPECT_EQ(time, 1234567890.0);
  EXPECT_TRUE(Path_GetCreationTime(file.c_str(), &time, &error));
  EXPECT_GT(time, 0);

  EXPECT_FALSE(Path_SetModifiedTime(file.c_str(), -1.0, &error));
  EXPECT_NE(error, 0);
  EXPECT_FALSE(Path_GetModifiedTime((dir / "missing").c_str(), &time, &error));
  // The variable still held the creation time, so the failing call must have cleared it.
  EXPECT_EQ(time, 0);
  EXPECT_TRUE(Platform_ErrorMissing(error));
  EXPECT_FALSE(Path_SetModifiedTime((dir / "missing").c_str(), 1.0, &error));
}

TEST(PathChanges, ModeAttributesAndWritable) {
  test::TempDir dir;
  const std::string file = dir / "f";
  ASSERT_TRUE(test::WriteFile(file, ""));
  int error = -1;
  EXPECT_TRUE(Path_SetMode(file.c_str(), 0444, &error));
  int attributes = 0;
  EXPECT_TRUE(Path_GetAttributes(file.c_str(), &attributes, &error));
  EXPECT_EQ(attributes, kFileAttributeReadOnly);

  EXPECT_TRUE(Path_EnsureWritable(file.c_str()));
  struct stat status;
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_TRUE(status.st_mode & S_IWUSR);
  EXPECT_TRUE(Path_EnsureWritable(dir.path().c_str()));
  EXPECT_FALSE(Path_EnsureWritable((dir / "missing").c_str()));

  EXPECT_TRUE(Path_SetAttributes(file.c_str(), kFileAttributeExecutable, &error));
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  // The one executable attribute sets the execute bit for owner, group and others.
  EXPECT_EQ(status.st_mode & 0111, 0111u);
  EXPECT_FALSE(Path_SetMode((dir / "missing").c_str(), 0644, &error));
  EXPECT_TRUE(Platform_ErrorMissing(error));
  EXPECT_FALSE(Path_GetAttributes((dir / "missing").c_str(), &attributes, &error));
  EXPECT_EQ(attributes, 0);
}

TEST(PathChanges, SymbolicLinkWithItsParents) {
  test::TempDir dir;
  // The folders a/b are made on the way. The target is stored as given and need not exist.
  EXPECT_TRUE(Path_CreateSymLink((dir / "a/b/link").c_str(), "../../target", false));
  EXPECT_EQ(Path_ReadLink((dir / "a/b/link").c_str()), "../../target");
}

TEST(PathDeathTest, NullArgumentsAreFatal) {
  double time = 0;
  EXPECT_DEATH(Path_Exists(nullptr), "Pointer is NULL");
  EXPECT_DEATH(Path_GetModifiedTime("x", nullptr, nullptr), "Pointer is NULL");
  EXPECT_DEATH(Path_SetGroup("x", nullptr), "Pointer is NULL");
  EXPECT_DEATH(Path_GetCreationTime(nullptr, &time, nullptr), "Pointer is NULL");
}

}  // namespace

namespace {

// The test main's sweep: the folder a death-test child made and left goes
// once the child has ended; the folders of live processes stay.
TEST(TestTempDirSweep, ADeadChildsFolderGoesAndALiveOnesStays) {
  // Every test program sweeps the system's temporary directory when it
  // starts, so a dead child's folder there may go before this test looks at
  // it: the folders judged here live below a base of this test's own. The
  // child runs this test again from its start and finds the base in its
  // environment.
  std::optional<test::TempDir> mine;
  const char* inherited = std::getenv("TARNEX_SWEEP_BASE");
  if (inherited == nullptr) mine.emplace();
  // The folder's path ends in a slash; it is cut off because the paths below add their own.
  const std::string base = inherited != nullptr ? inherited : mine->path().substr(0, mine->path().size() - 1);
  test::ScopedEnv base_env("TARNEX_SWEEP_BASE", base.c_str());
  // Set after the base folder exists and before the next one is made, so that both the live folder
  // and the child's folder land below the base.
  test::ScopedEnv temp_env("TMPDIR", base.c_str());
  test::TempDir live;
  const std::string note = base + "/child-folder";
  // abort() ends the child without running destructors, so its folder stays on disk. The child's
  // memory is not shared with this process, so the folder's path comes back through the note file.
  EXPECT_DEATH(
      {
        static test::TempDir left;
        test::WriteFile(note, left.path());
        std::abort();
      },
      "");
  const std::string left = test::ReadFile(note);
  ASSERT_EQ(left.rfind(base + "/tarnex-test-", 0), 0u) << left;
  ASSERT_TRUE(Path_DirectoryExists(left.c_str()));
  test::SweepAbandonedTempDirs();
  EXPECT_FALSE(Path_Exists(left.c_str()));
  EXPECT_TRUE(Path_DirectoryExists(live.path().c_str()));
}

}  // namespace
