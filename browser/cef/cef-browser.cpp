/*
 * Puts a CEF browser behind an opaque handle and drives it, either as a child window or windowless
 * with frames going to a callback. Create only makes the object; Embed adds the client handler and
 * the CEF browser, and from then on calls travel from handle to client to CEF's browser host or
 * frame. Many entries do nothing and still return true while there is no host, so their result
 * does not prove that CEF was reached. Unembed merely asks CEF to close, and the client is let go
 * in OnUnembed; deleting the handle instead cuts the link at once. The object's cached size,
 * hidden and windowless fields decide which notifications are sent.
 */
#include "browser/cef/cef-browser.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "browser/cef/cef-library.h"
#include "browser/cef/cef-string.h"
#include "browser/cef/client-handler.h"
#include "browser/cef/key-code.h"
#include "browser/cef-switches.h"
#include "browser/web-browser-host.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/runtime/callback.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"
#include "core/ui/native-ui.h"
#include "workflow/app/workflow-app.h"

namespace browser::cef {
namespace {

// CefBrowser_InitWindowInfo turns these into window settings: only the top-level kind gets no
// parent, and only the windowless kind turns on off-screen rendering.
constexpr ChildType kChildTopLevel = 0;
constexpr ChildType kChildWindowless = 1;
constexpr ChildType kChildView = 2;

// The browser object behind a handle; it is the delegate of its client.
struct CEFWebBrowser final : ClientHandlerDelegate {
  // One owned reference, or null before Embed and after OnUnembed. Null is the test for "not
  // embedded" throughout.
  ClientHandler* client = nullptr;
  cef_browser_settings_t settings{};
  // The last size given to SetSize, kept even before Embed, which uses it as the first bounds.
  // Hide sets the width to 0 to force the next SetSize through.
  int cached_width = 0;
  int cached_height = 0;
  // Follows Hide and Show of a windowless browser only, and keeps was_hidden from being sent twice
  // in a row by them.
  bool hidden = false;
  // Decided once in Embed; later configuration changes do not alter a browser that is already
  // embedded.
  bool windowless = false;
  CallbackBase view_change{};

  void OnUnembed() override {
    // The field is emptied before the reference is dropped, so code that runs during the release
    // already finds the browser without a client.
    if (client != nullptr) std::exchange(client, nullptr)->ReleaseReference();
    CefLibrary_Api().clear_scheme_handler_factories();
  }
  void OnViewChange(ClientHandler*, const unsigned char* pixels, int byte_count, int width, int height) override {
    if (width < 1 || height < 1) return;
    void* user = nullptr;
    void* function = nullptr;
    // Frames that arrive with no callback set, or after Unembed has cleared it, are dropped here.
    if (!CallbackBase_GetReal(&view_change, &user, &function) || function == nullptr) return;
    reinterpret_cast<WebBrowserViewChangeFunc>(function)(user, pixels, byte_count, width, height);
  }
};

// The handle: the header every handle starts with, then its object.
struct HandleBlock {
  // Must stay the first member: the class check and Release treat the handle itself as a pointer
  // to this header.
  ClassStruct header;
  CEFWebBrowser* object;
};

CEFWebBrowser* AsBrowser(void* handle) {
  CHECK_CLASS(handle, kCefBrowserTag);
  return static_cast<HandleBlock*>(handle)->object;
}

// The host of the browser's client, empty without client or browser.
ScopedRefPtr<cef_browser_host_t> Host(CEFWebBrowser* browser) {
  if (browser->client == nullptr) return {};
  return browser->client->GetBrowserHost();
}

// Runs `call` on the host when there is one; the entry's result is true.
template <typename Call>
bool WithHost(void* handle, Call call) {
  // The host reference is held while `call` runs. Having a host implies having a client, so `call`
  // may use browser->client without a test.
  CEFWebBrowser* browser = AsBrowser(handle);
  ScopedRefPtr<cef_browser_host_t> host = Host(browser);
  if (host) call(browser, host.get());
  return true;
}

// A window configuration's boolean, the newer key first.
void SetState(void* config, const char* key, const char* older_key, cef_state_t* state) {
  bool value = false;
  if (config == nullptr) return;
  // The older key is read only when the newer one gives no boolean. When neither does, *state
  // keeps what the caller put there.
  if (Dictionary_GetBooleanByPath(config, key, &value) || Dictionary_GetBooleanByPath(config, older_key, &value))
    *state = value ? STATE_ENABLED : STATE_DISABLED;
}

bool Windowless() {
  return CommandLine_IsFieldSet(nullptr, kCefWindowless) ||
         WorkflowApp_GetConfigBoolean("cef.offscreenRender").value_or(false);
}

bool SendKey(void* handle, cef_key_event_type_t type, int native_key_code, int character, bool unmodified,
             int modifiers) {
  // The lambda runs before WithHost returns, so capturing the parameters by reference is sound.
  return WithHost(handle, [&](CEFWebBrowser*, cef_browser_host_t* host) {
    cef_key_event_t event{};
    // CEF's C structures carry their own size, by which the library tells which layout the caller
    // was built with.
    event.size = sizeof(event);
    event.type = type;
    // Key events carry the caps lock state but no mouse buttons; mouse events do the opposite.
    event.modifiers = CefBrowser_TranslateModifiers(modifiers, false, true);
    event.native_key_code = native_key_code;
    event.windows_key_code = CefKeyCode_FromKeyval(native_key_code);
    event.character = static_cast<cef_char16_t>(character);
    event.unmodified_character = unmodified ? 1 : 0;
    host->send_key_event(host, &event);
  });
}

// Needs a client, so call it only from inside WithHost. CEF expects logical coordinates, while
// callers pass device pixels.
cef_mouse_event_t MouseEvent(CEFWebBrowser* browser, int x, int y, uint32_t modifiers) {
  return {browser->client->DeviceToLogical(x), browser->client->DeviceToLogical(y), modifiers};
}

bool SendClick(void* handle, int x, int y, int modifiers, bool up) {
  cef_mouse_button_type_t button;
  // One button per event, tested in the same order as in CefBrowser_TranslateModifiers, so the
  // button and the flag agree. Modifiers 0x5 give MBT_LEFT here and the flag 0x10 there.
  if ((modifiers & 0x1) != 0)
    button = MBT_LEFT;
  else if ((modifiers & 0x4) != 0)
    button = MBT_RIGHT;
  else if ((modifiers & 0x2) != 0)
    button = MBT_MIDDLE;
  else
    return AsBrowser(handle) == nullptr;  // no button: nothing is sent
  return WithHost(handle, [&](CEFWebBrowser* browser, cef_browser_host_t* host) {
    const cef_mouse_event_t event = MouseEvent(browser, x, y, CefBrowser_TranslateModifiers(modifiers, true, false));
    host->send_mouse_click_event(host, &event, button, up ? 1 : 0, 1);
  });
}

// The focused frame's editing command; false without a focused frame.
bool FocusedFrame(void* handle, void (*cef_frame_t::*command)(cef_frame_t*)) {
  // Takes a member pointer because CEF's frame is a C struct of function pointers; the six editing
  // commands differ only in the member called. Unlike WithHost, it reports a missing browser or
  // frame as false.
  CEFWebBrowser* browser = AsBrowser(handle);
  if (browser->client == nullptr) return false;
  ScopedRefPtr<cef_browser_t> cef_browser = browser->client->GetBrowser();
  if (!cef_browser) return false;
  ScopedRefPtr<cef_frame_t> frame(cef_browser->get_focused_frame(cef_browser.get()));
  if (!frame) return false;
  (frame.get()->*command)(frame.get());
  return true;
}

bool DeleteBrowser(void** location) {
  auto* block = static_cast<HandleBlock*>(*location);
  CEFWebBrowser* browser = block->object;
  // Released while still embedded: CEF's close must not reach the freed
  // object, and the browser must not outlive its window.
  if (browser->client != nullptr) {
    // The order matters: the field is emptied and the delegate detached first, so that callbacks
    // set off by the close cannot reach the object deleted below. The host must be fetched before
    // our reference to the client goes.
    ClientHandler* client = std::exchange(browser->client, nullptr);
    client->DetachDelegate();
    ScopedRefPtr<cef_browser_host_t> host = client->GetBrowserHost();
    // The 1 forces the close, so a page's unload handler cannot hold it up.
    if (host) host->close_browser(host.get(), 1);
    client->ReleaseReference();
  }
  delete browser;
  // The object came from new and the block from MEMORY_ALLOC, hence the two ways of freeing.
  MEMORY_FREE(block);
  *location = nullptr;
  return true;
}

}  // namespace

// Maps each bit on its own, since the two layouts are not a shift of each other: 0x10 becomes 0x08
// but 0x20 becomes 0x04. At most one button flag is set. With `buttons`, 0x25 gives 0x10 | 0x04 =
// 0x14; without it, just 0x04.
uint32_t CefBrowser_TranslateModifiers(int modifiers, bool buttons, bool caps_lock) {
  uint32_t flags = 0;
  if (buttons) {
    if ((modifiers & 0x1) != 0)
      flags |= 0x10;
    else if ((modifiers & 0x4) != 0)
      flags |= 0x40;
    else if ((modifiers & 0x2) != 0)
      flags |= 0x20;
  }
  if ((modifiers & 0x8) != 0) flags |= 0x02;
  if ((modifiers & 0x10) != 0) flags |= 0x08;
  if ((modifiers & 0x20) != 0) flags |= 0x04;
  if ((modifiers & 0x40) != 0) flags |= 0x80;
  if (caps_lock && (modifiers & 0x200) != 0) flags |= 0x01;
  return flags;
}

void CefBrowser_InitWindowInfo(cef_window_info_t* info, unsigned long parent, int width, int height, ChildType type,
                               const char* window_name) {
  // Overwrites everything, including any string pointer, so `info` must not own a window name on
  // entry. Afterwards the caller owns the name set here and has to clear it, as Embed does.
  std::memset(info, 0, sizeof(*info));
  info->size = sizeof(*info);
  CefString_Set(&info->window_name, window_name);
  info->bounds = {0, 0, width, height};
  info->windowless_rendering_enabled = type == kChildWindowless ? 1 : 0;
  // The parent stays 0 for a top-level window. A windowless browser gets it too, although it
  // creates no child window of its own.
  if (type != kChildTopLevel) info->parent_window = parent;
}

namespace ops {

void* Create() {
  auto* block = static_cast<HandleBlock*>(MEMORY_ALLOC(sizeof(HandleBlock), kMemoryZeroFill));
  block->header = ClassStruct(kCefBrowserTag, DeleteBrowser);
  block->object = new CEFWebBrowser;
  // CEF needs the size in the settings before Embed passes them on.
  block->object->settings.size = sizeof(cef_browser_settings_t);
  return block;
}

bool Release(void** location) {
  CHECK_POINTER(location);
  void* handle = *location;
  CHECK_CLASS(handle, kCefBrowserTag);
  *location = nullptr;
  auto* block = static_cast<HandleBlock*>(handle);
  // The old count was 1, so this was the last reference. Acquire-release order makes changes by
  // other holders visible before the deletion. The local copy is passed because the caller's
  // variable has already been cleared.
  if (__atomic_fetch_sub(&block->header.count, 1, __ATOMIC_ACQ_REL) == 1) DeleteBrowser(&handle);
  return true;
}

// Main thread only. A second call on an embedded browser returns true and ignores its new parent
// and configuration.
bool Embed(void* handle, void* parent, void* config) {
  CEFWebBrowser* browser = AsBrowser(handle);
  CHECK_POINTER(parent);
  CHECK_MAIN_THREAD();
  auto* window = static_cast<WebBrowserHost*>(parent);
  if (browser->client != nullptr) return true;
  // Set before the browser is created, because CEF can call the client while the create call is
  // still running.
  browser->client = ClientHandler::Create(browser, window);
  cef_browser_settings_t& settings = browser->settings;
  settings.javascript_close_windows = STATE_ENABLED;
  settings.javascript_dom_paste = STATE_DISABLED;
  settings.text_area_resize = STATE_DISABLED;
  // Defaults come first so that the configuration can override them below: local storage stays off
  // unless a key turns it on, while WebGL without a key stays at CEF's default.
  settings.local_storage = STATE_DISABLED;
  SetState(config, "cef.enableWebGl", "cef.webGl", &settings.webgl);
  SetState(config, "cef.enableLocalStorage", "cef.localStorage", &settings.local_storage);
  browser->client->SetShowDeveloperTools(WorkflowApp_GetConfigBoolean("showDeveloperTools").value_or(false));
  browser->windowless = Windowless();
  if (browser->windowless) LOG_WARNING("CEF windowless rendering enabled");
  cef_window_info_t info;
  CefBrowser_InitWindowInfo(&info, NativeWindow_GetXid(window->GetNativeWindow()), browser->cached_width, browser->cached_height,
                            browser->windowless ? kChildWindowless : kChildView, "CefBrowserWindow");
  // Starts on an empty page; the real address comes later through Navigate.
  ScopedCefString url("about:blank");
  const CefLibraryApi& cef = CefLibrary_Api();
  // Blocks until the browser exists, or gives null on failure. The client is kept in either case,
  // and CheckEmbed tells whether a browser came out of it.
  ScopedRefPtr<cef_browser_t> created(cef.browser_host_create_browser_sync(
      &info, browser->client->ShareClient(), url.get(), &settings, nullptr, nullptr));
  CefString_Clear(&info.window_name);
  if (created) browser->client->SetBrowser(created.get());
  return true;
}

bool CheckEmbed(void* handle) {
  CEFWebBrowser* browser = AsBrowser(handle);
  return browser->client != nullptr && static_cast<bool>(browser->client->GetBrowser());
}

// Only starts the close and leaves the client in place until OnUnembed. False means there was no
// host to close.
bool Unembed(void* handle) {
  CEFWebBrowser* browser = AsBrowser(handle);
  ScopedRefPtr<cef_browser_host_t> host = Host(browser);
  if (!host) return false;
  // Cleared before the close, so that no frame reaches the receiver while the browser is shutting
  // down.
  CallbackBase_SetReal(&browser->view_change, false, nullptr, nullptr);
  host->close_dev_tools(host.get());
  host->close_browser(host.get(), 1);
  return true;
}

bool Navigate(void* handle, const char* url) {
  CEFWebBrowser* browser = AsBrowser(handle);
  CHECK_POINTER(url);
  if (browser->client == nullptr) return false;
  ScopedRefPtr<cef_browser_t> cef_browser = browser->client->GetBrowser();
  if (!cef_browser) return false;
  ScopedRefPtr<cef_frame_t> frame(cef_browser->get_main_frame(cef_browser.get()));
  if (!frame) return false;
  ScopedCefString text(url);
  frame->load_url(frame.get(), text.get());
  // True means that the request was handed to the main frame, not that the page has loaded.
  return true;
}

bool NotifyMoveOrResizeStarted(void* handle) {
  return WithHost(handle, [](CEFWebBrowser*, cef_browser_host_t* host) { host->notify_move_or_resize_started(host); });
}

bool Hide(void* handle) {
  // Defeats the shortcut in SetSize: after 800 x 600 and a Hide, SetSize(800, 600) compares 800
  // with 0 and is passed on to CEF again. This happens for windowed browsers too.
  AsBrowser(handle)->cached_width = 0;
  return WithHost(handle, [](CEFWebBrowser* browser, cef_browser_host_t* host) {
    if (!browser->windowless) return;
    // Focus is taken away before the browser is marked hidden, and again on repeated calls; Show
    // goes the other way round, visible first and then focused.
    host->set_focus(host, 0);
    if (browser->hidden) return;
    browser->hidden = true;
    host->was_hidden(host, 1);
  });
}

bool Show(void* handle) {
  return WithHost(handle, [](CEFWebBrowser* browser, cef_browser_host_t* host) {
    if (!browser->windowless) return;
    if (browser->hidden) {
      host->was_hidden(host, 0);
      browser->hidden = false;
    }
    host->set_focus(host, 1);
  });
}

bool SetSize(void* handle, int width, int height) {
  CEFWebBrowser* browser = AsBrowser(handle);
  // Skips only a repeated, non-zero size. A width of 0 or a cached height of 0 goes through each
  // time.
  if (width == browser->cached_width && browser->cached_height != 0 && width != 0 && height == browser->cached_height)
    return true;
  browser->cached_width = width;
  browser->cached_height = height;
  // The client must know the new size before was_resized, since CEF answers that call by asking
  // for the view rectangle.
  if (browser->client != nullptr) browser->client->SetViewSize(width, height);
  return WithHost(handle, [](CEFWebBrowser* self, cef_browser_host_t* host) {
    if (self->windowless) host->was_resized(host);
  });
}

bool SetDPI(void* handle, int dpi_x, int) {
  CEFWebBrowser* browser = AsBrowser(handle);
  // 96 dpi is a scale of 1.0, so 144 gives 1.5; the vertical value is ignored. Set before the
  // notification below, which makes CEF ask for the screen information again.
  if (browser->client != nullptr) browser->client->SetDeviceScaleFactor(dpi_x / 96.0);
  return WithHost(handle, [](CEFWebBrowser* self, cef_browser_host_t* host) {
    if (self->windowless) host->notify_screen_info_changed(host);
  });
}

bool WasHidden(void* handle, bool hidden) {
  return WithHost(handle, [hidden](CEFWebBrowser* browser, cef_browser_host_t* host) {
    // Passes the state straight to CEF and leaves `hidden` alone, as that field belongs to Hide
    // and Show.
    if (browser->windowless) host->was_hidden(host, hidden ? 1 : 0);
  });
}

bool Invalidate(void* handle) {
  return WithHost(handle, [](CEFWebBrowser* browser, cef_browser_host_t* host) {
    if (browser->windowless) host->invalidate(host, PET_VIEW);
  });
}

bool SetMouseCursorChangeEnabled(void* handle, bool enabled) {
  CEFWebBrowser* browser = AsBrowser(handle);
  // The client stores the opposite sense, hence the negation. Before Embed there is nothing to
  // store it in, and the call has no effect.
  if (browser->client != nullptr) browser->client->SetCursorChangeDisabled(!enabled);
  return true;
}

bool IsMouseCursorChangeEnabled(void* handle) {
  CEFWebBrowser* browser = AsBrowser(handle);
  // Without a client, cursor changes count as enabled.
  return browser->client == nullptr || !browser->client->IsCursorChangeDisabled();
}

bool SetCursor(void* handle, const char*) {
  AsBrowser(handle);
  return true;
}

bool SimulateFocus(void* handle, bool focus) {
  return WithHost(handle, [focus](CEFWebBrowser* browser, cef_browser_host_t* host) {
    // Ignored while hidden, so that a late focus event does not undo what Hide has done; Show
    // gives the focus back.
    if (browser->windowless && !browser->hidden) host->set_focus(host, focus ? 1 : 0);
  });
}

bool SimulateCaptureLost(void* handle) {
  return WithHost(handle, [](CEFWebBrowser*, cef_browser_host_t* host) { host->send_capture_lost_event(host); });
}

bool SimulateKeyDown(void* handle, int code, int character, bool unmodified, int modifiers) {
  return SendKey(handle, KEYEVENT_KEYDOWN, code, character, unmodified, modifiers);
}
bool SimulateKeyUp(void* handle, int code, int character, bool unmodified, int modifiers) {
  return SendKey(handle, KEYEVENT_KEYUP, code, character, unmodified, modifiers);
}
bool SimulateCharacter(void* handle, int code, int character, bool unmodified, int modifiers) {
  return SendKey(handle, KEYEVENT_CHAR, code, character, unmodified, modifiers);
}

bool SimulateMouseMove(void* handle, int x, int y, int modifiers, bool leave) {
  return WithHost(handle, [&](CEFWebBrowser* browser, cef_browser_host_t* host) {
    const cef_mouse_event_t event = MouseEvent(browser, x, y, CefBrowser_TranslateModifiers(modifiers, true, false));
    host->send_mouse_move_event(host, &event, leave ? 1 : 0);
  });
}
bool SimulateMouseDown(void* handle, int x, int y, int modifiers) { return SendClick(handle, x, y, modifiers, false); }
bool SimulateMouseUp(void* handle, int x, int y, int modifiers) { return SendClick(handle, x, y, modifiers, true); }
bool SimulateMouseWheel(void* handle, int x, int y, int delta) {
  return WithHost(handle, [&](CEFWebBrowser* browser, cef_browser_host_t* host) {
    const cef_mouse_event_t event = MouseEvent(browser, x, y, 0);
    // Vertical scrolling only: the horizontal delta is fixed at 0, and no modifier keys are sent.
    host->send_mouse_wheel_event(host, &event, 0, delta);
  });
}

bool SimulateUndo(void* handle) { return FocusedFrame(handle, &cef_frame_t::undo); }
bool SimulateRedo(void* handle) { return FocusedFrame(handle, &cef_frame_t::redo); }
bool SimulateCut(void* handle) { return FocusedFrame(handle, &cef_frame_t::cut); }
bool SimulateCopy(void* handle) { return FocusedFrame(handle, &cef_frame_t::copy); }
bool SimulatePaste(void* handle) { return FocusedFrame(handle, &cef_frame_t::paste); }
bool SimulateSelectAll(void* handle) { return FocusedFrame(handle, &cef_frame_t::select_all); }

bool ExecuteScript(void* handle, const char* name, const char* data) {
  CEFWebBrowser* browser = AsBrowser(handle);
  // False without a client; otherwise the result is the client's own.
  return browser->client != nullptr && browser->client->ExecuteScript(name, data);
}

bool SetViewChangeCallback(void* handle, void* context, WebBrowserViewChangeFunc callback) {
  CEFWebBrowser* browser = AsBrowser(handle);
  // Stored as an untyped pointer and cast back in OnViewChange, so both casts must name the same
  // function type. It may be set before Embed, as it lives in the browser object and not in the
  // client.
  return CallbackBase_SetReal(&browser->view_change, false, context, reinterpret_cast<void*>(callback));
}

}  // namespace ops
}  // namespace browser::cef
