// Page loads the runtime plays for a browser's frame when
// TARNEX_CEF_RUNTIME_PAGES is set, as CEF would run them: the resource hook
// on the I/O thread, then the load callbacks on the UI thread. The URL
// scripts what happens:
//   data:...                   nothing more (a page the client made itself)
//   runtime:terminate/<N>      the render process ends with status N
//   runtime:dialog/<T>/<text>  the page opens JavaScript dialog type T
//   http://fail.test/...       the load fails with -105 and a marked-up text
//   http://abort.test/...      the load is aborted (-3)
//   http://blank.test/...      loads, but the browser gets no document
//   anything else              loads (load start, loading stopped)
// A request starts with "Accept-Language: zz" (the list CEF was started
// with) unless the URL holds "lang=<value>", which becomes the header.
//
// Recorded: "request <url> accept-language=<v> accept-encoding=<v>" after
// the hook, or "request <url> cancelled"; "load_error <code>";
// "render_process_terminated <status>"; "jsdialog <type> handled=<0|1>" and
// "jsdialog cont success=<0|1> input=<text>"; "page done <url>" when the UI
// thread is through with it (a test waits for it before closing).
#include <cstdlib>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "browser/cef/capi/cef-jsdialog-handler.h"
#include "browser/cef/capi/cef-load-handler.h"
#include "browser/cef/capi/cef-request-handler.h"
#include "tests/browser/cef-runtime/bridge.h"
#include "tests/browser/cef-runtime/held.h"
#include "tests/browser/cef-runtime/runtime.h"

namespace cef_runtime {
namespace {

// Plays a page load as a chain of posted tasks that share one Page, so the client's callbacks run
// after Navigation_Start has returned. An ordinary URL goes to the I/O thread first, where the
// client's hook may change or cancel the request, and then to the UI thread for the load
// callbacks. Dialogs and render process ends go straight to the UI thread. Each of these paths
// ends in Done, also after a cancelled request, so a test can wait for the same last line. Request
// guards its URL and headers with a mutex, as client code holds it too.
struct Request : Counted<cef_request_t, Request> {
  std::mutex lock;
  std::string url;
  std::map<std::string, std::string> headers;
  Request() {
    c.get_url = [](cef_request_t* self) { return UserFree(Of(self)->Url()); };
    c.set_url = [](cef_request_t* self, const cef_string_t* url) {
      const std::lock_guard<std::mutex> hold(Of(self)->lock);
      Of(self)->url = ToUtf8(url);
    };
    c.get_header_by_name = [](cef_request_t* self, const cef_string_t* name) {
      const std::lock_guard<std::mutex> hold(Of(self)->lock);
      const auto found = Of(self)->headers.find(ToUtf8(name));
      return found != Of(self)->headers.end() ? UserFree(found->second) : nullptr;
    };
    c.set_header_by_name = [](cef_request_t* self, const cef_string_t* name, const cef_string_t* value,
                              int overwrite) {
      const std::lock_guard<std::mutex> hold(Of(self)->lock);
      std::string& slot = Of(self)->headers[ToUtf8(name)];
      // Without overwrite an existing value stays: "zz" survives a second Accept-Language. The
      // lookup above creates a missing entry as empty, so an empty value counts as not set and is
      // filled.
      if (overwrite != 0 || slot.empty()) slot = ToUtf8(value);
    };
  }
  // Returns a copy made under the lock, so the caller can use it while set_url runs elsewhere. It
  // takes the lock itself and must not be called with the lock held.
  std::string Url() {
    const std::lock_guard<std::mutex> hold(lock);
    return url;
  }
  std::string HeaderOf(const std::string& name) {
    const std::lock_guard<std::mutex> hold(lock);
    const auto found = headers.find(name);
    // A header that is not there reads as empty, so its recorded line ends right after the equals
    // sign. Names must match in case here, as the map compares them exactly.
    return found != headers.end() ? found->second : "";
  }
  static Request* Of(cef_request_t* self) { return static_cast<Request*>(Counted::Of(Base(self))); }
};

// Continuing or cancelling through this object is recorded and nothing more; the load does not
// wait for it.
struct Callback : Counted<cef_callback_t, Callback> {
  Callback() {
    c.cont = [](cef_callback_t*) { Record("request callback cont"); };
    c.cancel = [](cef_callback_t*) { Record("request callback cancel"); };
  }
};

struct DialogCallback : Counted<cef_jsdialog_callback_t, DialogCallback> {
  DialogCallback() {
    c.cont = [](cef_jsdialog_callback_t*, int success, const cef_string_t* input) {
      Record("jsdialog cont success=" + std::to_string(success) + " input=" + ToUtf8(input));
    };
  }
};

// What the posted tasks need after Navigation_Start has returned. The lambdas share it, so the
// references last until the last task that captured it is gone.
struct Page {
  Held<cef_client_t> client;
  Held<cef_browser_t> browser;
  Held<cef_frame_t> frame;
  std::string url;
};

std::string Query(const std::string& url, const std::string& key) {
  const size_t at = url.find(key + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 1;
  return url.substr(start, url.find('&', start) - start);
}

void Terminate(const std::shared_ptr<Page>& page, int status) {
  Held<cef_request_handler_t> handler = HandlerOf(page->client.get(), page->client.get()->get_request_handler);
  // Recorded before the handler check, so the line appears even when the client has no request
  // handler.
  Record("render_process_terminated " + std::to_string(status));
  if (handler.get() == nullptr) return;
  const std::u16string text = ToUtf16("gone <b>bold</b>");
  // A borrowed view without a destructor. It points into the local text and is valid just for the
  // length of the call.
  const cef_string_t error{const_cast<char16_t*>(text.data()), text.size(), nullptr};
  handler.get()->on_render_process_terminated(handler.get(), page->browser.Share(),
                                              static_cast<cef_termination_status_t>(status), 9, &error);
}

void Dialog(const std::shared_ptr<Page>& page, const std::string& script) {
  Held<cef_jsdialog_handler_t> handler = HandlerOf(page->client.get(), page->client.get()->get_jsdialog_handler);
  // atoi stops at the slash: "1/Hello" gives type 1 and the text "Hello". With no slash, npos + 1
  // wraps to 0 and the whole script becomes the text as well.
  const int type = std::atoi(script.c_str());
  const std::u16string text = ToUtf16(script.substr(script.find('/') + 1));
  const cef_string_t message{const_cast<char16_t*>(text.data()), text.size(), nullptr};
  // Stays 0 when the client has no dialog handler, so the record reads the same as for a handler
  // that declined.
  int handled = 0;
  if (handler.get() != nullptr) {
    // Not kept here: the handler receives the callback and may answer through it after on_jsdialog
    // has returned.
    auto* callback = new DialogCallback;
    int suppress = 0;
    handled = handler.get()->on_jsdialog(handler.get(), page->browser.Share(), nullptr,
                                         static_cast<cef_jsdialog_type_t>(type), &message, nullptr, &callback->c,
                                         &suppress);
  }
  Record("jsdialog " + std::to_string(type) + " handled=" + std::to_string(handled));
}

void LoadOnUi(const std::shared_ptr<Page>& page) {
  Held<cef_load_handler_t> handler = HandlerOf(page->client.get(), page->client.get()->get_load_handler);
  if (handler.get() == nullptr) return;
  cef_load_handler_t* load = handler.get();
  // Loading is reported as started before on_load_start, and as stopped at the end for failed
  // loads too. A client that tracks the state relies on the two calls being paired.
  load->on_loading_state_change(load, page->browser.Share(), 1, 0, 0);
  load->on_load_start(load, page->browser.Share(), page->frame.Share(), 0);
  int code = 0;
  if (page->url.starts_with("http://fail.test/")) code = -105;
  if (page->url.starts_with("http://abort.test/")) code = -3;
  if (code != 0) {
    Record("load_error " + std::to_string(code));
    // Both error codes carry this same text; a client has to tell them apart by the code.
    const std::u16string text = ToUtf16("net::ERR_NAME_NOT_RESOLVED <script>alert(1)</script>");
    const std::u16string url = ToUtf16(page->url);
    const cef_string_t error{const_cast<char16_t*>(text.data()), text.size(), nullptr};
    const cef_string_t failed{const_cast<char16_t*>(url.data()), url.size(), nullptr};
    load->on_load_error(load, page->browser.Share(), page->frame.Share(), code, &error, &failed);
  } else {
    // Only a load without an error tells the browser that its page is there.
    Browser_PageLoaded(page->browser.get(), page->url);
  }
  load->on_loading_state_change(load, page->browser.Share(), 0, 0, 0);
}

void Done(const std::shared_ptr<Page>& page) { Record("page done " + page->url); }

void RequestOnIo(const std::shared_ptr<Page>& page) {
  Held<cef_request_handler_t> requests = HandlerOf(page->client.get(), page->client.get()->get_request_handler);
  auto* request = new Request;
  // Set without the lock, as nothing else can reach the request until it is shared with the
  // handler below.
  request->url = page->url;
  const std::string language = Query(page->url, "lang");
  request->headers["Accept-Language"] = language.empty() ? "zz" : language;
  Held<cef_request_t> held_request = Held<cef_request_t>::Adopt(&request->c, false);
  // Holds when the client has no request handler or no resource handler: the request then goes on
  // unchanged.
  cef_return_value_t verdict = RV_CONTINUE;
  if (requests.get() != nullptr) {
    Held<cef_resource_request_handler_t> resources = Held<cef_resource_request_handler_t>::Adopt(
        requests.get()->get_resource_request_handler(requests.get(), page->browser.Share(), page->frame.Share(),
                                                     held_request.Share(), 1, 0, nullptr, nullptr),
        true);
    if (resources.get() != nullptr) {
      auto* callback = new Callback;
      verdict = resources.get()->on_before_resource_load(resources.get(), page->browser.Share(), page->frame.Share(),
                                                         held_request.Share(), &callback->c);
    }
  }
  // RV_CANCEL alone stops the load. With RV_CONTINUE_ASYNC it goes on at once, without waiting for
  // the callback.
  if (verdict == RV_CANCEL) {
    Record("request " + request->Url() + " cancelled");
    Post(TID_UI, [page] { Done(page); });
    return;
  }
  // Read back from the request after the hook, so the line shows the hook's changes. The load
  // itself goes on with the URL in the page, which set_url does not touch.
  Record("request " + request->Url() + " accept-language=" + request->HeaderOf("Accept-Language") +
         " accept-encoding=" + request->HeaderOf("Accept-Encoding"));
  // One task for both steps keeps "page done" behind the last load callback.
  Post(TID_UI, [page] {
    LoadOnUi(page);
    Done(page);
  });
}

}  // namespace

void Navigation_Start(cef_client_t* client, cef_browser_t* browser, cef_frame_t* frame, const std::string& url) {
  const char* enabled = std::getenv("TARNEX_CEF_RUNTIME_PAGES");
  // A variable that is set but empty counts as off, while "0" counts as on.
  if (enabled == nullptr || *enabled == '\0' || client == nullptr || url.starts_with("data:")) return;
  auto page = std::make_shared<Page>(
      Page{Held<cef_client_t>(client, true), Held<cef_browser_t>(browser, false), Held<cef_frame_t>(frame, false), url});
  // These get the URL first. Popup_Play takes "runtime:popup/" and posts its own work with its own
  // "page done" line, so going on here would play the page twice.
  if (Input_Play(client, browser, frame, url) || Popup_Play(client, browser, frame, url)) return;
  if (url.starts_with("runtime:dialog/")) {
    // "runtime:dialog/1/Hello" leaves "1/Hello" for Dialog to split.
    const std::string script = url.substr(std::string("runtime:dialog/").size());
    Post(TID_UI, [page, script] {
      Dialog(page, script);
      Done(page);
    });
    return;
  }
  if (url.starts_with("runtime:terminate/")) {
    // A missing or unreadable number becomes status 0.
    const int status = std::atoi(url.c_str() + std::string("runtime:terminate/").size());
    Post(TID_UI, [page, status] {
      Terminate(page, status);
      Done(page);
    });
    return;
  }
  Post(TID_IO, [page] { RequestOnIo(page); });
}

}  // namespace cef_runtime
