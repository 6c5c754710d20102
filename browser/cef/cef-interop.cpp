/*
 * Turns a request under "/instances/" into one operation on a native script object and serves the
 * result as the HTTP answer. CEFInteropStart reads method, path, body and origin and fills a
 * CEFInterop before CEF sees it. Open parks CEF's callback and posts Execute to the main thread;
 * Execute runs the operation, stores status and answer, then resumes or cancels the request.
 * GetResponseHeaders and Read serve what was stored. Of this state only callback_ is guarded by
 * lock_, since Cancel can arrive while Execute is running.
 */
#include "browser/cef/cef-interop.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>

#include "browser/cef/cef-library.h"
#include "browser/cef/cef-string.h"
#include "browser/cef/handler/resource-handler.h"
#include "browser/cef/scoped-ref.h"
#include "browser/cef/ui-task.h"
#include "core/web/url.h"
#include "skin/app/skin-app.h"
#include "skin/script/script-invoker.h"
#include "skin/server/skin-web-server.h"

namespace browser::cef {
namespace {

constexpr int64_t kErrRangeNotSatisfiable = -328;
constexpr std::string_view kInstances = "/instances/";

enum class InteropOp : uint8_t { kCreate, kHasInstance, kInvoke, kRelease };

// The one POST body CEF hands over as a single element of bytes.
bool ReadBody(cef_request_t* request, std::string* body) {
  const ScopedRefPtr<cef_post_data_t> post(request->get_post_data(request));
  if (!post || post->get_element_count(post.get()) != 1) return false;
  // In: room for one element in `raw`; out: how many were written.
  size_t count = 1;
  cef_post_data_element_t* raw = nullptr;
  post->get_elements(post.get(), &count, &raw);
  const ScopedRefPtr<cef_post_data_element_t> element(count == 1 ? raw : nullptr);
  if (!element || element->get_type(element.get()) != PDE_TYPE_BYTES) return false;
  const size_t size = element->get_bytes_count(element.get());
  if (size < 1 || size > size_t(INT_MAX)) return false;
  body->resize(size);
  // Shrinks the text to the bytes really copied, so a short read leaves no zero bytes at the end.
  body->resize(element->get_bytes(element.get(), size, body->data()));
  return !body->empty();
}

// The skin's rule for the script interface: no Origin, the content
// address's own, or the developer server's (same scheme).
bool IsAllowedOrigin(const std::string& origin) {
  if (origin.empty()) return true;
  const std::string content = SkinApp_GetKnownContentUrl();
  // An unset base address matches nothing; with no developer server configured, only the content
  // address can match a given Origin.
  const auto same = [&origin](const std::string& base) {
    return !base.empty() && URL_CompareHosts(origin.c_str(), base.c_str()) &&
           URL_ParseProtocol(origin.c_str()) == URL_ParseProtocol(base.c_str());
  };
  return same(content) || same(SkinApp_GetDevServer());
}

// Target, instance_id and body are filled once before the handler is handed out. Later only the
// main thread works on them, in Run.
class CEFInterop final : public handler::Counted<handler::ResourceHandler> {
 public:
  CEFInterop(InteropOp op, bool allowed) : op_(op), allowed_(allowed) {}

  cef_resource_handler_t* Struct() { return GetStruct(); }

  std::string target;       // create: the window id; else the object's id
  std::string instance_id;  // create: asked for, then given
  std::string body;         // create: the class name; invoke: the JSON call

  // A refused origin is answered at once with 403 and no body, without touching a script object.
  // Otherwise the request stays pending: handle_request false with a true result tells CEF to wait
  // for the callback.
  bool Open(ScopedRefPtr<cef_request_t>, bool& handle_request, ScopedRefPtr<cef_callback_t> callback) override {
    if (!allowed_) {
      status_ = 403;
      handle_request = true;
      return true;
    }
    {
      // Stored before the task is posted, because Execute may start on the main thread before Open
      // returns and would find no callback to resume.
      const std::lock_guard<std::mutex> hold(lock_);
      callback_ = std::move(callback);
    }
    handle_request = false;
    // The task owns a reference of its own, so the handler outlives a request that CEF drops while
    // the task is still queued.
    auto self = std::make_shared<ScopedRefPtr<cef_resource_handler_t>>(ScopedRefPtr<cef_resource_handler_t>::Share(Struct()));
    if (CefTask_PostToUi([this, self] { Execute(); })) return true;
    // No task will run, so nothing would ever use the parked callback; it is released here.
    const std::lock_guard<std::mutex> hold(lock_);
    callback_.reset();
    return false;
  }

  void GetResponseHeaders(ScopedRefPtr<cef_response_t> response, int64_t& response_length, cef_string_t*) override {
    response->set_status(response.get(), status_);
    if (!mime_.empty()) response->set_mime_type(response.get(), ScopedCefString(mime_).get());
    response->set_header_by_name(response.get(), ScopedCefString("Access-Control-Allow-Origin").get(),
                                 ScopedCefString("*").get(), 1);
    // The full length is known because the answer is complete before the request resumes; it is 0
    // for 204, 403 and 404.
    response_length = int64_t(answer_.size());
  }

  // Ranges are not served: a request to start further in fails with the error code instead of
  // moving position_.
  bool Skip(int64_t, int64_t& skipped, ScopedRefPtr<cef_resource_skip_callback_t>) override {
    skipped = kErrRangeNotSatisfiable;
    return false;
  }

  // Copies the next piece of the answer. With 10 bytes and a buffer of 4, the calls give 4, 4 and
  // 2 bytes; the next gives 0 and returns false, which ends the response.
  bool Read(void* data, int size, int& bytes_read, ScopedRefPtr<cef_resource_read_callback_t>) override {
    bytes_read = int(std::min<size_t>(size_t(std::max(size, 0)), answer_.size() - position_));
    std::copy_n(answer_.data() + position_, bytes_read, static_cast<char*>(data));
    position_ += size_t(bytes_read);
    return bytes_read > 0;
  }

  // Drops only the callback. An operation already queued or running still takes place, but Execute
  // then finds no callback and leaves the request alone.
  void Cancel() override {
    const std::lock_guard<std::mutex> hold(lock_);
    callback_.reset();
  }

 private:
  // Main thread: the script-side work, then the waiting request resumes.
  void Execute() {
    const bool done = Run();
    ScopedRefPtr<cef_callback_t> callback;
    {
      // Taken out under the lock but called after it is released, so a Cancel arriving while CEF
      // handles the call does not block on lock_.
      const std::lock_guard<std::mutex> hold(lock_);
      callback = std::move(callback_);
    }
    if (!callback) return;
    if (done) {
      callback->cont(callback.get());
    } else {
      callback->cancel(callback.get());
    }
  }

  // True means status_ and answer_ hold a reply, even for a 404; false makes Execute cancel the
  // request, so the page sees a failed load and no status.
  bool Run() {
    skin::ScriptInvoker invoker;
    switch (op_) {
      case InteropOp::kCreate:
        // `instance_id` goes in as the id asked for and comes back as the id given; an empty one
        // counts as a failed create.
        if (target.empty() || !invoker.CreateInstance(target.c_str(), body.c_str(), &instance_id) ||
            instance_id.empty())
          return false;
        status_ = 201;
        mime_ = "text/plain";
        answer_ = instance_id;
        return true;
      case InteropOp::kInvoke: {
        std::ostringstream output;
        if (!invoker.Invoke(target.c_str(), body.c_str(), &output)) return false;
        status_ = 200;
        mime_ = "application/json";
        answer_ = output.str();
        return true;
      }
      case InteropOp::kHasInstance:
        status_ = invoker.HasInstance(target.c_str()) ? 204 : 404;
        return true;
      case InteropOp::kRelease:
        status_ = invoker.ReleaseInstance(target.c_str()) ? 204 : 404;
        return true;
    }
    return false;
  }

  const InteropOp op_;
  const bool allowed_;
  std::mutex lock_;
  ScopedRefPtr<cef_callback_t> callback_;
  int status_ = 0;
  std::string mime_;
  std::string answer_;
  size_t position_ = 0;
};

// A missing parameter reads as empty, the same as one given without a value.
std::string QueryValue(const std::string& url, std::string_view name) {
  return URL_ParseQueryParam(url.c_str(), name).value_or("");
}

}  // namespace

// The part after the prefix selects the object: "/instances/w1" gives "w1". Every null return
// comes before the handler is allocated, so there is nothing to free on those paths.
cef_resource_handler_t* CEFInteropStart(const std::string& url, cef_request_t* request) {
  const std::string path = URL_ParsePath(url.c_str(), false);
  if (!path.starts_with(kInstances)) return nullptr;
  const std::string rest = path.substr(kInstances.size());
  const std::string method = CefString_TakeUserFree(request->get_method(request));
  InteropOp op;
  std::string type_name;
  std::string window;
  std::string instance_id;
  std::string body;
  // An empty rest is what separates a create from an invoke, since both are POST.
  if (method == "POST" && rest.empty()) {
    op = InteropOp::kCreate;
    if (!ReadBody(request, &body) || !SkinWebServer_ParseCreateInstance(body, &type_name, &window, &instance_id))
      return nullptr;
  } else if (method == "POST") {
    op = InteropOp::kInvoke;
    if (!ReadBody(request, &body)) return nullptr;
  } else if (method == "GET") {
    op = InteropOp::kCreate;
    type_name = QueryValue(url, "b");
    instance_id = QueryValue(url, "c");
  } else if (method == "DELETE") {
    op = InteropOp::kRelease;
  } else if (method == "HEAD") {
    op = InteropOp::kHasInstance;
  } else {
    return nullptr;
  }
  const ScopedCefString origin_name("Origin");
  const std::string origin = CefString_TakeUserFree(request->get_header_by_name(request, origin_name.get()));
  auto* handler = new CEFInterop(op, IsAllowedOrigin(origin));
  if (op == InteropOp::kCreate) {
    // A POST create has an empty rest, so without a window in its body the target is empty and Run
    // fails; a GET create never sets `window` and takes it from the path.
    handler->target = window.empty() ? rest : window;
    handler->instance_id = instance_id;
    handler->body = type_name;
  } else {
    handler->target = rest;
    handler->body = std::move(body);
  }
  return handler->Struct();
}

}  // namespace browser::cef
