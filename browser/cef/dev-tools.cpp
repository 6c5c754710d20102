/*
 * Builds the title of a developer-tools window and has the browser's host open it. The title is
 * shortened twice, first in UTF-16 units of the URL and then in UTF-8 bytes, because a short
 * UTF-16 text can still be long in UTF-8.
 */
#include "browser/cef/dev-tools.h"

#include "browser/cef/cef-browser.h"
#include "browser/cef/cef-string.h"
#include "browser/cef/scoped-ref.h"
#include "core/text/strw.h"

namespace browser::cef {
namespace {

constexpr size_t kUrlUnits = 101;
constexpr size_t kTitleBytes = 100;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string CefDevTools_Title(std::u16string_view url, const std::string& fallback) {
  std::string title = fallback;
  if (!url.empty()) {
    std::u16string_view head = url.substr(0, kUrlUnits);
    // Only a real cut can split a pair. If unit 101 is a high surrogate its partner was left
    // behind, so 100 units remain.
    if (head.size() < url.size() && IsHighSurrogate(head.back())) head.remove_suffix(1);
    title = core::FromUtf16(head);
  }
  if (title.size() > kTitleBytes) {
    // Cut before the character that would not fit whole.
    size_t cut = kTitleBytes;
    while (cut > 0 && IsContinuation(title[cut])) --cut;
    // For a two-byte character at bytes 99 and 100, cut steps back from 100 to 99, and the dots
    // bring the text to 102 bytes.
    title.resize(cut);
    title += "...";
  }
  return title + " - DevTools";
}

void CefDevTools_Open(cef_browser_t* browser, const std::string& title, const cef_point_t* inspect) {
  ScopedRefPtr<cef_browser_host_t> host(browser->get_host(browser));
  if (!host) return;
  cef_window_info_t info;
  CefBrowser_InitWindowInfo(&info, 0, 0, 0, 0, title.c_str());
  cef_browser_settings_t settings{};
  settings.size = sizeof(settings);
  host->show_dev_tools(host.get(), &info, nullptr, &settings, inspect);
  CefString_Clear(&info.window_name);
}

}  // namespace browser::cef
