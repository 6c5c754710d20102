// Popups the runtime plays for a page when its frame loads
// "runtime:popup/<x>,<y>,<width>,<height>/<target url>" (TARNEX_CEF_RUNTIME_PAGES
// set; "-" for a feature the page left out), as CEF opens them on the UI
// thread: on_before_popup with the opener's client proposed and a
// top-level window, then, unless cancelled, a browser of its own with the
// client chosen (on_after_created), whose page then reports its title and
// loads (navigation.cpp).
//
// Recorded: "popup cancelled=<0|1> client=<opener|own|none>", the new
// browser's lines (browser.cpp), "popup title_change"; then "page done <url>".
#include <cstdlib>
#include <memory>
#include <string>

#include "browser/cef/capi/cef-display-handler.h"
#include "tests/browser/cef-runtime/held.h"
#include "tests/browser/cef-runtime/runtime.h"

namespace cef_runtime {
namespace {

constexpr char kPrefix[] = "runtime:popup/";

struct Opener {
  Held<cef_client_t> client;
  Held<cef_browser_t> browser;
  Held<cef_frame_t> frame;
};

// "<x>,<y>,<width>,<height>", "-" for a value not given.
cef_popup_features_t Features(const std::string& text) {
  cef_popup_features_t features{};
  features.size = sizeof(features);
  int* values[][2] = {{&features.x, &features.xSet},
                      {&features.y, &features.ySet},
                      {&features.width, &features.widthSet},
                      {&features.height, &features.heightSet}};
  size_t start = 0;
  for (auto& value : values) {
    const size_t end = text.find(',', start);
    const std::string field = text.substr(start, end - start);
    if (field != "-") {
      *value[0] = std::atoi(field.c_str());
      *value[1] = 1;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  features.isPopup = 1;
  return features;
}

void TitleChange(cef_browser_t* popup, cef_client_t* client) {
  if (client->get_display_handler == nullptr) return;
  Held<cef_display_handler_t> handler = HandlerOf(client, client->get_display_handler);
  if (handler.get() == nullptr) return;
  const std::u16string text = ToUtf16("The page's own title");
  const cef_string_t title{const_cast<char16_t*>(text.data()), text.size(), nullptr};
  popup->base.add_ref(&popup->base);
  handler.get()->on_title_change(handler.get(), popup, &title);
  Record("popup title_change");
}

void Open(const Opener& opener, const std::string& script) {
  cef_client_t* client = opener.client.get();
  Held<cef_life_span_handler_t> handler = HandlerOf(client, client->get_life_span_handler);
  if (handler.get() == nullptr) return Record("popup no handler");
  const size_t slash = script.find('/');
  const cef_popup_features_t features = Features(script.substr(0, slash));
  const std::string url = slash != std::string::npos ? script.substr(slash + 1) : "";
  const std::u16string target = ToUtf16(url);
  const cef_string_t target_url{const_cast<char16_t*>(target.data()), target.size(), nullptr};
  cef_window_info_t info{};
  info.size = sizeof(info);
  cef_browser_settings_t settings{};
  settings.size = sizeof(settings);
  _cef_dictionary_value_t* extra = nullptr;
  int no_javascript_access = 0;
  // CEF proposes the opener's client, with a reference for the callee.
  cef_client_t* const proposed = opener.client.Share();
  cef_client_t* chosen = proposed;
  const int cancelled = handler.get()->on_before_popup(
      handler.get(), opener.browser.Share(), opener.frame.Share(), 1, &target_url, nullptr, CEF_WOD_NEW_POPUP, 1,
      &features, &info, &chosen, &settings, &extra, &no_javascript_access);
  Record("popup cancelled=" + std::to_string(cancelled) + " client=" +
         (chosen == nullptr ? "none" : chosen == proposed ? "opener" : "own"));
  // A replacement comes with its reference; an unchanged proposal's was
  // taken by the callee.
  if (chosen == proposed && chosen != nullptr) opener.client.Share();
  if (cancelled != 0 || chosen == nullptr) {
    if (chosen != nullptr) chosen->base.release(&chosen->base);
    return;
  }
  cef_browser_t* popup = Browser_Create(&info, chosen, url, &settings, opener.browser.get());
  if (popup == nullptr) return;
  TitleChange(popup, chosen);
  // The popup's page loads through its own client.
  cef_frame_t* frame = popup->get_main_frame(popup);
  Navigation_Start(chosen, popup, frame, url);
  frame->base.release(&frame->base);
  popup->base.release(&popup->base);
}

}  // namespace

bool Popup_Play(cef_client_t* client, cef_browser_t* browser, cef_frame_t* frame, const std::string& url) {
  if (!url.starts_with(kPrefix)) return false;
  auto opener = std::make_shared<Opener>(
      Opener{Held<cef_client_t>(client, true), Held<cef_browser_t>(browser, false), Held<cef_frame_t>(frame, false)});
  const std::string script = url.substr(sizeof(kPrefix) - 1);
  Post(TID_UI, [opener, script, url] {
    Open(*opener, script);
    Record("page done " + url);
  });
  return true;
}

}  // namespace cef_runtime
