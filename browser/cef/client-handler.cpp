/*
 * Answers CEF's callbacks for one window's browser and passes their effects on to the window and
 * the delegate. A single reference-counted object implements the handlers, so loading, painting,
 * input, requests and popups share its fields; the two flags that the I/O thread's resource hook
 * uses are atomic. SetBrowser has to come before frames are accepted or scripts reach the page.
 * Popups have a client of their own but come back here for URL filtering, the resource hook and
 * bookkeeping. Closing goes from OnBeforeClose through the open popups to Shutdown, which tells
 * the delegate last.
 */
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
#include "browser/cef/handler/context-menu-handler.h"
#include "browser/cef/handler/display-handler.h"
#include "browser/cef/handler/drag-handler.h"
#include "browser/cef/handler/jsdialog-handler.h"
#include "browser/cef/handler/keyboard-handler.h"
#include "browser/cef/handler/life-span-handler.h"
#include "browser/cef/handler/load-handler.h"
#include "browser/cef/handler/render-handler.h"
#include "browser/cef/handler/request-handler.h"
#include "browser/cef/handler/resource-request-handler.h"
#include "browser/cef/handler/task-handler.h"
#include "browser/cef/page-bridge.h"
#include "browser/cef/paint-buffers.h"
#include "browser/cef/ui-task.h"
#include "browser/cef/popup-client-handler.h"
#include "browser/cef/url-filter.h"
#include "browser/web-browser-host.h"
#include "core/core.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/trust/authenticate-switch.h"
#include "core/ui/native-ui.h"
#include "core/web/webget.h"
#include "skin/l10n/l10n.h"

namespace browser::cef {
namespace {

// The context menu's own item, which inspects the element under it.
constexpr int kInspectCommand = 26500;
// Compared with get_runtime_style in RunContextMenu; a browser of this style gets no Inspect item
// from us.
constexpr int kChromeRuntimeStyle = 1;

// Shift with Control or Command, first press: the developer-tools chords,
// honoured only while the security switch is off.
bool IsDevToolsChord(const cef_key_event_t& event) {
  // Masking with both bits and comparing with Shift alone tests two things at once: Shift is down
  // and the event is no auto-repeat. A held chord carries both bits on its repeats, fails the
  // comparison and so cannot toggle the tools again and again.
  return !Authenticate_Enabled() && event.type == KEYEVENT_RAWKEYDOWN &&
         (event.modifiers & (EVENTFLAG_SHIFT_DOWN | EVENTFLAG_IS_REPEAT)) == EVENTFLAG_SHIFT_DOWN &&
         (event.modifiers & (EVENTFLAG_CONTROL_DOWN | EVENTFLAG_COMMAND_DOWN)) != 0;
}

// Traces the chords that open nothing, with the key's three codes in hexadecimal; `hook` tells
// which of the two key callbacks saw it.
void LogKey(const char* hook, const cef_key_event_t& event) {
  LOG_DEBUG("%s: %x - %x - %x", hook, static_cast<unsigned>(event.character),
            static_cast<unsigned>(event.unmodified_character), static_cast<unsigned>(event.native_key_code));
}

// The ERROR line of a render process's end, by CEF's termination status.
const char* TerminationText(cef_termination_status_t status) {
  // Each format takes the status text first and the exit code second. A status not listed gives
  // null, and the caller then logs nothing.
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

// The last argument makes CEF overwrite a header of the same name instead of keeping the old
// value.
void SetHeader(cef_request_t* request, const char* name, const std::string& value) {
  ScopedCefString key(name);
  ScopedCefString text(value);
  request->set_header_by_name(request, key.get(), text.get(), 1);
}

// Opens developer tools on the UI thread for a request seen on the I/O
// thread.
class DevToolsTask final : public handler::Counted<handler::TaskHandler> {
 public:
  // Holds its own browser reference and a copy of the title, because the I/O callback that made
  // the task has returned by the time it runs.
  DevToolsTask(ScopedRefPtr<cef_browser_t> browser, std::string title)
      : browser_(std::move(browser)), title_(std::move(title)) {}
  void Execute() override { CefDevTools_Open(browser_.get(), title_, nullptr); }

 private:
  ScopedRefPtr<cef_browser_t> browser_;
  std::string title_;
};

// Two faces of one object: ClientHandler is what the owner and the popups call, the adapters are
// what CEF calls, and Counted keeps one reference count for both. The object therefore lives until
// the owner and CEF have both let go, possibly long after the owner has detached.
class ClientHandlerImpl final
    : public ClientHandler,
      public handler::Counted<handler::ClientAdapter, handler::LifeSpanAdapter, handler::LoadAdapter,
                              handler::ContextMenuAdapter, handler::RequestAdapter, handler::ResourceRequestAdapter,
                              handler::DisplayAdapter, handler::DragAdapter, handler::RenderAdapter,
                              handler::JsDialogAdapter, handler::KeyboardAdapter> {
 public:
  // Whether the window follows its content is asked once, here; a later change in the window's
  // answer has no effect on this client.
  ClientHandlerImpl(ClientHandlerDelegate* delegate, WebBrowserHost* window)
      : delegate_(delegate), window_(window), content_size_pending_(window->SizesToContent()) {}

  void AddReference() override { Counted::AddRef(); }
  bool ReleaseReference() override { return Counted::Release(); }
  // The reference is added before the structure leaves, since CEF gives back one reference for a
  // client it is handed.
  cef_client_t* ShareClient() override {
    Counted::AddRef();
    return handler::ClientAdapter::GetStruct();
  }

  // window_ keeps its old value, so delegate_ doubles as the sign that the window may still be
  // used. Any new use of window_ must test delegate_ first, as the existing callbacks do.
  void DetachDelegate() override { delegate_ = nullptr; }
  void SetBrowser(cef_browser_t* browser) override {
    CHECK_MAIN_THREAD();
    browser_ = ScopedRefPtr<cef_browser_t>::Share(browser);
  }
  ScopedRefPtr<cef_browser_t> GetBrowser() override { return ScopedRefPtr<cef_browser_t>::Share(browser_.get()); }
  ScopedRefPtr<cef_browser_host_t> GetBrowserHost() override {
    if (!browser_) return {};
    // get_host returns a reference that belongs to the caller, so it is adopted here rather than
    // shared; sharing it would leak one host reference per call.
    return ScopedRefPtr<cef_browser_host_t>(browser_->get_host(browser_.get()));
  }

  // Zero, negative and NaN factors all fail the comparison and become 1.0, which keeps
  // DeviceToLogical from dividing by zero.
  void SetDeviceScaleFactor(double factor) override { scale_ = factor > 0 ? factor : 1.0; }
  // With a scale of 1.5, 101 device pixels become 67 logical ones, and LogicalToDevice turns 67
  // back into 100: a round trip may lose a pixel, so do not convert back and forth.
  int DeviceToLogical(int device) override { return static_cast<int>(device / scale_); }
  void SetCursorChangeDisabled(bool disabled) override { cursor_change_disabled_ = disabled; }
  bool IsCursorChangeDisabled() override { return cursor_change_disabled_; }
  void SetShowDeveloperTools(bool show) override { show_developer_tools_.store(show); }
  bool ExecuteScript(const char* name, const char* data) override {
    CHECK_MAIN_THREAD();
    // False until SetBrowser has run and again after Shutdown. Null arguments are passed on as
    // empty strings.
    if (!browser_) return false;
    return CEFScriptTask::Run(browser_.get(), name != nullptr ? name : "", data != nullptr ? data : "");
  }

  // Only stores the size; CEF learns of it when it next asks through GetViewRect.
  void SetViewSize(int width, int height) override {
    view_width_ = width;
    view_height_ = height;
  }

  cef_life_span_handler_t* GetLifeSpanHandler() override { return handler::LifeSpanAdapter::GetStruct(); }
  cef_context_menu_handler_t* GetContextMenuHandler() override {
    return handler::ContextMenuAdapter::GetStruct();
  }
  cef_display_handler_t* GetDisplayHandler() override { return handler::DisplayAdapter::GetStruct(); }
  cef_drag_handler_t* GetDragHandler() override { return handler::DragAdapter::GetStruct(); }
  cef_keyboard_handler_t* GetKeyboardHandler() override { return handler::KeyboardAdapter::GetStruct(); }
  cef_jsdialog_handler_t* GetJsDialogHandler() override { return handler::JsDialogAdapter::GetStruct(); }
  cef_load_handler_t* GetLoadHandler() override { return handler::LoadAdapter::GetStruct(); }
  cef_render_handler_t* GetRenderHandler() override { return handler::RenderAdapter::GetStruct(); }
  cef_request_handler_t* GetRequestHandler() override { return handler::RequestAdapter::GetStruct(); }
  cef_resource_request_handler_t* GetResourceRequestHandler() override {
    return handler::ResourceRequestAdapter::GetStruct();
  }

  // --- Loading (UI thread) ---
  void OnLoadingStateChange(ScopedRefPtr<cef_browser_t>, bool loading, bool, bool) override {
    // Polling for the content size starts when loading stops, and only while no size has been
    // settled. The time taken here is what PollContentSize measures its limit from.
    if (!content_size_pending_ || loading) return;
    content_size_since_ = Time_GetCurrent();
    PostContentSizePoll();
  }
  void OnLoadStart(ScopedRefPtr<cef_browser_t>, ScopedRefPtr<cef_frame_t> frame, cef_transition_type_t) override {
    if (frame && frame->is_main(frame.get()) != 0 && delegate_ != nullptr) window_->OnMainFrameLoadStart();
  }
  void OnLoadError(ScopedRefPtr<cef_browser_t>, ScopedRefPtr<cef_frame_t> frame, cef_errorcode_t code,
                   const cef_string_t* text, const cef_string_t* url) override {
    // CEF reports ERR_ABORTED for a navigation that was cancelled, for example by a newer one; an
    // error page would then replace what the user is going to.
    if (code == ERR_ABORTED || !frame) return;
    // The window hears only of a failed main frame, while the error page goes into whichever frame
    // failed. A broken inner frame thus shows its own error and leaves the rest of the page alone.
    if (frame->is_main(frame.get()) != 0 && delegate_ != nullptr) window_->OnPageLoadFailed();
    ScopedCefString page(CefErrorPage_DataUrl(CefString_ToUtf8(url), CefString_ToUtf8(text), code));
    frame->load_url(frame.get(), page.get());
  }

  // --- JavaScript dialogs (UI thread) ---
  // Alerts and confirms become message boxes owned by the window; prompts
  // are left to CEF.
  bool OnJsDialog(cef_jsdialog_type_t type, const cef_string_t* message,
                  ScopedRefPtr<cef_jsdialog_callback_t> callback) override {
    // False hands the dialog back to CEF, which shows its own.
    if (type != JSDIALOGTYPE_ALERT && type != JSDIALOGTYPE_CONFIRM) return false;
    const bool alert = type == JSDIALOGTYPE_ALERT;
    void* owner = delegate_ != nullptr ? window_->GetNativeWindow() : nullptr;
    const int answer = NativeWindow_MessageBox(owner, CefString_ToUtf8(message).c_str(),
                                               alert ? "JavaScript Alert" : "JavaScript Confirm", alert ? 0x30 : 0x21);
    // Only an answer of 1 counts as accepted; anything else the box returns is reported to the
    // page as a refusal. The callback has been answered when true is returned, so the page's
    // script can go on.
    callback->cont(callback.get(), answer == 1 ? 1 : 0, nullptr);
    return true;
  }

  // --- Display, keyboard, context menu and drags (UI thread) ---
  // True keeps CEF's cursor change off the screen.
  bool OnCursorChange(ScopedRefPtr<cef_browser_t>, cef_cursor_handle_t, cef_cursor_type_t,
                      const cef_cursor_info_t*) override {
    return cursor_change_disabled_;
  }

  // Shift+Control+C and Shift+Control+I reach OnKeyEvent as shortcuts, so
  // a page cannot keep them for itself.
  bool OnPreKeyEvent(ScopedRefPtr<cef_browser_t>, const cef_key_event_t& event, cef_event_handle_t,
                     bool& is_shortcut) override {
    if (!IsDevToolsChord(event)) return false;
    if (event.unmodified_character == 'C' || event.unmodified_character == 'I')
      is_shortcut = true;
    else
      LogKey("OnPreKeyEvent", event);
    return false;
  }
  bool OnKeyEvent(ScopedRefPtr<cef_browser_t> browser, const cef_key_event_t& event, cef_event_handle_t) override {
    if (!IsDevToolsChord(event) || !browser) return false;
    if (event.unmodified_character == 'C') {
      // The element under the pointer; the pointer is read from the top
      // left of the window's content, where the page's origin is.
      cef_point_t at{};
      const bool pointed = delegate_ != nullptr && NativeWindow_GetPointer(window_->GetNativeWindow(), &at.x, &at.y);
      OpenDevTools(browser.get(), pointed ? &at : nullptr);
      return true;
    }
    if (event.unmodified_character == 'I') {
      // This chord toggles: tools already open for the browser are closed, otherwise they open
      // with no element selected. A missing host counts as not open.
      ScopedRefPtr<cef_browser_host_t> host(browser->get_host(browser.get()));
      if (host && host->has_dev_tools(host.get()) != 0)
        host->close_dev_tools(host.get());
      else
        OpenDevTools(browser.get(), nullptr);
      return true;
    }
    LogKey("OnKeyEvent", event);
    return false;
  }

  bool RunContextMenu(ScopedRefPtr<cef_browser_t> browser, ScopedRefPtr<cef_frame_t>,
                      ScopedRefPtr<cef_context_menu_params_t>, ScopedRefPtr<cef_menu_model_t> model,
                      ScopedRefPtr<cef_run_context_menu_callback_t> callback) override {
    // Returning true takes the menu over from CEF, which then waits for the callback; cancelling
    // it ends the menu without showing one.
    if (Authenticate_Enabled()) {
      callback->cancel(callback.get());
      return true;
    }
    ScopedRefPtr<cef_browser_host_t> host(browser ? browser->get_host(browser.get()) : nullptr);
    // The Chrome style brings its own developer-tools items.
    if (model && (!host || host->get_runtime_style(host.get()) != kChromeRuntimeStyle)) {
      // The item is added just before the menu appears, and the false below lets CEF display the
      // extended model. Without a host the style is unknown and the item is added too.
      model->add_separator(model.get());
      const ScopedCefString label("Inspect");
      model->add_item(model.get(), kInspectCommand, label.get());
    }
    return false;
  }
  bool OnContextMenuCommand(ScopedRefPtr<cef_browser_t> browser, ScopedRefPtr<cef_frame_t>,
                            ScopedRefPtr<cef_context_menu_params_t> params, int command_id, uint32_t) override {
    if (command_id == kInspectCommand && browser && params) {
      // The point comes from the menu's parameters, where the click was, not from the pointer,
      // which has moved to the menu item since.
      const cef_point_t at{params->get_xcoord(params.get()), params->get_ycoord(params.get())};
      OpenDevTools(browser.get(), &at);
    }
    return true;  // none of CEF's own commands run
  }

  bool OnDragEnter(ScopedRefPtr<cef_browser_t>, ScopedRefPtr<cef_drag_data_t> data,
                   cef_drag_operations_mask_t) override {
    // Stays empty for a drag without files, and the window is told all the same, so that paths
    // from an earlier drag do not linger.
    std::vector<std::string> paths;
    if (data && data->is_file(data.get()) != 0) {
      const CefLibraryApi& cef = CefLibrary_Api();
      // The list belongs to this function. Its paths are taken out as UTF-8 strings before
      // string_list_free releases it.
      cef_string_list_t list = cef.string_list_alloc();
      data->get_file_paths(data.get(), list);
      for (std::string& path : CefStringList_Utf8(list))
        if (!path.empty()) paths.push_back(std::move(path));
      cef.string_list_free(list);
    }
    if (delegate_ != nullptr) window_->OnFilesDragged(std::move(paths));
    return false;  // the drag goes on
  }

  // --- Requests (I/O thread, except the render process's end) ---
  bool GetAuthCredentials(bool is_proxy, const cef_string_t* host, int port, const cef_string_t* realm,
                          cef_auth_callback_t* callback) override {
    // `this` also identifies the request's owner: Shutdown passes the same pointer to
    // CancelAuthCredentials when the browser ends.
    return browser::cef::GetAuthCredentials(this, is_proxy, host, port, realm, callback);
  }
  // False tells CEF to cancel the request, so a page with a certificate error is not loaded.
  bool OnCertificateError() override { return false; }
  void OnRenderProcessTerminated(ScopedRefPtr<cef_browser_t>, cef_termination_status_t status, int code,
                                 const cef_string_t* text) override {
    // A status without a text skips only the log line; the window is still told below.
    if (const char* format = TerminationText(status)) LOG_ERROR(format, CefString_ToUtf8(text).c_str(), code);
    // Whatever ended the renderer, the page cannot ask to close its window
    // any more: the user must be able to close it.
    if (delegate_ != nullptr) window_->OnPageLoadFailed();
  }
  cef_return_value_t OnBeforeResourceLoad(ScopedRefPtr<cef_browser_t> browser, ScopedRefPtr<cef_frame_t> frame,
                                          ScopedRefPtr<cef_request_t> request,
                                          ScopedRefPtr<cef_callback_t> callback) override {
    return BeforeResourceLoad(nullptr, std::move(browser), std::move(frame), std::move(request), std::move(callback));
  }
  cef_return_value_t BeforeResourceLoad(PopupClientHandler* popup, ScopedRefPtr<cef_browser_t> browser,
                                        ScopedRefPtr<cef_frame_t>, ScopedRefPtr<cef_request_t> request,
                                        ScopedRefPtr<cef_callback_t>) override {
    const std::string url = CefString_TakeUserFree(request->get_url(request.get()));
    // The filter judges the URL as the page asked for it, before the rewrite rules run.
    if (!CefUrlFilter_Allow(url.c_str())) return RV_CANCEL;
    std::string redirected = url;
    // The request is touched only when the rules really changed the URL.
    if (WebGet_Redirect(2, redirected) && redirected != url) {
      ScopedCefString text(redirected);
      request->set_url(request.get(), text.get());
    }
    // The first request of the window, or of each of its popups, opens the
    // developer tools when allowed; CEF opens windows on its UI thread only.
    const bool first = open_dev_tools_on_next_load_.exchange(false);
    // The exchange above gives true to a single request, even if several arrive together. It uses
    // the flag up whether or not the tools may be shown, so calling SetShowDeveloperTools after
    // the first request does not open them from here.
    const bool open = popup != nullptr ? popup->TakeShowDeveloperTools() : first;
    if (open && show_developer_tools_.load() && browser) {
      const ScopedCefString title(url);
      // The title is built from the URL before the rewrite. `title` has to outlive the call, which
      // reads its UTF-16 buffer directly. `browser` is moved into the task and is empty from here
      // on.
      auto* task = new DevToolsTask(std::move(browser), CefDevTools_Title({title.get()->str, title.get()->length}, ""));
      CefLibrary_Api().post_task(TID_UI, task->GetStruct());
    }
    // "zz" is the placeholder list CEF was started with: the skin's own
    // language replaces it, a page's own choice stays.
    const std::string language = Header(request.get(), "Accept-Language");
    // A request that carries "fr-FR" leaves here unchanged; one with "zz" or no header goes on to
    // get both headers below.
    if (!language.empty() && language != "zz") return RV_CONTINUE;
    skin::L10N& l10n = skin::L10N::Get();
    const std::string code = l10n.GetLanguage();
    SetHeader(request.get(), "Accept-Encoding", "gzip, deflate, br");
    // Language "de" with country "DE" gives "de-DE,de;q=0.9": the regional form first, the plain
    // language as second choice.
    SetHeader(request.get(), "Accept-Language", code + "-" + l10n.GetCountry() + "," + code + ";q=0.9");
    return RV_CONTINUE;
  }
  void OnResourceRedirect(std::string* new_url) override { ResourceRedirect(new_url); }
  // Applies the same rewrite rules as BeforeResourceLoad, directly to CEF's string; the result
  // needs no check because an unchanged URL is simply followed.
  void ResourceRedirect(std::string* new_url) override { WebGet_Redirect(2, *new_url); }
  void OnResourceLoadComplete(ScopedRefPtr<cef_request_t> request, cef_urlrequest_status_t status,
                              int64_t received) override {
    // A pending request has not failed, so only the remaining statuses count as navigation errors.
    if (status == UR_SUCCESS || status == UR_IO_PENDING) return;
    const std::string url = CefString_TakeUserFree(request->get_url(request.get()));
    if (url == "about:blank" || !Log_IsVerboseLevel("WebBrowser", 1)) return;
    LOG_DEBUG("WebBrowser - Navigation Error - %s (status %d Content Length %lldB)", url.c_str(),
              static_cast<int>(status), static_cast<long long>(received));
  }

  // Before the first SetViewSize both sides are 0, and CEF would be given an empty view; it gets 1
  // × 1 instead.
  void GetViewRect(ScopedRefPtr<cef_browser_t>, cef_rect_t* rect) override {
    *rect = {0, 0, std::max(view_width_, 1), std::max(view_height_, 1)};
  }
  // The popup here is a widget drawn inside a windowless view, such as a drop-down list, not one
  // of the browser windows in popups_.
  void OnPopupShow(ScopedRefPtr<cef_browser_t>, bool show) override {
    if (paint_.OnPopupShow(show)) Invalidate(PET_VIEW);
  }
  void OnPopupSize(ScopedRefPtr<cef_browser_t>, const cef_rect_t& rect) override {
    // CEF gives this rectangle in view coordinates but paints in device pixels, hence the scale
    // that goes with it.
    paint_.OnPopupSize({rect.x, rect.y, rect.width, rect.height}, scale_);
  }
  void OnPaint(ScopedRefPtr<cef_browser_t>, cef_paint_element_type_t type, const cef_rect_t* dirty,
               size_t dirty_count, const void* pixels, int width, int height) override {
    CHECK_MAIN_THREAD();
    // Frames that arrive before SetBrowser or after Shutdown are dropped.
    if (!browser_ || pixels == nullptr) return;
    dirty_.clear();  // keeps its capacity: no allocation per paint
    for (size_t i = 0; i < dirty_count; ++i) dirty_.push_back({dirty[i].x, dirty[i].y, dirty[i].width, dirty[i].height});
    const PaintElement element = type == PET_POPUP ? PaintElement::kPopup : PaintElement::kView;
    // A repaint of the view may ask for the popup to be painted again. The test for kView keeps a
    // popup's own paint from requesting another one, which would never end.
    if (paint_.OnPaint(element, dirty_.data(), dirty_.size(), pixels, width, height).repaint_popup &&
        element == PaintElement::kView)
      Invalidate(PET_POPUP);
    if (delegate_ == nullptr) return;
    // Whichever element was painted, the delegate receives the view's whole buffer and its size,
    // not just the dirty parts.
    delegate_->OnViewChange(this, paint_.view(), static_cast<int>(paint_.view_bytes()), paint_.view_width(),
                            paint_.view_height());
  }
  // --- The page bridge's answers (UI thread) ---
  bool OnProcessMessageReceived(ScopedRefPtr<cef_browser_t>, ScopedRefPtr<cef_frame_t>, cef_process_id_t,
                                ScopedRefPtr<cef_process_message_t> message) override {
    // Other kinds of message are ignored, yet true marks them as handled too.
    const RendererMessage read = PageBridge_ReadRendererMessage(message.get());
    if (read.kind == RendererMessage::kUserAgent) WebGet_SetUserAgent(read.user_agent.c_str());
    if (read.kind == RendererMessage::kContentSize) OnContentSize(read.width, read.height);
    return true;
  }

  void OnAfterCreated(ScopedRefPtr<cef_browser_t>) override {}
  bool DoClose(ScopedRefPtr<cef_browser_t>) override { return false; }
  void OnBeforeClose(ScopedRefPtr<cef_browser_t> browser) override {
    CHECK_MAIN_THREAD();
    // Compares by identity, so the close of any other browser that uses this client does not end
    // the window's.
    if (!IsBrowser(browser_.get(), browser.get())) return;
    if (popups_.empty()) return Shutdown();
    // The popups go first; the last one's close ends the window's browser.
    closing_ = true;
    // Closing is forced, so a popup's page cannot hold it up with an unload prompt. With two
    // popups, the first PopupClosed leaves one in the list and the second empties it and runs
    // Shutdown.
    for (const ScopedRefPtr<cef_browser_t>& popup : popups_) {
      ScopedRefPtr<cef_browser_host_t> host(popup->get_host(popup.get()));
      if (host) host->close_browser(host.get(), 1);
    }
  }

  // --- Popups (UI thread) ---
  bool OnBeforePopup(ScopedRefPtr<cef_browser_t>, handler::PopupRequest& request, ScopedRefPtr<cef_client_t>& client,
                     ScopedRefPtr<_cef_dictionary_value_t>&, bool&) override {
    // Takes over the reference that BeforePopup returns for CEF. True, when there is no client,
    // cancels the popup.
    client.reset(BeforePopup(request));
    return !client;
  }
  cef_client_t* BeforePopup(handler::PopupRequest& request) override {
    CHECK_MAIN_THREAD();
    if (!CefUrlFilter_Allow(CefString_ToUtf8(request.target_url).c_str())) return nullptr;
    // On X11 a parent window would hold the popup inside the skin window:
    // it stays a top-level window, owned by the skin window once created.
    request.window_info->parent_window = 0;
    return PopupClientHandler::Create(this, *request.features);
  }
  void PopupCreated(cef_browser_t* browser) override {
    CHECK_MAIN_THREAD();
    // The reference kept here lets OnBeforeClose reach the popup's host later; PopupClosed has to
    // be called for it, or a closing window would never reach Shutdown.
    popups_.push_back(ScopedRefPtr<cef_browser_t>::Share(browser));
  }
  void PopupClosed(cef_browser_t* browser) override {
    CHECK_MAIN_THREAD();
    std::erase_if(popups_, [browser](const ScopedRefPtr<cef_browser_t>& popup) {
      return IsBrowser(popup.get(), browser);
    });
    // Without closing_, closing the last popup of a window that stays open would shut down its
    // browser as well.
    if (popups_.empty() && closing_) Shutdown();
  }
  WebBrowserHost* GetWindow() override { return delegate_ != nullptr ? window_ : nullptr; }
  int LogicalToDevice(int logical) override { return static_cast<int>(logical * scale_); }

 private:
  // Whether `held` is the same browser as `other` (null: never).
  static bool IsBrowser(cef_browser_t* held, cef_browser_t* other) {
    if (held == nullptr || other == nullptr) return false;
    other->base.add_ref(&other->base);  // is_same takes the argument's reference
    return held->is_same(held, other) != 0;
  }

  // The window's browser and its popups are gone: nothing of the page
  // remains for the owner.
  void Shutdown() {
    // State is cleared before the delegate is told, so an owner that calls back from OnUnembed
    // finds GetBrowser empty. Pending credential requests are cancelled while this client
    // certainly still exists.
    closing_ = false;
    browser_.reset();
    if (delegate_ != nullptr) window_->OnFilesDragged({});
    CancelAuthCredentials(this);
    // The owner may drop its reference here; the caller still holds one.
    if (delegate_ != nullptr) delegate_->OnUnembed();
  }

  // Developer tools for `browser` titled by the window, inspecting `at`
  // when not null.
  void OpenDevTools(cef_browser_t* browser, const cef_point_t* at) {
    const std::string title = delegate_ != nullptr ? window_->GetWindowTitle() : "";
    CefDevTools_Open(browser, CefDevTools_Title({}, title), at);
  }

  ClientHandlerDelegate* delegate_;
  // Still set after DetachDelegate; use it only while delegate_ is not null.
  WebBrowserHost* window_;
  ScopedRefPtr<cef_browser_t> browser_;
  // Each turn holds a reference to this client until CEF drops the task.
  void PostContentSizePoll() {
    // Pairs with the release in the deleter below. Copies of the callback share one pointer, so
    // the reference is given back exactly once, also when CEF drops the task without running it.
    Counted::AddRef();
    const std::shared_ptr<ClientHandlerImpl> held(this, [](ClientHandlerImpl* client) { client->ReleaseReference(); });
    CefTask_PostToUiDelayed([held] { held->PollContentSize(); }, kContentSizePollMilliseconds);
  }
  // Asks the renderer once the page has a document; a page that gets none
  // within the poll's time is left unsized.
  void PollContentSize() {
    if (!content_size_pending_ || !browser_) return;
    cef_browser_t* browser = browser_.get();
    // Once the request is sent the polling stops, and the answer arrives through
    // OnProcessMessageReceived. If it cannot be sent, the next turn tries again.
    if ((browser->has_document(browser) != 0 || browser->can_go_back(browser) != 0) &&
        PageBridge_RequestContentSize(browser))
      return;
    // At 5 ms a turn this allows at most about 2000 turns in the 10 seconds.
    if (Time_GetCurrent() - content_size_since_ >= kContentSizePollSeconds) {
      LOG_DEBUG("WebBrowser - no document to size the window to");
      content_size_pending_ = false;
      return;
    }
    PostContentSizePoll();
  }
  void OnContentSize(int width, int height) {
    // Cleared before the checks, so later loads start no new poll even when the window is gone or
    // gives no geometry.
    content_size_pending_ = false;
    WebBrowserHostGeometry geometry;
    if (delegate_ == nullptr || !window_->GetGeometry(&geometry)) return;
    const ContentSize size = ContentSize_Fit(geometry, width, height);
    if (size.width != geometry.width || size.height != geometry.height) window_->SetSize(size.width, size.height);
  }

  // Asks CEF to paint the element again; the result comes back through OnPaint.
  void Invalidate(cef_paint_element_type_t element) {
    ScopedRefPtr<cef_browser_host_t> host = GetBrowserHost();
    if (host) host->invalidate(host.get(), element);
  }

  double scale_ = 1.0;
  int view_width_ = 0;
  int view_height_ = 0;
  PaintBuffers paint_;
  std::vector<PaintRect> dirty_;
  // Popups opened from this window and not closed yet.
  std::vector<ScopedRefPtr<cef_browser_t>> popups_;
  // True from the close of the window's browser until its last popup has closed.
  bool closing_ = false;
  bool cursor_change_disabled_ = false;
  // Until the page's first "ContentSize" answer, for a window sized to it.
  bool content_size_pending_;
  double content_size_since_ = 0;
  // Read on CEF's I/O thread.
  std::atomic<bool> show_developer_tools_{false};
  // Starts true so that the very first request can open the tools.
  std::atomic<bool> open_dev_tools_on_next_load_{true};
};

}  // namespace

ClientHandler* ClientHandler::Create(ClientHandlerDelegate* delegate, WebBrowserHost* window) {
  // Both pointers are checked before the constructor runs, because it already calls into the
  // window.
  CHECK_POINTER(delegate);
  CHECK_POINTER(window);
  return new ClientHandlerImpl(delegate, window);
}

}  // namespace browser::cef
