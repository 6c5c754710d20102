// "QVR.SkinWindow" as a page uses it: created through the script bridge for
// the page's window and called with JSON, on a browserless window without a
// display (boxes and choosers answer on the console).
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>

#include "browser/web-browser.h"
#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "skin/app/skin-app.h"
#include "skin/script/script-invoker.h"
#include "skin/script/skin-interop.h"
#include "skin/window/skin-window-dialog.h"
#include "skin/window/skin-window.h"
#include "tests/skin/skin_fixture.h"
#include "tests/support/death_cases.h"
#include "tests/support/fake_time.h"
#include "tests/support/recording_browser.h"
#include "workflow/app/workflow-app.h"

namespace {

// Each test gets a window of its own, opened through the application without a browser or native
// window. Create() makes the page's object for that window and Call() sends it JSON; both address
// the window by window_id_, while direct SkinWindow calls use window_, so the two must name the
// same window.
class SkinWindowScriptTest : public test::SkinTest {
 protected:
  SkinWindowScriptTest() {
    // The "skin" module has to be registered before Create() can ask for "QVR.SkinWindow", and
    // registration needs Interop initialised first. The destructor undoes the steps in reverse.
    WorkflowApp_InitMinimal("");
    Interop_Init();
    Interop_Add("skin", SkinInterop_Init, SkinInterop_Remove, SkinInterop_CreateInstance, nullptr, nullptr);
    void* config = Dictionary_Create();
    // The method table below reads this value back through getPopupFrame.
    Dictionary_SetStringByPath(config, "popupFrame", "RESIZABLE");
    Dictionary_SetIntByPath(config, "loadTimeout", 0);
    window_id_ = SkinApp_OpenWindowWithConfig(config);
    Dictionary_Release(&config);
    window_ = SkinApp_FindWindow(window_id_.c_str());
  }
  ~SkinWindowScriptTest() override {
    Interop_Remove();
    WorkflowApp_RemoveMinimal();
  }

  // The page's window object: its id is the window's.
  std::string Create() {
    std::string id;
    // A failed creation is recorded but does not stop the test, so the caller still gets whatever
    // id holds, which is empty if nothing was written.
    EXPECT_TRUE(invoker_.CreateInstance(window_id_.c_str(), "QVR.SkinWindow", &id));
    return id;
  }
  // The call's JSON result; "<failed>" when the call fails.
  std::string Call(const std::string& request) {
    std::ostringstream output;
    // Failure here means the call itself was refused, as for an unknown method or a missing or
    // mistyped argument. An operation that merely declines still succeeds here and answers
    // {"returnValue":false}. Every test runs Create() before its first Call().
    if (!invoker_.Invoke(window_id_.c_str(), request.c_str(), &output)) return "<failed>";
    return output.str();
  }

  // As members, both overrides are in force before the constructor body opens the window, and they
  // are destroyed only after the destructor body has run. Moving them into the constructor body
  // after the opening would let the window see a real display.
  test::ScopedEnv x11_{"DISPLAY", nullptr};
  test::ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
  // Tests move this clock with Advance() instead of sleeping.
  test::FakeTime time_;
  skin::ScriptInvoker invoker_;
  std::string window_id_;
  void* window_ = nullptr;
};

TEST_F(SkinWindowScriptTest, TheObjectIsThePagesWindowWithOneMoreReference) {
  EXPECT_EQ(Create(), window_id_);
  EXPECT_EQ(Interop_InstancesActiveInRequester(window_), 1);
  std::string none;
  EXPECT_FALSE(invoker_.CreateInstance("", "QVR.SkinWindow", &none));  // no window: no object
  EXPECT_TRUE(invoker_.ReleaseInstance(window_id_.c_str()));
  // The count is read only after Interop has had a pass, so the check also holds when the release
  // is put off until then.
  Interop_Process();
  EXPECT_EQ(Interop_InstancesActiveInRequester(window_), 0);
  EXPECT_EQ(SkinWindow_GetInstanceId(window_), window_id_);  // the app's reference remains
}

TEST_F(SkinWindowScriptTest, EveryMethodAnswersByItsExactName) {
  Create();
  // The rows run in order on one window and build on each other. setMinSize with -5 and 300 makes
  // the next two rows read 0 and 300, since a negative minimum is kept as 0. setWindowFrame
  // answers false both times, yet "popup" makes getWindowFrame change from "Normal" to "Popup"
  // while "Borderless" leaves it alone. getConfig still gives "Normal" for windowFrame.style
  // afterwards, as it reads the configuration and not the current frame.
  const struct {
    const char* request;
    // Compared as exact text, so spacing and the JSON type count: getConfig answers the string
    // "true", not the boolean.
    const char* result;
  } cases[] = {
      // Operations that answer true whatever they did.
      {R"({"method":"show"})", R"({"returnValue":true})"},
      {R"({"method":"hide"})", R"({"returnValue":true})"},
      {R"({"method":"minimize"})", R"({"returnValue":true})"},
      {R"({"method":"maximize"})", R"({"returnValue":true})"},
      {R"({"method":"loaded"})", R"({"returnValue":true})"},
      {R"({"method":"beginMove"})", R"({"returnValue":true})"},
      {R"({"method":"beginSize"})", R"({"returnValue":true})"},
      {R"({"method":"setOrigin","x":10,"y":20})", R"({"returnValue":true})"},
      {R"({"method":"setMinSize","width":-5,"height":300})", R"({"returnValue":true})"},
      {R"({"method":"getMinWidth"})", R"({"returnValue":0})"},
      {R"({"method":"getMinHeight"})", R"({"returnValue":300})"},
      {R"({"method":"setMaxSize","width":100,"height":900})", R"({"returnValue":true})"},
      {R"({"method":"getMaxWidth"})", R"({"returnValue":100})"},
      {R"({"method":"getMaxHeight"})", R"({"returnValue":900})"},
      {R"({"method":"setTitle","title":"A &amp; B"})", R"({"returnValue":true})"},
      {R"({"method":"setCursor","cursor":"pointer"})", R"({"returnValue":true})"},
      // Without a native window: nothing to restore, centre, resize or show.
      {R"({"method":"restore"})", R"({"returnValue":false})"},
      {R"({"method":"center"})", R"({"returnValue":false})"},
      {R"({"method":"isVisible"})", R"({"returnValue":false})"},
      {R"({"method":"isMinimized"})", R"({"returnValue":false})"},
      {R"({"method":"isMaximized"})", R"({"returnValue":false})"},
      {R"({"method":"isActivated"})", R"({"returnValue":false})"},
      {R"({"method":"setSize","width":800,"height":600})", R"({"returnValue":true})"},
      {R"({"method":"setSize","width":-1,"height":100})", R"({"returnValue":false})"},
      {R"({"method":"getX"})", R"({"returnValue":0})"},
      {R"({"method":"getY"})", R"({"returnValue":0})"},
      {R"({"method":"getWidth"})", R"({"returnValue":0})"},
      {R"({"method":"getHeight"})", R"({"returnValue":0})"},
      {R"({"method":"getScreenWidth"})", R"({"returnValue":0})"},
      {R"({"method":"getScreenHeight"})", R"({"returnValue":0})"},
      {R"({"method":"getScreenInfo"})", R"({"returnValue":null})"},
      {R"({"method":"getTitle"})", R"({"returnValue":""})"},
      {R"({"method":"setWindowFrame","windowFrame":"Borderless"})", R"({"returnValue":false})"},
      {R"({"method":"getWindowFrame"})", R"({"returnValue":"Normal"})"},
      {R"({"method":"setWindowFrame","windowFrame":"popup"})", R"({"returnValue":false})"},
      {R"({"method":"getWindowFrame"})", R"({"returnValue":"Popup"})"},
      {R"({"method":"setWindowResizable","windowResizable":true})", R"({"returnValue":false})"},
      {R"({"method":"getWindowResizable"})", R"({"returnValue":false})"},
      {R"({"method":"getPopupFrame"})", R"({"returnValue":"RESIZABLE"})"},
      // Without a display there is no sprite sheet and no native window for
      // the launcher menu; the tile's progress is kept (icons, menu and tile:
      // skin_window_peer_test; notices: native_notify_peer_test).
      {R"({"method":"setBigIcon","x":0,"y":0,"width":0,"height":0})", R"({"returnValue":false})"},
      {R"({"method":"setSmallIcon","x":0,"y":0,"width":1,"height":1})", R"({"returnValue":false})"},
      {R"({"method":"setTaskbarOverlay","x":0,"y":0,"width":1,"height":1})", R"({"returnValue":false})"},
      {R"({"method":"setNotificationAreaIcon","x":0,"y":0,"width":1,"height":1})", R"({"returnValue":false})"},
      {R"({"method":"setTaskbarProgress","value":50})", R"({"returnValue":true})"},
      {R"({"method":"setContextMenu","menu":"[{"})", R"({"returnValue":false})"},
      {R"({"method":"setContextMenuSelect","id":1,"select":true})", R"({"returnValue":false})"},
      {R"({"method":"saveImage","path":"/nonexistent/x.png"})", R"({"returnValue":false})"},
      // Configuration and drops.
      {R"({"method":"getConfig","key":"windowFrame.style","defaultValue":"x"})", R"({"returnValue":"Normal"})"},
      {R"({"method":"getConfig","key":"cef.webSecurity","defaultValue":"x"})", R"({"returnValue":"true"})"},
      {R"({"method":"getConfig","key":"missing","defaultValue":"x"})", R"({"returnValue":"x"})"},
      {R"({"method":"getDroppedFilePaths"})", R"({"returnValue":[]})"},
      {R"({"method":"sendMessage","message":"hi"})", R"({"returnValue":true})"},
      // Names are case-sensitive; arguments are required and typed.
      {R"({"method":"Show"})", "<failed>"},
      {R"({"method":"noSuchMethod"})", "<failed>"},
      {R"({"method":"setSize","width":800})", "<failed>"},
      {R"({"method":"setOrigin","x":"10","y":20})", "<failed>"},
      {R"({"method":"setTitle"})", "<failed>"},
      {R"({"method":"setCanClose","canClose":1})", "<failed>"},
  };
  // A mismatch names its request and the loop goes on, but a failed setter can also make the rows
  // that read its value fail.
  for (const auto& c : cases) EXPECT_EQ(Call(c.request), c.result) << c.request;
}

TEST_F(SkinWindowScriptTest, EveryFlagIsStoredAndRead) {
  Create();
  // The initial values are those of a window whose configuration mentions none of these flags.
  const struct {
    const char* name;
    bool initial;
  } flags[] = {{"CanActivate", true},          {"CanClose", false},        {"CanMove", true},
               {"CanShow", true},              {"CanHide", true},          {"CanMaximize", true},
               {"CanMinimize", true},          {"CanRestore", true},       {"UseNotificationArea", false},
               {"MinimizeToNotificationArea", false}};
  for (const auto& flag : flags) {
    SCOPED_TRACE(flag.name);
    std::string argument = flag.name;
    // The setter's argument is the flag's name with a small first letter: "CanClose" gives
    // {"method":"setCanClose","canClose":true}.
    argument[0] = static_cast<char>(std::tolower(argument[0]));
    const std::string get = R"({"method":"get)" + std::string(flag.name) + R"("})";
    const std::string answer = flag.initial ? "true" : "false";
    // Writing the opposite of the initial value makes the second read fail for a setter that
    // answers true but stores nothing.
    const std::string flipped = flag.initial ? "false" : "true";
    EXPECT_EQ(Call(get), R"({"returnValue":)" + answer + "}");
    EXPECT_EQ(Call(R"({"method":"set)" + std::string(flag.name) + R"(",")" + argument + R"(":)" + flipped + "}"),
              R"({"returnValue":true})");
    EXPECT_EQ(Call(get), R"({"returnValue":)" + flipped + "}");
  }
}

// The user pointer must be an int that outlives the registration; its address is also what
// RemoveObservers takes to find the observer.
bool CountEvent(void* user, const char*, const char*, const char*, void*) {
  ++*static_cast<int*>(user);
  return true;
}

TEST_F(SkinWindowScriptTest, MessagesReachOnlyObserversOfTheirWindow) {
  void* config = Dictionary_Create();
  void* other = SkinApp_FindWindow(SkinApp_OpenWindowWithConfig(config).c_str());
  Dictionary_Release(&config);
  // One counter per kind of observer: this window, the other window, and any window.
  int mine = 0, theirs = 0, all = 0;
  NotificationCenter_AddInstanceObserver("SkinWindow", "Message", window_id_.c_str(), &mine, CountEvent);
  NotificationCenter_AddInstanceObserver("SkinWindow", "Message", SkinWindow_GetInstanceId(other), &theirs,
                                         CountEvent);
  NotificationCenter_AddObserver("SkinWindow", "Message", &all, CountEvent);
  // The counts are read straight after this with no NotificationCenter_Process() between, so the
  // message has to be delivered before the call returns.
  SkinWindow_SendMessage(window_, "hello");
  EXPECT_EQ(mine, 1);
  EXPECT_EQ(theirs, 0);
  EXPECT_EQ(all, 1);
  // The counters are locals, so the observers must go before the test returns. The checks above
  // are EXPECTs, which never return early and skip this.
  NotificationCenter_RemoveObservers(&mine);
  NotificationCenter_RemoveObservers(&theirs);
  NotificationCenter_RemoveObservers(&all);
}

TEST_F(SkinWindowScriptTest, ALoadedWindowTurnsTheScriptsCloseIntoAnEventAndStillAnswersTrue) {
  test::RecordingBrowser& back_end = test::RecordingBrowser::Get();
  back_end.Reset();
  back_end.embedded = true;
  // The fixture's window was opened without a browser, so the back end is installed first and a
  // second window opened after it. Both window_id_ and window_ are then replaced, or Create() and
  // Call() would still address the first one.
  WebBrowser_Init(test::RecordingBrowser::Table());
  void* config = Dictionary_Create();
  window_id_ = SkinApp_OpenWindowWithConfig(config);
  Dictionary_Release(&config);
  window_ = SkinApp_FindWindow(window_id_.c_str());
  SkinWindow_Process(window_);
  int closes = 0;
  NotificationCenter_AddInstanceObserver("SkinWindow", "Close", window_id_.c_str(), &closes, CountEvent);
  Create();
  // The page must have reported itself loaded before it closes; that is the case under test.
  Call(R"({"method":"loaded"})");
  EXPECT_EQ(Call(R"({"method":"close"})"), R"({"returnValue":true})");
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(SkinWindow_GetState(window_), 1);  // still open: the page decides
  NotificationCenter_RemoveObservers(&closes);
  // The fixture's destructor does not remove the browser back end, so this test does.
  WebBrowser_Remove();
}

TEST_F(SkinWindowScriptTest, DroppedPathsAreCopiedOut) {
  SkinWindow_SetDroppedFilePaths(window_, {"/tmp/a b", "/tmp/\xc3\xa9"});
  Create();
  EXPECT_EQ(Call(R"({"method":"getDroppedFilePaths"})"), "{\"returnValue\":[\"/tmp/a b\",\"/tmp/\xc3\xa9\"]}");
  // Setting a list replaces the previous one, so an empty list clears it.
  SkinWindow_SetDroppedFilePaths(window_, {});
  EXPECT_TRUE(SkinWindow_GetDroppedFilePaths(window_).empty());
}

TEST(SkinWindowDialogTypes, ScriptFlagsMapToNativeTypesAndBack) {
  // The low bits pick the buttons: 3 (1+2) gives 1, 14 (2+4+8) gives 3, 12 (4+8) gives 4, and 1, 4
  // or 8 alone gives 0. Bits 16, 32 and 64 add 0x20, 0x30 and 0x10; when two are set the lower one
  // wins, so 48 gives 0x20 and 96 gives 0x30. Both parts combine: 19 (16+3) gives 0x21.
  const struct {
    int flags;
    int native;
  } types[] = {{0, 0},       {1, 0},       {3, 1},       {14, 3},    {12, 4},    {4, 0},   {8, 0},
               {16, 0x20},   {32, 0x30},   {64, 0x10},   {48, 0x20}, {96, 0x30}, {19, 0x21}};
  for (const auto& t : types) EXPECT_EQ(SkinWindowDialog_NativeType(t.flags), t.native) << t.flags;
  // Pairs of native answer and script result. The script's results are single bits, so 6 becomes 4
  // and 7 becomes 8; an answer without a counterpart, such as 3, becomes 0.
  const int answers[][2] = {{1, 1}, {2, 2}, {6, 4}, {7, 8}, {0, 0}, {3, 0}};
  for (const auto& a : answers) EXPECT_EQ(SkinWindowDialog_Result(a[0]), a[1]) << a[0];
}

// Dialog answers come back as the page's callback.
struct Answers {
  std::string last;
  int count = 0;
};

bool CollectBatch(void* user, const char*, const char* json) {
  auto* answers = static_cast<Answers*>(user);
  // Building a std::string from a null pointer is undefined, so null is kept as empty text. Only
  // the newest batch is kept; count tells whether there were more.
  answers->last = json != nullptr ? json : "";
  ++answers->count;
  return true;
}

TEST_F(SkinWindowScriptTest, DialogsAnswerThroughTheirCallbacksOnTheConsole) {
  Create();
  Answers answers;
  InteropExecuteCallback* page = nullptr;
  // Nothing below can be checked without the callback, hence the ASSERT.
  ASSERT_TRUE(Interop_AddExecuteCallback(&page, &answers, CollectBatch));
  const struct {
    const char* request;
    const char* info;
  } cases[] = {
      // The console answers no one gave: Cancel of OK/Cancel is 2.
      {R"({"method":"messageBox","text":"t","caption":"c","type":3,"callbackId":"cb-box"})",
       R"("info":{"successful":true,"result":2})"},
      {R"({"method":"browseForFolder","text":"t","startPath":"/tmp","callbackId":"cb-folder"})",
       R"("info":{"successful":false,"path":""})"},
      {R"({"method":"browseForFile","text":"t","fileTypeDesc":"Text","fileTypeExt":"*.txt","startPath":"/tmp","startFile":"a.txt","callbackId":"cb-file"})",
       R"("info":{"successful":false,"path":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // Starts the count afresh for each case. The object stays the same, so the registered pointer
    // remains valid.
    answers = {};
    ::testing::internal::CaptureStderr();
    // True only says that the request was taken; the outcome comes through the callback, and the
    // folder case still reports "successful":false there. What the console dialog writes to stderr
    // is captured to keep it out of the test's output.
    EXPECT_EQ(Call(c.request), R"({"returnValue":true})");
    ::testing::internal::GetCapturedStderr();
    // Each pass drains the notifications, lets Interop run, then moves the clock by 0.2 s, 0.8 s
    // in all. A fixed number of passes makes a missing answer fail the count instead of hanging,
    // and leaves room for a second, unwanted answer to show up.
    for (int pass = 0; pass < 4; ++pass) {
      while (NotificationCenter_Process()) {
      }
      Interop_Process();
      time_.Advance(0.2);
    }
    EXPECT_EQ(answers.count, 1);
    // Searched for as a fragment, because the batch also carries other fields such as the sender.
    EXPECT_NE(answers.last.find(c.info), std::string::npos) << answers.last;
  }
  // Checks the last case's batch, the file chooser's, which must name this window as its sender.
  EXPECT_NE(answers.last.find(R"("sender":")" + window_id_), std::string::npos) << answers.last;
  Interop_RemoveExecuteCallback(&page);
}

using SkinWindowDeathTest = SkinWindowScriptTest;

TEST_F(SkinWindowDeathTest, AnotherHandleOrNullIsFatal) {
  // Static so that the lambda can use it without a capture. It is assigned separately because a
  // static's initialiser would run only once, leaving a released handle if the test were repeated.
  static void* dictionary;
  dictionary = Dictionary_Create();
  // The dictionary is a live object of another class, so the second case gets past the null check
  // and dies on the class check instead.
  test::ExpectDeaths({
      {[] { SkinWindow_Process(nullptr); }, "Pointer is NULL"},
      {[] { SkinWindow_GetTitle(dictionary); }, "Class mismatch pointer"},
  });
  Dictionary_Release(&dictionary);
}

}  // namespace
