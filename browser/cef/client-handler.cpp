#include "browser/cef/client-handler.h"

#include <algorithm>
#include <vector>


#include "browser/cef/handler/client-handler.h"
#include "browser/cef/handler/life-span-handler.h"
#include "browser/cef/handler/render-handler.h"
#include "browser/cef/paint-buffers.h"
#include "core/core.h"

namespace browser::cef {
namespace {

class ClientHandlerImpl final : public ClientHandler,
                                public handler::Counted<handler::ClientAdapter, handler::LifeSpanAdapter,
                                                                 handler::RenderAdapter> {
 public:
  explicit ClientHandlerImpl(ClientHandlerDelegate* delegate) : delegate_(delegate) {}

  void AddReference() override { Counted::AddRef(); }
  bool ReleaseReference() override { return Counted::Release(); }
  cef_client_t* ShareClient() override {
    Counted::AddRef();
    return handler::ClientAdapter::GetStruct();
  }

  void DetachDelegate() override { delegate_ = nullptr; }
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
  int DeviceToLogical(int device) override { return static_cast<int>(device / scale_); }
  void SetCursorChangeDisabled(bool disabled) override { cursor_change_disabled_ = disabled; }
  bool IsCursorChangeDisabled() override { return cursor_change_disabled_; }
  void SetShowDeveloperTools(bool show) override { show_developer_tools_ = show; }
  // The page bridge to the renderer is not wired yet: nothing reaches it.
  bool ExecuteScript(const char*, const char*) override { return false; }

  void SetViewSize(int width, int height) override {
    view_width_ = width;
    view_height_ = height;
  }

  cef_life_span_handler_t* GetLifeSpanHandler() override { return handler::LifeSpanAdapter::GetStruct(); }
  cef_render_handler_t* GetRenderHandler() override { return handler::RenderAdapter::GetStruct(); }

  void GetViewRect(ScopedRefPtr<cef_browser_t>, cef_rect_t* rect) override {
    *rect = {0, 0, std::max(view_width_, 1), std::max(view_height_, 1)};
  }
  void OnPopupShow(ScopedRefPtr<cef_browser_t>, bool show) override {
    if (paint_.OnPopupShow(show)) Invalidate(PET_VIEW);
  }
  void OnPopupSize(ScopedRefPtr<cef_browser_t>, const cef_rect_t& rect) override {
    paint_.OnPopupSize({rect.x, rect.y, rect.width, rect.height}, scale_);
  }
  void OnPaint(ScopedRefPtr<cef_browser_t>, cef_paint_element_type_t type, const cef_rect_t* dirty,
               size_t dirty_count, const void* pixels, int width, int height) override {
    CHECK_MAIN_THREAD();
    if (!browser_ || pixels == nullptr) return;
    dirty_.clear();  // keeps its capacity: no allocation per paint
    for (size_t i = 0; i < dirty_count; ++i) dirty_.push_back({dirty[i].x, dirty[i].y, dirty[i].width, dirty[i].height});
    const PaintElement element = type == PET_POPUP ? PaintElement::kPopup : PaintElement::kView;
    if (paint_.OnPaint(element, dirty_.data(), dirty_.size(), pixels, width, height).repaint_popup &&
        element == PaintElement::kView)
      Invalidate(PET_POPUP);
    if (delegate_ == nullptr) return;
    delegate_->OnViewChange(this, paint_.view(), static_cast<int>(paint_.view_bytes()), paint_.view_width(),
                            paint_.view_height());
  }
  void OnAfterCreated(ScopedRefPtr<cef_browser_t>) override {}
  bool DoClose(ScopedRefPtr<cef_browser_t>) override { return false; }
  void OnBeforeClose(ScopedRefPtr<cef_browser_t>) override {
    CHECK_MAIN_THREAD();
    browser_.reset();
    // The owner may drop its reference here; CEF still holds one for this call.
    if (delegate_ != nullptr) delegate_->OnUnembed();
  }

 private:
  ClientHandlerDelegate* delegate_;
  ScopedRefPtr<cef_browser_t> browser_;
  void Invalidate(cef_paint_element_type_t element) {
    ScopedRefPtr<cef_browser_host_t> host = GetBrowserHost();
    if (host) host->invalidate(host.get(), element);
  }

  double scale_ = 1.0;
  int view_width_ = 0;
  int view_height_ = 0;
  PaintBuffers paint_;
  std::vector<PaintRect> dirty_;
  bool cursor_change_disabled_ = false;
  [[maybe_unused]] bool show_developer_tools_ = false;
};

}  // namespace

ClientHandler* ClientHandler::Create(ClientHandlerDelegate* delegate, WebBrowserHost*) {
  CHECK_POINTER(delegate);
  return new ClientHandlerImpl(delegate);
}

}  // namespace browser::cef
