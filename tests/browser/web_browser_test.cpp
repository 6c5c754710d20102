/*
 * Tests the WebBrowser facade, which sends calls to whichever back end table was last installed by
 * WebBrowser_Init. Two recording back ends show what reaches them: RecordingTable logs the
 * process-wide entries in g_calls, and test::RecordingBrowser logs the calls made on a browser.
 * Other tests install the CEF and WebKitGTK tables where they cannot start and check the error
 * they log. All share one process-wide table, so the fixture removes it after each test.
 */
#include "browser/web-browser.h"

#include <gtest/gtest.h>

#include <string>

#include "browser/cef/cef.h"
#include "browser/webkitgtk/webkit-browser.h"
#include "core/runtime/debug.h"
#include "core/runtime/log-internal.h"
#include "core/runtime/log.h"
#include "tests/support/core_environment.h"
#include "tests/support/death_cases.h"
#include "tests/support/recording_browser.h"
#include "tests/support/temp_dir.h"

namespace {

// A back end that records which process-wide entries were called.
std::string g_calls;
bool g_init_answer = true;

// Starts from a copy, so the shared table stays as it is. The lambdas capture nothing, as the
// table holds plain function pointers, and therefore report through globals; the comma expression
// logs the call and then yields the answer. Remove and QuitMessagePump answer false so that a test
// can tell the back end's answer from the facade's own true.
WebBrowserInterface RecordingTable(const char* name) {
  WebBrowserInterface table = *test::RecordingBrowser::Table();
  table.IsSync = reinterpret_cast<uintptr_t>(name);
  table.Init = [] { return g_calls += "init ", g_init_answer; };
  table.Remove = [] { return g_calls += "remove ", false; };
  table.RunMessagePump = [] { return g_calls += "run ", true; };
  table.QuitMessagePump = [] { return g_calls += "quit ", false; };
  return table;
}

class WebBrowserTest : public ::testing::Test {
 protected:
  WebBrowserTest() {
    g_calls.clear();
    g_init_answer = true;
  }
  ~WebBrowserTest() override { WebBrowser_Remove(); }
};

TEST_F(WebBrowserTest, TheFacadeForwardsToTheInstalledTable) {
  const WebBrowserInterface first = RecordingTable("first");
  EXPECT_TRUE(WebBrowser_Init(&first));
  EXPECT_TRUE(WebBrowser_RunMessagePump());
  EXPECT_FALSE(WebBrowser_QuitMessagePump());  // the back end's answer
  EXPECT_TRUE(WebBrowser_Remove());            // whatever Remove answers
  EXPECT_EQ(g_calls, "init run quit remove ");

  // Remove has dropped the table although the back end answered false, so the same calls now
  // succeed on the facade's own account and record nothing.
  g_calls.clear();
  EXPECT_TRUE(WebBrowser_QuitMessagePump());  // no table
  EXPECT_TRUE(WebBrowser_Remove());
  EXPECT_EQ(g_calls, "");
}

TEST_F(WebBrowserTest, ASecondInitReplacesTheTableWithoutRemovingIt) {
  const WebBrowserInterface first = RecordingTable("first");
  const WebBrowserInterface second = RecordingTable("second");
  g_init_answer = false;
  EXPECT_FALSE(WebBrowser_Init(&first));  // the table's Init answer, installed all the same
  g_init_answer = true;
  EXPECT_TRUE(WebBrowser_Init(&second));
  EXPECT_EQ(g_calls, "init init ");
  WebBrowser_Remove();
  EXPECT_EQ(g_calls, "init init remove ");
}

TEST_F(WebBrowserTest, TheCefBackEndMakesBrowserHandlesButStartsOnlyBesideItsLibrary) {
  const WebBrowserInterface* table = browser::cef::GetInterface();
  EXPECT_EQ(table->IsSync & 0xff, 0u);
  // The entries are called straight from the table, with no Init before them. Nothing was
  // embedded, so the back end's own Unembed answers false, whereas the facade answers true for a
  // browser that is not embedded.
  void* browser = table->Create();
  ASSERT_NE(browser, nullptr);
  EXPECT_FALSE(table->CheckEmbed(browser));
  EXPECT_FALSE(table->Unembed(browser));
  EXPECT_TRUE(table->Release(&browser));
  EXPECT_EQ(browser, nullptr);
  EXPECT_FALSE(WebBrowser_Init(table));
}

TEST_F(WebBrowserTest, WithoutADisplayTheSystemWebViewFailsWithOneErrorNamingWhy) {
  test::ScopedEnv x11("DISPLAY", nullptr);
  test::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  std::string log;
  {
    // The capture starts after the core is up and ends before it goes, so log holds only what the
    // calls between them wrote.
    test::ScopedCore core(kDebugFlagConsole);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(WebBrowser_Init(&kAWKWebBrowserInterface));
    EXPECT_EQ(WebBrowser_Create(), nullptr);
    // Without a table this call is fatal, so an answer here shows that the failed Init left its
    // table installed.
    EXPECT_FALSE(WebBrowser_IsSync(nullptr));
    log = ::testing::internal::GetCapturedStdout();
  }
  EXPECT_NE(log.find("ERROR - Native webview failed to load: no window can be shown (no display (DISPLAY and "
                     "WAYLAND_DISPLAY are unset))"),
            std::string::npos)
      << log;
  // First and last match being the same means exactly one error; the check above has ruled out
  // none at all.
  EXPECT_EQ(log.find("ERROR"), log.rfind("ERROR")) << log;
}

// The gate, by function: what it answers and forwards on a null browser, an
// embedded one and one that is not embedded.
struct GateCase {
  const char* name;
  bool (*call)(void* browser);
  bool null_answer;
  const char* null_calls;
  const char* embedded_calls;  // the back end answers false: the facade must hand that on
  const char* detached_calls;
  // Embed has false here but true is expected of it: its call is forwarded, and the back end
  // answers true by then.
  bool detached_answer;
};

// Embed is the odd one out: it reaches the back end for null and detached browsers, the others
// only for an embedded one. Of the others, Unembed alone answers true when it holds the call back.
const GateCase kGateCases[] = {
    {"Embed", [](void* b) { return WebBrowser_Embed(b, nullptr, nullptr); }, false, "Embed(null) ", "",
     "Embed(b) ", false},
    {"Unembed", WebBrowser_Unembed, true, "", "Unembed(b) ", "", true},
    {"Navigate", [](void* b) { return WebBrowser_Navigate(b, "http://127.0.0.1:1/"); }, false, "",
     "Navigate(b,http://127.0.0.1:1/) ", "", false},
    {"SetSize", [](void* b) { return WebBrowser_SetSize(b, 800, 600); }, false, "", "SetSize(800,600) ", "", false},
    {"SimulateFocus", [](void* b) { return WebBrowser_SimulateFocus(b, true); }, false, "", "SimulateFocus(1) ", "",
     false},
    {"SimulateCaptureLost", WebBrowser_SimulateCaptureLost, false, "", "SimulateCaptureLost ", "", false},
    {"SimulateKeyDown", [](void* b) { return WebBrowser_SimulateKeyDown(b, 65, 97, false, 8); }, false, "",
     "SimulateKeyDown(65,97,0,8) ", "", false},
    {"SimulateKeyUp", [](void* b) { return WebBrowser_SimulateKeyUp(b, 65, 97, true, 0); }, false, "",
     "SimulateKeyUp(65,97,1,0) ", "", false},
    {"SimulateCharacter", [](void* b) { return WebBrowser_SimulateCharacter(b, 0, 233, false, 0); }, false, "",
     "SimulateCharacter(0,233,0,0) ", "", false},
    {"SimulateMouseMove", [](void* b) { return WebBrowser_SimulateMouseMove(b, -1, -1, 0, true); }, false, "",
     "SimulateMouseMove(-1,-1,0,1) ", "", false},
    {"SimulateMouseDown", [](void* b) { return WebBrowser_SimulateMouseDown(b, 3, 4, 1); }, false, "",
     "SimulateMouseDown(3,4,1) ", "", false},
    {"SimulateMouseUp", [](void* b) { return WebBrowser_SimulateMouseUp(b, 3, 4, 1); }, false, "",
     "SimulateMouseUp(3,4,1) ", "", false},
    {"SimulateMouseWheel", [](void* b) { return WebBrowser_SimulateMouseWheel(b, 3, 4, -120); }, false, "",
     "SimulateMouseWheel(3,4,-120) ", "", false},
    {"SimulateUndo", WebBrowser_SimulateUndo, false, "", "SimulateUndo ", "", false},
    {"SimulateRedo", WebBrowser_SimulateRedo, false, "", "SimulateRedo ", "", false},
    {"SimulateCut", WebBrowser_SimulateCut, false, "", "SimulateCut ", "", false},
    {"SimulateCopy", WebBrowser_SimulateCopy, false, "", "SimulateCopy ", "", false},
    {"SimulatePaste", WebBrowser_SimulatePaste, false, "", "SimulatePaste ", "", false},
    {"SimulateSelectAll", WebBrowser_SimulateSelectAll, false, "", "SimulateSelectAll ", "", false},
    {"ExecuteScript", [](void* b) { return WebBrowser_ExecuteScript(b, "cb", "{}"); }, false, "",
     "ExecuteScript(cb,{}) ", "", false},
};

TEST_F(WebBrowserTest, TheGateForwardsOnlyInTheRightEmbeddedState) {
  test::RecordingBrowser& back_end = test::RecordingBrowser::Get();
  back_end.Reset();
  ASSERT_TRUE(WebBrowser_Init(test::RecordingBrowser::Table()));
  void* browser = WebBrowser_Create();
  ASSERT_EQ(browser, back_end.handle());
  for (const GateCase& c : kGateCases) {
    SCOPED_TRACE(c.name);
    // Cleared before each of the three states, so that a comparison sees only its own call. The
    // back end is set to answer false here, so the true that Unembed gives for null must be the
    // gate's own.
    back_end.calls.clear();
    back_end.answer = false;
    EXPECT_EQ(c.call(nullptr), c.null_answer);
    EXPECT_EQ(back_end.calls, c.null_calls);

    back_end.calls.clear();
    back_end.embedded = true;
    const bool embedded_answer = c.call(browser);
    // Embed of an embedded browser is true without a call; the rest hand on
    // the back end's false.
    EXPECT_EQ(embedded_answer, std::string(c.name) == "Embed");
    EXPECT_EQ(back_end.calls, c.embedded_calls);

    back_end.calls.clear();
    back_end.embedded = false;
    // Turned round: with the back end ready to answer true, a false can come only from the gate.
    back_end.answer = true;
    EXPECT_EQ(c.call(browser), c.detached_answer || std::string(c.name) == "Embed");
    EXPECT_EQ(back_end.calls, c.detached_calls);
  }
  // Not gated: the view sets its callback before embedding.
  back_end.calls.clear();
  EXPECT_TRUE(WebBrowser_SetViewChangeCallback(browser, nullptr, nullptr));
  // Neither null call reaches the back end, so a single call is recorded.
  EXPECT_FALSE(WebBrowser_SetViewChangeCallback(nullptr, nullptr, nullptr));
  EXPECT_FALSE(WebBrowser_CheckEmbed(nullptr));
  EXPECT_EQ(back_end.calls, "SetViewChangeCallback(b) ");
  EXPECT_TRUE(WebBrowser_Release(&browser));
  EXPECT_EQ(browser, nullptr);
}

TEST_F(WebBrowserTest, VerboseGatedCallsWriteOneLineEachAndScriptsNone) {
  test::RecordingBrowser& back_end = test::RecordingBrowser::Get();
  // Two runs that differ only in the --verbose switch; the debug level is on in both, so the level
  // alone must not bring the lines out.
  for (bool verbose : {false, true}) {
    back_end.Reset();
    back_end.embedded = true;
    std::string log;
    {
      test::ScopedCore core(kDebugFlagConsole);
      core::Log().Init(verbose ? "tarnex --verbose=WebBrowser" : "tarnex", "test.log");
      Log_SetLevel(kLogLevelDebug);
      ::testing::internal::CaptureStdout();
      WebBrowser_Init(test::RecordingBrowser::Table());
      void* browser = back_end.handle();
      WebBrowser_SetSize(browser, 800, 600);
      WebBrowser_SimulateMouseMove(browser, 1, 2, 3, true);
      WebBrowser_SimulateKeyDown(browser, 65, 97, false, 8);
      WebBrowser_ExecuteScript(browser, "secret-callback", "{\"token\": 1}");
      WebBrowser_Unembed(browser);
      back_end.embedded = false;
      WebBrowser_Embed(browser, nullptr, nullptr);
      WebBrowser_Remove();
      log = ::testing::internal::GetCapturedStdout();
    }
    SCOPED_TRACE(log);
    const char* lines[] = {"DEBUG - WebBrowser - SetSize - Width 800 Height 600\n",
                           "DEBUG - WebBrowser - SimulateMouseMove - X 1 Y 2 Modifiers 3 Leave 1\n",
                           "DEBUG - WebBrowser - SimulateKeyDown - VirtualKey 65 Char 97 Extended 0 Modifiers 8\n",
                           "DEBUG - WebBrowser - Unembed\n", "DEBUG - WebBrowser - Embed\n"};
    // One comparison covers both runs: every line must be found when verbose and missing when not.
    for (const char* line : lines) EXPECT_EQ(log.find(line) != std::string::npos, verbose) << line;
    EXPECT_EQ(log.find("secret-callback"), std::string::npos);
  }
}

TEST_F(WebBrowserTest, TheCefBackEndFailsWithOneErrorSayingWhy) {
  std::string log;
  {
    test::ScopedCore core(kDebugFlagConsole);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(WebBrowser_Init(browser::cef::GetInterface()));
    log = ::testing::internal::GetCapturedStdout();
  }
  // No libcef.so beside this program.
  EXPECT_NE(log.find("ERROR - Failed to load CEF library"), std::string::npos) << log;
  // The first line break is also the last character. An empty log would pass as well, since 0 - 1
  // wraps to npos, but the check above needs text in it.
  EXPECT_EQ(log.find('\n'), log.size() - 1) << log;  // one line
}

using WebBrowserDeathTest = WebBrowserTest;

// No table is installed, so every call but the first dies for the lack of one, even Unembed, which
// answers true for null once a table is there. The alias gives the suite a name ending in
// DeathTest, which googletest runs before the others.
TEST_F(WebBrowserDeathTest, ANullTableOrACallWithoutTableIsFatal) {
  test::ExpectDeaths({
      {[] { WebBrowser_Init(nullptr); }, "Pointer is NULL"},
      {[] { WebBrowser_RunMessagePump(); }, "Pointer is NULL"},
      {[] { WebBrowser_CheckEmbed(nullptr); }, "Pointer is NULL"},
      {[] { WebBrowser_IsSync(nullptr); }, "Pointer is NULL"},
      {[] { WebBrowser_Embed(nullptr, nullptr, nullptr); }, "Pointer is NULL"},
      {[] { WebBrowser_Unembed(nullptr); }, "Pointer is NULL"},
      {[] { WebBrowser_Navigate(nullptr, "x"); }, "Pointer is NULL"},
      {[] { WebBrowser_ExecuteScript(nullptr, "x", "y"); }, "Pointer is NULL"},
      {[] { WebBrowser_SetViewChangeCallback(nullptr, nullptr, nullptr); }, "Pointer is NULL"},
  });
}

TEST_F(WebBrowserTest, WithoutATableCreateReleaseQuitAndRemoveAnswerQuietly) {
  // Not a real address: nothing may read through it, as no back end is there to take the handle.
  void* browser = reinterpret_cast<void*>(1);
  EXPECT_EQ(WebBrowser_Create(), nullptr);
  EXPECT_FALSE(WebBrowser_Release(&browser));
  EXPECT_TRUE(WebBrowser_QuitMessagePump());
  EXPECT_TRUE(WebBrowser_Remove());
}

}  // namespace
