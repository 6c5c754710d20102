// Copies of tarnex and its subprocess executables beside the CEF runtime:
// children started with "--type" run through the library they load, the
// helpers log into the host's folder only without the sandbox, and a
// helper without the library or without "--type" ends as CEF's entry says.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

// What one run of a program left behind: its exit code, its console output and the CEF runtime's
// record.
struct Outcome {
  int exit_code = -1;
  std::string output;
  std::string record;
  // A plain substring search, so a text matches anywhere in a line; tests that need a line's end
  // put the newline into the text.
  bool Has(const std::string& text) const { return output.find(text) != std::string::npos; }
  bool Recorded(const std::string& text) const { return record.find(text) != std::string::npos; }
};

// Each test gets a temporary home with its own copy of the programs and the library, so it can
// delete or lock files there without touching the build's files or another test.
class CefBundlePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ends in a slash because program and library names are appended directly.
    bundle_ = home_ / "bundle/";
    // The paths are quoted since program names such as "tarnex Helper" contain a space.
    const std::string copy = "mkdir -p '" + bundle_ + "' && cp '" TARNEX_EXECUTABLE "' '" TARNEX_HELPER "' '" +
                             TARNEX_HELPER_RENDERER "' '" TARNEX_CEF_RUNTIME "' '" + bundle_ + "'";
    ASSERT_TRUE(test::RunCommand(copy).has_value()) << copy;
  }

  // Runs a program of the bundle with its own home and XDG folders.
  Outcome Run(const std::string& program, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv = {bundle_ + program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string output_path = home_ / "output.txt";
    const std::string record_path = home_ / "record.txt";
    // A program that never loads the runtime writes no record, and the one of an earlier Run in
    // the same test would then be read as its own.
    unlink(record_path.c_str());
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      // Both streams share one open file and so one position: their lines follow each other
      // instead of overwriting.
      dup2(out, 1);
      dup2(out, 2);
      const std::string home = home_.path();
      // Every folder a program might write to lies below the temporary home, so the user's own
      // settings and logs neither change nor affect the result.
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_STATE_HOME", (home + "state").c_str(), 1);
      setenv("XDG_DATA_HOME", (home + "data").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home + "config").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home + "cache").c_str(), 1);
      setenv("TARNEX_CEF_RUNTIME_RECORD", record_path.c_str(), 1);
      // Without a display the programs behave the same on a desktop as on a machine that has none.
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      // Comes after the defaults so that a test can override them. putenv keeps the pointer
      // instead of copying, which is enough here: the strings outlive the execv.
      for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
      std::vector<char*> pointers;
      for (std::string& item : argv) pointers.push_back(item.data());
      pointers.push_back(nullptr);
      execv(pointers[0], pointers.data());
      // Reached only when execv failed. _exit ends the forked copy at once, without running the
      // test program's exit handlers, and 127 is the shell's code for a command that could not be
      // found.
      _exit(127);
    }
    int status = 0;
    // Waits for this process alone; one that it started and left running can still write to the
    // record after Run has returned.
    waitpid(pid, &status, 0);
    Outcome run;
    // A death by signal is told apart as a shell does it: signal 11 gives 139, which no test here
    // expects as an exit code.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = test::ReadFile(output_path);
    run.record = test::ReadFile(record_path);
    return run;
  }

  // A copy of the example skin whose application configuration has "cef"
  // set to `cef` (a JSON object) and whose window gives up after 1 s.
  std::string Skin(const std::string& cef) {
    const std::string skin = home_ / "skin";
    test::RunCommand("rm -rf '" + skin + "' && cp -r '" TARNEX_EXAMPLE "' '" + skin + "'");
    // A name of its own: parallel runs never meet in the single-instance guard.
    const std::string name = "CefExample-" + home_.path().substr(home_.path().size() - 7, 6);
    // `cef` is pasted in as it stands, so it has to be valid JSON by itself.
    test::WriteFile(skin + "/app.json", "{\"name\": \"" + name + "\", \"startupWindowConfig\": \"main.json\", "
                                        "\"cef\": " + cef + "}\n");
    test::WriteFile(skin + "/main.json", "{\"title\": \"Example\", \"visible\": true, \"loadTimeout\": 1}\n");
    // Where the host keeps CEF's data for this name, below the XDG_DATA_HOME that Run sets. It is
    // filled in only here, so a test calls Skin before it uses profile_.
    profile_ = home_ / ("data/" + name + "/CEF/User Data");
    return "--skin=" + skin;
  }

  // The names of the files in the host's log folder.
  std::vector<std::string> LogFiles() const {
    std::vector<std::string> names;
    DIR* directory = opendir((home_ / "state/tarnex").c_str());
    // A folder that was never made counts as no log files, which is what the sandboxed run
    // expects.
    if (directory == nullptr) return names;
    // Skips "." and ".." along with hidden files. The order is whatever readdir gives, so tests
    // count names or expect a single one.
    while (dirent* entry = readdir(directory))
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    closedir(directory);
    return names;
  }

  test::TempDir home_;
  std::string bundle_;
  std::string profile_;
};

// The two runs differ only in --no-sandbox. The sandboxed one has to come first: both share the
// log folder, and a file from the open run would spoil the check for an empty one.
TEST_F(CefBundlePeerTest, AHelperLogsIntoTheHostsFolderOnlyWithoutTheSandbox) {
  // --debug asks for the log file, which only the sandbox takes away.
  const Outcome sandboxed =
      Run("tarnex Helper (Renderer)", {"--type=renderer", "--debug", "--debugfileid=cef.00.renderer"});
  EXPECT_EQ(sandboxed.exit_code, 0) << sandboxed.output;
  EXPECT_TRUE(sandboxed.Recorded("child-run renderer")) << sandboxed.record;
  EXPECT_TRUE(LogFiles().empty());

  const Outcome open = Run("tarnex Helper (Renderer)", {"--type=renderer", "--no-sandbox", "--debug", "--debugfileid=cef.00.renderer"});
  EXPECT_EQ(open.exit_code, 0) << open.output;
  const std::vector<std::string> files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  // The end of the name is the label passed as --debugfileid.
  EXPECT_EQ(files[0], "host.developer.cef.00.renderer.log");
  const std::string log = test::ReadFile(home_ / ("state/tarnex/" + files[0]));
  EXPECT_NE(log.find("INFO - Exit Code - 0 (CEF)"), std::string::npos) << log;
}

TEST_F(CefBundlePeerTest, AChildsExitCodeBecomesTheHelpersAndTarnexes) {
  for (const char* program : {"tarnex Helper", "tarnex"}) {
    // --window puts the log lines on the console.
    const Outcome run = Run(program, {"--type=gpu-process", "--debug", "--window"}, {"TARNEX_CEF_RUNTIME_CHILD_EXIT=5"});
    // The runtime is told to end the child with 5, and that number has to come through both the
    // helper and the main program unchanged.
    EXPECT_EQ(run.exit_code, 5) << program << run.output;
    EXPECT_TRUE(run.Recorded("child-run gpu-process")) << run.record;
    // A code other than 0 is logged as an error, while the 0 of the test above is logged as INFO.
    EXPECT_TRUE(run.Has("ERROR - Exit Code - 5 (CEF)")) << run.output;
    // A child ends after its run and must not go on to start CEF as a browser would.
    EXPECT_FALSE(run.Recorded("cef_initialize")) << run.record;
  }
}

TEST_F(CefBundlePeerTest, AHelperWithoutTypeStartsCefAsABrowserAndEndsAtOnce) {
  const Outcome run = Run("tarnex Helper", {});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // CEF answers -1 when the process is not a child, and only then does the program go on to
  // initialize.
  EXPECT_TRUE(run.Recorded("cef_execute_process -1")) << run.record;
  EXPECT_TRUE(run.Recorded("cef_initialize no_sandbox=0")) << run.record;
  EXPECT_TRUE(run.Recorded("cef_shutdown held=0 live=0")) << run.record;
}

TEST_F(CefBundlePeerTest, WithoutTheLibraryAHelperEndsWithOne) {
  // Removes only the copy in this test's bundle; the assertion makes sure the programs really have
  // no library to find.
  ASSERT_EQ(unlink((bundle_ + "libcef.so").c_str()), 0);
  const Outcome helper = Run("tarnex Helper", {"--type=renderer"});
  EXPECT_EQ(helper.exit_code, 1) << helper.output;
  // No record at all shows that no code of the runtime ran.
  EXPECT_TRUE(helper.record.empty()) << helper.record;
  const Outcome child = Run("tarnex", {"--type=renderer", "--debug", "--window"});
  EXPECT_TRUE(child.Has("ERROR - Failed to load CEF library")) << child.output;
}

TEST_F(CefBundlePeerTest, TheHostStartsCefAndItsRendererRunsFromTheHelper) {
  // The variable makes the runtime launch a renderer by itself, so the test needs no page and no
  // embedded browser.
  const Outcome run = Run("tarnex", {"--debug", "--window", Skin(R"({"enabled": true})")},
                          {"TARNEX_CEF_RUNTIME_CHILDREN=renderer"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(run.Has("DEBUG - Host: WebBrowser_Init cef")) << run.output;
  // Without a display the window gets no view to embed a browser in, so its
  // load times out; that is the only error.
  const size_t error = run.output.find("ERROR");
  // 43 is the length of the expected line with its newline. If there were no error at all, substr
  // would throw on the npos position and the test would fail as well.
  EXPECT_EQ(run.output.substr(error, 43), "ERROR - Timeout waiting for window to load\n") << run.output;
  EXPECT_EQ(run.output.find("ERROR", error + 1), std::string::npos) << run.output;
  EXPECT_TRUE(run.Recorded("launch renderer --type=renderer --debug --skin=")) << run.record;
  // The newline in the text shows that the label is the last switch of the child's command line.
  EXPECT_TRUE(run.Recorded("--debugfileid=cef.00.renderer\n")) << run.record;
  EXPECT_TRUE(run.Recorded("child renderer exit 0")) << run.record;
  EXPECT_TRUE(run.Recorded("cef_shutdown held=0 live=0")) << run.record;
  const std::string renderer_log = "host.developer.cef.00.renderer.log";
  std::vector<std::string> files = LogFiles();
  // Looks for the renderer's file alone rather than for an empty folder, because the host may have
  // a log of its own there.
  EXPECT_EQ(std::count(files.begin(), files.end(), renderer_log), 0);
  // Without the sandbox the renderer the host started logs into the host's
  // folder under its label.
  const Outcome open = Run("tarnex", {"--debug", "--window", "--no-sandbox", Skin(R"({"enabled": true})")},
                           {"TARNEX_CEF_RUNTIME_CHILDREN=renderer"});
  EXPECT_TRUE(open.Recorded("child renderer exit 0")) << open.record;
  files = LogFiles();
  ASSERT_EQ(std::count(files.begin(), files.end(), renderer_log), 1);
  const std::string log = test::ReadFile(home_ / ("state/tarnex/" + renderer_log));
  EXPECT_NE(log.find("INFO - Exit Code - 0 (CEF)"), std::string::npos) << log;
}

TEST_F(CefBundlePeerTest, WithoutTheLibraryTheHostFailsOnceOrFallsBack) {
  ASSERT_EQ(unlink((bundle_ + "libcef.so").c_str()), 0);
  const Outcome alone = Run("tarnex", {"--debug", "--window", Skin(R"({"enabled": true})")});
  EXPECT_EQ(alone.exit_code, 1) << alone.output;
  // The second search starts one character after the first hit, so the two checks together ask for
  // exactly one such message.
  const size_t first = alone.output.find("ERROR - Failed to load CEF library");
  ASSERT_NE(first, std::string::npos) << alone.output;
  EXPECT_EQ(alone.output.find("ERROR - Failed to load CEF library", first + 1), std::string::npos);
  // Without nativeFallback the host has to end rather than quietly use the platform's browser.
  EXPECT_FALSE(alone.Has("WebBrowser_Init platform")) << alone.output;

  // Skin rebuilds the folder from scratch, so nothing of the first configuration remains.
  const Outcome fallback = Run("tarnex", {"--debug", "--window", Skin(R"({"enabled": true, "nativeFallback": true})")});
  EXPECT_TRUE(fallback.Has("ERROR - Failed to load CEF library")) << fallback.output;
  EXPECT_TRUE(fallback.Has("DEBUG - Host: WebBrowser_Init platform")) << fallback.output;
}

TEST_F(CefBundlePeerTest, AProfileHeldByAnotherBrowserRestartsTheHostOnceIncognito) {
  const std::string skin = Skin(R"({"enabled": true})");
  // The folder has to exist before the lock file can be created in it; the host has not run yet
  // and so has not made it.
  test::RunCommand("mkdir -p '" + profile_ + "'");
  const int holder = open((profile_ + "/SingletonLock").c_str(), O_RDWR | O_CREAT, 0600);
  // The lock belongs to this open file, so a process that opens the file for itself cannot take it
  // while `holder` stays open. LOCK_NB makes a lock already taken fail the test instead of hanging
  // it.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const Outcome run = Run("tarnex", {"--debug", "--window", skin});
  EXPECT_TRUE(run.Recorded("cef_initialize failed 24")) << run.record;
  // A held profile leads to a restart, so it must not be reported to the user as a failure.
  EXPECT_FALSE(run.Has("Failed to initialize CEF")) << run.output;
  // The restarted host runs on its own; its end is its shut-down line.
  std::string record = run.record;
  // Bounds the wait for a process that waitpid cannot reach. If time runs out, the checks below
  // fail and print the record as far as it got.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (record.find("cef_shutdown") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    record = test::ReadFile(home_ / "record.txt");
  }
  // Let go only after the wait, so the restarted host has to manage while the profile is still
  // held.
  close(holder);
  EXPECT_NE(record.find(" --cef-incognito --use-mock-keychain"), std::string::npos) << record;
  // The restarted host works in a folder of its own beside the held profile, named after it with a
  // suffix.
  EXPECT_NE(record.find("root_cache_path=" + profile_ + "-incognito-"), std::string::npos) << record;
  EXPECT_NE(record.find("cef_shutdown held=0 live=0"), std::string::npos) << record;
  // Searches behind the first failure only: a second one would mean that the restart met the same
  // lock again.
  EXPECT_EQ(record.find("cef_initialize failed", record.find("failed 24") + 1), std::string::npos) << record;
}

}  // namespace
