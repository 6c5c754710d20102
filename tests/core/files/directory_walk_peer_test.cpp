// Walks and tree copies measured against find, cp -a, diff, stat and getfattr.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/files/directory-list.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

// Keeps names with spaces whole in the shell; text must not contain a single quote itself.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// A tree with files, hidden names, spaces, links of every kind, an empty
// and a read-only directory.
void MakeTree(const std::string& root) {
  // root has to end in a separator, since names are joined to it directly.
  for (const char* directory : {"a/b/c", "a/empty", ".hid/x", "sp ace/in", "ro"})
    ASSERT_TRUE(Path_CreateDirectory((root + directory).c_str(), false, nullptr));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(test::WriteFile(root + "a/b/c/f" + std::to_string(i), std::string(i, 'x')));
  ASSERT_TRUE(test::WriteFile(root + ".hid/x/.dot", "dot"));
  ASSERT_TRUE(test::WriteFile(root + "sp ace/in/file name", "spaced"));
  ASSERT_TRUE(test::WriteFile(root + "ro/inside", "ro"));
  ASSERT_TRUE(test::WriteFile(root + "exe", "#!/bin/sh\n"));
  ASSERT_EQ(chmod((root + "exe").c_str(), 0751), 0);
  ASSERT_EQ(symlink("a/b", (root + "dirlink").c_str()), 0);
  ASSERT_EQ(symlink("exe", (root + "filelink").c_str()), 0);
  ASSERT_EQ(symlink("/nowhere/at/all", (root + "a/dangling").c_str()), 0);
  ASSERT_TRUE(test::RunShell("setfattr -n user.note -v hello " + Quote(root + "exe")).has_value());
  // Creating an entry changes its directory's time, so a fixed one is set once a/b is complete.
  ASSERT_TRUE(Path_SetModifiedTime((root + "a/b").c_str(), 1200000000, nullptr));
  // Comes last, because ro/inside could then no longer be created by an ordinary user.
  ASSERT_EQ(chmod((root + "ro").c_str(), 0555), 0);
}

bool Collect(DirectoryList* list, void* user, int depth, const char* path) {
  // The walk ends directory paths with a slash and find does not, so it is cut off; the set drops
  // the order of visits, which may differ too.
  static_cast<std::set<std::string>*>(user)->insert(Path_FixSlash(std::string_view(path), false));
  return true;
}

TEST(DirectoryWalkPeer, VisitsWhatFindLists) {
  test::TempDir dir;
  MakeTree(dir.path());
  std::set<std::string> walked;
  DirectoryList list;
  DirectoryList_SetWalkCallback(&list, &walked, Collect);
  ASSERT_TRUE(DirectoryList_Walk(&list, dir.path().c_str(), nullptr));
  // The walk does not report its root, so find must leave it out as well.
  const auto listed = test::RunShell("find " + Quote(Path_FixSlash(dir.path(), false)) + " -mindepth 1");
  ASSERT_TRUE(listed.has_value());
  std::set<std::string> found;
  size_t start = 0;
  for (size_t end; (end = listed->find('\n', start)) != std::string::npos; start = end + 1)
    found.insert(listed->substr(start, end - start));
  EXPECT_EQ(walked, found);
  // ro needs write permission again before an ordinary user can delete its content.
  chmod((dir / "ro").c_str(), 0755);
}

// Entering the mounted loop would add top/loop/file and top/loop/loop to the set. Reported but not
// entered, it leaves just two paths.
TEST(DirectoryWalkPeer, ABindMountOfAnAncestorIsNotEntered) {
  test::TempDir dir;
  ASSERT_TRUE(Path_CreateDirectory((dir / "top/loop").c_str(), false, nullptr));
  ASSERT_TRUE(test::WriteFile(dir / "top/file", ""));
  if (!test::RunShell("mount --bind " + Quote(dir / "top") + " " + Quote(dir / "top/loop") + " 2>/dev/null"))
    GTEST_SKIP() << "no bind mounts here";
  std::set<std::string> walked;
  DirectoryList list;
  DirectoryList_SetWalkCallback(&list, &walked, Collect);
  const bool answer = DirectoryList_Walk(&list, (dir / "top").c_str(), nullptr);
  // Unmounted before the expectations and before the temporary directory goes, so that its removal
  // cannot reach top through the mount.
  test::RunShell("umount " + Quote(dir / "top/loop"));
  EXPECT_TRUE(answer);
  EXPECT_EQ(walked, (std::set<std::string>{dir / "top/file", dir / "top/loop"}));
}

TEST(PathCopyDirectoryPeer, CopiesAsCpArchiveDoes) {
  if (!test::HasTool("getfattr")) GTEST_SKIP() << "no getfattr";
  test::TempDir dir;
  const std::string from = dir / "from/";
  MakeTree(from);
  ASSERT_TRUE(Path_CopyDirectory(from.c_str(), (dir / "ours").c_str(), false, true));
  // theirs must not exist yet, or cp would put the copy inside it as theirs/from.
  ASSERT_TRUE(test::RunShell("cp -a " + Quote(dir / "from") + " " + Quote(dir / "theirs")).has_value());
  EXPECT_TRUE(test::RunShell("diff -r --no-dereference " + Quote(dir / "ours") + " " + Quote(dir / "theirs")))
      << "trees differ";
  // Type, mode, size and link target of every entry, and the whole-second
  // modification time of all but the links (whose own times are not copied).
  auto status = [](const std::string& root) {
    // Running inside the root makes the paths relative, and sorting by byte value removes the
    // listing order, so both texts can be compared as they are.
    return test::RunShell("cd " + Quote(root) + " && find . -mindepth 1 -printf '%p %y %m %s %l\\n' | LC_ALL=C sort && " +
                          "find . -mindepth 1 ! -type l -exec stat -c '%n %Y' {} + | LC_ALL=C sort");
  };
  const auto our_status = status(dir / "ours"), their_status = status(dir / "theirs");
  ASSERT_TRUE(our_status && their_status);
  EXPECT_EQ(*our_status, *their_status);
  // The listings above do not show attributes, so the one set on exe is read back by itself.
  EXPECT_EQ(test::RunShell("getfattr --only-values -n user.note " + Quote(dir / "ours/exe")).value_or(""), "hello");
  chmod((dir / "from/ro").c_str(), 0755);
  chmod((dir / "ours/ro").c_str(), 0755);
  chmod((dir / "theirs/ro").c_str(), 0755);
}

}  // namespace
