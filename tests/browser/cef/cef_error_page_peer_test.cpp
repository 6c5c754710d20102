// The CEF error page read by python's html.parser: whatever the failed URL
// and the error text hold, the page has only its own elements, links only
// to http(s) URLs, and shows both texts as they were.
#include "browser/cef/error-page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

// One line per page: its start tags, its link targets, its text.
constexpr char kReader[] = R"(import sys
from html.parser import HTMLParser
class Reader(HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags, self.hrefs, self.text = [], [], []
    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self.hrefs += [v for k, v in attrs if k == "href"]
        if any(k.startswith("on") for k, v in attrs): self.tags.append("HANDLER")
    def handle_data(self, data):
        self.text.append(data)
for path in sys.argv[1:]:
    reader = Reader()
    reader.feed(open(path, encoding="utf-8").read())
    reader.close()
    print("tags=" + ",".join(reader.tags) + " hrefs=" + "|".join(reader.hrefs) + " text=" + "".join(reader.text))
)";

TEST(CefErrorPagePeer, PythonReadsNoMarkupFromTheUrlOrTheText) {
  ASSERT_TRUE(test::HaveProgram("python3"));
  const std::string text = "<img src=x onerror=alert(1)> & more";
  const struct {
    std::string url;
    bool linked;
  } cases[] = {
      {"http://x.test/\"><script>alert(1)</script>", true},
      {"HTTPS://ok.test/?a=1&b='2'&c=\"3\"", true},
      {"javascript:alert(document.cookie)", false},
      {"data:text/html,<b onclick=x()>bold</b>", false},
      {"file:///etc/passwd", false},
  };
  test::TempDir dir;
  const std::string reader = dir / "reader.py";
  ASSERT_TRUE(test::WriteFile(reader, kReader));
  std::string command = "python3 " + reader;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string page = dir / ("page" + std::to_string(i) + ".html");
    ASSERT_TRUE(test::WriteFile(page, browser::cef::CefErrorPage_Html(cases[i].url, text, -105)));
    command += " " + page;
  }
  const std::optional<std::string> output = test::RunCommand(command);
  ASSERT_TRUE(output.has_value());
  std::string expected;
  for (const auto& c : cases) {
    const std::string shown = "Page failed to loadPage failed to load.URL: " + c.url + "Error: " + text + " (-105)";
    expected += c.linked ? "tags=html,head,title,body,h3,p,a,br hrefs=" + c.url + " text=" + shown + "\n"
                         : "tags=html,head,title,body,h3,p,br hrefs= text=" + shown + "\n";
  }
  EXPECT_EQ(*output, expected);
}

}  // namespace
