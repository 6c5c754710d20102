#include "browser/cef/client-handler.h"

#include <cmath>

#include "browser/cef/handler/client-handler.h"
#include "browser/cef/handler/life-span-handler.h"
#include "core/core.h"

namespace browser::cef {
namespace {

class ClientHandlerImpl final : public ClientHandler,
                                public handler::Counted<handler::ClientAdapter, handler::LifeSpanAdapter> {
 public:
  explicit ClientHandlerImpl(ClientHandlerDelegate* delegate) : delegate_(delegate) {}

  void AddReference() override { Counted::AddRef(); }
  bool ReleaseReference() override { return Counted::Release(); }
  cef_client_t* ShareClient() override {
    Counted::AddRef();
    return handler::ClientAdapter::GetStruct();
  }

  void SetBrowser(cef_browser_t* browser) override {
    CHECK_MAIN_THREAD();
    browser_ = ScopedRefPtr<cef_browser_t>::Share(browser);
  }
  ScopedRefPtr<cef_browser_t> GetBrowser() override { return ScopedRefPtr<cef_browser_t>::Share(browser_.get()); }
  ScopedRefPtr<cef_browser_host_t> GetBrowserHost() override {
    if (!browser_) return {};
    return ScopedRefPtr<cef_browser_host_t>(browser_->get_host(browser_.get()));
  }

  void SetDeviceScaleFactor(double factor) override { scale_ = factor > 0 ? factor : 1.0; }
  int DeviceToLogical(int device) override { return static_cast<int>(std::floor(device / scale_)); }
  void SetCursorChangeDisabled(bool disabled) override { cursor_change_disabled_ = disabled; }
  bool IsCursorChangeDisabled() override { return cursor_change_disabled_; }
  void SetShowDeveloperTools(bool show) override { show_developer_tools_ = show; }
  // The page bridge to the renderer is not wired yet: nothing reaches it.
  bool ExecuteScript(const char*, const char*) override { return false; }

  cef_life_span_handler_t* GetLifeSpanHandler() override { return handler::LifeSpanAdapter::GetStruct(); }
  void OnAfterCreated(ScopedRefPtr<cef_browser_t>) override {}
  bool DoClose(ScopedRefPtr<cef_browser_t>) override { return false; }
  void OnBeforeClose(ScopedRefPtr<cef_browser_t>) override {
    CHECK_MAIN_THREAD();
    browser_.reset();
    // The owner may drop its reference here; CEF still holds one for this call.
    delegate_->OnUnembed();
  }

 private:
  ClientHandlerDelegate* delegate_;
  ScopedRefPtr<cef_browser_t> browser_;
  double scale_ = 1.0;
  bool cursor_change_disabled_ = false;
  [[maybe_unused]] bool show_developer_tools_ = false;
};

}  // namespace

ClientHandler* ClientHandler::Create(ClientHandlerDelegate* delegate, WebBrowserHost*) {
  CHECK_POINTER(delegate);
  return new ClientHandlerImpl(delegate);
}

}  // namespace browser::cef
