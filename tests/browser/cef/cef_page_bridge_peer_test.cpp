// The page bridge between the back end and a real renderer helper beside
// the CEF runtime: native notifications reach the page's
// DispatchInteropCallback exactly (JavaScriptCore plays V8), the page's
// user agent reaches the web client, and a window sized to its content
// takes the page's scroll size within its limits, once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/web/webget.h"
#include "tests/browser/cef-runtime/bridge.h"
#include "tests/browser/cef/cef_browser_fixture.h"
#include "tests/support/fake_time.h"

namespace {

using test::Cef;

constexpr char kPage[] = "http://page.test/";

// A page's callback that answers what it was given: name, the data's length
// in UTF-16 units, and the data; "silent" answers nothing.
constexpr char kEchoPage[] =
    "function DispatchInteropCallback(name, data) {\n"
    "  if (name === 'silent') return undefined;\n"
    "  return name + '|' + data.length + '|' + data;\n"
    "}\n";

size_t Count(const std::string& text, const std::string& line) {
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

class CefPageBridgePeerTest : public test::CefBrowserTest {
 protected:
  void SetUp() override {
    setenv("TARNEX_CEF_RUNTIME_PAGES", "1", 1);
    setenv("TARNEX_CEF_RUNTIME_CHILDREN", "renderer", 1);
    setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  }
  void TearDown() override {
    if (web_get_) WebGet_Remove();
    CefBrowserTest::TearDown();
    for (const char* name : {"TARNEX_CEF_RUNTIME_PAGES", "TARNEX_CEF_RUNTIME_CHILDREN", "TARNEX_CEF_RUNTIME_PAGE_SCRIPT",
                             "XDG_STATE_HOME"})
      unsetenv(name);
    // The renderer ends with the browser process's channel, its own
    // references balanced (an imbalance stops it).
    const std::string record = test::ReadFile(dir_ / "record");
    EXPECT_NE(record.find("child renderer exit 0"), std::string::npos) << record;
  }

  // CEF up with a renderer running `script` for each page, one window
  // embedded and its page loaded.
  void Open(const std::string& script, const std::string& url = kPage) {
    setenv("TARNEX_CEF_RUNTIME_PAGE_SCRIPT", script.c_str(), 1);
    Start();
    if (!WebGet_IsInitialized()) {
      WebGet_Init();
      web_get_ = true;
    }
    Embed();
    ASSERT_TRUE(Cef().Navigate(browser_, url.c_str()));
    ASSERT_TRUE(Await("page done " + url + "\n"));
  }

  // Runs the UI thread's loop until `done`, for at most 30 s: the
  // renderer is another process, whose record lines wake nothing here.
  bool Pump(const std::function<bool()>& done) {
    const guint wake = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool reached = false;
    while (!(reached = done()) && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(wake);
    return reached;
  }
  // Until the record since the last Take holds `line`.
  bool Await(const std::string& line) {
    return Pump([&] { return test::ReadFile(dir_ / "record").find(line, taken_) != std::string::npos; });
  }

  bool web_get_ = false;
};

TEST_F(CefPageBridgePeerTest, NotificationsReachThePageExactlyAndItsAnswersComeBack) {
  Open(kEchoPage);
  // The renderer learnt the page's user agent when the browser was made.
  Pump([] { return !WebGet_GetUserAgent().empty(); });
  EXPECT_EQ(WebGet_GetUserAgent(), cef_runtime::kUserAgent);
  // Texts that break a script built from strings must arrive as they were.
  const struct {
    const char* data;
    const char* answer;  // as the runtime records it
  } cases[] = {
      {"", R"("echo|0|")"},
      {"back\\slash", R"("echo|10|back\\slash")"},
      {"'single' \"double\"", R"("echo|17|'single' \"double\"")"},
      {"cr\rlf\n", R"("echo|6|cr\u000dlf\u000a")"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("echo|10|line\u2028para\u2029")"},
      {"</script><script>alert(1)</script>", R"("echo|34|</script><script>alert(1)</script>")"},
      {"\xF0\x9F\x98\x80", R"("echo|2|\ud83d\ude00")"},
  };
  for (const auto& c : cases) {
    Take();
    ASSERT_TRUE(Cef().ExecuteScript(browser_, "echo", c.data));
    const std::string reply = std::string("browser got CEFScriptTask::Run [\"echo\",") + c.answer + "]\n";
    EXPECT_TRUE(Await(reply)) << c.data << "\n" << Take();
  }
  // A callback that answers nothing sends no reply.
  Take();
  ASSERT_TRUE(Cef().ExecuteScript(browser_, "silent", "x"));
  ASSERT_TRUE(Await("renderer handled 0\n"));
  // Nor does a notification with a third argument reach the callback.
  ASSERT_TRUE(Cef().ExecuteScript(browser_, "runtime:extra-argument", "x"));
  ASSERT_TRUE(Await("renderer got CEFScriptTask::Run [\"runtime:extra-argument\",\"x\",3]\n"));
  ASSERT_TRUE(Cef().ExecuteScript(browser_, "after", ""));
  ASSERT_TRUE(Await("browser got CEFScriptTask::Run [\"after\",\"after|0|\"]\n"));
  const std::string record = Take();
  EXPECT_EQ(Count(record, "browser got CEFScriptTask::Run"), 1u) << record;
  // A resizable window never asks for its content size.
  EXPECT_EQ(record.find("ContentSize"), std::string::npos) << record;
  Close();
}

TEST_F(CefPageBridgePeerTest, APageWithoutTheCallbackGetsNothingAndAnswersNothing) {
  Open("var DispatchInteropCallback = 'not a function';\n");
  ASSERT_TRUE(Cef().ExecuteScript(browser_, "echo", "x"));
  ASSERT_TRUE(Await("renderer handled 0\n"));
  EXPECT_EQ(Take().find("browser got CEFScriptTask::Run"), std::string::npos);
  Close();
  // Without a browser nothing is sent.
  EXPECT_FALSE(Cef().ExecuteScript(browser_, "echo", "x"));
}

TEST_F(CefPageBridgePeerTest, AWindowSizedToItsContentTakesThePageSizeWithinItsLimitsOnce) {
  window_.sizes_to_content = true;
  window_.geometry = {.width = 100, .height = 100, .min_width = 700, .min_height = 150, .max_width = 0,
                      .max_height = 0, .screen_width = 1920, .screen_height = 1080};
  Open("document.documentElement.scrollWidth = 640; document.documentElement.scrollHeight = 2000;\n");
  ASSERT_TRUE(Await("browser got ContentSize [640,2000]\n"));
  // The minimum width wins over the content, the screen over its height.
  Pump([this] { return !window_.sizes.empty(); });
  ASSERT_EQ(window_.sizes, (std::vector<std::pair<int, int>>{{700, 1080}}));
  Take();
  // A second load asks no more.
  ASSERT_TRUE(Cef().Navigate(browser_, "http://page.test/again"));
  ASSERT_TRUE(Await("page done http://page.test/again\n"));
  Close();
  EXPECT_EQ(Count(Take(), "renderer got ContentSize"), 0u);
  EXPECT_EQ(window_.sizes.size(), 1u);
}

TEST_F(CefPageBridgePeerTest, AMalformedContentSizeIsNotAnswered) {
  window_.sizes_to_content = true;
  window_.geometry.screen_width = 1920;
  window_.geometry.screen_height = 1080;
  Open("document.documentElement.scrollWidth = 1.5;\n");
  ASSERT_TRUE(Await("renderer got ContentSize []\n"));
  ASSERT_TRUE(Await("renderer handled 0\n"));
  Close();
  EXPECT_EQ(Take().find("browser got ContentSize"), std::string::npos);
  EXPECT_TRUE(window_.sizes.empty());
}

TEST_F(CefPageBridgePeerTest, AWindowWhosePageGetsNoDocumentStopsAskingAfterTenSeconds) {
  window_.sizes_to_content = true;
  test::FakeTime clock;
  Open(kEchoPage, "http://blank.test/");
  // From now on every reading of the clock moves it on by a second: the
  // poll ends after ten of its turns at most, when no turn is left waiting.
  clock.SetTick(1.0);
  std::string record = Take();
  for (int turns = 0; turns < 100000; ++turns) {
    const size_t posted = Count(record, "cef_post_delayed_task 5\n");
    if (posted > 0 && Count(record, "delayed task run\n") == posted) break;
    g_main_context_iteration(nullptr, TRUE);
    record += Take();
  }
  const size_t posted = Count(record, "cef_post_delayed_task 5\n");
  EXPECT_GE(posted, 1u);
  EXPECT_LE(posted, 11u);
  EXPECT_EQ(Count(record, "delayed task run\n"), posted) << record;
  EXPECT_EQ(record.find("ContentSize"), std::string::npos) << record;
  Close();
}

}  // namespace
