#include "browser/cef/client-handler.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "browser/cef/cef-string.h"
#include "browser/cef/cef-library.h"
#include "browser/cef/content-size.h"
#include "browser/cef/credential-prompt.h"
#include "browser/cef/dev-tools.h"
#include "browser/cef/error-page.h"
#include "browser/cef/handler/client-handler.h"
#include "browser/cef/handler/jsdialog-handler.h"
#include "browser/cef/handler/life-span-handler.h"
#include "browser/cef/handler/load-handler.h"
#include "browser/cef/handler/render-handler.h"
#include "browser/cef/handler/request-handler.h"
#include "browser/cef/handler/resource-request-handler.h"
#include "browser/cef/handler/task-handler.h"
#include "browser/cef/page-bridge.h"
#include "browser/cef/paint-buffers.h"
#include "browser/cef/ui-task.h"
#include "browser/cef/url-filter.h"
#include "browser/web-browser-host.h"
#include "core/core.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/ui/native-ui.h"
#include "core/web/webget.h"
#include "skin/l10n/l10n.h"

namespace browser::cef {
namespace {

// The ERROR line of a render process's end, by CEF's termination status.
const char* TerminationText(cef_termination_status_t status) {
  switch (status) {
    case TS_ABNORMAL_TERMINATION:
      return "Render process exited with non-zero exit status - %s(%d)";
    case TS_PROCESS_WAS_KILLED:
      return "Render process was killed - %s(%d)";
    case TS_PROCESS_CRASHED:
      return "Render process crashed after segmentation fault - %s(%d)";
    case TS_PROCESS_OOM:
      return "Render process was killed by OOM killer - %s(%d)";
    case TS_LAUNCH_FAILED:
      return "Child process never launched - %s(%d)";
    case TS_INTEGRITY_FAILURE:
      return "OS terminated the process due to code integrity failure - %s(%d)";
  }
  return nullptr;
}

// The request's header, empty when it has none.
std::string Header(cef_request_t* request, const char* name) {
  ScopedCefString key(name);
  return CefString_TakeUserFree(request->get_header_by_name(request, key.get()));
}

void SetHeader(cef_request_t* request, const char* name, const std::string& value) {
  ScopedCefString key(name);
  ScopedCefString text(value);
  request->set_header_by_name(request, key.get(), text.get(), 1);
}

// Opens developer tools on the UI thread for a request seen on the I/O
// thread.
class DevToolsTask final : public handler::Counted<handler::TaskHandler> {
 public:
  DevToolsTask(ScopedRefPtr<cef_browser_t> browser, std::string title)
      : browser_(std::move(browser)), title_(std::move(title)) {}
  void Execute() override { CefDevTools_Open(browser_.get(), title_, nullptr); }

 private:
  ScopedRefPtr<cef_browser_t> browser_;
  std::string title_;
};

class ClientHandlerImpl final
    : public ClientHandler,
      public handler::Counted<handler::ClientAdapter, handler::LifeSpanAdapter, handler::LoadAdapter,
                              handler::RequestAdapter, handler::ResourceRequestAdapter, handler::RenderAdapter,
                              handler::JsDialogAdapter> {
 public:
  ClientHandlerImpl(ClientHandlerDelegate* delegate, WebBrowserHost* window)
      : delegate_(delegate), window_(window), content_size_pending_(window->SizesToContent()) {}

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
  void SetShowDeveloperTools(bool show) override { show_developer_tools_.store(show); }
  bool ExecuteScript(const char* name, const char* data) override {
    CHECK_MAIN_THREAD();
    if (!browser_) return false;
    return CEFScriptTask::Run(browser_.get(), name != nullptr ? name : "", data != nullptr ? data : "");
  }

  void SetViewSize(int width, int height) override {
    view_width_ = width;
    view_height_ = height;
  }

  cef_life_span_handler_t* GetLifeSpanHandler() override { return handler::LifeSpanAdapter::GetStruct(); }
  cef_jsdialog_handler_t* GetJsDialogHandler() override { return handler::JsDialogAdapter::GetStruct(); }
  cef_load_handler_t* GetLoadHandler() override { return handler::LoadAdapter::GetStruct(); }
  cef_render_handler_t* GetRenderHandler() override { return handler::RenderAdapter::GetStruct(); }
  cef_request_handler_t* GetRequestHandler() override { return handler::RequestAdapter::GetStruct(); }
  cef_resource_request_handler_t* GetResourceRequestHandler() override {
    return handler::ResourceRequestAdapter::GetStruct();
  }

  // --- Loading (UI thread) ---
  void OnLoadingStateChange(ScopedRefPtr<cef_browser_t>, bool loading, bool, bool) override {
    if (!content_size_pending_ || loading) return;
    content_size_since_ = Time_GetCurrent();
    PostContentSizePoll();
  }
  void OnLoadStart(ScopedRefPtr<cef_browser_t>, ScopedRefPtr<cef_frame_t> frame, cef_transition_type_t) override {
    if (frame && frame->is_main(frame.get()) != 0 && delegate_ != nullptr) window_->OnMainFrameLoadStart();
  }
  void OnLoadError(ScopedRefPtr<cef_browser_t>, ScopedRefPtr<cef_frame_t> frame, cef_errorcode_t code,
                   const cef_string_t* text, const cef_string_t* url) override {
    if (code == ERR_ABORTED || !frame) return;
    if (frame->is_main(frame.get()) != 0 && delegate_ != nullptr) window_->OnPageLoadFailed();
    ScopedCefString page(CefErrorPage_DataUrl(CefString_ToUtf8(url), CefString_ToUtf8(text), code));
    frame->load_url(frame.get(), page.get());
  }

  // --- JavaScript dialogs (UI thread) ---
  // Alerts and confirms become message boxes owned by the window; prompts
  // are left to CEF.
  bool OnJsDialog(cef_jsdialog_type_t type, const cef_string_t* message,
                  ScopedRefPtr<cef_jsdialog_callback_t> callback) override {
    if (type != JSDIALOGTYPE_ALERT && type != JSDIALOGTYPE_CONFIRM) return false;
    const bool alert = type == JSDIALOGTYPE_ALERT;
    void* owner = delegate_ != nullptr ? window_->GetNativeWindow() : nullptr;
    const int answer = NativeWindow_MessageBox(owner, CefString_ToUtf8(message).c_str(),
                                               alert ? "JavaScript Alert" : "JavaScript Confirm", alert ? 0x30 : 0x21);
    callback->cont(callback.get(), answer == 1 ? 1 : 0, nullptr);
    return true;
  }

  // --- Requests (I/O thread, except the render process's end) ---
  bool GetAuthCredentials(bool is_proxy, const cef_string_t* host, int port, const cef_string_t* realm,
                          cef_auth_callback_t* callback) override {
    return browser::cef::GetAuthCredentials(this, is_proxy, host, port, realm, callback);
  }
  bool OnCertificateError() override { return false; }
  void OnRenderProcessTerminated(ScopedRefPtr<cef_browser_t>, cef_termination_status_t status, int code,
                                 const cef_string_t* text) override {
    if (const char* format = TerminationText(status)) LOG_ERROR(format, CefString_ToUtf8(text).c_str(), code);
    // Whatever ended the renderer, the page cannot ask to close its window
    // any more: the user must be able to close it.
    if (delegate_ != nullptr) window_->OnPageLoadFailed();
  }
  cef_return_value_t OnBeforeResourceLoad(ScopedRefPtr<cef_browser_t> browser, ScopedRefPtr<cef_frame_t>,
                                          ScopedRefPtr<cef_request_t> request,
                                          ScopedRefPtr<cef_callback_t>) override {
    const std::string url = CefString_TakeUserFree(request->get_url(request.get()));
    if (!CefUrlFilter_Allow(url.c_str())) return RV_CANCEL;
    std::string redirected = url;
    if (WebGet_Redirect(2, redirected) && redirected != url) {
      ScopedCefString text(redirected);
      request->set_url(request.get(), text.get());
    }
    // The window's first request opens the developer tools when allowed;
    // CEF opens windows on its UI thread only.
    if (open_dev_tools_on_next_load_.exchange(false) && show_developer_tools_.load() && browser) {
      const ScopedCefString title(url);
      auto* task = new DevToolsTask(std::move(browser), CefDevTools_Title({title.get()->str, title.get()->length}, ""));
      CefLibrary_Api().post_task(TID_UI, task->GetStruct());
    }
    // "zz" is the placeholder list CEF was started with: the skin's own
    // language replaces it, a page's own choice stays.
    const std::string language = Header(request.get(), "Accept-Language");
    if (!language.empty() && language != "zz") return RV_CONTINUE;
    skin::L10N& l10n = skin::L10N::Get();
    const std::string code = l10n.GetLanguage();
    SetHeader(request.get(), "Accept-Encoding", "gzip, deflate, br");
    SetHeader(request.get(), "Accept-Language", code + "-" + l10n.GetCountry() + "," + code + ";q=0.9");
    return RV_CONTINUE;
  }
  void OnResourceRedirect(std::string* new_url) override { WebGet_Redirect(2, *new_url); }
  void OnResourceLoadComplete(ScopedRefPtr<cef_request_t> request, cef_urlrequest_status_t status,
                              int64_t received) override {
    if (status == UR_SUCCESS || status == UR_IO_PENDING) return;
    const std::string url = CefString_TakeUserFree(request->get_url(request.get()));
    if (url == "about:blank" || !Log_IsVerboseLevel("WebBrowser", 1)) return;
    LOG_DEBUG("WebBrowser - Navigation Error - %s (status %d Content Length %lldB)", url.c_str(),
              static_cast<int>(status), static_cast<long long>(received));
  }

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
  // --- The page bridge's answers (UI thread) ---
  bool OnProcessMessageReceived(ScopedRefPtr<cef_browser_t>, ScopedRefPtr<cef_frame_t>, cef_process_id_t,
                                ScopedRefPtr<cef_process_message_t> message) override {
    const RendererMessage read = PageBridge_ReadRendererMessage(message.get());
    if (read.kind == RendererMessage::kUserAgent) WebGet_SetUserAgent(read.user_agent.c_str());
    if (read.kind == RendererMessage::kContentSize) OnContentSize(read.width, read.height);
    return true;
  }

  void OnAfterCreated(ScopedRefPtr<cef_browser_t>) override {}
  bool DoClose(ScopedRefPtr<cef_browser_t>) override { return false; }
  void OnBeforeClose(ScopedRefPtr<cef_browser_t>) override {
    CHECK_MAIN_THREAD();
    browser_.reset();
    CancelAuthCredentials(this);
    // The owner may drop its reference here; CEF still holds one for this call.
    if (delegate_ != nullptr) delegate_->OnUnembed();
  }

 private:
  ClientHandlerDelegate* delegate_;
  WebBrowserHost* window_;
  ScopedRefPtr<cef_browser_t> browser_;
  // Each turn holds a reference to this client until CEF drops the task.
  void PostContentSizePoll() {
    Counted::AddRef();
    const std::shared_ptr<ClientHandlerImpl> held(this, [](ClientHandlerImpl* client) { client->ReleaseReference(); });
    CefTask_PostToUiDelayed([held] { held->PollContentSize(); }, kContentSizePollMilliseconds);
  }
  // Asks the renderer once the page has a document; a page that gets none
  // within the poll's time is left unsized.
  void PollContentSize() {
    if (!content_size_pending_ || !browser_) return;
    cef_browser_t* browser = browser_.get();
    if ((browser->has_document(browser) != 0 || browser->can_go_back(browser) != 0) &&
        PageBridge_RequestContentSize(browser))
      return;
    if (Time_GetCurrent() - content_size_since_ >= kContentSizePollSeconds) {
      LOG_DEBUG("WebBrowser - no document to size the window to");
      content_size_pending_ = false;
      return;
    }
    PostContentSizePoll();
  }
  void OnContentSize(int width, int height) {
    content_size_pending_ = false;
    WebBrowserHostGeometry geometry;
    if (delegate_ == nullptr || !window_->GetGeometry(&geometry)) return;
    const ContentSize size = ContentSize_Fit(geometry, width, height);
    if (size.width != geometry.width || size.height != geometry.height) window_->SetSize(size.width, size.height);
  }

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
  // Until the page's first "ContentSize" answer, for a window sized to it.
  bool content_size_pending_;
  double content_size_since_ = 0;
  // Read on CEF's I/O thread.
  std::atomic<bool> show_developer_tools_{false};
  std::atomic<bool> open_dev_tools_on_next_load_{true};
};

}  // namespace

ClientHandler* ClientHandler::Create(ClientHandlerDelegate* delegate, WebBrowserHost* window) {
  CHECK_POINTER(delegate);
  CHECK_POINTER(window);
  return new ClientHandlerImpl(delegate, window);
}

}  // namespace browser::cef
