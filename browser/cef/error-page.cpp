/*
 * Builds the HTML page for a failed load and wraps it as a data: URL. CefErrorPage_DataUrl encodes
 * what CefErrorPage_Html returns, and both outside texts pass through Escape before they are
 * joined to the markup.
 */
#include "browser/cef/error-page.h"

#include <cstdint>
#include <span>
#include <string_view>

#include "browser/cef/url-filter.h"
#include "core/text/base64.h"

namespace browser::cef {
namespace {

// Text safe in element content and in a double- or single-quoted attribute.
std::string Escape(std::string_view text) {
  std::string out;
  // A lower bound only: the text grows past it when characters are replaced.
  out.reserve(text.size());
  for (const char c : text) {
    // Each input character is looked at once, so the ampersands written here are not escaped
    // again.
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string CefErrorPage_Html(const std::string& failed_url, const std::string& error_text, int error_code) {
  const std::string url = Escape(failed_url);
  // The scheme is tested on the raw URL, while the page receives only the escaped form.
  const std::string shown = CefUrlFilter_IsWebUrl(failed_url.c_str()) ? "<a href=\"" + url + "\">" + url + "</a>" : url;
  return "<html><head><title>Page failed to load</title></head><body bgcolor=\"white\"><h3>Page failed to load."
         "</h3><p>URL: " +
         shown + "<br/>Error: " + Escape(error_text) + " (" + std::to_string(error_code) + ")</p></body></html>";
}

std::string CefErrorPage_DataUrl(const std::string& failed_url, const std::string& error_text, int error_code) {
  const std::string html = CefErrorPage_Html(failed_url, error_text, error_code);
  const auto* bytes = reinterpret_cast<const uint8_t*>(html.data());
  // Base64 has no number sign, which in plain HTML text would end the URL early as a fragment.
  return "data:text/html;base64," + core::Base64::Encode(std::span<const uint8_t>(bytes, html.size()), SIZE_MAX);
}

}  // namespace browser::cef
