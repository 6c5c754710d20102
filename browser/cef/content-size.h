// Sizing a window to its page's content: the size a window takes for the
// scroll size its page reports, and how long a window waits for its first
// document before it gives up.
#pragma once

#include "browser/web-browser-host.h"

namespace browser::cef {

// The interval of the content-size poll, and its end: a window whose page
// never gets a document stops asking after this long.
inline constexpr int kContentSizePollMilliseconds = 5;
inline constexpr double kContentSizePollSeconds = 10;

struct ContentSize {
  int width = 0;
  int height = 0;
};

// Each side is the content's, raised to the window's minimum, then cut to
// the limit: the screen's side, or the window's maximum when that is set
// and smaller (so the limit wins over a larger minimum).
ContentSize ContentSize_Fit(const WebBrowserHostGeometry& window, int content_width, int content_height);

}  // namespace browser::cef
