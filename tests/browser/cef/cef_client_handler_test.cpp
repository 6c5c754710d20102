// The CEF client's load and request handlers against the runtime's page
// loads: URLs handed to the system browser, the language headers, the error
// page (read back by python's html.parser), and the window made closable
// when its page failed or its renderer ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "browser/cef/dev-tools.h"
#include "browser/cef/error-page.h"
#include "core/data/dictionary.h"
#include "core/platform/platform-info.h"
#include "core/text/base64.h"
#include "core/ui/native-ui.h"
#include "skin/l10n/l10n.h"
#include "tests/browser/cef/cef_browser_fixture.h"

namespace {

using test::Cef;

class CefClientHandlerTest : public test::CefBrowserTest {
 protected:
  void SetUp() override { setenv("TARNEX_CEF_RUNTIME_PAGES", "1", 1); }
  void TearDown() override {
    unsetenv("TARNEX_CEF_RUNTIME_PAGES");
    CefBrowserTest::TearDown();
  }

  // Loads `url` in the main frame and runs the loop until the runtime is
  // through with it; the record of the load.
  std::string Load(const std::string& url) {
    EXPECT_TRUE(Cef().Navigate(browser_, url.c_str()));
    EXPECT_TRUE(WaitFor("page done " + url + "\n")) << url;
    return Take();
  }
};

TEST_F(CefClientHandlerTest, ExternalUrlsOpenOnlyWebUrlsOutsideAndCancelEveryMatch) {
  // The system's opener is a script that writes what it got into a FIFO.
  const std::string fifo = dir_ / "opened";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(test::WriteFile(dir_ / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + fifo + "'\n"));
  ASSERT_EQ(chmod((dir_ / "xdg-open").c_str(), 0755), 0);
  const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  setenv("PATH", (dir_.path() + ":" + path).c_str(), 1);
  const PlatformElevatedHook elevated = Platform_SetElevatedOverride([] { return false; });
  Start();
  void* cef = nullptr;
  ASSERT_TRUE(Dictionary_EnsureDictionaryByPath(WorkflowApp_GetConfigHandle(), "cef", &cef));
  ASSERT_TRUE(Dictionary_AddStringList(cef, "externalUrls", {"*.example.test/*", "open.test"}));
  Embed();
  Take();
  const struct {
    const char* url;
    bool loaded;
  } cases[] = {
      // Matching URLs of other schemes are refused, never opened.
      {"file://www.example.test/etc/passwd", false},
      {"javascript://www.example.test/%0aalert(1)", false},
      {"about:blank", true},            // no "://": always loaded
      {"http://open.test/page", true},  // the pattern ends after the host
      {"http://www.example.test/a", false},
      {"HTTPS://user:secret@WWW.EXAMPLE.TEST/b?c=d", false},
      {"http://open.test", false},
  };
  for (const auto& c : cases) {
    const std::string record = Load(c.url);
    const std::string expected = "request " + std::string(c.url) + (c.loaded ? " accept-language=" : " cancelled");
    EXPECT_NE(record.find(expected), std::string::npos) << record;
  }
  // Three were handed on: read them from the opener's FIFO (held open for
  // writing too, so it never reads as ended between two openers).
  const int opened = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(opened, 0);
  std::string text;
  while (std::count(text.begin(), text.end(), '\n') < 3) {
    pollfd ready{opened, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 30000), 1) << "the opener never wrote: " << text;
    char chunk[256];
    const ssize_t got = read(opened, chunk, sizeof(chunk));
    ASSERT_GT(got, 0);
    text.append(chunk, static_cast<size_t>(got));
  }
  close(opened);
  std::multiset<std::string> urls;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    urls.insert(text.substr(start, end - start));
  EXPECT_EQ(urls, (std::multiset<std::string>{"http://www.example.test/a", "HTTPS://user:secret@WWW.EXAMPLE.TEST/b?c=d",
                                              "http://open.test"}));
  Close();
  Platform_SetElevatedOverride(elevated);
  setenv("PATH", path.c_str(), 1);
}

TEST_F(CefClientHandlerTest, RequestsGetTheSkinLanguageUnlessTheyCarryTheirOwn) {
  skin::L10N::Get().SetLanguage("pt-BR");
  Start();
  Embed();
  Take();
  // "zz" is the placeholder list CEF was started with.
  EXPECT_NE(Load("http://a.test/")
                .find("request http://a.test/ accept-language=pt-BR,pt;q=0.9 "
                      "accept-encoding=gzip, deflate, br\n"),
            std::string::npos);
  EXPECT_NE(Load("http://a.test/?lang=de")
                .find("request http://a.test/?lang=de accept-language=de "
                      "accept-encoding=\n"),
            std::string::npos);
  Close();
  skin::L10N::Get().SetLanguage("");
}

// The page the frame was given instead of the failed one, decoded.
std::string ErrorPage(const std::string& record) {
  const std::string marker = "frame load_url data:text/html;base64,";
  const size_t at = record.find(marker);
  if (at == std::string::npos) return "";
  const size_t start = at + marker.size();
  const std::vector<uint8_t> bytes =
      core::Base64::Decode(record.substr(start, record.find('\n', start) - start), false);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(CefClientHandlerTest, AFailedLoadShowsTheEscapedErrorPageAndAnAbortedOneNothing) {
  Start();
  Embed();
  Take();
  const std::string url = "http://fail.test/\"><script>x()</script>";
  const std::string record = Load(url);
  EXPECT_NE(record.find("load_error -105\n"), std::string::npos) << record;
  EXPECT_EQ(ErrorPage(record),
            browser::cef::CefErrorPage_Html(url, "net::ERR_NAME_NOT_RESOLVED <script>alert(1)</script>", -105));
  EXPECT_EQ(ErrorPage(record).find("<script"), std::string::npos);
  EXPECT_EQ(window_.load_failures,
            1);  // the main frame: the window may be closed
  EXPECT_EQ(window_.load_starts, 1);
  const std::string aborted = Load("http://abort.test/");
  EXPECT_NE(aborted.find("load_error -3\n"), std::string::npos);
  EXPECT_EQ(ErrorPage(aborted), "");
  EXPECT_EQ(window_.load_failures, 1);
  Close();
}

TEST_F(CefClientHandlerTest, EveryEndOfTheRenderProcessMakesTheWindowClosable) {
  Start();
  Embed();
  Take();
  // Crashes (2) and the OOM killer (3) included: the page can no longer ask
  // to close its window, so the user must be able to.
  for (int status = 0; status <= 6; ++status) {
    Load("runtime:terminate/" + std::to_string(status));
    EXPECT_EQ(window_.load_failures, status + 1) << status;
  }
  Close();
}

struct MessageBoxes {
  static inline std::vector<std::string> shown;
  static inline int answer = 1;
  static int Show(void* owner, const char* text, const char* caption, int type) {
    shown.push_back(std::string(caption) + "|" + text + "|" + std::to_string(type) + "|" +
                    (owner != nullptr ? "owned" : "none"));
    return answer;
  }
};

TEST_F(CefClientHandlerTest, AlertsAndConfirmsAreMessageBoxesOfTheWindowAndPromptsAreLeftToCef) {
  Start();
  Embed();
  Take();
  NativeUI_MessageBoxOverride(MessageBoxes::Show);
  MessageBoxes::shown.clear();
  const struct {
    std::string script;
    int answer;
    std::string record;
  } cases[] = {
      {"0/Hello <b>", 1, "jsdialog cont success=1 input=\njsdialog 0 handled=1\n"},
      {"1/Sure?", 1, "jsdialog cont success=1 input=\njsdialog 1 handled=1\n"},
      {"1/Sure?", 2, "jsdialog cont success=0 input=\njsdialog 1 handled=1\n"},
      {"2/Name?", 1, "jsdialog 2 handled=0\n"},
  };
  for (const auto& c : cases) {
    MessageBoxes::answer = c.answer;
    const std::string record = Load("runtime:dialog/" + c.script);
    EXPECT_NE(record.find(c.record), std::string::npos) << c.script << "\n" << record;
  }
  NativeUI_MessageBoxOverride(nullptr);
  EXPECT_EQ(MessageBoxes::shown, (std::vector<std::string>{"JavaScript Alert|Hello <b>|48|owned",
                                                           "JavaScript Confirm|Sure?|33|owned",
                                                           "JavaScript Confirm|Sure?|33|owned"}));
  Close();
}

// The record of a window's first two loads with "showDeveloperTools" set to
// `allowed`, once the UI thread has run what they posted.
class CefDevToolsTest : public CefClientHandlerTest {
 protected:
  std::string FirstTwoLoads(bool allowed) {
    Start();
    Dictionary_SetBooleanByPath(WorkflowApp_GetConfigHandle(), "showDeveloperTools", allowed);
    Embed();
    Take();
    std::string record = Load("http://first.test/");
    record += Load("http://second.test/");
    Close();
    return record + Take();
  }
};

constexpr char kFirstDevTools[] =
    "host show_dev_tools title=http://first.test/ - DevTools parented=0 "
    "size=0x0 settings=264 inspect=none\n";

TEST_F(CefDevToolsTest, TheFirstRequestOpensThemWhenAllowed) {
  const std::string record = FirstTwoLoads(true);
  EXPECT_NE(record.find(kFirstDevTools), std::string::npos) << record;
  EXPECT_EQ(record.find("second.test/ - DevTools"), std::string::npos) << record;
}

TEST_F(CefDevToolsTest, NoRequestOpensThemOtherwise) {
  EXPECT_EQ(FirstTwoLoads(false).find("show_dev_tools"), std::string::npos);
}

TEST(CefDevToolsTitle, LongTitlesAreCutAtAWholeCharacter) {
  const std::u16string euro(60, u'\u20ac');  // 3 bytes each in UTF-8
  std::string expected_euros;
  for (int i = 0; i < 33; ++i) expected_euros += "\xE2\x82\xAC";
  std::u16string pairs;
  for (int i = 0; i < 51; ++i) pairs += u"\U0001F600";  // 4 bytes, two units each
  std::string expected_pairs;
  for (int i = 0; i < 25; ++i) expected_pairs += "\xF0\x9F\x98\x80";
  const struct {
    std::u16string url;
    std::string fallback;
    std::string title;
  } cases[] = {
      {u"http://a.test/", "ignored", "http://a.test/ - DevTools"},
      {u"", "Window", "Window - DevTools"},
      {std::u16string(100, u'a'), "", std::string(100, 'a') + " - DevTools"},
      {std::u16string(101, u'a'), "", std::string(100, 'a') + "... - DevTools"},
      // 99 bytes of whole characters fit, the 34th would not.
      {euro, "", expected_euros + "... - DevTools"},
      // 101 units would end inside a pair: 100 units, then 25 whole
      // characters in 100 bytes.
      {pairs, "", expected_pairs + "... - DevTools"},
      {u"", std::string(99, 'b') + "\xC3\xA9", std::string(99, 'b') + "... - DevTools"},
  };
  for (const auto& c : cases) EXPECT_EQ(browser::cef::CefDevTools_Title(c.url, c.fallback), c.title);
}

}  // namespace
