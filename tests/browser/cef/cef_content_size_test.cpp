// The size a window takes for its page's content: raised to its minimum,
// cut to the smaller of its maximum (when set) and its screen.
#include <gtest/gtest.h>

#include "browser/cef/content-size.h"

namespace {

TEST(CefContentSizeTest, TheContentIsRaisedToTheMinimumAndCutToTheLimit) {
  const struct {
    int content, minimum, maximum, screen, expected;
  } cases[] = {
      {640, 100, 0, 1920, 640},     // within everything
      {50, 100, 0, 1920, 100},      // the minimum raises it
      {3000, 100, 0, 1920, 1920},   // no maximum: the screen cuts it
      {3000, 100, 800, 1920, 800},  // a maximum below the screen cuts it
      {3000, 100, 2500, 1920, 1920},  // a maximum above the screen does not
      {50, 2000, 0, 1920, 1920},    // the limit wins over a larger minimum
      {50, 900, 800, 1920, 800},
      {0, 0, 0, 1920, 0},           // an unsized page stays unsized
  };
  for (const auto& c : cases) {
    WebBrowserHostGeometry window;
    window.min_width = window.min_height = c.minimum;
    window.max_width = window.max_height = c.maximum;
    window.screen_width = window.screen_height = c.screen;
    const browser::cef::ContentSize size = browser::cef::ContentSize_Fit(window, c.content, c.content);
    EXPECT_EQ(size.width, c.expected) << c.content << " " << c.minimum << " " << c.maximum;
    EXPECT_EQ(size.height, c.expected) << c.content << " " << c.minimum << " " << c.maximum;
  }
  // Each side by its own limits.
  WebBrowserHostGeometry window;
  window.max_width = 500;
  window.screen_width = 1920;
  window.screen_height = 1080;
  const browser::cef::ContentSize size = browser::cef::ContentSize_Fit(window, 900, 1500);
  EXPECT_EQ(size.width, 500);
  EXPECT_EQ(size.height, 1080);
}

}  // namespace
