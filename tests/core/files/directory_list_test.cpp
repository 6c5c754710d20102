/*
 * Checks directory walks and entry-by-entry listings of DirectoryList against small trees made in
 * temporary directories. A walk gets a Recorder as user data, and its callback notes entries in
 * the order reported, to be compared with an expected list. Replacement find operations, steered
 * by two globals, pass through to the platform and falsify one result, to bring about states that
 * are hard to time on a real disk. The listing tests follow the order start, read the current
 * entry, next, stop.
 */
#include "core/files/directory-list.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "tests/support/death_cases.h"
#include "tests/support/temp_dir.h"

namespace {

// Records "D path depth" / "F path depth" relative to the root, and answers
// false for the entry named `reject`.
struct Recorder {
  // Cut off the front of each reported path by length alone, so it must end in the separator for
  // "a/b/" to come out without a leading slash.
  std::string root;
  // Compared with the relative path, so a directory has to be named with its trailing slash, as in
  // "a/".
  std::string reject;
  std::vector<std::string> seen;
};

bool Record(DirectoryList* list, void* user, int depth, const char* path) {
  auto* recorder = static_cast<Recorder*>(user);
  const std::string relative = std::string(path).substr(recorder->root.size());
  // The list is asked for the kind of its current entry, which therefore has to be the reported
  // one during the callback, even in post-order after the directory's content was walked.
  recorder->seen.push_back(std::string(DirectoryList_IsDirectory(list) ? "D " : "F ") + relative + " " +
                           std::to_string(depth));
  return relative != recorder->reject;
}

// One subdirectory and one file per level, so that the order of a walk is
// fully determined: root/{a/{b/{h.dmp}, g.txt}, f.DMP}.
void MakeChain(const test::TempDir& dir) {
  ASSERT_TRUE(Path_CreateDirectory((dir / "a/b").c_str(), false, nullptr));
  ASSERT_TRUE(test::WriteFile(dir / "a/b/h.dmp", "hh"));
  ASSERT_TRUE(test::WriteFile(dir / "a/g.txt", "g"));
  ASSERT_TRUE(test::WriteFile(dir / "f.DMP", "fff"));
}

struct WalkCase {
  const char* name;
  int flags;
  int order;
  // Deepest level reported, where the root's own entries are level 0; -1 cuts nothing off.
  int depth;
  // Patterns separated by semicolons, applied to file names only and without regard to case; null
  // lets each file through.
  const char* wildcards;
  const char* reject;
  bool answer;
  std::vector<std::string> expected;
};

TEST(DirectoryListWalk, ReportsTheTreeInTheChosenShape) {
  // Refusing a/ in pre-order skips b/, h.dmp and g.txt, yet f.DMP follows and the walk answers
  // true. In post-order the content has been visited by the time a/b/ is refused, so nothing is
  // skipped. Refusing the file h.dmp at level 2 ends the levels above as well: g.txt and f.DMP are
  // missing.
  const std::vector<WalkCase> cases = {
      {"pre-order", 3, kDirectoryWalkPreOrder, -1, nullptr, "", true,
       {"D a/ 0", "D a/b/ 1", "F a/b/h.dmp 2", "F a/g.txt 1", "F f.DMP 0"}},
      {"post-order", 3, kDirectoryWalkPostOrder, -1, nullptr, "", true,
       {"F a/b/h.dmp 2", "D a/b/ 1", "F a/g.txt 1", "D a/ 0", "F f.DMP 0"}},
      {"files only still enter", kDirectoryWalkFiles, kDirectoryWalkPreOrder, -1, nullptr, "", true,
       {"F a/b/h.dmp 2", "F a/g.txt 1", "F f.DMP 0"}},
      {"directories only", kDirectoryWalkDirectories, kDirectoryWalkPreOrder, -1, nullptr, "", true,
       {"D a/ 0", "D a/b/ 1"}},
      {"depth 0", 3, kDirectoryWalkPreOrder, 0, nullptr, "", true, {"D a/ 0", "F f.DMP 0"}},
      {"depth 1", 3, kDirectoryWalkPreOrder, 1, nullptr, "", true,
       {"D a/ 0", "D a/b/ 1", "F a/g.txt 1", "F f.DMP 0"}},
      {"wildcards select files only", 3, kDirectoryWalkPreOrder, -1, "*.dmp", "", true,
       {"D a/ 0", "D a/b/ 1", "F a/b/h.dmp 2", "F f.DMP 0"}},
      {"wildcard list", 3, kDirectoryWalkPreOrder, -1, "*.none;G.*", "", true,
       {"D a/ 0", "D a/b/ 1", "F a/g.txt 1"}},
      {"a refused directory is pruned", 3, kDirectoryWalkPreOrder, -1, nullptr, "a/", true,
       {"D a/ 0", "F f.DMP 0"}},
      {"post-order cannot prune", 3, kDirectoryWalkPostOrder, -1, nullptr, "a/b/", true,
       {"F a/b/h.dmp 2", "D a/b/ 1", "F a/g.txt 1", "D a/ 0", "F f.DMP 0"}},
      {"a refused file stops the levels above", 3, kDirectoryWalkPreOrder, -1, nullptr, "a/b/h.dmp", false,
       {"D a/ 0", "D a/b/ 1", "F a/b/h.dmp 2"}},
      {"a refused file still visits its level", 3, kDirectoryWalkPreOrder, -1, nullptr, "f.DMP", false,
       {"D a/ 0", "D a/b/ 1", "F a/b/h.dmp 2", "F a/g.txt 1", "F f.DMP 0"}},
  };
  test::TempDir dir;
  MakeChain(dir);
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    DirectoryList list;
    Recorder recorder{dir.path(), c.reject, {}};
    DirectoryList_SetWalkFlags(&list, c.flags);
    DirectoryList_SetWalkOrder(&list, c.order);
    DirectoryList_SetMaxDepth(&list, c.depth);
    DirectoryList_SetWalkCallback(&list, &recorder, Record);
    EXPECT_EQ(DirectoryList_Walk(&list, dir.path().c_str(), c.wildcards), c.answer);
    EXPECT_EQ(recorder.seen, c.expected);
  }
}

TEST(DirectoryListWalk, LinksAreFilesAndHiddenEntriesAreWalked) {
  test::TempDir dir;
  ASSERT_TRUE(Path_CreateDirectory((dir / "real/.hidden").c_str(), false, nullptr));
  ASSERT_TRUE(test::WriteFile(dir / "real/.hidden/.dot", ""));
  // The target is resolved from the directory that holds the link, so it leads to real/. The walk
  // must not list .hidden a second time below it.
  ASSERT_EQ(symlink("real", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  DirectoryList list;
  Recorder recorder{dir.path(), "", {}};
  // No flags, order or depth are set, so the defaults are tested too: files and directories at any
  // depth.
  DirectoryList_SetWalkCallback(&list, &recorder, Record);
  // The root given without its separator is walked as a directory.
  EXPECT_TRUE(DirectoryList_Walk(&list, Path_FixSlash(dir.path(), false).c_str(), nullptr));
  std::sort(recorder.seen.begin(), recorder.seen.end());
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"D real/ 0", "D real/.hidden/ 1", "F dangling 0",
                                                     "F link 0", "F real/.hidden/.dot 2"}));
}

// Find operations that fail for one directory, or that report a changed
// inode for one entry (as if it was swapped between listing and entering).
std::string g_unlistable;
std::string g_swapped;

PlatformFindHandle* FailingFirst(const char* pattern, PlatformFind* find) {
  // A directory is searched by its path and a star, so naming a/ refuses the listing of a and no
  // other.
  if (std::string(pattern) == g_unlistable + "*") return nullptr;
  PlatformFindHandle* handle = Platform_FindFirstFile(pattern, find);
  // Flipping the lowest bit gives a number that surely differs from the real inode. It is done
  // here too because the first call already delivers an entry.
  if (handle != nullptr && find->name == g_swapped) find->inode ^= 1;
  return handle;
}

bool SwappingNext(PlatformFindHandle* handle, PlatformFind* find) {
  if (!Platform_FindNextFile(handle, find)) return false;
  if (find->name == g_swapped) find->inode ^= 1;
  return true;
}

TEST(DirectoryListWalk, UnlistableLevelsCountAsEmptyAndChangedDirectoriesAreNotEntered) {
  test::TempDir dir;
  MakeChain(dir);
  // With a/ unlistable, a/ itself is reported, nothing below it is, and the walk still answers
  // true. With b swapped, a/b/ is reported from the listing but not entered, so h.dmp is missing
  // while g.txt follows.
  struct Case {
    std::string unlistable;
    std::string swapped;
    std::vector<std::string> expected;
  } cases[] = {
      {dir / "a/", "", {"D a/ 0", "F f.DMP 0"}},
      {"", "b", {"D a/ 0", "D a/b/ 1", "F a/g.txt 1", "F f.DMP 0"}},
  };
  for (const Case& c : cases) {
    g_unlistable = c.unlistable;
    g_swapped = c.swapped;
    DirectoryList list;
    Recorder recorder{dir.path(), "", {}};
    DirectoryList_SetFindOperations(&list, FailingFirst, SwappingNext, Platform_FindClose);
    DirectoryList_SetWalkCallback(&list, &recorder, Record);
    EXPECT_TRUE(DirectoryList_Walk(&list, dir.path().c_str(), nullptr));
    EXPECT_EQ(recorder.seen, c.expected);
  }
  g_unlistable.clear();
  g_swapped.clear();
}

// Start already stands on the first entry, so its name is taken before GetNext moves on. Stop is
// called after a failed start as well and must succeed then too.
std::vector<std::string> ListAll(DirectoryList* list, bool pattern, const std::string& path) {
  std::vector<std::string> names;
  if (DirectoryList_Start(list, pattern, path.c_str())) {
    do names.push_back(DirectoryList_GetName(list));
    while (DirectoryList_GetNext(list));
  }
  EXPECT_TRUE(DirectoryList_Stop(list));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DirectoryListListing, StartListsEntriesAndPatterns) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "one.txt", "12345"));
  ASSERT_TRUE(test::WriteFile(dir / "TWO.TXT", ""));
  ASSERT_TRUE(test::WriteFile(dir / "three.log", ""));
  ASSERT_TRUE(Path_CreateDirectory((dir / ".sub").c_str(), false, nullptr));
  DirectoryList list;
  EXPECT_TRUE(DirectoryList_Stop(&list));
  // Unlike a walk, a plain listing delivers . and .. as well. Sorting by byte value puts upper
  // case before lower case.
  EXPECT_EQ(ListAll(&list, false, dir.path()),
            (std::vector<std::string>{".", "..", ".sub", "TWO.TXT", "one.txt", "three.log"}));
  EXPECT_EQ(ListAll(&list, true, dir / "*.txt"), (std::vector<std::string>{"TWO.TXT", "one.txt"}));
  EXPECT_TRUE(ListAll(&list, true, dir / "*.none").empty());
  EXPECT_TRUE(ListAll(&list, false, dir / "missing/").empty());

  ASSERT_TRUE(DirectoryList_Start(&list, true, (dir / "one.*").c_str()));
  EXPECT_STREQ(DirectoryList_GetName(&list), "one.txt");
  EXPECT_EQ(DirectoryList_GetSize(&list), 5);
  EXPECT_FALSE(DirectoryList_IsDirectory(&list));
  EXPECT_FALSE(DirectoryList_IsHidden(&list));
  EXPECT_FALSE(DirectoryList_IsDots(&list));
  double modified = 0;
  ASSERT_TRUE(Path_GetModifiedTime((dir / "one.txt").c_str(), &modified, nullptr));
  EXPECT_EQ(DirectoryList_GetModifiedTime(&list), modified);
  EXPECT_GT(DirectoryList_GetCreationTime(&list), 0);
  EXPECT_FALSE(DirectoryList_GetNext(&list));
  EXPECT_TRUE(DirectoryList_Stop(&list));

  ASSERT_TRUE(DirectoryList_Start(&list, true, (dir / ".s*").c_str()));
  EXPECT_TRUE(DirectoryList_IsDirectory(&list));
  EXPECT_TRUE(DirectoryList_IsHidden(&list));
  EXPECT_FALSE(DirectoryList_IsSymLink(&list));
  DirectoryList_Stop(&list);
}

TEST(DirectoryListDeathTest, NullAndForeignListsAreFatal) {
  test::ExpectDeaths({
      {[] { DirectoryList_GetNext(nullptr); }, "Pointer is NULL"},
      {[] {
         DirectoryList list;
         // A changed tag makes the list look like an object of another class; the message has to
         // show both values.
         list.tag = 0x12345678;
         DirectoryList_Stop(&list);
       },
       "Class mismatch pointer .*expected 0x146f58ae but was 0x12345678"},
  });
}

}  // namespace
