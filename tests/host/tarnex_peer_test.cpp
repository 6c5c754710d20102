// The real tarnex executable in every role: exit codes, log lines and the
// order of start-up and tear-down steps. Each run gets its own home and XDG
// folders and a copy of the example skin, whose window shows at once on a
// virtual display with a window manager; each run closes it as a user would
// (wmctrl -c) unless the test ends the run itself.
#include <fcntl.h>
#include "tests/support/source_dir.h"
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/base/support/producer.h"
#include "tests/base/support/tree_listing.h"
#include "tests/support/child_home.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/numeric_locale.h"
#include "tests/support/other_user.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_server.h"
#include "tests/support/x_display.h"

namespace {

struct Outcome {
  int exit_code = -1;
  bool window_shown = false;  // the example's window showed and was closed
  std::set<std::string> closed_windows;  // titles of the windows closed
  std::string output;  // standard output and error together
  bool Has(const std::string& text) const { return output.find(text) != std::string::npos; }
  // The "Host: <step>" lines in order.
  std::vector<std::string> Steps() const {
    std::vector<std::string> steps;
    size_t at = 0;
    while ((at = output.find("DEBUG - Host: ", at)) != std::string::npos) {
      at += 14;
      steps.push_back(output.substr(at, output.find('\n', at) - at));
    }
    return steps;
  }
};

// Whether `wanted` appears in `steps` in this order (others may lie between).
bool InOrder(const std::vector<std::string>& steps, const std::vector<std::string>& wanted) {
  size_t next = 0;
  for (const std::string& step : steps)
    if (next < wanted.size() && step == wanted[next]) ++next;
  return next == wanted.size();
}

class TarnexPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* example = TARNEX_EXAMPLE;
    executable_ = TARNEX_EXECUTABLE;
    skin_ = home_ / "skin";
    test::RunCommand("cp -r '" + std::string(example) + "' '" + skin_ + "' && chmod -R a+rwX '" + home_.path() + "'");
    // A name of its own: runs of parallel tests never meet in the
    // single-instance guard.
    const std::string name = "Example-" + home_.path().substr(home_.path().size() - 7, 6);
    test::WriteFile(skin_ + "/app.json", "{\"name\": \"" + name +
                                             "\", \"startupWindowConfig\": \"main.json\", "
                                             "\"selfUpdateWorkflow\": \"example.yaml\"}\n");
    SetLoadTimeout(1);
  }

  // Replaces the first `from` in the skin's file `name` with `to`.
  void EditSkinFile(const std::string& name, const std::string& from, const std::string& to) {
    std::string text = test::ReadFile(skin_ + "/" + name);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << name << " lacks " << from;
    test::WriteFile(skin_ + "/" + name, text.replace(at, from.size(), to));
  }

  void SetLoadTimeout(int seconds) {
    test::WriteFile(skin_ + "/main.json", "{\"title\": \"Example\", \"visible\": true, \"loadTimeout\": " +
                                              std::to_string(seconds) + "}\n");
  }

  // Starts tarnex with the arguments (after `prefix`, e.g. setpriv), output
  // to a file; returns the child's pid.
  pid_t Start(const std::vector<std::string>& arguments, const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back(executable_);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    output_path_ = home_ / ("output" + std::to_string(++runs_) + ".txt");
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(out, 1);
      dup2(out, 2);
      test::UseHomeFolders(home_.path());
      // GTK and WebKit keep threads to the end, where the leak checker
      // cannot stop them; the core's own leak check stays on.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      std::vector<char*> pointers;
      for (std::string& item : argv) pointers.push_back(item.data());
      pointers.push_back(nullptr);
      execv(pointers[0], pointers.data());
      _exit(127);
    }
    return pid;
  }

  // Whether the child has not ended yet; it is left to Wait to reap.
  static bool Running(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }

  // Which windows Wait closes as a user would once they show.
  enum Closing { kCloseAll, kCloseBoxes, kCloseNone };

  // Waits for the child (at most 60 s, then it is killed), closing windows
  // as `closing` says (boxes: all but the example's own window).
  Outcome Wait(pid_t pid, Closing closing = kCloseAll) {
    Outcome run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto next_look = std::chrono::steady_clock::now();
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (closing != kCloseNone && std::chrono::steady_clock::now() >= next_look) {
        next_look += std::chrono::milliseconds(50);
        for (const std::string& title : display_.Titles()) {
          // The manager may list a window before its title can be read:
          // it is judged at a later look, as it shows.
          if (title.empty()) continue;
          if (title == "Example" && closing == kCloseBoxes) continue;
          if (title == "Example") run.window_shown = true;
          run.closed_windows.insert(title);
          display_.CloseWindow(title);
        }
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "tarnex did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = test::ReadFile(output_path_);
    return run;
  }

  // Waits until the running child's output holds `text`.
  bool WaitForOutput(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (test::ReadFile(output_path_).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  Outcome Tarnex(std::vector<std::string> arguments, bool with_skin = true) {
    arguments.insert(arguments.begin(), {"--debug", "--window"});
    if (with_skin) arguments.push_back("--skin=" + skin_);
    return Wait(Start(arguments));
  }

  test::XDisplay display_;
  test::TempDir home_;
  std::string executable_;
  std::string skin_;
  std::string output_path_;
  int runs_ = 0;
};

const std::vector<std::string> kCoreUp = {"NativeUI_Init",   "Platform_Init",           "Authenticate_Init",
                                          "Thread_Init",     "Meter_Init",              "NotificationCenter_Init",
                                          "Interop_Init",    "Socket_Init",             "WebGet_Init",
                                          "EventQueue_Init"};

TEST_F(TarnexPeerTest, InteractiveHostShowsItsWindowUntilTheUserClosesIt) {
  const Outcome run = Tarnex({});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(run.window_shown) << run.output;
  // What the run cannot do yet is no error of it.
  EXPECT_FALSE(run.Has("ERROR - ")) << run.output;
  EXPECT_TRUE(run.Has("INFO - Exit Code - 0")) << run.output;
  std::vector<std::string> order = kCoreUp;
  order.insert(order.end(), {"AsyncFile_Init", "SkinFile_Init", "WorkflowApp_InitMinimal", "WorkflowManager_Init",
                             "SkinApp_Init", "SkinFile_Attach", "Checks", "LoadConfig", "Interop_Add",
                             "CrashReport_Init", "SkinApp_CheckForSingleInstance", "Host_PlatformInit",
                             "InitContent", "WebBrowser_Init platform", "SkinApp_OpenWindow", "SkinApp_Start",
                             "Flush", "WebBrowser_Remove", "AppRemove", "WorkflowManager_Remove",
                             "WorkflowApp_RemoveMinimal", "SkinFile_Remove", "Core_Remove"});
  EXPECT_TRUE(InOrder(run.Steps(), order)) << run.output;
}

TEST_F(TarnexPeerTest, WithoutADisplayTheInteractiveHostSaysWhyAndEndsWithOne) {
  test::ScopedEnv x11("DISPLAY", nullptr);
  test::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  const Outcome run = Tarnex({});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_TRUE(run.Has("ERROR - Native webview failed to load: no window can be shown (no display (DISPLAY and "
                      "WAYLAND_DISPLAY are unset))"))
      << run.output;
  EXPECT_FALSE(run.window_shown);
}

TEST_F(TarnexPeerTest, TheProgramItselfLinksNeitherGtkNorWebKit) {
  const std::optional<std::string> imports = test::RunCommand("nm -D -u '" + executable_ + "'");
  ASSERT_TRUE(imports.has_value());
  EXPECT_NE(imports->find("dlopen"), std::string::npos) << *imports;
  EXPECT_EQ(imports->find("gtk_"), std::string::npos) << *imports;
  EXPECT_EQ(imports->find("webkit_"), std::string::npos) << *imports;
  EXPECT_EQ(imports->find(" gdk_"), std::string::npos) << *imports;
}

TEST_F(TarnexPeerTest, TheProxySettingsAreLoggedWithoutSecrets) {
  setenv("http_proxy", "http://user:secret@p.example:3128/?token=abc", 1);
  setenv("no_proxy", "example.org", 1);
  const Outcome run = Tarnex({});
  unsetenv("http_proxy");
  unsetenv("no_proxy");
  EXPECT_TRUE(run.Has("INFO - Proxy: http://user:***@p.example:3128/\n")) << run.output;
  EXPECT_TRUE(run.Has("INFO - Proxy Bypass List: example.org,.example.org")) << run.output;
  EXPECT_FALSE(run.Has("Proxy Auto Discover")) << run.output;
  EXPECT_FALSE(run.Has("secret")) << run.output;
  EXPECT_FALSE(run.Has("token=")) << run.output;
}

TEST_F(TarnexPeerTest, BrowserChildStopsAfterTheCoreAndHandsOverToTheBrowser) {
  // A child logs at most INFO and keeps its lines until the first error:
  // here the CEF back end's (no CEF library beside tarnex), which ends
  // start-up.
  const Outcome run = Tarnex({"--type=renderer"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(run.Has("ERROR - Failed to load CEF library")) << run.output;
  EXPECT_TRUE(run.Has("INFO - Process Id: ")) << run.output;
  EXPECT_FALSE(run.Has("Skin stores are not supported")) << run.output;
  EXPECT_FALSE(run.Has("Exit Code - ")) << run.output;

  // With no-sandbox the child keeps the log level it was given.
  const Outcome quiet = Tarnex({"--type=gpu-process", "--no-sandbox"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.output;
  EXPECT_TRUE(quiet.Has("Host: WebBrowser_Init cef")) << quiet.output;
}

TEST_F(TarnexPeerTest, CrashReporterRoles) {
  const Outcome missing = Tarnex({"--crashreport"});
  EXPECT_EQ(missing.exit_code, 1) << missing.output;
  EXPECT_TRUE(missing.Has("ERROR - Crash report id not specified")) << missing.output;
  EXPECT_TRUE(missing.Has("Host: AppRemove")) << missing.output;

  // Asked in a box the user closes unanswered, which is no: the dump is
  // deleted, nothing runs.
  const Outcome asked = Tarnex({"--crashreport", "--crashid=abc"});
  EXPECT_EQ(asked.exit_code, 0) << asked.output;
  EXPECT_EQ(asked.closed_windows.size(), 1u) << ::testing::PrintToString(asked.closed_windows) << asked.output;
  EXPECT_TRUE(asked.Has("Deleting crash dump [" + home_.path() + "state/tarnex/abc.dmp]")) << asked.output;
  EXPECT_FALSE(asked.Has("SkinApp_Start")) << asked.output;

  EXPECT_TRUE(InOrder(asked.Steps(), {"LoadConfig", "Interop_Add", "CrashReport_Send", "Flush", "AppRemove",
                                      "WorkflowApp_RemoveMinimal", "SkinFile_Remove", "Core_Remove"}))
      << asked.output;
  EXPECT_FALSE(asked.Has("CrashReport_Init")) << asked.output;

  const Outcome sent = Tarnex({"--crashreport", "--crashid=abc", "--crashautosend"});
  EXPECT_EQ(sent.exit_code, 0) << sent.output;
  EXPECT_FALSE(sent.Has("Crash_Message")) << sent.output;
  EXPECT_TRUE(sent.Has("Unable to open crash json [" + home_.path() + "state/tarnex/abc.json]")) << sent.output;
}

TEST_F(TarnexPeerTest, WorkerWithoutEndPointEnds) {
  const Outcome run = Tarnex({"--wfworker"});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_TRUE(run.Has("ERROR - Workflow worker started without an end point")) << run.output;
  EXPECT_TRUE(run.Has("Host: AppRemove")) << run.output;
}

TEST_F(TarnexPeerTest, WorkerEndsWhenItsEndPointDisconnects) {
  const Outcome run = Tarnex({"--wfworker", "--wfendpoint=http://127.0.0.1:9/"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(InOrder(run.Steps(), {"SkinApp_Init", "SkinFile_Attach", "Checks", "LoadConfig", "Interop_Add",
                                    "CrashReport_Init", "SkinApp_OpenWindow", "SkinApp_Start", "Flush", "AppRemove",
                                    "WorkflowManager_Remove", "WorkflowApp_RemoveMinimal", "SkinFile_Remove",
                                    "Core_Remove"}))
      << run.output;
  // No browser, no tick, no single-instance guard.
  EXPECT_FALSE(run.Has("Host_PlatformInit")) << run.output;
  EXPECT_FALSE(run.Has("WebBrowser_")) << run.output;
  EXPECT_FALSE(run.Has("SkinApp_CheckForSingleInstance")) << run.output;
}

TEST_F(TarnexPeerTest, SelfUpdateRunsItsWorkflowThroughTheManagerAndEnds) {
  const Outcome run = Tarnex({"--wfselfupdate"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(run.Has("INFO - Applying self-update")) << run.output;
  EXPECT_TRUE(run.Has("example.yaml")) << run.output;
  // The example's tasks run through to its unload.
  EXPECT_TRUE(run.Has("Unloading the example")) << run.output;
  EXPECT_FALSE(run.Has("Task type not implemented")) << run.output;
  EXPECT_TRUE(InOrder(run.Steps(), {"CrashReport_Init", "SkinApp_OpenWindow", "WorkflowManager_Add", "SkinApp_Start",
                                    "Flush", "AppRemove", "Core_Remove"}))
      << run.output;
  EXPECT_FALSE(run.Has("Host_PlatformInit")) << run.output;
}

// Without a display the progress window is its console lines.
TEST_F(TarnexPeerTest, SelfUpdateWithoutDisplayWritesItsProgressLines) {
  test::ScopedEnv display("DISPLAY", nullptr);
  test::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  const Outcome run = Tarnex({"--wfselfupdate"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(run.Has("\nHost: Host_SelfUpdating\n")) << run.output;
}

// On a display the self-update process shows its window, titled by the
// localised key, until its run completes.
TEST_F(TarnexPeerTest, SelfUpdateShowsItsWindowUntilItsRunCompletes) {
  test::XServer server("640x480x24");
  if (server.display().empty() || !test::HaveProgram("xprop")) GTEST_SKIP() << "no Xvfb or xprop";
  test::ScopedEnv display("DISPLAY", server.display().c_str());
  // GTK and the libraries under it keep blocks for the life of the process.
  test::ScopedEnv asan("ASAN_OPTIONS", "fast_unwind_on_malloc=0");
  test::ScopedEnv lsan("LSAN_OPTIONS", "suppressions=" TARNEX_SOURCE_DIR "/tests/lsan.supp");
  // The run pauses before it ends, so that the window it shows is there to
  // be seen however long a loaded machine takes to bring it up.
  EditSkinFile("example.yaml", "actions: [greet, finish]", "actions: [greet, pause, finish]");
  test::WriteFile(skin_ + "/example.yaml",
                  test::ReadFile(skin_ + "/example.yaml") + "pause:\n  type: Sleep\n  seconds: 3\n");
  const pid_t pid = Start({"--debug", "--window", "--wfselfupdate", "--skin=" + skin_});
  const std::string query = "xprop -display " + server.display() + " -name Host WM_NAME WM_NORMAL_HINTS 2>/dev/null";
  // Looked for until the process ends: a loaded machine may take many
  // seconds to bring the window up, and GTK gives the window manager its
  // size hints a moment after the window appears.
  std::optional<std::string> shown;
  const auto hinted = [&] { return shown && shown->find("minimum size:") != std::string::npos; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!hinted() && Running(pid) && std::chrono::steady_clock::now() < deadline)
    if (std::optional<std::string> seen = test::RunCommand(query)) shown = std::move(seen);
  const Outcome run = Wait(pid);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  ASSERT_TRUE(shown.has_value()) << run.output;
  EXPECT_NE(shown->find("minimum size: 400 by 114"), std::string::npos) << *shown;
  EXPECT_FALSE(run.Has("Host: Host_SelfUpdating\n")) << "a window, not the console lines";
  EXPECT_FALSE(test::RunCommand(query).has_value()) << "gone with the run";
}

// GTK is loaded when a window opens, never linked.
TEST_F(TarnexPeerTest, TheExecutableDoesNotNeedGtk) {
  const std::optional<std::string> dynamic = test::RunCommand("readelf -d '" + executable_ + "'");
  ASSERT_TRUE(dynamic.has_value());
  EXPECT_NE(dynamic->find("(NEEDED)"), std::string::npos);
  EXPECT_EQ(dynamic->find("gtk"), std::string::npos) << *dynamic;
  EXPECT_EQ(dynamic->find("gdk"), std::string::npos) << *dynamic;
}

// The run waits for a retry; the reason is at the default level at once.
TEST_F(TarnexPeerTest, SelfUpdateWithoutItsWorkflowFileSaysSo) {
  std::string config = test::ReadFile(skin_ + "/app.json");
  config.replace(config.find("example.yaml"), 12, "missing.yaml");
  test::WriteFile(skin_ + "/app.json", config);
  const pid_t pid = Start({"--window", "--wfselfupdate", "--skin=" + skin_});
  // The skin has no such file and nobody else serves its host: the first
  // attempt's failure is an ERROR naming the document (the run's own
  // "Unable to load workflow" follows once the retries are spent).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool said = false;
  while (!said && std::chrono::steady_clock::now() < deadline) {
    std::istringstream output(test::ReadFile(output_path_));
    for (std::string line; !said && std::getline(output, line);)
      said = line.find("ERROR - ") != std::string::npos && line.find("missing.yaml") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(said) << test::ReadFile(output_path_);
  kill(pid, SIGTERM);
  Wait(pid);
}

// A quit while a workflow's WorkflowRun task waits to retry its document is
// orderly: the waiting request goes with its task, before the notification
// center.
TEST_F(TarnexPeerTest, AQuitWhileAWorkflowRunWaitsForItsRetryIsOrderly) {
  test::WriteFile(skin_ + "/nested.yaml", "load:\n  type: WorkflowRun\n  url: missing.yaml\n  authenticate: false\n");
  std::string config = test::ReadFile(skin_ + "/app.json");
  config.replace(config.find("example.yaml"), 12, "nested.yaml");
  test::WriteFile(skin_ + "/app.json", config);
  const pid_t pid = Start({"--debug", "--window", "--wfselfupdate", "--skin=" + skin_});
  ASSERT_TRUE(WaitForOutput("Waiting for retry")) << test::ReadFile(output_path_);
  kill(pid, SIGTERM);
  const Outcome run = Wait(pid);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_FALSE(run.Has("ABORT")) << run.output;
  EXPECT_TRUE(InOrder(run.Steps(), {"AppRemove", "Core_Remove"})) << run.output;
}

TEST_F(TarnexPeerTest, WorkerAndSelfUpdateTogetherIsMisconfigured) {
  const Outcome run = Tarnex({"--wfworker", "--wfendpoint=http://127.0.0.1:9/", "--wfselfupdate"});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_TRUE(run.Has("ERROR - Misconfigured self-update process")) << run.output;
  EXPECT_TRUE(run.Has("ERROR - Exit Code - 1")) << run.output;
}

TEST_F(TarnexPeerTest, WithoutSkinStartUpFailsAndStillRemovesTheApplication) {
  const Outcome run = Tarnex({}, false);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_TRUE(run.Has("ERROR - Failed to load the embedded skin resources")) << run.output;
  EXPECT_TRUE(run.Has("Unable to load skin")) << run.output;
  EXPECT_TRUE(InOrder(run.Steps(), {"Checks", "AppRemove", "WorkflowManager_Remove", "WorkflowApp_RemoveMinimal",
                                    "Flush", "SkinFile_Remove", "Core_Remove"}))
      << run.output;
  EXPECT_FALSE(run.Has("Host: LoadConfig")) << run.output;
}

TEST_F(TarnexPeerTest, ElevatedSwitchNeedsAdministratorRights) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run both roads";
  const Outcome root = Tarnex({"--elevated"});
  EXPECT_EQ(root.exit_code, 0) << root.output;
  EXPECT_FALSE(root.Has("elevated privileges")) << root.output;

  std::vector<std::string> arguments = {"--debug", "--window", "--elevated", "--skin=" + skin_};
  const Outcome nobody = Wait(Start(arguments, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}));
  EXPECT_EQ(nobody.exit_code, 1) << nobody.output;
  EXPECT_TRUE(nobody.Has("ERROR - Failed to restart this application with elevated privileges")) << nobody.output;
  EXPECT_TRUE(nobody.Has("Host_ElevationFail")) << nobody.output;
  EXPECT_TRUE(nobody.Has("Host: AppRemove")) << nobody.output;
}

// The elevated road as a desktop runs it: the user at the seat asks, the
// elevator (pkexec) starts the worker as root with root's home and the
// invoker's id, nothing else of the user's environment. The user's own
// processes can have planted anything in the user's folders beforehand.
TEST_F(TarnexPeerTest, TheElevatedWorkerWritesInRootsFoldersAndNeverThroughTheUsersLinks) {
  test::LocalUser user("tnx79b-x");
  if (!user.failure().empty()) GTEST_SKIP() << user.failure();
  const std::string secret = home_ / "root-only";
  ASSERT_TRUE(test::WriteFile(secret, "root only\n"));
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string planted = user.home() + ".local/state/tarnex/host.developer.elevated.log";
  ASSERT_TRUE(user.Run("mkdir -p ~/.local/state/tarnex && ln -s '" + secret + "' '" + planted + "'"));
  const std::string root_home = home_ / "root-home/";
  ASSERT_EQ(mkdir(root_home.c_str(), 0700), 0);
  const char* display = getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  const mode_t previous = umask(022);
  const Outcome run = Wait(Start({"--debug", "--window", "--debugfileid=elevated", "--skin=" + skin_},
                                 {"/usr/bin/env", "-i", "HOME=" + root_home, "USER=root", "LOGNAME=root",
                                  "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PKEXEC_UID=" + std::to_string(user.uid()),
                                  std::string("DISPLAY=") + display, "ASAN_OPTIONS=detect_leaks=0"}));
  umask(previous);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(test::ReadFile(secret), "root only\n");
  EXPECT_EQ(test::RunCommand("readlink '" + planted + "'").value_or(""), secret + "\n");
  // Nothing of root's in the user's home.
  EXPECT_EQ(test::RunCommand("find '" + user.home() + "' -uid 0").value_or("?"), "");
  // The log, the page's stores and their folders: root's, and root's alone.
  const std::string log = root_home + ".local/state/tarnex/host.developer.elevated.log";
  struct stat status;
  ASSERT_EQ(lstat(log.c_str(), &status), 0) << run.output;
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_NE(test::ReadFile(log).find("Command Line: "), std::string::npos);
  for (const char* folder : {".local/state/tarnex", ".local/share/tarnex", ".cache/tarnex"}) {
    SCOPED_TRACE(folder);
    ASSERT_EQ(lstat((root_home + folder).c_str(), &status), 0) << run.output;
    EXPECT_EQ(status.st_mode & 07777, 0700u);
  }
}

TEST_F(TarnexPeerTest, AnAppConfigThatCannotBeReadIsNamedAndEndsTheRun) {
  const struct {
    const char* name;
    const char* text;  // null: no app.json
    const char* line;
  } rows[] = {
      {"missing", nullptr, "ERROR - Unable to open app config"},
      {"empty", "", "ERROR - Unable to parse app config (app.json: error 1 at line 1, column 1)"},
      {"empty object", "{}", "ERROR - Unable to parse app config (app.json: error"},
      {"unparsable", "{\n\"name\": ", "ERROR - Unable to parse app config (app.json: error 4 at line 2, column 9)"},
  };
  for (const auto& row : rows) {
    if (row.text == nullptr) {
      std::remove((skin_ + "/app.json").c_str());
    } else {
      test::WriteFile(skin_ + "/app.json", row.text);
    }
    const Outcome run = Tarnex({});
    EXPECT_EQ(run.exit_code, 1) << row.name << run.output;
    EXPECT_TRUE(run.Has(row.line)) << row.name << run.output;
  }
}

// A start that fails says so on standard error in one line, with the path
// and the reason, also without a log; and ends with exit code 1.
TEST_F(TarnexPeerTest, AFailedStartNamesThePathAndTheReasonOnStandardError) {
  const std::string empty = home_ / "empty-skin";
  const std::string zip = home_ / "broken.zip";
  test::RunCommand("mkdir -p '" + empty + "'");
  test::WriteFile(zip, "PK\x03\x04 not a whole archive");
  const struct {
    const char* name;
    std::string skin;          // the --skin value
    const char* app_json;      // null: the copy's own; "/": a folder of that name
    const char* main_json;     // null: the copy's own
    bool display;
    std::string line;          // what standard error says
  } rows[] = {
      {"empty skin folder", empty, nullptr, nullptr, true,
       "tarnex: cannot start " + empty + "/: Unable to open app config (app.json or app.yaml in " + empty + "/)"},
      {"empty app.json", skin_, "", nullptr, true,
       "tarnex: cannot start " + skin_ + "/: Unable to parse app config (app.json: error 1 at line 1, column 1)"},
      {"unreadable app.json", skin_, "/", nullptr, true, "tarnex: cannot start " + skin_ + "/: Unable to open app config"},
      {"no display", skin_, nullptr, nullptr, false,
       "tarnex: cannot start " + skin_ + "/: Native webview failed to load: no window can be shown (no display"},
      {"missing skin", home_ / "missing", nullptr, nullptr, true,
       "tarnex: cannot start " + home_ / "missing" + ": Failed to load the skin (" + home_ / "missing" +
           ": no such file or folder)"},
      {"broken zip", zip, nullptr, nullptr, true,
       "tarnex: cannot start " + zip + ": Failed to load the skin (" + zip +
           ": neither a folder nor a skin archive (zip))"},
      {"truncated main.json", skin_, nullptr, "{\"title\": \"Exa", true,
       "tarnex: cannot start " + skin_ + "/: Unable to parse window config (main.json)"},
  };
  const std::string app_json = test::ReadFile(skin_ + "/app.json");
  const std::string main_json = test::ReadFile(skin_ + "/main.json");
  for (const auto& row : rows) {
    test::RunCommand("rm -rf '" + skin_ + "/app.json'");
    if (row.app_json != nullptr && std::string_view(row.app_json) == "/") {
      test::RunCommand("mkdir '" + skin_ + "/app.json'");
    } else {
      test::WriteFile(skin_ + "/app.json", row.app_json != nullptr ? row.app_json : app_json);
    }
    test::WriteFile(skin_ + "/main.json", row.main_json != nullptr ? row.main_json : main_json);
    test::ScopedEnv x11("DISPLAY", row.display ? std::getenv("DISPLAY") : nullptr);
    const Outcome run = Wait(Start({"--skin=" + row.skin}));
    EXPECT_EQ(run.exit_code, 1) << row.name << "\n" << run.output;
    EXPECT_TRUE(run.Has(row.line)) << row.name << "\n" << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << row.name << "\n" << run.output;
  }
}

// The dialog keeps its text; the log names the skin asked for.
TEST_F(TarnexPeerTest, AMissingSkinIsNamedInTheLogBesideTheDialog) {
  const Outcome run = Wait(Start({"--debug", "--window", "--skin=" + home_ / "missing"}));
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_TRUE(run.Has("Unable to load skin")) << run.output;
  EXPECT_TRUE(run.Has("ERROR - Failed to load the skin (" + home_ / "missing" + ": no such file or folder)"))
      << run.output;
  EXPECT_FALSE(run.Has("embedded skin resources")) << run.output;
}

// A workflow that names a task type nobody provides fails the self-update
// process, with an error that names the file, the task and the type.
TEST_F(TarnexPeerTest, ASelfUpdateWorkflowWithAnUnknownTaskTypeFailsTheProcess) {
  ASSERT_NO_FATAL_FAILURE(EditSkinFile("example.yaml", "apply:\n  type: Queue\n", "apply:\n  type: Qeueu\n"));
  const Outcome run = Tarnex({"--wfselfupdate"});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_TRUE(run.Has("ERROR - Unknown task type (Qeueu) of task apply in ")) << run.output;
  EXPECT_TRUE(run.Has("example.yaml\n")) << run.output;
  EXPECT_TRUE(run.Has("ERROR - Exit Code - 1")) << run.output;
}

// A start page the skin does not have is named in the log: the window
// alone would be blank.
TEST_F(TarnexPeerTest, AMissingStartPageIsNamedInTheLog) {
  test::WriteFile(skin_ + "/main.json", "{\"title\": \"Example\", \"url\": \"{contentUrl}nowhere.html\", "
                                        "\"visible\": true, \"loadTimeout\": 30}\n");
  const pid_t pid = Start({"--debug", "--window", "--skin=" + skin_});
  EXPECT_TRUE(WaitForOutput("ERROR - Unable to open the window's page (nowhere.html in " + skin_ + "/)"))
      << test::ReadFile(output_path_);
  ASSERT_FALSE(display_.WaitForWindow("Example").empty()) << test::ReadFile(output_path_);
  EXPECT_TRUE(display_.CloseWindow("Example"));
  EXPECT_EQ(Wait(pid, kCloseNone).exit_code, 0);
}

TEST_F(TarnexPeerTest, HelpPrintsUsage) {
  for (const char* help : {"--help", "-h"}) {
    const Outcome run = Wait(Start({help}));
    EXPECT_EQ(run.exit_code, 0) << help << run.output;
    EXPECT_TRUE(run.Has("Usage: tarnex")) << help << run.output;
    EXPECT_FALSE(run.Has("Host: ")) << help << run.output;
  }
}

TEST_F(TarnexPeerTest, UnknownSwitchIsReportedAndKept) {
  const Outcome run = Tarnex({"--frobnicate=1"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(run.Has("tarnex: unknown switch --frobnicate (kept)")) << run.output;
  EXPECT_TRUE(run.Has("WARNING - Unknown switch --frobnicate")) << run.output;
}

TEST_F(TarnexPeerTest, TermAndIntSignalsShutDownAndTearDown) {
  SetLoadTimeout(0);  // the window would wait for ever
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const pid_t pid = Start({"--debug", "--window", "--skin=" + skin_});
    ASSERT_TRUE(WaitForOutput("Host: SkinApp_Start")) << test::ReadFile(output_path_);
    kill(pid, signal);
    const Outcome run = Wait(pid, kCloseNone);
    EXPECT_EQ(run.exit_code, 0) << signal << run.output;
    EXPECT_TRUE(run.Has("Quit requested: shutting down")) << signal << run.output;
    EXPECT_TRUE(InOrder(run.Steps(), {"SkinApp_Start", "Flush", "AppRemove", "Core_Remove"})) << signal << run.output;
  }
}

}  // namespace

namespace {

TEST_F(TarnexPeerTest, MissingConfigurationEndsStartUpWithExitCodeOne) {
  std::remove((skin_ + "/app.json").c_str());
  const Outcome run = Tarnex({});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_TRUE(run.Has("Host: LoadConfig")) << run.output;
  EXPECT_TRUE(run.Has("ERROR - Exit Code - 1")) << run.output;
  EXPECT_FALSE(run.Has("Host: Interop_Add")) << run.output;
}

TEST_F(TarnexPeerTest, SecondInstanceHandsItsLongCommandLineToTheFirst) {
  SetLoadTimeout(0);
  const pid_t first = Start({"--debug", "--window", "--verbose=NotificationCenter", "--skin=" + skin_});
  ASSERT_TRUE(WaitForOutput("Host: SkinApp_Start")) << test::ReadFile(output_path_);
  const std::string first_output = output_path_;
  // Far more than the 4095 bytes of the hand-off: whole arguments are left out.
  std::vector<std::string> arguments = {"--debug", "--window", "--skin=" + skin_};
  for (int i = 0; i < 60; ++i) arguments.push_back("--item" + std::to_string(i) + "=" + std::string(100, 'x'));
  const Outcome second = Wait(Start(arguments), kCloseBoxes);
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_TRUE(second.Has("Another instance of this application is open")) << second.output;
  EXPECT_TRUE(second.Has("Command line hand-off too long")) << second.output;
  EXPECT_FALSE(second.Has("Host_PlatformInit")) << second.output;
  output_path_ = first_output;
  ASSERT_TRUE(WaitForOutput("Fire event - SkinApp.NewCommandLine")) << test::ReadFile(first_output);
  kill(first, SIGTERM);
  const Outcome run = Wait(first, kCloseNone);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_FALSE(run.Has("not a JSON object")) << run.output;
}

// The example page on its window: it paints its header band and its
// progress bar's track, declares itself loaded, and answers the user's close
// by letting the window close.
TEST_F(TarnexPeerTest, TheExamplePagePaintsItsWindowAndAnswersTheUsersClose) {
  test::WriteFile(skin_ + "/main.json", "{\"title\": \"Example\", \"url\": \"{contentUrl}index.html\", "
                                        "\"visible\": true, \"loadTimeout\": 30}\n");
  const pid_t pid = Start({"--debug", "--window", "--verbose=NotificationCenter", "--skin=" + skin_});
  const std::string id = display_.WaitForWindow("Example");
  ASSERT_FALSE(id.empty()) << test::ReadFile(output_path_);
  ASSERT_TRUE(WaitForOutput("Add interop observer - SkinWindow.Close")) << test::ReadFile(output_path_);
  // The header band at the top, the bar's track below the state line.
  const std::string shot = home_ / "shot.png";
  const auto colour = [&](int x, int y) {
    return test::RunCommand("convert '" + shot + "' -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                            " -depth 8 txt:- | grep -o '#[0-9A-F]\\{6\\}'")
        .value_or("");
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool shown = false;
  while (!shown && std::chrono::steady_clock::now() < deadline) {
    test::RunCommand("import -window " + id + " '" + shot + "'");
    shown = colour(300, 10) == "#1F4E79\n" && colour(250, 128) == "#DDDDDD\n";
  }
  EXPECT_TRUE(shown) << colour(300, 10) << colour(250, 128);
  EXPECT_TRUE(display_.CloseWindow("Example"));
  const Outcome run = Wait(pid, kCloseNone);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(run.Has("Fire event - SkinWindow.Close")) << run.output;
  EXPECT_FALSE(run.Has("leaked")) << run.output;
}

}  // namespace

// The example application in its window against a piece server (nginx on
// 127.0.0.1): its buttons are pressed as a user would (a click through
// XTest) and what the page shows is read from the window's pixels: the
// state badge's colour and how far the progress bar is filled.
class ExampleWindowTest : public TarnexPeerTest {
 protected:
  void SetUp() override {
    TarnexPeerTest::SetUp();
    const std::string www = server_.root();
    for (int version : {1, 2}) {
      const std::string tree = Tree(version), meta = www + "example-" + std::to_string(version) + ".json";
      test::producer::MakeTree(tree, static_cast<uint32_t>(version));
      const std::string pieces = home_ / ("pieces-" + std::to_string(version));
      ASSERT_TRUE(test::producer::Run("metafile " + tree + " " + meta + " --piece-size 4096 --id example-" +
                                      std::to_string(version)));
      ASSERT_TRUE(test::producer::Run("pieces " + meta + " " + tree + " " + pieces + " --form gzip"));
      ASSERT_TRUE(test::producer::Run("serve " + meta + " " + pieces + " " + www));
    }
    ASSERT_TRUE(test::producer::Run("deltas " + www + "example-2.json " + Tree(2) + " " + www + "example-1.json " +
                                    Tree(1) + " " + www));
    Serve(1);
    const std::string name = "Example-" + home_.path().substr(home_.path().size() - 7, 6);
    test::WriteFile(skin_ + "/app.json", "{\"name\": \"" + name + "\", \"startupWindowConfig\": \"main.json\", "
                                         "\"macros\": {\"exampleServer\": \"" + server_.Url("") +
                                         "\", \"exampleCatalog\": \"catalog.json\", \"exampleContent\": \"" +
                                         content() + "\"}}\n");
    test::WriteFile(skin_ + "/main.json", "{\"title\": \"Example\", \"url\": \"{contentUrl}index.html\", "
                                          "\"minWidth\": 560, \"minHeight\": 400, \"windowFrame\": {\"style\": "
                                          "\"Normal\", \"resizable\": true}, \"visible\": true, \"loadTimeout\": 30}\n");
  }

  // The app.json macro `name` set to `value`.
  void SetMacro(const std::string& name, const std::string& value) {
    std::string config = test::ReadFile(skin_ + "/app.json");
    const std::string key = "\"" + name + "\": \"";
    const size_t at = config.find(key);
    ASSERT_NE(at, std::string::npos) << config;
    const size_t start = at + key.size();
    config.replace(start, config.find('"', start) - start, value);
    test::WriteFile(skin_ + "/app.json", config);
  }

  std::string Tree(int version) const { return home_ / ("v" + std::to_string(version) + "/"); }
  std::string content() const { return home_ / "content/"; }
  // The catalog on the server names version `version`.
  void Serve(int version) {
    const std::string id = "example-" + std::to_string(version);
    test::WriteFile(server_.root() + "catalog.json", "{\"id\": \"" + id + "\", \"metafile\": \"" +
                                                         server_.Url("/" + id + ".json") + "\", \"config\": {}}");
  }
  std::vector<std::string> Requests() { return test::AccessLogLines(home_ / "access.log", 0); }

  // What a screenshot of the window shows at three places, "#RRGGBB" each:
  // the state badge, and the progress bar's start and end.
  std::string Look(const std::string& shot) {
    return test::RunCommand("convert '" + shot +
                            "' -format '#%[hex:u.p{33,96}] #%[hex:u.p{30,128}] #%[hex:u.p{500,128}]' info:")
        .value_or("");
  }
  enum Bar { kEmpty, kFull, kAnyBar };
  // Waits (up to 60 s) until the page's badge has the colour `badge` and its
  // progress bar is as `bar` says; false when it did not come (`seen_` holds
  // what the page showed last).
  bool Shows(const std::string& badge, Bar bar) {
    const std::string shot = home_ / "shot.png";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      test::RunCommand("import -window " + window_ + " '" + shot + "'");
      seen_ = Look(shot);
      if (seen_.size() != 23) continue;  // no window to take yet
      const std::string ends = bar == kFull    ? std::string(kFill) + " " + kFill
                               : bar == kEmpty ? std::string(kTrack) + " " + kTrack
                                               : seen_.substr(8);
      if (seen_ == badge + " " + ends) return true;
    }
    return false;
  }
  // Presses a button of the page: 0 Install/Update/Check, 1 Repair, 2 Remove, 3 Open.
  void Press(int button) {
    ASSERT_TRUE(test::RunCommand("python3 '" + std::string(TARNEX_SOURCE_DIR) + "/scripts/x-click.py' " + window_ +
                                 " " + std::to_string(80 + 122 * button) + " 192"));
  }

  // Starts tarnex with `extra` arguments (its pid in *pid) and waits until
  // its window shows the content not installed.
  void OpenTheExample(pid_t* pid, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"--debug", "--window", "--skin=" + skin_};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    *pid = Start(arguments);
    window_ = display_.WaitForWindow("Example");
    ASSERT_FALSE(window_.empty()) << test::ReadFile(output_path_);
    ASSERT_TRUE(Shows(kNotInstalled, kEmpty)) << seen_ << "\n" << test::ReadFile(output_path_);
  }

  // Starts tarnex (its pid in *pid) and presses Install with a catalog that
  // offers a version whose pieces the server does not have, so the sync
  // is still trying when the test goes on.
  void StartASyncThatStaysBusy(pid_t* pid) {
    ASSERT_TRUE(server_.ok()) << server_.failure();
    test::producer::MakeTree(home_ / "v3/", 3);
    ASSERT_TRUE(test::producer::Run("metafile " + home_ / "v3/" + " " + server_.root() +
                                    "example-3.json --piece-size 4096 --id example-3"));
    Serve(3);
    ASSERT_NO_FATAL_FAILURE(OpenTheExample(pid));
    Press(0);
    ASSERT_TRUE(Shows(kBusy, kAnyBar)) << seen_;
  }

  static constexpr const char* kFill = "#1F77D0";
  static constexpr const char* kBusy = "#1F77D0";
  static constexpr const char* kTrack = "#DDDDDD";
  static constexpr const char* kNotInstalled = "#808080";
  static constexpr const char* kUpToDate = "#2CA02C";
  static constexpr const char* kUpdateAvailable = "#FF9900";
  // The catalog names the version on offer: it is revalidated at every use.
  // Below /slow/ the same files come at five requests a second, so that an
  // install takes seconds.
  test::NginxPeer server_{{.server = "access_log " + (home_ / "access.log") +
                                     ";\n  location = /catalog.json { add_header Cache-Control no-cache; }"
                                     "\n  location /slow/ { rewrite ^/slow/(.*)$ /$1 break; limit_req zone=slow burst=500; }",
                           .http = "limit_req_zone $binary_remote_addr zone=slow:1m rate=5r/s;"}};
  std::string window_;
  std::string seen_;  // badge, bar start and bar end as last seen
};

TEST_F(ExampleWindowTest, InstallsUpdatesByDeltasAndRemovesItsContent) {
  ASSERT_TRUE(server_.ok()) << server_.failure();
  pid_t pid = 0;
  ASSERT_NO_FATAL_FAILURE(OpenTheExample(&pid));

  Press(0);
  ASSERT_TRUE(Shows(kUpToDate, kFull)) << seen_ << "\n" << test::ReadFile(output_path_);
  test::tree::ExpectEqualTrees(Tree(1), content() + "tree/");

  Serve(2);
  Press(0);  // Check
  ASSERT_TRUE(Shows(kUpdateAvailable, kAnyBar)) << seen_;
  const size_t before = Requests().size();
  Press(0);  // Update
  ASSERT_TRUE(Shows(kUpToDate, kFull)) << seen_ << "\n" << test::ReadFile(output_path_);
  test::tree::ExpectEqualTrees(Tree(2), content() + "tree/");
  size_t deltas = 0, whole = 0;
  const std::vector<std::string> requests = Requests();
  for (size_t i = before; i < requests.size(); ++i) {
    deltas += requests[i].find("GET /delta/") != std::string::npos;
    whole += requests[i].find("GET /pieces/") != std::string::npos;
  }
  EXPECT_GT(deltas, 0u);
  EXPECT_EQ(whole, 0u);

  Press(2);  // Remove
  ASSERT_TRUE(Shows(kNotInstalled, kEmpty)) << seen_ << "\n" << test::ReadFile(output_path_);
  EXPECT_EQ(test::RunCommand("cd '" + content() + "' && find . ! -type d | sort"), "");

  EXPECT_TRUE(display_.CloseWindow("Example"));
  const Outcome run = Wait(pid, kCloseNone);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_FALSE(run.Has("leaked")) << run.output;
}

// Closing the window while a sync runs: the page cancels the action and
// unloads the content's workflow before it lets the window close, and the
// run ends cleanly.
TEST_F(ExampleWindowTest, ClosingTheWindowDuringASyncCancelsItAndEndsTheRun) {
  pid_t pid = 0;
  ASSERT_NO_FATAL_FAILURE(StartASyncThatStaysBusy(&pid));
  EXPECT_TRUE(display_.CloseWindow("Example"));
  const Outcome run = Wait(pid, kCloseNone);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(run.Has("Task_Error_Cancelled")) << run.output;
  EXPECT_TRUE(run.Has("Unloading the example content")) << run.output;
  EXPECT_FALSE(run.Has("ABORT")) << run.output;
}

// A page that lets its window close at once, while a sync runs: the host
// itself cancels the running work and waits for the repository's threads
// before the core goes, and the run still ends cleanly.
TEST_F(ExampleWindowTest, ClosingTheLastWindowDuringASyncTheHostCancelsIt) {
  ASSERT_NO_FATAL_FAILURE(EditSkinFile("app.js", "handlers.exampleClose = function () {",
                                       "handlers.exampleClose = function () { handlers.exampleUnloaded(); };\n"
                                       "    handlers.exampleCancelling = function () {"));
  pid_t pid = 0;
  ASSERT_NO_FATAL_FAILURE(StartASyncThatStaysBusy(&pid));
  EXPECT_TRUE(display_.CloseWindow("Example"));
  const Outcome run = Wait(pid, kCloseNone);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_FALSE(run.Has("Unloading the example content")) << run.output;
  EXPECT_TRUE(run.Has("Task_Error_Cancelled")) << run.output;
  EXPECT_FALSE(run.Has("ABORT")) << run.output;
  EXPECT_FALSE(run.Has("AsyncFile queue kept")) << run.output;
  EXPECT_FALSE(run.Has("still run at exit")) << run.output;
}

// Under a desktop in German, whose decimal point is a comma, the numbers
// that the engine and its peers read are what they are under "C": the
// install's progress moves, a number comparison of 1.5 with 1 answers
// greater, installed files keep the fractions of their times and the
// network log is JSON.
TEST_F(ExampleWindowTest, UnderAGermanDesktopNumbersAreReadAndWrittenAsUnderC) {
  ASSERT_TRUE(server_.ok()) << server_.failure();
  SetMacro("exampleServer", server_.Url("/slow"));
  ASSERT_NO_FATAL_FAILURE(EditSkinFile("content.yaml", "load:\n  type: Log\n",
                                       "load:\n  type: NumberCompare\n  numberOne: \"1.5\"\n  numberTwo: \"1\"\n"
                                       "  greaterThan: more\n  equalTo: same\n  lessThan: less\n"
                                       "more:\n  type: Log\n  message: Compared, 1.5 is more than 1\n"
                                       "same:\n  type: Log\n  message: Compared, 1.5 is 1\n"
                                       "less:\n  type: Log\n  message: Compared, 1.5 is less than 1\n"
                                       "loaded:\n  type: Log\n"));
  test::ScopedEnv all("LC_ALL", test::kCommaLocale);
  test::ScopedEnv language("LANG", test::kCommaLocale);
  pid_t pid = 0;
  ASSERT_NO_FATAL_FAILURE(OpenTheExample(&pid, {"--har"}));
  Press(0);
  ASSERT_TRUE(Shows(kUpToDate, kFull)) << seen_ << "\n" << test::ReadFile(output_path_);
  test::tree::ExpectEqualTrees(Tree(1), content() + "tree/");
  EXPECT_TRUE(display_.CloseWindow("Example"));
  const Outcome run = Wait(pid, kCloseNone);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(run.Has("Example page - wird installiert: ")) << "the page speaks German\n" << run.output;
  bool moved = false;
  for (size_t at = 0; (at = run.output.find("Example page - wird installiert: ", at)) != std::string::npos; ++at) {
    const int percent = std::atoi(run.output.c_str() + at + 33);
    moved = moved || (percent > 0 && percent < 100);
  }
  EXPECT_TRUE(moved) << "the progress moved between 0 and 100 %\n" << run.output;
  EXPECT_TRUE(run.Has("Compared, 1.5 is more than 1")) << run.output;
  // A duration such as "(0,29s)": digits, a comma, digits and "s)".
  bool comma_duration = false;
  for (size_t at = 0; !comma_duration && (at = run.output.find("s)", at)) != std::string::npos; ++at) {
    size_t digits = at;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(run.output[digits - 1]))) --digits;
    comma_duration = digits < at && digits > 1 && run.output[digits - 1] == ',' &&
                     std::isdigit(static_cast<unsigned char>(run.output[digits - 2]));
  }
  EXPECT_FALSE(comma_duration) << "durations in the log with a decimal comma\n" << run.output;
  // Times with their fractions (the metafile keeps microseconds).
  for (const char* file : {"a.bin", "d/e/deep.bin"}) {
    struct stat source{}, installed{};
    ASSERT_EQ(stat((Tree(1) + file).c_str(), &source), 0);
    ASSERT_EQ(stat((content() + "tree/" + file).c_str(), &installed), 0);
    EXPECT_EQ(installed.st_mtim.tv_sec, source.st_mtim.tv_sec) << file;
    EXPECT_NEAR(double(installed.st_mtim.tv_nsec), double(source.st_mtim.tv_nsec), 1e4) << file;
  }
  const std::string har = home_ / "har-check.py";
  test::WriteFile(har, "import glob, json, sys\nfiles = glob.glob(sys.argv[1] + '/**/*.har', recursive=True)\n"
                       "print(len(files), [len(json.load(open(f))['log']['entries']) > 0 for f in files])\n");
  EXPECT_EQ(test::RunCommand("python3 '" + har + "' '" + home_.path() + "'"), "1 [True]\n");
}

// The page says a failure in words, in the user's language: with no
// content server at its address (stopped), its check says that the server
// did not answer, the ids under the details.
TEST_F(ExampleWindowTest, AStoppedServerIsSaidInWordsInEitherLanguage) {
  SetMacro("exampleServer", "http://127.0.0.1:1");
  const struct {
    const char* locale;
    const char* sentence;
  } rows[] = {{"C.UTF-8", "The content server did not answer (127.0.0.1:1)."},
              {test::kCommaLocale, "Der Inhaltsserver hat nicht geantwortet (127.0.0.1:1)."}};
  for (const auto& row : rows) {
    test::ScopedEnv all("LC_ALL", row.locale);
    test::ScopedEnv language("LANG", row.locale);
    const pid_t pid = Start({"--debug", "--window", "--skin=" + skin_});
    EXPECT_TRUE(WaitForOutput(row.sentence)) << test::ReadFile(output_path_);
    EXPECT_TRUE(WaitForOutput("[Repository_ErrorSource_Catalog")) << test::ReadFile(output_path_);
    EXPECT_TRUE(display_.CloseWindow("Example"));
    const Outcome run = Wait(pid, kCloseNone);
    EXPECT_EQ(run.exit_code, 0) << run.output;
  }
}
