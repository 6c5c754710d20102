/*
 * Starts the core with different command lines and log names, shuts it down and inspects what is
 * left on disk: where the log went, what its header shows, who may read it, and the credits
 * written beside it. Each test has a temporary folder that also serves as the state directory. The
 * command line has to be in place before the core starts, since the log folder and header are
 * taken from it, and the core must be gone before the files are read.
 */
#include "core/core.h"
#include "tests/support/source_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/cmdline.h"
#include "core/runtime/debug-internal.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "tests/support/core_environment.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_dir.h"

namespace {

// The process command line for one scope; an empty one afterwards (the
// joined text outlives CommandLine_Remove).
class ScopedCommandLine {
 public:
  // The pointers lead into arguments_, so that member is filled first and lives as long as they
  // do.
  explicit ScopedCommandLine(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {
    for (std::string& argument : arguments_) pointers_.push_back(argument.data());
    pointers_.push_back(nullptr);
    CommandLine_Init(static_cast<int>(arguments_.size()), pointers_.data());
  }
  ~ScopedCommandLine() {
    // The store must be removed before it can be initialised again, and the empty initialisation
    // then replaces the joined text. The second removal leaves the store free for the next test.
    CommandLine_Remove();
    char* none[] = {nullptr};
    CommandLine_Init(0, none);
    CommandLine_Remove();
  }

 private:
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;
};

bool IsFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

class DebugInit : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // Declared after dir_ because it is built from its path; it is also destroyed first, so the
  // variable stops naming the folder before the folder goes.
  test::ScopedEnv state_{"XDG_STATE_HOME", dir_.path().c_str()};
};

TEST_F(DebugInit, RelativeLogGoesToDebugDir) {
  const std::string logs = dir_ / "logs/nested";
  ScopedCommandLine arguments({"tarnex", "--debugdir=" + logs});
  { test::ScopedCore core(kDebugFlagLog, "host.developer.log"); }
  // The inner block has ended the core by now, so the log is closed. The nested folders did not
  // exist before and were made for it.
  EXPECT_TRUE(IsFile(logs + "/host.developer.log"));
}

TEST_F(DebugInit, RelativeLogWithoutDebugDirGoesToTheLogDirectory) {
  ScopedCommandLine arguments({"tarnex"});
  { test::ScopedCore core(kDebugFlagLog, "host.developer.log"); }
  EXPECT_TRUE(IsFile(dir_ / "tarnex/host.developer.log"));
}

TEST_F(DebugInit, AbsolutePathEndingInSeparatorNamesDebugLog) {
  // The trailing separator marks a folder, so the file name debug.log is added.
  const std::string path = dir_ / "abs/";
  { test::ScopedCore core(kDebugFlagLog, path.c_str()); }
  EXPECT_TRUE(IsFile(path + "debug.log"));
}

TEST_F(DebugInit, HeaderShowsLevelAndMasksSecrets) {
  ScopedCommandLine arguments({"tarnex", "--debug=warning", "--wfendpoint=tok3n", "--proxy=http://bob:pw@proxy:80"});
  const std::string path = dir_ / "header.log";
  { test::ScopedCore core("tarnex --debug=warning", path.c_str()); }
  const std::string text = test::ReadFile(path);
  EXPECT_NE(text.find(" Log Level: WARNING\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" Command Line: tarnex --debug=warning --wfendpoint=*** --proxy=http://***@proxy:80\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("tok3n"), std::string::npos);
}

TEST(CommandLineMask, Secrets) {
  struct Case {
    const char* command_line;
    const char* shown;
  } const cases[] = {
      {"tarnex --skin=a", "tarnex --skin=a"},
      {"tarnex --wfendpoint", "tarnex --wfendpoint"},
      {"tarnex --wfendpoint=abc --x", "tarnex --wfendpoint=*** --x"},
      {"tarnex \"--wfendpoint=a b\" --x", "tarnex \"--wfendpoint=***\" --x"},
      {"tarnex --wfendpoint=\"a b\" --x", "tarnex --wfendpoint=*** --x"},
      {"tarnex --proxy=host:8080", "tarnex --proxy=host:8080"},
      {"tarnex --proxy=bob:pw@host", "tarnex --proxy=***@host"},
      {"tarnex --proxy=http://bob:p@ss/w@host:1", "tarnex --proxy=http://***@host:1"},
      {"tarnex --proxy=\"http=a:b@h1;https=c:d@h2\"", "tarnex --proxy=\"http=***@h1;https=***@h2\""},
      {"tarnex --proxy-wpad=x --proxy=a@b", "tarnex --proxy-wpad=x --proxy=***@b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line);
    EXPECT_EQ(core::impl::MaskCommandLineSecrets(c.command_line), c.shown);
  }
}

mode_t ModeOf(const std::string& path) {
  struct stat status;
  // lstat reports on a link itself, not on its target. The mask drops the file type, and a missing
  // file gives 0, which matches none of the expected modes.
  return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST_F(DebugInit, TheLogAndTheFoldersMadeForItAreTheOwnersAlone) {
  // A usual umask of 022 would leave new files readable to others, so the modes below can only
  // come from the code that creates them. The umask belongs to the process and is put back
  // afterwards.
  const mode_t previous = umask(022);
  const std::string logs = dir_ / "logs/nested";
  {
    ScopedCommandLine arguments({"tarnex", "--debugdir=" + logs});
    test::ScopedCore core(kDebugFlagLog, "host.developer.log");
  }
  umask(previous);
  EXPECT_EQ(ModeOf(logs + "/host.developer.log"), 0600u);
  EXPECT_EQ(ModeOf(dir_ / "logs"), 0700u);
  EXPECT_EQ(ModeOf(logs), 0700u);
}

TEST_F(DebugInit, ALogAnEarlierVersionLeftReadableIsClosedToOthers) {
  const std::string logs = dir_ / "old";
  ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
  const std::string log = logs + "/host.developer.log";
  test::WriteFile(log, "an earlier run\n");
  // The mode is set explicitly, since the umask could have made the file stricter already.
  // Appending reuses this file, so its mode has to be tightened from 0644 to 0600.
  ASSERT_EQ(chmod(log.c_str(), 0644), 0);
  {
    ScopedCommandLine arguments({"tarnex", "--debugdir=" + logs, "--append"});
    test::ScopedCore core(kDebugFlagLog | kDebugFlagAppend, "host.developer.log");
    LOG_ERROR("this run");
  }
  EXPECT_EQ(ModeOf(log), 0600u);
}

TEST_F(DebugInit, ALogNameAnotherUserPlantedIsNeitherFollowedNorWritten) {
  // Acting as a second user is not possible everywhere, so the test is skipped with the reason.
  if (const std::string why = test::OtherUsersUnavailable(); !why.empty()) GTEST_SKIP() << why;
  // The other user's own log folder, where a process of root's writes.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ / "root").c_str(), 0700), 0);
  const std::string secret = dir_ / "root/secret", folder = dir_ / "theirs";
  ASSERT_TRUE(test::WriteFile(secret, "root only\n"));
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string log = folder + "/host.developer.elevated.log";
  // The name is planted once as a link to the secret and once as an ordinary file. Each is tried
  // with and without append, because truncating and appending could each do damage.
  for (const std::string& plant : {"ln -s '" + secret + "' '" + log + "'", "printf planted > '" + log + "'"}) {
    SCOPED_TRACE(plant);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(test::MakeNobodysFolder(folder, 0755));
    ASSERT_TRUE(test::RunAsNobody(plant));
    for (const int append : {0, kDebugFlagAppend}) {
      test::ScopedCore core(kDebugFlagLog | append, log.c_str());
      LOG_ERROR("written by root");
    }
    // Both content and mode are compared: a followed link could change the mode of the target even
    // if nothing were written.
    EXPECT_EQ(test::ReadFile(secret), "root only\n");
    EXPECT_EQ(ModeOf(secret), 0600u);
  }
  // The second plant is what remains after the loop, and its text shows that neither run truncated
  // or extended it.
  EXPECT_EQ(test::ReadFile(log), "planted");
}

std::string SourceCredits() {
  return test::ReadFile(std::string(TARNEX_SOURCE_DIR) + "/core/runtime/credits/credits.txt");
}

TEST_F(DebugInit, CreditsAreLoggedPrintedAndWrittenBesideTheLog) {
  // Both display variables are unset so that the credits go to standard output without a desktop
  // session.
  test::ScopedEnv no_display("DISPLAY", nullptr);
  test::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
  const std::string path = dir_ / "host.developer.log";
  const std::string credits = SourceCredits();
  ASSERT_FALSE(credits.empty());
  // Held in an optional so that the command line can be removed in mid-test, after the core that
  // uses it.
  std::optional<ScopedCommandLine> arguments(std::in_place, std::vector<std::string>{"tarnex", "--credits"});
  ::testing::internal::CaptureStdout();
  test::ScopedCore core(kDebugFlagLog, path.c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), credits);
  // Shutting down closes the log before it is read.
  core.Remove();
  arguments.reset();
  EXPECT_EQ(test::ReadFile(dir_ / "host.developer.credits.txt"), credits);
  const std::string log = test::ReadFile(path);
  EXPECT_NE(log.find(" Credits:\n"), std::string::npos);
  const std::string first_line = credits.substr(0, credits.find('\n'));
  EXPECT_NE(log.find(" " + first_line + "\n"), std::string::npos);
  // An empty credits line still gets the log prefix, which ends in the time zone, so the line
  // break follows directly after it. This holds when the local zone is at +00.
  EXPECT_NE(log.find("+00 \n"), std::string::npos) << "empty lines are kept";
}

}  // namespace
