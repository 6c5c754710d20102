// What the application removes at exit: expired logs and the implode path.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/files/directory-list.h"
#include "core/platform/platform-dirs.h"
#include "core/runtime/debug.h"
#include "tests/support/core_environment.h"
#include "tests/support/fake_time.h"
#include "tests/workflow/support/app_fixture.h"
#include "workflow/app/workflow-app.h"

namespace {

namespace fs = std::filesystem;

// Checks the deletions made on the way out: expiring per-day logs, and imploding a chosen file or
// tree. The log cases read a file's real creation time and set a fake clock relative to it, so
// ages are exact without waiting. The implode cases build a store folder and a neighbour outside
// it, name the store as a root in the configuration, then set a path and run the removal. Setting
// and running are separate steps, so a test can change the configuration between them.
double CreationTime(const std::string& path) {
  DirectoryList list;
  EXPECT_TRUE(DirectoryList_Start(&list, true, path.c_str()));
  const double time = DirectoryList_GetCreationTime(&list);
  DirectoryList_Stop(&list);
  return time;
}

class WorkflowAppLogsTest : public test::AppTest {
 protected:
  std::string Log(const char* name) const { return temp_.path() + "logs/" + name; }
};

TEST_F(WorkflowAppLogsTest, OnlyRegularLogFilesOlderThanMaxDaysGo) {
  fs::create_directories(temp_.path() + "logs");
  // Only the first two names may go: the third has another extension, and the last does not begin
  // with "app." like the configured log.
  const char* files[] = {"app.01.02.2026.log", "app.01.02.2026.har", "app.01.02.2026.txt", "other.log"};
  for (const char* name : files) test::WriteFile(Log(name), "x");
  // A folder and a link whose names fit the pattern. Both must stay, and so must the file the link
  // points to.
  fs::create_directory(Log("app.dir.log"));
  test::WriteFile(temp_.path() + "target.log", "kept");
  fs::create_symlink(temp_.path() + "target.log", Log("app.link.log"));
  // The limit is days * 86400 + 1 seconds: for 2 days, 172801 s is kept and 172802 s goes. "0x10"
  // reads as 16, so three days is too young. "abc" erases nothing even after ten days, so
  // unreadable text does not act as zero days.
  struct {
    const char* maxdays;
    double age;  // seconds past the file's birth
    bool erased;
  } const cases[] = {
      {"2", 2 * 86400 + 1, false},  // the boundary: more than days plus 1 s
      {"2", 2 * 86400 + 2, true},   {"0x2", 2 * 86400 + 2, true}, {"0x10", 3 * 86400, false},
      {"-1", 0, false},             {"abc", 10 * 86400, false},
  };
  test::ScopedCore core(kDebugFlagPerDay, Log("app.log").c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.maxdays) + " after " + std::to_string(c.age));
    test::WriteFile(Log("app.01.02.2026.log"), "x");
    test::WriteFile(Log("app.01.02.2026.har"), "x");
    // Measured per case: an erased file comes back with a later birth.
    const double born = CreationTime(Log("app.01.02.2026.log"));
    test::FakeTime time(1000.0, born + c.age);
    Init((std::string("--maxdays=") + c.maxdays).c_str());
    WorkflowApp_ExpireLogs();
    EXPECT_EQ(!fs::exists(Log("app.01.02.2026.log")), c.erased);
    EXPECT_EQ(!fs::exists(Log("app.01.02.2026.har")), c.erased);
    EXPECT_TRUE(fs::exists(Log("app.01.02.2026.txt")));
    EXPECT_TRUE(fs::exists(Log("other.log")));
    EXPECT_TRUE(fs::is_directory(Log("app.dir.log")));
    EXPECT_TRUE(fs::is_symlink(Log("app.link.log")));
    EXPECT_TRUE(fs::exists(temp_.path() + "target.log"));
    WorkflowApp_RemoveMinimal();
  }
  EXPECT_EQ(core.Remove(), 0);
}

TEST_F(WorkflowAppLogsTest, WithoutPerDayLogsNothingExpires) {
  test::ScopedCore core(0, Log("app.log").c_str());
  // Zero days would be the strictest limit, so the refusal can only come from the missing per-day
  // flag.
  Init("--maxdays=0");
  EXPECT_FALSE(WorkflowApp_ExpireLogs());
  WorkflowApp_RemoveMinimal();
  EXPECT_EQ(core.Remove(), 0);
}

class WorkflowAppImplodeTest : public test::AppTest {
 protected:
  WorkflowAppImplodeTest() {
    fs::create_directories(store() + "/tree/sub");
    fs::create_directories(outside());
    test::WriteFile(store() + "/tree/sub/a.txt", "a");
    test::WriteFile(outside() + "/keep.txt", "keep");
    Init();
    // Makes the store folder a root: the implode paths in these tests are accepted or refused by
    // whether they lie below it.
    LoadConfig((R"({"localStorage": ")" + store() + R"("})").c_str());
  }
  std::string store() const { return temp_.path() + "store"; }
  std::string outside() const { return temp_.path() + "outside"; }
};

TEST_F(WorkflowAppImplodeTest, PathsOutsideTheApplicationsFoldersAreRefused) {
  fs::create_directory_symlink(outside(), store() + "/via");
  // The third path leaves the store through "..", the fourth through the link made above. Both
  // begin with the store's name, so comparing text alone would accept them.
  const std::string refused[] = {
      "/etc/passwd", outside() + "/keep.txt", store() + "/../outside/keep.txt", store() + "/via/keep.txt",
      store(),  // the folder itself is not below itself
      "relative/file",
  };
  for (const std::string& path : refused) {
    EXPECT_FALSE(WorkflowApp_SetImplodePath(path.c_str())) << path;
    EXPECT_TRUE(WorkflowApp_GetImplodePath().empty()) << path;
  }
  // With no path set, a run succeeds and deletes nothing.
  EXPECT_TRUE(WorkflowApp_RunImplode()) << "nothing to do";
  EXPECT_EQ(test::ReadFile(outside() + "/keep.txt"), "keep");
}

TEST_F(WorkflowAppImplodeTest, RootsThatAreTooWideAreNoRoots) {
  for (const std::string& root : {std::string("/"), Platform_GetUserHome()}) {
    LoadConfig((R"({"localStorage": ")" + root + R"("})").c_str());
    EXPECT_FALSE(WorkflowApp_SetImplodePath((root + "/anything").c_str())) << root;
  }
}

TEST_F(WorkflowAppImplodeTest, TheTreeGoesAndAnInnerLinkOutIsUnlinkedNotFollowed) {
  fs::create_directory_symlink(outside(), store() + "/tree/sub/out");
  ASSERT_TRUE(WorkflowApp_SetImplodePath((store() + "/tree").c_str()));
  ASSERT_TRUE(WorkflowApp_RunImplode());
  EXPECT_FALSE(fs::exists(store() + "/tree"));
  EXPECT_EQ(test::ReadFile(outside() + "/keep.txt"), "keep");
}

TEST_F(WorkflowAppImplodeTest, TheRootsAreCheckedAgainAtExit) {
  ASSERT_TRUE(WorkflowApp_SetImplodePath((store() + "/tree").c_str()));
  // The path was accepted while the store was the root. Moving the root to the other folder must
  // make the run refuse it.
  LoadConfig((R"({"localStorage": ")" + outside() + R"("})").c_str());
  EXPECT_FALSE(WorkflowApp_RunImplode());
  EXPECT_TRUE(fs::exists(store() + "/tree/sub/a.txt"));
}

TEST_F(WorkflowAppImplodeTest, ImplodeTakesTheModuleFile) {
  ASSERT_TRUE(WorkflowApp_Implode());
  EXPECT_EQ(WorkflowApp_GetImplodePath(), module_file());
  ASSERT_TRUE(WorkflowApp_RunImplode());
  EXPECT_FALSE(fs::exists(module_file()));
  EXPECT_FALSE(WorkflowApp_Implode()) << "gone";
}

}  // namespace
