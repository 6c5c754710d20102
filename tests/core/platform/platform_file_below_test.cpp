/*
 * Tests the calls that resolve a name one component at a time below an open root descriptor and
 * must not leave that root. The fixture builds a small tree with a link inside the root leading to
 * a folder beside it, then keeps the root's descriptor for the calls under test. The tests mostly
 * change the tree through those calls and check the outcome by path, so that a wrong resolution
 * shows up as a missing or misplaced file. The later ones add races between threads and held
 * folders, where the tree changes underneath descriptors that are still in use.
 */
#include "core/platform/platform-file-below.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/platform-file.h"
#include "tests/support/temp_dir.h"

namespace {

// The tree has root/d as an ordinary folder and root/link as a trap: a call that follows the link
// reaches outside/secret, or leaves a new file in outside, and both can be checked afterwards.
class PlatformFileBelow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "root/d");
    std::filesystem::create_directories(dir_ / "outside");
    test::WriteFile(dir_ / "outside/secret", "keep");
    std::filesystem::create_directory_symlink(dir_ / "outside", dir_ / "root/link");
    root_ = Platform_OpenRoot((dir_ / "root").c_str());
    ASSERT_GE(root_, 0);
  }
  // GoogleTest runs this even when the assertion in SetUp failed, and root_ is negative then.
  void TearDown() override { Platform_CloseDescriptor(root_); }

  // Copies errno before closing, since the close may overwrite it. The descriptor is already
  // closed on return, so callers may only look at its sign, and error_ means something only after
  // a failed open.
  int Open(const char* name, int flags, PlatformBelowParents parents) {
    const int fd = Platform_OpenBelow(root_, name, flags, kPlatformPermissionRead | kPlatformPermissionWrite, parents);
    error_ = errno;
    if (fd >= 0) Platform_CloseDescriptor(fd);
    return fd;
  }

  test::TempDir dir_;
  int root_ = -1;
  int error_ = 0;
};

TEST_F(PlatformFileBelow, NamesMustBeRelativeComponents) {
  // The rule is about the form of the name, not where it ends up: "d/../x" would stay inside the
  // root and is refused all the same. The empty name, the doubled slash and the trailing slash
  // each contain an empty component.
  for (const char* name : {"", "/etc/passwd", "../outside/secret", "d/../x", "./x", "d//x", "d/"}) {
    SCOPED_TRACE(name);
    EXPECT_LT(Open(name, O_RDONLY, kBelowParentsExisting), 0);
    EXPECT_EQ(error_, EINVAL);
  }
}

TEST_F(PlatformFileBelow, LinksAreNeverFollowed) {
  EXPECT_LT(Open("link/secret", O_RDONLY, kBelowParentsExisting), 0);
  EXPECT_LT(Open("link/new", O_RDWR | O_CREAT, kBelowParentsCreate), 0);
  // This is the errno of "link/new": creating missing parents does not extend to replacing a link
  // that stands in the way.
  EXPECT_EQ(error_, ELOOP);
  EXPECT_LT(Open("link", O_RDONLY, kBelowParentsExisting), 0) << "a leaf link";
  // Had this followed the link, outside/secret would be gone, which the content check further down
  // would show.
  EXPECT_FALSE(Platform_UnlinkBelow(root_, "link/secret"));
  // Writing replaces the link on the way by a directory of the tree.
  EXPECT_GE(Open("link/new", O_RDWR | O_CREAT, kBelowParentsReplaceLinks), 0);
  // symlink_status looks at the entry itself. A plain is_directory would follow the old link and
  // pass without any replacement.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(dir_ / "root/link")));
  EXPECT_EQ(test::ReadFile(dir_ / "outside/secret"), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "outside/new"));
}

TEST_F(PlatformFileBelow, OperationsStayBelowTheRoot) {
  // The fixture made only d, so the open has to create e on the way to the file.
  ASSERT_GE(Open("d/e/file", O_RDWR | O_CREAT, kBelowParentsCreate), 0);
  // Neither f nor f/g exists yet; the rename makes the missing parents of its target.
  EXPECT_TRUE(Platform_RenameBelow(root_, "d/e/file", "f/g/moved"));
  struct stat status;
  EXPECT_TRUE(Platform_StatBelow(root_, "f/g/moved", &status));
  // The link's own name comes first, then its text. The text is relative to the folder of the
  // link, so "g/moved" in f means f/g/moved, and reading the link gives that text back unresolved.
  EXPECT_TRUE(Platform_SymLinkBelow(root_, "f/l", "g/moved"));
  std::string target;
  EXPECT_TRUE(Platform_ReadLinkBelow(root_, "f/l", &target));
  EXPECT_EQ(target, "g/moved");
  EXPECT_TRUE(Platform_CopyBelow(root_, "f/g/moved", "f/copy"));
  EXPECT_TRUE(Platform_UnlinkBelow(root_, "f/l"));
  EXPECT_FALSE(Platform_RemoveDirectoryBelow(root_, "f")) << "not empty";
  // Empty by now, as its one file was renamed away above.
  EXPECT_TRUE(Platform_RemoveDirectoryBelow(root_, "d/e"));
  // Opened directly and not through Open, because the descriptor has to stay open for the time and
  // mode calls.
  const int fd = Platform_OpenBelow(root_, "f/copy", O_RDWR, 0, kBelowParentsExisting);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(Platform_SetDescriptorTime(fd, 1614834367.123456789));
  // The refused negative time must leave the earlier one in place, which the st_mtim checks below
  // confirm.
  EXPECT_FALSE(Platform_SetDescriptorTime(fd, -1));
  EXPECT_TRUE(Platform_SetDescriptorMode(fd, 0500));
  struct stat copied;
  ASSERT_TRUE(Platform_FStat(fd, &copied));
  EXPECT_EQ(copied.st_mtim.tv_sec, 1614834367);
  // A double near 1.6e9 has steps of 2^-22 seconds, about 238 ns, so the nanoseconds cannot come
  // back exactly. Dividing by 1000 compares whole microseconds, 123456.
  EXPECT_EQ(copied.st_mtim.tv_nsec / 1000, 123456);
  EXPECT_EQ(copied.st_mode & 0777, 0500u);
  Platform_CloseDescriptor(fd);
}

// A rename within one folder takes the folder's one descriptor; a target
// name that could leave the folder is refused as any other.
TEST_F(PlatformFileBelow, RenamesWithinAFolderStayInIt) {
  std::filesystem::create_directories(dir_ / "root/d/e");
  test::WriteFile(dir_ / "root/d/e/part", "abc");
  // All of these begin with the source's own folder d/e, so a comparison of the folders alone
  // would not turn them away; the last component has to be checked too.
  for (const char* bad : {"d/e/..", "d/e/", "d/e/."}) {
    EXPECT_FALSE(Platform_RenameBelow(root_, "d/e/part", bad)) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
  EXPECT_TRUE(Platform_RenameBelow(root_, "d/e/part", "d/e/whole"));
  EXPECT_EQ(test::ReadFile(dir_ / "root/d/e/whole"), "abc");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "root/d/e/part"));
  test::WriteFile(dir_ / "root/top", "xy");
  // With no slash in either name, the common folder is the root itself.
  EXPECT_TRUE(Platform_RenameBelow(root_, "top", "top2"));
  EXPECT_EQ(test::ReadFile(dir_ / "root/top2"), "xy");
  EXPECT_FALSE(Platform_RenameBelow(root_, "top2", "d/e/whole/..")) << "not the same folder, and invalid";
}

// The one-call open of an existing leaf answers as the walk does: links on
// the way and at the leaf are refused, and what it opens is described.
TEST_F(PlatformFileBelow, ExistingLeavesOpenInOneResolution) {
  test::WriteFile(dir_ / "root/d/file", "abc");
  std::filesystem::create_symlink("file", dir_ / "root/d/leaf-link");
  // A link gives ELOOP both as a parent and as the leaf, a regular file used as a folder gives
  // ENOTDIR, and a malformed name gives EINVAL.
  const struct {
    const char* name;
    int error;
  } refused[] = {{"link/secret", ELOOP}, {"d/leaf-link", ELOOP}, {"d/file/below", ENOTDIR},
                 {"d/missing", ENOENT},  {"../outside/secret", EINVAL}, {"", EINVAL}};
  struct stat status;
  for (const auto& want : refused) {
    SCOPED_TRACE(want.name);
    EXPECT_LT(Platform_OpenExistingBelow(root_, want.name, O_RDONLY, &status), 0);
    EXPECT_EQ(errno, want.error);
  }
  int fd = Platform_OpenExistingBelow(root_, "d/file", O_RDONLY, &status);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_size, 3);
  // One byte more than is read, so that the zero fill ends the string for the comparison.
  char bytes[4] = {};
  EXPECT_EQ(::pread(fd, bytes, 3, 0), 3);
  EXPECT_STREQ(bytes, "abc");
  Platform_CloseDescriptor(fd);
  // Success does not mean a regular file: a caller that needs one has to test st_mode in the
  // status it gets back.
  fd = Platform_OpenExistingBelow(root_, "d", O_RDONLY, &status);
  ASSERT_GE(fd, 0) << "a folder opens; its status says what it is";
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  Platform_CloseDescriptor(fd);
}

TEST_F(PlatformFileBelow, NameAndSuffixedSiblingAreStatedTogether) {
  test::WriteFile(dir_ / "root/d/a", "1");
  test::WriteFile(dir_ / "root/d/a.part", "22");
  test::WriteFile(dir_ / "root/d/b.part", "333");
  std::filesystem::create_symlink("a", dir_ / "root/d/c");
  // resolved says whether the folder of the name was reached, not whether anything was found in
  // it: "d/none" resolves with neither entry present, while "link/secret" and "x/a" fail on their
  // parent and must report both entries as absent.
  const struct {
    const char* name;
    bool resolved, found, suffixed;
  } cases[] = {{"d/a", true, true, true},      {"d/b", true, false, true},  {"d/c", true, true, false},
               {"d/none", true, false, false}, {"link/secret", false, false, false}, {"x/a", false, false, false}};
  for (const auto& want : cases) {
    SCOPED_TRACE(want.name);
    struct stat status;
    struct stat suffixed;
    // Both flags start as true, so a call that returns without setting them fails the cases that
    // expect false.
    bool found = true;
    bool suffixed_found = true;
    EXPECT_EQ(Platform_StatBelowWithSuffix(root_, want.name, ".part", &status, &found, &suffixed, &suffixed_found),
              want.resolved);
    EXPECT_EQ(found, want.found);
    EXPECT_EQ(suffixed_found, want.suffixed);
    if (want.suffixed) {
      // a.part holds 2 bytes and b.part 3, so the size tells that the right sibling was described.
      EXPECT_EQ(suffixed.st_size, std::string(want.name) == "d/a" ? 2 : 3);
    }
    if (std::string(want.name) == "d/c") {
      EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link itself";
    }
  }
}

// A completion by name renames, dates and sets the attributes of a written
// partial file only where it stands as written; anything else there is left
// as it is for the caller to look at.
TEST_F(PlatformFileBelow, CompletionsByNameTakeOnlyTheFileAsWritten) {
  std::filesystem::create_symlink("../outside/secret", dir_ / "root/d/linked.part");
  std::filesystem::create_directory(dir_ / "root/d/folder.part");
  test::WriteFile(dir_ / "root/d/short.part", "ab");
  // A quarter is exact in binary, so the nanoseconds can be compared for equality below, as
  // 250000000.
  const double mtime = 1614834367.25;
  int unheld = 0;
  // unlike tells the caller that the source is not the file as written: missing, of another size
  // than the 3 bytes given, a link or a folder. It is false when the names themselves are refused.
  // "d/short.part" to "short" shows the order: the file is too short as well, yet the differing
  // folders decide and give EINVAL. An error of 0 means errno is not checked.
  const struct {
    const char* from;
    const char* to;
    bool unlike;
    int error;
  } refused[] = {{"d/missing.part", "d/missing", true, ENOENT},  {"d/short.part", "d/short", true, 0},
                 {"d/linked.part", "d/linked", true, 0},          {"d/folder.part", "d/folder", true, 0},
                 {"d/short.part", "short", false, EINVAL},        {"d/short.part", "d/../short", false, EINVAL},
                 {"link/secret", "link/taken", false, ELOOP}};
  for (const auto& want : refused) {
    SCOPED_TRACE(std::string(want.from) + " -> " + want.to);
    // Starts as the opposite of the expected value, so the call has to write it to pass.
    bool unlike = !want.unlike;
    errno = 0;
    EXPECT_FALSE(
        Platform_CompleteBelow(root_, want.from, want.to, 3, &mtime, kFileAttributeReadOnly, &unlike, &unheld));
    EXPECT_EQ(unlike, want.unlike);
    if (want.error != 0) {
      EXPECT_EQ(errno, want.error);
    }
  }
  EXPECT_EQ(test::ReadFile(dir_ / "root/d/short.part"), "ab");
  EXPECT_EQ(test::ReadFile(dir_ / "outside/secret"), "keep");
  // Looked up without following, since a link moved here by mistake would otherwise be judged by
  // its target.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_ / "root/d/linked")));

  // Written whole: it replaces what stood at the name.
  test::WriteFile(dir_ / "root/d/tool.part", "abc");
  test::WriteFile(dir_ / "root/d/tool", "older");
  ::chmod((dir_ / "root/d/tool.part").c_str(), 0644);
  bool unlike = true;
  ASSERT_TRUE(
      Platform_CompleteBelow(root_, "d/tool.part", "d/tool", 3, &mtime, kFileAttributeExecutable, &unlike, &unheld));
  EXPECT_FALSE(unlike);
  struct stat status;
  ASSERT_TRUE(Platform_StatBelow(root_, "d/tool", &status));
  EXPECT_EQ(test::ReadFile(dir_ / "root/d/tool"), "abc");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "root/d/tool.part"));
  EXPECT_EQ(status.st_mtim.tv_sec, 1614834367);
  EXPECT_EQ(status.st_mtim.tv_nsec, 250000000);
  // The file was set to 0644 before; the executable attribute adds the execute bits.
  EXPECT_EQ(status.st_mode & 0777, 0755u);
  // No time and no attributes asked: both stay as written.
  test::WriteFile(dir_ / "root/top.part", "xy");
  ::chmod((dir_ / "root/top.part").c_str(), 0600);
  // A null time and attributes of -1 ask for no change; the size, 2 for "xy", is still given.
  ASSERT_TRUE(Platform_CompleteBelow(root_, "top.part", "top", 2, nullptr, -1, &unlike, &unheld));
  ASSERT_TRUE(Platform_StatBelow(root_, "top", &status));
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_NE(status.st_mtim.tv_sec, 1614834367);
  // The 0444 expected here has lost the execute bits of 0755 as well as the write bits; taking
  // only the write bits would give 0555.
  EXPECT_EQ(Platform_AttributesMode(0755, kFileAttributeReadOnly), 0444) << "read-only takes every write bit";
  EXPECT_EQ(Platform_AttributesMode(0444, 0), 0644) << "writable gives the owner write";
}

// Writers creating files in the same missing folders while one thread removes
// the folders whenever they are empty, once a round (as an erase's collapse
// does): every create must succeed, whichever writer makes a folder first and
// though a folder may vanish between being made and being written in, also
// for writers that hold their folder across the rounds.
TEST_F(PlatformFileBelow, ConcurrencyCreatesBesideFolderMakersAndCollapses) {
  constexpr int kWriters = 6;
  constexpr int kRounds = 200;
  // Innermost first, since a folder can be removed only after the one inside it. One pass in this
  // order can take down the whole chain, and the front entry is where the writers put their files.
  const std::vector<std::string> folders = {"r/a/b/c/d", "r/a/b/c", "r/a/b", "r/a", "r"};
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "holding folders" : "resolving each time");
    // Counts the writers and the removing thread. Each must arrive once in every round, which is
    // why a failed open goes on to the next round: a writer that left the loop would block the
    // others at the barrier.
    std::barrier start(kWriters + 1);
    std::atomic<int> failures{0};
    std::atomic<int> last_error{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
      threads.emplace_back([&, t] {
        if (hold) Platform_HoldFoldersBelow(root_);
        // A name of its own for each writer, so that only the folders are contended and a failed
        // unlink cannot be another writer's doing.
        const std::string name = folders.front() + "/f" + std::to_string(t);
        for (int round = 0; round < kRounds; ++round) {
          start.arrive_and_wait();
          const int fd = Platform_OpenBelow(root_, name.c_str(), O_RDWR | O_CREAT,
                                            kPlatformPermissionRead | kPlatformPermissionWrite,
                                            kBelowParentsReplaceLinks);
          if (fd < 0) {
            last_error = errno;
            ++failures;
            continue;
          }
          Platform_CloseDescriptor(fd);
          // Emptying the folder again is what gives the remover something to collapse. While the
          // file exists its folders cannot be removed, so this unlink has to succeed.
          if (!Platform_UnlinkBelow(root_, name.c_str())) ++failures;
        }
        if (hold) Platform_LetFoldersGo();
      });
    }
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        start.arrive_and_wait();
        // The result is ignored on purpose: a folder that is in use or already gone is an expected
        // outcome here.
        for (const std::string& folder : folders) Platform_RemoveDirectoryBelow(root_, folder.c_str());
      }
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0) << "last errno " << last_error.load();
  }
}

// The iterator's own descriptor is counted too. It is part of every count, so two results can
// still be compared.
size_t OpenDescriptors() {
  return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// A held folder serves the next names in it; one removed, or removed and
// made again, meanwhile is resolved anew, so nothing is missed or written
// into a folder that is gone, and nothing passes that the calls refuse
// without a hold. The outermost let-go leaves no descriptor open.
TEST_F(PlatformFileBelow, HeldFoldersFollowTheTreeAndStayConfined) {
  const size_t open_before = OpenDescriptors();
  const std::filesystem::path h = dir_ / "root/h";
  struct stat status;
  // Two holds are taken so that the first let-go below can be shown to leave the folders held.
  Platform_HoldFoldersBelow(root_);
  Platform_HoldFoldersBelow(root_);
  ASSERT_GE(Open("h/one", O_RDWR | O_CREAT, kBelowParentsCreate), 0);
  EXPECT_TRUE(Platform_StatBelow(root_, "h/one", &status));
  // Removed by path, behind the back of the held descriptor, which now refers to a folder no
  // longer in the tree.
  std::filesystem::remove_all(h);
  std::filesystem::create_directories(h);
  test::WriteFile(h / "two", "22");
  EXPECT_TRUE(Platform_StatBelow(root_, "h/two", &status)) << "in the folder made again";
  bool found = false;
  bool partial_found = false;
  struct stat partial;
  // The folder is swapped again before each kind of call, because the call before it has already
  // found the current one and would hide a stale descriptor.
  std::filesystem::remove_all(h);
  std::filesystem::create_directories(h);
  test::WriteFile(h / "two.part", "2");
  ASSERT_TRUE(Platform_StatBelowWithSuffix(root_, "h/two", ".part", &status, &found, &partial, &partial_found));
  // Only the suffixed file was written into the new folder, so both answers must come from there.
  EXPECT_FALSE(found);
  EXPECT_TRUE(partial_found);
  std::filesystem::remove_all(h);
  std::filesystem::create_directories(h);
  test::WriteFile(h / "two.part", "2");
  bool unlike = true;
  int unheld = 0;
  EXPECT_TRUE(Platform_CompleteBelow(root_, "h/two.part", "h/two", 1, nullptr, -1, &unlike, &unheld));
  EXPECT_EQ(test::ReadFile(h / "two"), "2");
  std::filesystem::remove_all(h);
  std::filesystem::create_directories(h);
  test::WriteFile(h / "three", "3");
  EXPECT_TRUE(Platform_RenameBelow(root_, "h/three", "h/four"));
  EXPECT_EQ(test::ReadFile(h / "four"), "3");
  std::filesystem::remove_all(h);
  // This time the folder is not made again beforehand, so the open itself has to create it.
  ASSERT_GE(Open("h/five", O_RDWR | O_CREAT, kBelowParentsCreate), 0) << "the folder made anew";
  EXPECT_TRUE(std::filesystem::exists(h / "five"));
  Platform_LetFoldersGo();
  // Still held: a link put where the held folder was is refused as ever.
  std::filesystem::remove_all(h);
  std::filesystem::create_directory_symlink(dir_ / "outside", h);
  EXPECT_LT(Open("h/new", O_RDWR | O_CREAT, kBelowParentsCreate), 0);
  EXPECT_EQ(error_, ELOOP);
  EXPECT_FALSE(Platform_StatBelow(root_, "h/secret", &status));
  // The check of the name's form applies under a hold as well, and comes before the link is met:
  // EINVAL, not ELOOP.
  EXPECT_LT(Open("d/../link/secret", O_RDONLY, kBelowParentsExisting), 0);
  EXPECT_EQ(error_, EINVAL);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "outside/new"));
  Platform_LetFoldersGo();
  EXPECT_EQ(OpenDescriptors(), open_before);
}

}  // namespace
