/*
 * Tests an object that sums the sizes of the files below a folder in the background and reports
 * through notifications. Most tests build a small tree, start a walk, wait for the Complete event
 * and compare the collected events as text, with sizes worked out from the file counts. The same
 * object is driven through its C functions and, in one test, through JSON messages as a page sends
 * them. Stop and release during a walk are tried on a much larger shared tree, so that the walk is
 * still under way when they are called. Waiting has to come before taking the events, since the
 * result arrives later than the start call returns.
 */
#include "skin/script/directory-size.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/skin/script/script_object_fixture.h"
#include "tests/support/shared_fixture.h"

namespace {

// Files of `size` bytes, `per_folder` to a folder, in `folders` folders
// below `root`; whether all were written.
bool MakeFiles(const std::string& root, int folders, int per_folder, size_t size) {
  const std::string bytes(size, 'x');
  for (int folder = 0; folder < folders; ++folder) {
    const std::string directory = root + "/d" + std::to_string(folder);
    std::filesystem::create_directories(directory);
    for (int file = 0; file < per_folder; ++file) {
      const std::string path = directory + "/f" + std::to_string(file);
      const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (descriptor < 0) return false;
      // A short write counts as a failure too, since the expected sums rely on exact file sizes.
      // The result is kept in a variable so that the descriptor is closed on both outcomes.
      const bool written = ::write(descriptor, bytes.data(), bytes.size()) == ssize_t(bytes.size());
      ::close(descriptor);
      if (!written) return false;
    }
  }
  return true;
}

class DirectorySizeTest : public test::ScriptObjectTest {
 protected:
  void MakeTree(int folders, int per_folder, size_t size) {
    ASSERT_TRUE(MakeFiles(tree_.path(), folders, per_folder, size));
  }
  // Runs one walk to its end and returns its events joined by "; ", so a test can compare order,
  // number and payload in a single string. Taking the events also clears the way for the next walk
  // on the same object.
  std::string Walk(DirectorySize* object) {
    DirectorySize_Start(object);
    EXPECT_TRUE(WaitFor("DirectorySize/Complete"));
    const std::vector<std::string> events = Take();
    std::string joined;
    for (const std::string& event : events) joined += (joined.empty() ? "" : "; ") + event;
    return joined;
  }

  test::TempDir tree_;
};

TEST_F(DirectorySizeTest, WalksSumTheFilesBelowTheFolder) {
  MakeTree(3, 4, 1000);
  // Hidden files count: 3 folders * 4 files * 1000 bytes + 5 = 12005. The extra file lies in d0,
  // so d1 alone stays at 4 * 1000 = 4000.
  ASSERT_TRUE(test::WriteFile(tree_ / "d0/.hidden", "12345"));
  DirectorySize* object = DirectorySize_Create();
  // An empty or missing path fails before the walk begins, so there is a Complete without a Start.
  // A path to a plain file does begin and then fails with size 0.
  const struct {
    std::string path;
    const char* events;
  } cases[] = {
      {tree_.path(), R"(DirectorySize/Start; DirectorySize/Complete {"size":12005,"successful":true})"},
      {tree_ / "d1", R"(DirectorySize/Start; DirectorySize/Complete {"size":4000,"successful":true})"},
      {"", R"(DirectorySize/Complete {"size":0,"successful":false})"},
      {tree_ / "none", R"(DirectorySize/Complete {"size":0,"successful":false})"},
      {tree_ / "d0/f0", R"(DirectorySize/Start; DirectorySize/Complete {"size":0,"successful":false})"},
  };
  // One object serves all cases in turn, which also shows that a finished or failed walk leaves it
  // ready for another path.
  for (const auto& c : cases) {
    DirectorySize_SetPath(object, c.path.c_str());
    EXPECT_STREQ(DirectorySize_GetPath(object), c.path.c_str());
    EXPECT_EQ(Walk(object), c.events) << c.path;
    EXPECT_FALSE(DirectorySize_IsRunning(object)) << c.path;
  }
  DirectorySize_Release(&object);
}

TEST_F(DirectorySizeTest, HomeIsResolvedWhenTheWalkStarts) {
  MakeTree(1, 2, 10);
  // HOME points at the test tree, so "~/d0" names the folder just made, and its 2 files of 10
  // bytes give 20.
  const test::ScopedEnv home("HOME", tree_.path().c_str());
  DirectorySize* object = DirectorySize_Create();
  DirectorySize_SetPath(object, "~/d0");
  EXPECT_EQ(Walk(object), R"(DirectorySize/Start; DirectorySize/Complete {"size":20,"successful":true})");
  DirectorySize_Release(&object);
}

TEST_F(DirectorySizeTest, ASecondStartWhileRunningChangesNothing) {
  MakeTree(1, 3, 10);
  DirectorySize* object = DirectorySize_Create();
  DirectorySize_SetPath(object, tree_.path().c_str());
  DirectorySize_Start(object);
  DirectorySize_Start(object);
  ASSERT_TRUE(WaitFor("DirectorySize/Complete"));
  // A second walk would report after the first one's Complete, so the test lets things settle
  // before it takes the events. One Start and one Complete with 3 * 10 = 30 bytes must be all
  // there is.
  Settle();
  EXPECT_EQ(Take(), (std::vector<std::string>{"DirectorySize/Start",
                                              R"(DirectorySize/Complete {"size":30,"successful":true})"}));
  DirectorySize_Release(&object);
}

TEST_F(DirectorySizeTest, PagesDriveTheObject) {
  MakeTree(1, 1, 7);
  const std::string id = Create("QVR.DirectorySize");
  EXPECT_EQ(Call(id, R"({"method":"setPath","path":")" + tree_.path() + "\"}"), R"({"returnValue":true})");
  EXPECT_EQ(Call(id, R"({"method":"getPath"})"), R"({"returnValue":")" + tree_.path() + "\"}");
  EXPECT_EQ(Call(id, R"({"method":"start"})"), R"({"returnValue":true})");
  ASSERT_TRUE(WaitFor("DirectorySize/Complete"));
  // Only the last event is compared, as the Start event comes before it in the same list.
  EXPECT_EQ(Take().back(), R"(DirectorySize/Complete {"size":7,"successful":true})");
  // Stopping after the walk has completed is still a successful call.
  EXPECT_EQ(Call(id, R"({"method":"stop"})"), R"({"returnValue":true})");
  // The call fails when the path is absent or is not a string, and method names are
  // case-sensitive: "Start" is not "start".
  EXPECT_EQ(Call(id, R"({"method":"setPath"})"), "<failed>");
  EXPECT_EQ(Call(id, R"({"method":"setPath","path":1})"), "<failed>");
  EXPECT_EQ(Call(id, R"({"method":"Start"})"), "<failed>");
  EXPECT_TRUE(Release(id));
}

// A long walk: 100 folders of 1000 files, so a stop lands inside a folder
// with only folders after it at the top. The tree is made once per build
// tree and only read.
class DirectorySizeConcurrencyTest : public DirectorySizeTest {
 protected:
  void SetUp() override {
    big_ = test::SharedReadOnlyFixture("directory-size-100x1000",
                                       [](const std::string& dir) { return MakeFiles(dir, 100, 1000, 1); });
    // A fatal failure in SetUp keeps the test body from running, so no test walks an empty path.
    ASSERT_FALSE(big_.empty());
  }
  std::string big_;
};

TEST_F(DirectorySizeConcurrencyTest, StopEndsTheWalkForGood) {
  DirectorySize* object = DirectorySize_Create();
  DirectorySize_SetPath(object, big_.c_str());
  DirectorySize_Start(object);
  DirectorySize_Stop(object);
  // Until the stopped walk's completion arrives, a start is still refused.
  DirectorySize_Start(object);
  ASSERT_TRUE(WaitFor("DirectorySize/Complete"));
  Settle();
  std::vector<std::string> events = Take();
  // Two events for two start calls: the refused start adds neither a Start nor a Complete of its
  // own.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "DirectorySize/Start");
  // How far the walk got before the stop depends on timing, so no exact size is expected. It must
  // only differ from the full 100 * 1000 * 1 = 100000 bytes.
  EXPECT_NE(events[1].find(R"("successful":false)"), std::string::npos) << events[1];
  EXPECT_EQ(events[1].find(R"("size":100000)"), std::string::npos) << events[1];
  // The stop is final: the next walk measures nothing.
  EXPECT_EQ(Walk(object), R"(DirectorySize/Start; DirectorySize/Complete {"size":0,"successful":false})");
  DirectorySize_Release(&object);
}

TEST_F(DirectorySizeConcurrencyTest, ReleaseMidWalkEndsTheWorker) {
  // Release comes right after the start, while the worker may be anywhere in the tree; repeating
  // it gives different timings a chance.
  for (int round = 0; round < 3; ++round) {
    DirectorySize* object = DirectorySize_Create();
    DirectorySize_SetPath(object, big_.c_str());
    DirectorySize_Start(object);
    DirectorySize_Release(&object);
    // Gives a late Complete time to show up. After the release only the Start event may be seen,
    // as there is no object left to report for.
    Settle();
    EXPECT_EQ(Take(), (std::vector<std::string>{"DirectorySize/Start"}));
  }
}

using DirectorySizeDeathTest = DirectorySizeTest;

// Each EXPECT_DEATH statement runs in a child process, so the object here survives and still has
// to be released. The pattern tells the two checks apart: a null pointer is one message, a live
// object of another class is the other.
TEST_F(DirectorySizeDeathTest, NullPathsAndForeignHandlesStop) {
  DirectorySize* object = DirectorySize_Create();
  EXPECT_DEATH(DirectorySize_SetPath(object, nullptr), "Pointer is NULL");
  EXPECT_DEATH(DirectorySize_Start(nullptr), "Pointer is NULL");
  EXPECT_DEATH(DirectorySize_Stop(reinterpret_cast<DirectorySize*>(SkinFile_Create())), "Class mismatch");
  DirectorySize_Release(&object);
}

}  // namespace
