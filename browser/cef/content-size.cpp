/*
 * Fits a page's reported content size to its window, width and height independently.
 */
#include "browser/cef/content-size.h"

#include <algorithm>

namespace browser::cef {
namespace {

int FitSide(int content, int minimum, int maximum, int screen) {
  // A maximum of 0 means none: content 1500, minimum 300 and screen 1080 give 1080.
  const int limit = maximum > 0 && maximum < screen ? maximum : screen;
  return std::min(limit, std::max(content, minimum));
}

}  // namespace

ContentSize ContentSize_Fit(const WebBrowserHostGeometry& window, int content_width, int content_height) {
  return {FitSide(content_width, window.min_width, window.max_width, window.screen_width),
          FitSide(content_height, window.min_height, window.max_height, window.screen_height)};
}

}  // namespace browser::cef
