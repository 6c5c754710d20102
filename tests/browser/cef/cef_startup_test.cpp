// CEF start-up and shut-down against the CEF runtime beside this program:
// the settings and switches CEF is given, a child's run, the restart on a
// profile in use, and references balanced at cef_shutdown (the runtime
// stops the process otherwise).
#include "browser/cef/cef-web-browser.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "browser/cef/cef.h"
#include "browser/cef/cef-app.h"
#include "browser/web-browser.h"
#include "core/data/dictionary.h"
#include "core/files/path-fs.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/platform/platform-dirs.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/debug.h"
#include "tests/support/core_environment.h"
#include "tests/support/main_thread.h"
#include "tests/support/temp_dir.h"
#include "workflow/app/workflow-app.h"

namespace {

// What one Start leaves behind, copied out as plain values so that the tests can check it after
// the core, the configuration and the back end are gone. A test may hold several, as each Start
// fills its own.
struct Outcome {
  bool init = false;
  int exit_code = 0;
  std::string log;     // the console lines of Init and Remove
  std::string record;  // the runtime's lines
  bool restart = false;
  std::string restart_arguments;
  std::string macros;  // "{host} {hostVersion} {hostMajorVersion} {hostEngineVersion}" expanded
  bool Logged(const std::string& text) const { return log.find(text) != std::string::npos; }
  bool Recorded(const std::string& text) const { return record.find(text) != std::string::npos; }
};

class CefStartupTest : public ::testing::Test {
 protected:
  // Points the runtime's record and the user data directory into the test's temporary directory.
  // The tests set runtime variables without clearing them, so the unsetting here keeps one test's
  // hash, child list or failure code out of the next, and keeps the machine's proxy variables out
  // of the expected switches.
  void SetUp() override {
    setenv("TARNEX_CEF_RUNTIME_RECORD", (dir_ / "record").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    for (const char* name : {"TARNEX_CEF_RUNTIME_HASH", "TARNEX_CEF_RUNTIME_CHILDREN", "TARNEX_CEF_RUNTIME_CHILD_EXIT",
                             "TARNEX_CEF_RUNTIME_INIT_FAIL", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                             "all_proxy", "no_proxy"})
      unsetenv(name);
  }

  // Init and Remove of the back end for a process started with `switches`
  // under an application configuration of `config` (path, text) pairs;
  // "true"/"false" values are booleans.
  Outcome Start(const std::vector<std::string>& switches,
            const std::vector<std::pair<std::string, std::string>>& config = {{"name", "Example"}}) {
    Outcome run;
    std::vector<std::string> arguments = {"cef_startup_test"};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    // The pointers lead into the strings of `arguments`, which must not grow or change from here
    // on. The closing null follows the convention of main's argv and is not part of the count
    // given to CommandLine_Init.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    {
      // The inner scope ends the core and the main thread object before the record is read.
      test::ScopedCore core(kDebugFlagConsole);
      CommandLine_Init(static_cast<int>(arguments.size()), argv.data());
      test::MainThread main;
      NotificationCenter_Init();
      Interop_Init();
      WorkflowApp_InitMinimal("");
      void* handle = WorkflowApp_GetConfigHandle();
      // Configuration has to be in place before WebBrowser_Init, which derives the profile, cookie
      // and user agent settings from it.
      for (const auto& [path, value] : config) {
        if (value == "true" || value == "false") {
          Dictionary_SetBooleanByPath(handle, path.c_str(), value == "true");
        } else {
          Dictionary_SetStringByPath(handle, path.c_str(), value.c_str());
        }
      }
      ::testing::internal::CaptureStdout();
      // Capturing starts right before Init and ends right after Remove, so the log holds no lines
      // from the set-up of the other modules.
      run.init = WebBrowser_Init(browser::cef::GetInterface());
      run.exit_code = Debug_ExitCode();
      // Expanded between Init and Remove, while a back end that came up can supply the host's
      // values; after a child's run the text stays as it is.
      run.macros = WorkflowApp_ExpandString("{host} {hostVersion} {hostMajorVersion} {hostEngineVersion}");
      run.restart = WorkflowApp_GetRestart();
      run.restart_arguments = WorkflowApp_GetRestartArguments();
      // Called even when Init returned false, so the failure and child tests also cover a Remove
      // without a running CEF.
      WebBrowser_Remove();
      run.log = ::testing::internal::GetCapturedStdout();
      // The modules are taken down in the reverse order of their start.
      WorkflowApp_RemoveMinimal();
      Interop_Remove();
      NotificationCenter_Remove();
      CommandLine_Remove();
    }
    run.record = test::ReadFile(dir_ / "record");
    // Removed so that a later Start in the same test cannot match lines of this one.
    unlink((dir_ / "record").c_str());
    return run;
  }

  // The profile expected for an application named "Example" when no switch or cache path decides
  // otherwise, below the XDG_DATA_HOME of SetUp.
  std::string Profile() const { return dir_ / "data/Example/CEF/User Data"; }

  test::TempDir dir_;
};

TEST_F(CefStartupTest, TheBrowserProcessGetsItsSettingsAndSwitchesAndShutsDownBalanced) {
  const Outcome run = Start({"--no-sandbox", "--proxy=http://h1:81,https://h2:82"});
  EXPECT_TRUE(run.init) << run.log;
  EXPECT_TRUE(run.Logged("INFO - CEF 144.0.16+g4231b34+chromium-144.0.7559.231")) << run.log;
  EXPECT_TRUE(run.Logged("Running incognito mode with user data directory '" + Profile() + "'")) << run.log;
  EXPECT_FALSE(run.Logged("ERROR")) << run.log;
  EXPECT_TRUE(run.Recorded("cef_api_hash 999999 0")) << run.record;
  // CEF returns -1 from cef_execute_process in the browser process, which tells the caller to go
  // on to cef_initialize.
  EXPECT_TRUE(run.Recorded("cef_execute_process -1")) << run.record;
  EXPECT_TRUE(run.Recorded("cef_initialize no_sandbox=1 log_severity=99 windowless=0 accept_language=zz user_agent= "
                           "cache_path= root_cache_path=" + Profile() + " persist_session_cookies=0 subprocess=" +
                           Platform_GetModuleFilename(nullptr) + " Helper\n"))
      << run.record;
  EXPECT_TRUE(run.Recorded(" --use-mock-keychain --disable-gpu-shader-disk-cache "
                           "--proxy-server=http=h1:81;https=h2:82 --proxy-bypass-list=localhost;127.0.0.1"))
      << run.record;
  EXPECT_TRUE(run.Recorded("cef_shutdown held=0 live=0")) << run.record;
  EXPECT_EQ(run.macros, "CEF 144.0.16 144 144.0.16.3355");
}

TEST_F(CefStartupTest, CachePathCookiesAndUserDataDirectoryDecideTheProfile) {
  const std::string cache = dir_ / "cache";
  // The profile is chosen in these ways: a cache path replaces the root path, an empty
  // --user-data-dir= counts as not given and yields the default profile, a directory in that
  // switch leaves both paths empty, and so does an empty application name.
  const struct {
    std::vector<std::string> switches;
    std::vector<std::pair<std::string, std::string>> config;
    // Where the text ends in a space, the space closes the field: "root_cache_path= " matches only
    // an empty path, not one that follows.
    std::string settings;  // the part of the cef_initialize line
    // Expected in each case that has no cef.cachePath.
    bool shader_switch;
    // Expected only where session cookies are to persist without a cache path; the setting then
    // falls back to 0 and start-up still succeeds.
    bool cookie_error;
  } cases[] = {
      {{}, {{"name", "Example"}, {"cef.cachePath", cache}, {"cef.persistSessionCookies", "true"}},
       "cache_path=" + cache + " root_cache_path= persist_session_cookies=1", false, false},
      {{}, {{"name", "Example"}, {"cef.persistSessionCookies", "true"}},
       "cache_path= root_cache_path=" + Profile() + " persist_session_cookies=0", true, true},
      {{"--user-data-dir="}, {{"name", "Example"}}, "root_cache_path=" + Profile() + " ", true, false},
      {{"--user-data-dir=" + cache}, {{"name", "Example"}}, "cache_path= root_cache_path= ", true, false},
      {{}, {{"name", ""}}, "cache_path= root_cache_path= ", true, false},
  };
  for (const auto& c : cases) {
    const Outcome run = Start(c.switches, c.config);
    SCOPED_TRACE(run.log + run.record);
    EXPECT_TRUE(run.init);
    EXPECT_TRUE(run.Recorded(c.settings));
    // Compared with the flag rather than just expected, so an unwanted switch fails the case as
    // well as a missing one.
    EXPECT_EQ(run.Recorded("--disable-gpu-shader-disk-cache"), c.shader_switch);
    EXPECT_EQ(run.Logged("ERROR - cef.cachePath must be specified to enable cef.persistSessionCookies"), c.cookie_error);
    EXPECT_TRUE(run.Recorded("cef_shutdown held=0 live=0"));
  }
}

TEST_F(CefStartupTest, WindowlessRenderingDisablesTheGpuOnce) {
  const Outcome run = Start({"--cef-windowless", "--disable-gpu"}, {{"name", "Example"}, {"cef.userAgent", "Agent/{host}"}});
  EXPECT_TRUE(run.init) << run.log;
  EXPECT_TRUE(run.Recorded("windowless=1")) << run.record;
  // The {host} macro in the configured user agent is already expanded when CEF gets its settings.
  EXPECT_TRUE(run.Recorded("user_agent=Agent/CEF ")) << run.record;
  // The switches are matched as one unbroken run: --disable-gpu came from the command line, and
  // only --disable-gpu-compositing is added after it, with no second --disable-gpu between.
  EXPECT_TRUE(run.Recorded("--cef-windowless --disable-gpu --use-mock-keychain --disable-gpu-compositing ")) << run.record;
}

TEST_F(CefStartupTest, AProfileInUseAsksForOneRestartIncognito) {
  // Another browser process holds the profile.
  ASSERT_TRUE(Path_CreateDirectory((Profile() + "/").c_str(), false, nullptr) || Path_DirectoryExists(Profile().c_str()));
  // A flock belongs to the open file description, so this descriptor conflicts with another open
  // of the same file even within one process. It has to stay open through both starts.
  const int holder = ::open((Profile() + "/SingletonLock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const Outcome first = Start({});
  EXPECT_FALSE(first.init);
  // Init fails without an error in the log: the profile in use is answered by a request to start
  // again with --cef-incognito.
  EXPECT_TRUE(first.restart) << first.log;
  EXPECT_EQ(first.restart_arguments, "--cef-incognito");
  EXPECT_FALSE(first.Logged("ERROR")) << first.log;

  // The restarted host runs in a temporary profile, erased at its end.
  const Outcome second = Start({"--cef-incognito"});
  ::close(holder);
  EXPECT_TRUE(second.init) << second.log;
  const std::string temporary = Profile() + "-incognito-";
  EXPECT_TRUE(second.Logged("WARNING - Unable to run multiple CEF instances, CEF runs with temporary user data "
                            "directory '" + temporary))
      << second.log;
  const size_t at = second.record.find("root_cache_path=" + temporary);
  // An assertion, because the offset computed below would be meaningless if the path was not
  // found.
  ASSERT_NE(at, std::string::npos) << second.record;
  // 16 is the length of "root_cache_path=", so the cut begins right after the "-incognito-" prefix
  // and takes the 32 hexadecimal digits that make the directory unique.
  const std::string guid = second.record.substr(at + 16 + temporary.size(), 32);
  EXPECT_EQ(guid.find_first_not_of("0123456789abcdef"), std::string::npos) << guid;
  // Start has run Remove by now, which must have erased the directory.
  EXPECT_FALSE(Path_DirectoryExists((temporary + guid).c_str()));
  // No further restart is asked for, or the host could restart without end.
  EXPECT_FALSE(second.restart);
}

TEST_F(CefStartupTest, AFailureUnderIncognitoOrOfAnotherKindIsLoggedAndNotRetried) {
  // Code 24 is paired with a start that is already incognito, code 7 with an ordinary one. Neither
  // may ask for a restart.
  for (const char* code : {"24", "7"}) {
    setenv("TARNEX_CEF_RUNTIME_INIT_FAIL", code, 1);
    const Outcome run = Start({std::string(code) == "24" ? "--cef-incognito" : "--no-sandbox"});
    EXPECT_FALSE(run.init);
    EXPECT_FALSE(run.restart);
    EXPECT_TRUE(run.Logged(std::string("ERROR - Failed to initialize CEF (") + code + ")")) << run.log;
    // Remove ran after the failed Init, yet cef_shutdown must not be called for a CEF that was
    // never initialized.
    EXPECT_FALSE(run.Recorded("cef_shutdown")) << run.record;
  }
}

TEST_F(CefStartupTest, AChildRunsThroughExecuteProcessAndKeepsItsExitCode) {
  for (const char* code : {"0", "3"}) {
    setenv("TARNEX_CEF_RUNTIME_CHILD_EXIT", code, 1);
    const Outcome run = Start({"--type=renderer", "--no-sandbox"});
    SCOPED_TRACE(run.log + run.record);
    // False here does not mean failure: the process did its work as a child inside Init, and the
    // exit code tells how it went.
    EXPECT_FALSE(run.init);
    EXPECT_EQ(run.exit_code, std::atoi(code));
    // Exit code 0 is logged as INFO, any other, such as 3, as ERROR.
    EXPECT_TRUE(run.Logged(std::string(*code == '0' ? "INFO" : "ERROR") + " - Exit Code - " + code + " (CEF)"));
    EXPECT_TRUE(run.Recorded("child-run renderer --type=renderer --no-sandbox\n"));
    EXPECT_TRUE(run.Recorded("cef_execute_process " + std::string(code)));
    EXPECT_FALSE(run.Recorded("cef_initialize"));
    EXPECT_FALSE(run.Recorded("cef_shutdown"));
    // The macros stay unexpanded, since a child never becomes a running host.
    EXPECT_EQ(run.macros, "{host} {hostVersion} {hostMajorVersion} {hostEngineVersion}");
  }
}

TEST_F(CefStartupTest, AnotherApiHashIsReportedAndStartUpGoesOn) {
  setenv("TARNEX_CEF_RUNTIME_HASH", "0000000000000000000000000000000000000000", 1);
  const Outcome run = Start({});
  // A differing hash is only logged; it does not stop Init.
  EXPECT_TRUE(run.init);
  EXPECT_TRUE(run.Logged("ERROR - CEF library is incompatible with required one")) << run.log;
  // The counterpart: with a hash the back end accepts, the message must be absent, so the check
  // above is not met by a line that is always logged.
  setenv("TARNEX_CEF_RUNTIME_HASH", "608B182407F93C1B172C4AA4361B9713DBB23731", 1);
  EXPECT_FALSE(Start({}).Logged("incompatible"));
}

TEST_F(CefStartupTest, ChildrenAreLabelledAndGetTheSwitchesTheyInherit) {
  // Has the runtime launch two children, in this order, which decides the numbers in their labels.
  setenv("TARNEX_CEF_RUNTIME_CHILDREN", "renderer,gpu-process", 1);
  const Outcome run = Start({"--debugfileid=x", "--no-sandbox", "--enable-logging", "--log-level=1", "--skin=/s"});
  EXPECT_TRUE(run.init) << run.log;
  // The host's table decides its switches (--skin), Chromium's own logging
  // switches follow; the parent's label gives way to the child's.
  EXPECT_TRUE(run.Recorded("launch renderer --type=renderer --no-sandbox --enable-logging --log-level=1 --skin=/s "
                           "--debugfileid=x.cef.00.renderer\n"))
      << run.record;
  EXPECT_TRUE(run.Recorded("launch gpu-process --type=gpu-process --no-sandbox --enable-logging --log-level=1 "
                           "--skin=/s --debugfileid=x.cef.01.gpu-process\n"))
      << run.record;
  EXPECT_TRUE(run.Recorded("cef_shutdown held=0 live=0")) << run.record;
}

}  // namespace
