/*
 * Drives the skin application through its public calls: window configurations are written to the
 * test's skin directory, windows are opened from them, and SkinApp_Process is called pass by pass
 * until it answers false. The end of a window is measured in those passes, with a fake clock for
 * its load time-out. The shutdown tests fire a WorkflowApp notification whose restart and erase
 * requests later calls act on. Other tests cover the content address, a window's start address,
 * the guard on erasing the local storage and the wait for the web server. Flags, hooks and
 * switches outlive a test, so they are put back after use.
 */
#include "skin/app/skin-app.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/data/dictionary-abi.h"
#include "core/data/dictionary.h"
#include "core/platform/platform-dirs.h"
#include "core/runtime/debug.h"
#include "core/runtime/log-file.h"
#include "core/runtime/log.h"
#include "core/trust/authenticate-switch.h"
#include "core/formats/json.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "tests/skin/skin_fixture.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"
#include "workflow/app/workflow-app.h"

namespace {

// Whether every character of `text` is one of `alphabet`.
bool AllOf(std::string_view text, std::string_view alphabet) {
  // An empty text passes as well, because nothing in it is outside the alphabet; callers check the
  // length separately.
  return text.find_first_not_of(alphabet) == std::string_view::npos;
}

class SkinAppTest : public test::SkinTest {
 protected:
  // Passes until one answers false; the number of passes that answered true.
  int PassesUntilFinished(int limit = 10) {
    // Pumping main_ after a pass that answered true lets queued work run before the next one. The
    // pass that answers false is not counted: true, true, false gives 2.
    for (int pass = 0; pass < limit; ++pass) {
      if (!SkinApp_Process()) return pass;
      main_.Pump();
    }
    // The application was still going after `limit` passes;
    // AShutdownWithoutForceLeavesTheWindowsOpen expects just this.
    return -1;
  }
};

TEST_F(SkinAppTest, AHeadlessWindowEndsAtItsLoadTimeoutAndTheAppFinishes) {
  test::FakeTime time;
  Write("main.json", R"({"loadTimeout": 3})");
  EXPECT_TRUE(SkinApp_IsInit());
  EXPECT_TRUE(SkinApp_IsRunning());
  const std::string window = SkinApp_OpenWindow("main.json");
  EXPECT_EQ(window.size(), 32u);
  EXPECT_TRUE(AllOf(window, "0123456789abcdef")) << window;
  ASSERT_TRUE(SkinApp_Start("8.0.43"));

  // 2.9 s is just short of the configured 3 s, so none of these passes may end the window; the 0.2
  // s added below bring the clock to 3.1 s.
  time.Advance(2.9);
  for (int pass = 0; pass < 5; ++pass) EXPECT_TRUE(SkinApp_Process());
  EXPECT_TRUE(SkinApp_IsRunning());

  time.Advance(0.2);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(SkinApp_Process());  // the time-out: the window is taken down
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no message box: a headless window ends so
  EXPECT_TRUE(SkinApp_Process());  // unembedded
  EXPECT_TRUE(SkinApp_Process());  // finished: it leaves, no window is left
  EXPECT_FALSE(SkinApp_IsRunning());
  EXPECT_FALSE(SkinApp_Process());
  // Finishing is final: a new start is refused and passes go on answering false. The application
  // still counts as initialised, since finishing does not remove it.
  EXPECT_FALSE(SkinApp_Start("8.0.43"));
  EXPECT_FALSE(SkinApp_Process());
  EXPECT_TRUE(SkinApp_IsInit());
}

TEST_F(SkinAppTest, TwoWindowsFinishingTogetherLeaveOnePerPass) {
  test::FakeTime time;
  Write("main.json", R"({"loadTimeout": 1})");
  ASSERT_FALSE(SkinApp_OpenWindow("main.json").empty());
  ASSERT_FALSE(SkinApp_OpenWindow("main.json").empty());
  SkinApp_Start("8.0.43");
  time.Advance(2);
  ::testing::internal::CaptureStderr();
  // Time-out, unembed, the first leaves; the second is pumped on, then leaves.
  EXPECT_EQ(PassesUntilFinished(), 4);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(SkinAppTest, WindowConfigurationsThatDoNotOpenOrParseGiveNoWindow) {
  Write("broken.json", "{\"loadTimeout\": @}");
  Write("main.txt", "loadTimeout: 3");
  Write("main.yml", "loadTimeout: 0\n");
  // Each name fails for its own reason: no such file, a value that is not JSON, an extension that
  // is not accepted although the text is valid YAML, and a path leading out of the skin directory.
  // The same kind of text does open as main.yml.
  for (const char* name : {"missing.json", "broken.json", "main.txt", "../main.json"}) {
    EXPECT_EQ(SkinApp_OpenWindow(name), "") << name;
  }
  EXPECT_FALSE(SkinApp_OpenWindow("main.yml").empty());
}

TEST_F(SkinAppTest, ShutdownClosesEveryWindowOnTheNextPass) {
  Write("main.json", R"({"loadTimeout": 0})");  // never times out
  SkinApp_OpenWindow("main.json");
  SkinApp_OpenWindow("main.json");
  SkinApp_Start("8.0.43");
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_TRUE(SkinApp_Process());
    main_.Pump();
  }
  EXPECT_TRUE(SkinApp_SetShutdown(true));
  // The count grows with the windows: two take 2 + 2 passes, the single window of
  // SkinAppShutdownTest takes 2 + 1.
  EXPECT_EQ(PassesUntilFinished(), 4);  // queue the close, unembed both, one leaves per pass
  EXPECT_FALSE(SkinApp_IsRunning());
}

TEST_F(SkinAppTest, TheContentAddressIsOneVirtualHostForTheProcess) {
  const std::string url = SkinApp_GetContentUrl();
  ASSERT_EQ(url.size(), 8 + 32 + 6) << url;
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_TRUE(url.ends_with(".skin/")) << url;
  EXPECT_TRUE(AllOf(std::string_view(url).substr(8, 32), "abcdefghijklmnopqrstuvwxyz234567")) << url;
  EXPECT_EQ(SkinApp_GetContentUrl(), url);
  // An address once handed out is kept, even when the server starts afterwards.
  // TheContentAddressIsTheServersOnceItListens asks for it after the start instead and gets an
  // http address.
  EXPECT_TRUE(SkinApp_StartWebServer(true));
  EXPECT_TRUE(SkinApp_Process());
  EXPECT_EQ(SkinApp_GetContentUrl(), url);
  EXPECT_TRUE(SkinApp_IsRunning());
}

TEST_F(SkinAppTest, ProcessBeforeInitAnswersFalse) {
  // The fixture has already initialised the application, so it is removed here to get back to the
  // state before SkinApp_Init.
  SkinApp_Remove();
  EXPECT_FALSE(SkinApp_IsInit());
  EXPECT_FALSE(SkinApp_IsRunning());
  EXPECT_FALSE(SkinApp_Process());
}

class SkinAppShutdownTest : public SkinAppTest {
 protected:
  // Interop goes up before the workflow application, and the skin's window comes last. Each test
  // thus begins with one open window that has no time-out. The debug file id is there to be found
  // again in the restart arguments.
  SkinAppShutdownTest() {
    Interop_Init();
    WorkflowApp_InitMinimal("--debugfileid=abc");
    Write("main.json", R"({"loadTimeout": 0})");
    SkinApp_OpenWindow("main.json");
    SkinApp_Start("8.0.43");
  }
  // Takes the two down in the reverse order of the constructor; the base fixture's destructor runs
  // after this body.
  ~SkinAppShutdownTest() override {
    WorkflowApp_RemoveMinimal();
    Interop_Remove();
  }

  // Parses the text into a new dictionary and sends it as the notification's arguments. The
  // dictionary belongs to this function and is released right after the call. Tests read the
  // restart state as soon as this returns, so they rely on the notification having been handled by
  // then.
  void Fire(const char* json) {
    void* arguments = Dictionary_Create();
    core::JSON(arguments).Load(std::string_view(json));
    NotificationCenter_Fire("WorkflowApp", "Shutdown", "test", arguments);
    Dictionary_Release(&arguments);
  }
};

TEST_F(SkinAppShutdownTest, AForcedShutdownTakesOverTheRestartAndClosesTheWindows) {
  Fire(R"({"force": true, "restart": true, "restartElevated": false, "restartPath": "/opt/tarnex/tarnex",
           "restartArguments": "--skin=/opt/skin", "selfUpdate": true, "removeLocalStorage": true})");
  EXPECT_TRUE(WorkflowApp_GetRestart());
  EXPECT_FALSE(WorkflowApp_GetRestartElevated());
  EXPECT_EQ(WorkflowApp_GetRestartPath(), "/opt/tarnex/tarnex");
  EXPECT_NE(WorkflowApp_GetRestartArguments().find("--skin=/opt/skin"), std::string::npos);
  // The fixture's id "abc" comes back as "abc.selfupdate", followed by the self-update switch: the
  // restart arguments are composed, not just copied from the notification.
  EXPECT_NE(WorkflowApp_GetRestartArguments().find("--debugfileid=abc.selfupdate --wfselfupdate"),
            std::string::npos)
      << WorkflowApp_GetRestartArguments();
  EXPECT_EQ(PassesUntilFinished(), 3);  // the queued close, unembed, the window leaves
}

TEST_F(SkinAppShutdownTest, TheLocalStorageIsErasedOnlyWhenAForcedShutdownAskedForIt) {
  void* config = Dictionary_Create();
  const std::string storage = skin_ / "storage/";
  Dictionary_SetStringByKey(config, "localStorage", storage.c_str());
  WorkflowApp_LoadConfigFromDictionary(config);
  Dictionary_Release(&config);
  EXPECT_TRUE(SkinApp_CreateLocalStorage());
  EXPECT_TRUE(std::filesystem::is_directory(storage));
  // Without a request the call answers true and leaves the directory alone, so a true answer does
  // not prove that anything was erased. That is why the directory itself is checked each time.
  EXPECT_TRUE(SkinApp_RemoveLocalStorage());
  EXPECT_TRUE(std::filesystem::is_directory(storage));
  Fire(R"({"force": true, "removeLocalStorage": true})");
  EXPECT_TRUE(SkinApp_RemoveLocalStorage());
  EXPECT_FALSE(std::filesystem::exists(storage));
}

TEST_F(SkinAppShutdownTest, ALogInsideTheLocalStorageMovesToAFreshPrivateDirectoryFirst) {
  const std::string storage = skin_ / "storage/";
  void* config = Dictionary_Create();
  Dictionary_SetStringByKey(config, "localStorage", storage.c_str());
  WorkflowApp_LoadConfigFromDictionary(config);
  Dictionary_Release(&config);
  ASSERT_TRUE(SkinApp_CreateLocalStorage());
  // The hook lambda captures nothing, so it can only reach a variable with static storage. The
  // value is assigned in a separate statement because a static initialiser runs once, while the
  // skin directory may differ on a repeated run.
  static std::string temp;
  temp = skin_ / "temp/";
  std::filesystem::create_directories(temp);
  const PlatformDirectoryHook previous_temp = Platform_SetTempDirectoryOverride([] { return temp; });
  // Saved so that flags, base name and temp directory can be put back before the closing checks,
  // one of which leaves the test when it fails.
  const int flags = Debug_Flags();
  const std::string base = Log_GetBaseName();
  Debug_SetFlags(flags | kDebugFlagLog);
  // Puts the log file inside the directory that is about to be erased. The check after the first
  // message makes sure that it is really there, as otherwise there would be nothing to move.
  Log_SetBaseName((storage + "logs/host.log").c_str());
  LOG_ERROR("before the erase");
  ASSERT_TRUE(std::filesystem::exists(storage + "logs/host.log"));

  Fire(R"({"force": true, "removeLocalStorage": true})");
  EXPECT_TRUE(SkinApp_RemoveLocalStorage());
  LOG_ERROR("after the erase");
  // Must be read before the base name is restored, because the answer follows the log's current
  // name.
  const std::string moved = Log_GetFilename();
  Debug_SetFlags(flags);
  Log_SetBaseName(base.c_str());
  Platform_SetTempDirectoryOverride(previous_temp);

  EXPECT_FALSE(std::filesystem::exists(storage));
  ASSERT_TRUE(moved.starts_with(temp + "tarnex-log-")) << moved;
  EXPECT_NE(moved.find("/host"), std::string::npos) << moved;
  const std::string directory = moved.substr(0, moved.rfind('/'));
  // The mask keeps the nine permission bits, so equality means mode 0700: everything for the
  // owner, nothing for group and others.
  EXPECT_EQ(std::filesystem::status(directory).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  const std::string text = test::ReadFile(moved);
  // A missing text is found at npos, the largest value. If the first message were lost, this
  // comparison would fail, but if just the second were lost, it would still hold, hence the
  // separate check that follows.
  EXPECT_LT(text.find("before the erase"), text.find("after the erase")) << text;
  EXPECT_NE(text.find("after the erase"), std::string::npos) << text;
}

TEST_F(SkinAppShutdownTest, AShutdownWithoutForceLeavesTheWindowsOpen) {
  Fire(R"({"restart": true})");
  // Lets work that the notification may have queued run first, so that a delayed effect would show
  // in the checks.
  main_.Pump();
  EXPECT_FALSE(WorkflowApp_GetRestart());
  EXPECT_EQ(PassesUntilFinished(5), -1);
}

TEST_F(SkinAppTest, AWindowsStartAddressNamesTheWindowAndWithoutSecurityTheContentServer) {
  WorkflowApp_InitMinimal("");
  WorkflowApp_AddMacro("#contentUrl", "http://127.0.0.1:4711/");
  void* config = Dictionary_Create();
  // The query is given as b before a, while the expected addresses list the parameters by name: a,
  // b, skinserver, window. The added ones are therefore sorted in with the rest and not just
  // appended.
  Dictionary_SetStringByKey(config, "url", "{contentUrl}pages/main.html?b=2&a=1");
  const struct {
    bool security;
    const char* url;
  } cases[] = {
      {true, "http://127.0.0.1:4711/pages/main.html?a=1&b=2&window=w1"},
      // The joined query keeps ':' and '/' as a query may.
      {false, "http://127.0.0.1:4711/pages/main.html?a=1&b=2&skinserver=http://127.0.0.1:4711/&window=w1"},
  };
  for (const auto& c : cases) {
    Authenticate_SetEnabled(c.security);
    EXPECT_EQ(SkinApp_GetWindowUrl("w1", config), c.url) << c.security;
  }
  // The last case leaves the switch off, which would otherwise carry over into later tests.
  Authenticate_SetEnabled(true);
  // Without a "url" the page address is the query alone.
  void* empty = Dictionary_Create();
  EXPECT_EQ(SkinApp_GetWindowUrl("w2", empty), "?window=w2");
  Dictionary_Release(&empty);
  Dictionary_Release(&config);
  WorkflowApp_RemoveMinimal();
}

}  // namespace

namespace {

using SkinAppDeathTest = test::SkinTest;

// EXPECT_DEATH runs its statement in a child process and matches the text on that child's standard
// error. The process running the test survives, so five fatal calls can follow one another.
TEST_F(SkinAppDeathTest, NullArgumentsAreFatal) {
  EXPECT_DEATH(SkinApp_OpenWindow(nullptr), "Pointer is NULL");
  EXPECT_DEATH(SkinApp_GetWindowUrl(nullptr, nullptr), "Pointer is NULL");
  EXPECT_DEATH(skin::SkinApp::Get().LoadConfig(nullptr), "Pointer is NULL");
  EXPECT_DEATH(skin::L10N::Get().LocalizeString(nullptr), "Pointer is NULL");
  EXPECT_DEATH(SkinFile_Open(nullptr, "main.json"), "Pointer is NULL");
}

}  // namespace

TEST_F(SkinAppShutdownTest, TheEraseGuardKeepsDirectoriesThatAreNotTheApplicationsOwn) {
  // The storage directory really exists, but the path tried below reaches it through the symbolic
  // link "linked".
  std::filesystem::create_directories(skin_ / "real/storage");
  std::filesystem::create_directory_symlink(skin_ / "real", skin_ / "linked");
  // Makes xdg-data the user's data directory, so the path tried below is that shared root itself
  // and not a directory of the application within it.
  test::ScopedEnv data_home("XDG_DATA_HOME", (skin_ / "xdg-data").c_str());
  std::filesystem::create_directories(skin_ / "xdg-data");
  // Requested once, ahead of the loop, so that each refusal comes from the path. Without a request
  // the remove would answer true and the test would say nothing about the guard.
  Fire(R"({"force": true, "removeLocalStorage": true})");
  for (const std::string& path : {std::string("/"), std::string("relative/storage/"), skin_ / "xdg-data/",
                                  skin_ / "linked/storage/", Platform_GetUserHome()}) {
    void* config = Dictionary_Create();
    Dictionary_SetStringByKey(config, "localStorage", path.c_str());
    WorkflowApp_LoadConfigFromDictionary(config);
    Dictionary_Release(&config);
    SkinApp_CreateLocalStorage();
    EXPECT_FALSE(SkinApp_RemoveLocalStorage()) << path;
  }
  // The false answers alone do not show that nothing was deleted, so the directories are looked up
  // as well.
  EXPECT_TRUE(std::filesystem::is_directory(skin_ / "real/storage"));
  EXPECT_TRUE(std::filesystem::is_directory(skin_ / "xdg-data"));
}

TEST_F(SkinAppTest, TheContentAddressIsTheServersOnceItListens) {
  ASSERT_TRUE(SkinApp_StartWebServer(true));
  const std::string url = SkinApp_GetContentUrl();
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  EXPECT_TRUE(url.ends_with("/")) << url;
  EXPECT_TRUE(SkinApp_IsContentUrl((url + "index.html").c_str()));
  // Same host, other port: sharing the loopback address is not enough to count as content.
  EXPECT_FALSE(SkinApp_IsContentUrl("http://127.0.0.1:1/"));
}

TEST_F(SkinAppTest, AServerThatNeverListensTimesOutTheStartWait) {
  // The only port it may take is held by another socket.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  // The port stays 0 from the zeroed struct, so bind lets the system pick a free one. getsockname
  // reads it back in network byte order, and ntohs converts it for the configuration.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof address;
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  Write("app.json", "{\"webServer\": {\"listenPort\": [" + std::to_string(ntohs(address.sin_port)) + "]}}");
  void* config = Dictionary_Create();
  // The user pointer is the dictionary itself, which lets a lambda without captures merge into it.
  SkinApp_SetConfigLoadedCallback(config, [](void* target, void* document) {
    return Dictionary_Merge(target, document, kDictionaryMergeOverwrite);
  });
  ASSERT_TRUE(skin::SkinApp::Get().LoadConfig(config));
  {
    // The inner scope limits the fake clock to the wait for the server.
    test::FakeTime time;
    time.SetTick(1);
    EXPECT_FALSE(SkinApp_StartWebServer(true));
  }
  EXPECT_TRUE(SkinApp_IsRunning());
  // Removed before the dictionary is released, because the callback registered above still has it
  // as its target. The holder is closed last, so the port stays taken throughout.
  SkinApp_Remove();
  Dictionary_Release(&config);
  close(holder);
}
