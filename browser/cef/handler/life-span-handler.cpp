/*
 * Connects CEF's life-span struct to the virtual methods of LifeSpanAdapter. The constructor
 * stores captureless lambdas as C function pointers; each finds its C++ object from the struct
 * pointer through Self and wraps the incoming browser reference in a ScopedRefPtr. The popup
 * callback does more: it bundles its arguments into a PopupRequest and passes client and
 * extra_info both in and out.
 */
#include "browser/cef/handler/life-span-handler.h"

namespace browser::cef::handler {
namespace {

template <typename T>
T* HandBack(ScopedRefPtr<T>& held, T* proposed) {
  // Pointer identity alone tells whether the override replaced the object. If unchanged, the held
  // reference is dropped and the proposal returned; a different pointer leaves through release()
  // with its reference, and one the override emptied yields null.
  if (held.get() == proposed) {
    held.reset();
    return proposed;
  }
  return held.release();
}

}  // namespace

LifeSpanAdapter::LifeSpanAdapter() {
  cef_life_span_handler_t* c = GetStruct();
  c->on_before_popup = [](cef_life_span_handler_t* self, cef_browser_t* browser, cef_frame_t* frame, int popup_id,
                          const cef_string_t* target_url, const cef_string_t* target_frame_name,
                          cef_window_open_disposition_t disposition, int user_gesture,
                          const cef_popup_features_t* features, cef_window_info_t* window_info,
                          cef_client_t** client, cef_browser_settings_t* settings,
                          _cef_dictionary_value_t** extra_info, int* no_javascript_access) {
    PopupRequest request{ScopedRefPtr<cef_frame_t>(frame), popup_id, target_url, target_frame_name, disposition,
                         user_gesture != 0, features, window_info, settings};
    // Remembered before the call, because OnBeforePopup may swap the held pointers and HandBack
    // needs the originals to compare with.
    cef_client_t* const proposed_client = client != nullptr ? *client : nullptr;
    _cef_dictionary_value_t* const proposed_extra = extra_info != nullptr ? *extra_info : nullptr;
    ScopedRefPtr<cef_client_t> held_client(proposed_client);
    ScopedRefPtr<_cef_dictionary_value_t> held_extra(proposed_extra);
    // Starts from CEF's value, so an override that ignores the flag leaves the setting as it was.
    bool no_access = no_javascript_access != nullptr && *no_javascript_access != 0;
    const bool cancel =
        Self(self)->OnBeforePopup(ScopedRefPtr<cef_browser_t>(browser), request, held_client, held_extra, no_access);
    if (no_javascript_access != nullptr) *no_javascript_access = no_access ? 1 : 0;
    // CEF takes over a replacement with its reference; the reference of an
    // unchanged proposal is given back here and CEF keeps its own.
    if (client != nullptr) *client = HandBack(held_client, proposed_client);
    if (extra_info != nullptr) *extra_info = HandBack(held_extra, proposed_extra);
    return cancel ? 1 : 0;
  };
  c->on_after_created = [](cef_life_span_handler_t* self, cef_browser_t* browser) {
    Self(self)->OnAfterCreated(ScopedRefPtr<cef_browser_t>(browser));
  };
  c->do_close = [](cef_life_span_handler_t* self, cef_browser_t* browser) {
    return Self(self)->DoClose(ScopedRefPtr<cef_browser_t>(browser)) ? 1 : 0;
  };
  c->on_before_close = [](cef_life_span_handler_t* self, cef_browser_t* browser) {
    Self(self)->OnBeforeClose(ScopedRefPtr<cef_browser_t>(browser));
  };
}

}  // namespace browser::cef::handler
