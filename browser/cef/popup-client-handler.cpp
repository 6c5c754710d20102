#include "browser/cef/popup-client-handler.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "browser/cef/client-handler.h"
#include "browser/cef/handler/client-handler.h"
#include "browser/cef/handler/display-handler.h"
#include "browser/cef/handler/life-span-handler.h"
#include "browser/cef/handler/request-handler.h"
#include "browser/cef/handler/resource-request-handler.h"
#include "browser/web-browser-host.h"
#include "core/core.h"
#include "core/ui/native-foreign.h"
#include "core/ui/native-ui.h"
#include "workflow/app/workflow-app.h"

namespace browser::cef {
namespace {

// The popup's own top-level window (the host's window handle), held for
// one call; null in console mode or without one.
class PopupWindow {
 public:
  explicit PopupWindow(cef_browser_t* browser) {
    ScopedRefPtr<cef_browser_host_t> host(browser->get_host(browser));
    if (host) window_ = NativeForeign_Wrap(host->get_window_handle(host.get()));
  }
  ~PopupWindow() { NativeForeign_Release(&window_); }
  PopupWindow(const PopupWindow&) = delete;
  PopupWindow& operator=(const PopupWindow&) = delete;
  void* get() const { return window_; }

 private:
  void* window_ = nullptr;
};

// The opener's client with a reference of its own for one call; empty once
// the popup closed.
class OwnerRef {
 public:
  explicit OwnerRef(ClientHandler* owner) : owner_(owner) {
    if (owner_ != nullptr) owner_->AddReference();
  }
  ~OwnerRef() {
    if (owner_ != nullptr) owner_->ReleaseReference();
  }
  OwnerRef(const OwnerRef&) = delete;
  OwnerRef& operator=(const OwnerRef&) = delete;
  ClientHandler* operator->() const { return owner_; }
  explicit operator bool() const { return owner_ != nullptr; }

 private:
  ClientHandler* owner_;
};

class PopupClientHandlerImpl final
    : public PopupClientHandler,
      public handler::Counted<handler::ClientAdapter, handler::LifeSpanAdapter, handler::DisplayAdapter,
                              handler::RequestAdapter, handler::ResourceRequestAdapter> {
 public:
  PopupClientHandlerImpl(ClientHandler* owner, const cef_popup_features_t& features)
      : features_(features), owner_(owner) {
    owner_->AddReference();
  }
  ~PopupClientHandlerImpl() override {
    if (owner_ != nullptr) owner_->ReleaseReference();
  }

  bool TakeShowDeveloperTools() override { return show_developer_tools_.exchange(false); }

  cef_display_handler_t* GetDisplayHandler() override { return handler::DisplayAdapter::GetStruct(); }
  cef_life_span_handler_t* GetLifeSpanHandler() override { return handler::LifeSpanAdapter::GetStruct(); }
  cef_request_handler_t* GetRequestHandler() override { return handler::RequestAdapter::GetStruct(); }
  cef_jsdialog_handler_t* GetJsDialogHandler() override { return nullptr; }
  cef_load_handler_t* GetLoadHandler() override { return nullptr; }
  cef_render_handler_t* GetRenderHandler() override { return nullptr; }
  cef_resource_request_handler_t* GetResourceRequestHandler() override {
    return handler::ResourceRequestAdapter::GetStruct();
  }

  // --- Life span (UI thread) ---
  // A popup of the popup: the opener's window decides, as for its own.
  bool OnBeforePopup(ScopedRefPtr<cef_browser_t>, handler::PopupRequest& request, ScopedRefPtr<cef_client_t>& client,
                     ScopedRefPtr<_cef_dictionary_value_t>&, bool&) override {
    ClientHandler* owner = owner_;
    if (owner == nullptr) return false;  // CEF's own choice stands
    client.reset(owner->BeforePopup(request));
    return !client;
  }

  void OnAfterCreated(ScopedRefPtr<cef_browser_t> browser) override {
    CHECK_MAIN_THREAD();
    int width = features_.width;
    int height = features_.height;
    ClientHandler* owner = owner_;
    WebBrowserHost* window = owner != nullptr ? owner->GetWindow() : nullptr;
    if (owner != nullptr) {
      width = owner->LogicalToDevice(width);
      height = owner->LogicalToDevice(height);
      owner->PopupCreated(browser.get());
    }
    SetTitle(browser.get());
    const PopupWindow popup(browser.get());
    int x = 0, y = 0, current_width = 0, current_height = 0;
    if (popup.get() == nullptr || !NativeForeign_GetGeometry(popup.get(), &x, &y, &current_width, &current_height))
      return;
    if (features_.widthSet == 0) width = current_width;
    if (features_.heightSet == 0) height = current_height;
    // Without a position of its own the popup is centred on its opener (X11
    // window managers take sizes of the content: nothing to adjust).
    void* opener = window != nullptr ? window->GetNativeWindow() : nullptr;
    int opener_width = 0, opener_height = 0;
    if (opener != nullptr && NativeWindow_GetSize(opener, &opener_width, &opener_height)) {
      x = NativeWindow_GetX(opener) + (opener_width - width) / 2;
      y = NativeWindow_GetY(opener) + (opener_height - height) / 2;
    }
    if (features_.xSet != 0) x = features_.x;
    if (features_.ySet != 0) y = features_.y;
    NativeForeign_MoveResize(popup.get(), x, y, width, height);
    if (window == nullptr) return;
    NativeForeign_SetFrame(popup.get(), NativeWindow_TranslateFrameString(window->GetPopupFrame().c_str()), width,
                           height);
    // The opener's owned window unless popups are modeless: the window
    // manager keeps it above its opener.
    if (WorkflowApp_GetConfigBoolean("cef.modelessPopups").value_or(true))
      NativeForeign_SetOwner(popup.get(), opener);
  }

  bool DoClose(ScopedRefPtr<cef_browser_t>) override { return false; }

  void OnBeforeClose(ScopedRefPtr<cef_browser_t> browser) override {
    CHECK_MAIN_THREAD();
    ClientHandler* owner = nullptr;
    {
      const std::lock_guard<std::mutex> hold(owner_lock_);
      owner = std::exchange(owner_, nullptr);
    }
    if (owner == nullptr) return;
    owner->PopupClosed(browser.get());
    owner->ReleaseReference();
  }

  // --- Display (UI thread): the page's own title is never shown ---
  void OnTitleChange(ScopedRefPtr<cef_browser_t> browser, const cef_string_t*) override { SetTitle(browser.get()); }

  // --- Requests (I/O thread) ---
  bool GetAuthCredentials(bool, const cef_string_t*, int, const cef_string_t*, cef_auth_callback_t*) override {
    return false;
  }
  bool OnCertificateError() override { return false; }
  void OnRenderProcessTerminated(ScopedRefPtr<cef_browser_t>, cef_termination_status_t, int,
                                 const cef_string_t*) override {}
  cef_return_value_t OnBeforeResourceLoad(ScopedRefPtr<cef_browser_t> browser, ScopedRefPtr<cef_frame_t> frame,
                                          ScopedRefPtr<cef_request_t> request,
                                          ScopedRefPtr<cef_callback_t> callback) override {
    const OwnerRef owner = HoldOwner();
    // A closed popup loads nothing more.
    if (!owner) return RV_CANCEL;
    return owner->BeforeResourceLoad(this, std::move(browser), std::move(frame), std::move(request),
                                     std::move(callback));
  }
  void OnResourceRedirect(std::string* new_url) override {
    const OwnerRef owner = HoldOwner();
    if (owner) owner->ResourceRedirect(new_url);
  }
  void OnResourceLoadComplete(ScopedRefPtr<cef_request_t>, cef_urlrequest_status_t, int64_t) override {}

 private:
  // The popup window's title: the opener's window title, or empty.
  void SetTitle(cef_browser_t* browser) {
    ClientHandler* owner = owner_;
    WebBrowserHost* window = owner != nullptr ? owner->GetWindow() : nullptr;
    const PopupWindow popup(browser);
    if (popup.get() == nullptr) return;
    NativeForeign_SetTitle(popup.get(), window != nullptr ? window->GetWindowTitle().c_str() : "");
  }

  // For the hooks on CEF's I/O thread: the UI thread's close must not
  // release the owner under them. The UI thread, which alone changes
  // owner_, reads it directly.
  OwnerRef HoldOwner() {
    const std::lock_guard<std::mutex> hold(owner_lock_);
    return OwnerRef(owner_);
  }

  const cef_popup_features_t features_;
  std::mutex owner_lock_;
  ClientHandler* owner_;
  std::atomic<bool> show_developer_tools_{true};
};

}  // namespace

cef_client_t* PopupClientHandler::Create(ClientHandler* owner, const cef_popup_features_t& features) {
  CHECK_POINTER(owner);
  return (new PopupClientHandlerImpl(owner, features))->handler::ClientAdapter::GetStruct();
}

}  // namespace browser::cef
