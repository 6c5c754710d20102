// Requests of pages to the content address as CEF hands them to the
// content router: the first line is the method, the second the URL's path
// and query after the content address, the third the requesting frame's URL
// ("-" for the content address itself), the fourth the "Origin" header
// ("-" for none), and the rest the posted body (none when empty). The
// router and the script interface never crash on them and never answer a
// request that is not one of the interface's own; answered requests give
// their headers and a body bounded by the response length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "browser/cef/cef-library.h"
#include "browser/cef/cef-string.h"
#include "browser/cef/scheme-handler-factory.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "skin/app/skin-app.h"
#include "workflow/app/workflow-app.h"

namespace {

struct Input {
  std::string method;
  std::string url;
  std::string frame_url;
  std::string origin;
  std::string body;
  bool has_body = false;
};

cef_string_userfree_t UserFree(const std::string& text) {
  auto* result = static_cast<cef_string_userfree_t>(std::calloc(1, sizeof(cef_string_t)));
  browser::cef::CefString_Set(result, text);
  return result;
}

// Plain structures: the router and the handler borrow them within one call.
template <typename T>
T Uncounted() {
  T c{};
  c.base.size = sizeof(T);
  c.base.add_ref = [](cef_base_ref_counted_t*) {};
  c.base.release = [](cef_base_ref_counted_t*) { return 0; };
  return c;
}

Input* g_input = nullptr;

cef_post_data_element_t g_element = [] {
  auto c = Uncounted<cef_post_data_element_t>();
  c.get_type = [](cef_post_data_element_t*) { return PDE_TYPE_BYTES; };
  c.get_bytes_count = [](cef_post_data_element_t*) { return g_input->body.size(); };
  c.get_bytes = [](cef_post_data_element_t*, size_t size, void* bytes) {
    const size_t count = std::min(size, g_input->body.size());
    g_input->body.copy(static_cast<char*>(bytes), count);
    return count;
  };
  return c;
}();

cef_post_data_t g_post = [] {
  auto c = Uncounted<cef_post_data_t>();
  c.get_element_count = [](cef_post_data_t*) { return size_t(1); };
  c.get_elements = [](cef_post_data_t*, size_t* count, cef_post_data_element_t** elements) {
    *count = 1;
    elements[0] = &g_element;
  };
  return c;
}();

cef_request_t g_request = [] {
  auto c = Uncounted<cef_request_t>();
  c.get_url = [](cef_request_t*) { return UserFree(g_input->url); };
  c.get_method = [](cef_request_t*) { return UserFree(g_input->method); };
  // What a page's script request is; requests to other hosts ask for it.
  c.get_resource_type = [](cef_request_t*) { return RT_XHR; };
  c.get_post_data = [](cef_request_t*) { return g_input->has_body ? &g_post : nullptr; };
  c.get_header_map = [](cef_request_t*, cef_string_multimap_t map) {
    if (g_input->origin.empty()) return;
    browser::cef::CefLibrary_Api().string_multimap_append(map, browser::cef::ScopedCefString("Origin").get(),
                                                          browser::cef::ScopedCefString(g_input->origin).get());
  };
  c.get_header_by_name = [](cef_request_t*, const cef_string_t* name) -> cef_string_userfree_t {
    if (g_input->origin.empty() || browser::cef::CefString_ToUtf8(name) != "Origin") return nullptr;
    return UserFree(g_input->origin);
  };
  return c;
}();

cef_frame_t g_frame = [] {
  auto c = Uncounted<cef_frame_t>();
  c.is_main = [](cef_frame_t*) { return 1; };
  c.get_url = [](cef_frame_t*) { return UserFree(g_input->frame_url); };
  c.get_parent = [](cef_frame_t*) -> cef_frame_t* { return nullptr; };
  return c;
}();

cef_response_t g_response = [] {
  auto c = Uncounted<cef_response_t>();
  c.set_status = [](cef_response_t*, int) {};
  c.set_mime_type = [](cef_response_t*, const cef_string_t*) {};
  c.set_header_by_name = [](cef_response_t*, const cef_string_t*, const cef_string_t*, int) {};
  return c;
}();

const std::string& ContentUrl() {
  static const std::string url = [] {
    NotificationCenter_Init();
    Interop_Init();
    WorkflowApp_InitMinimal("");
    if (!browser::cef::CefLibrary_Loader().Load()) std::abort();
    SkinApp_Init();
    return SkinApp_GetContentUrl();
  }();
  return url;
}

std::string_view Line(std::string_view* rest) {
  const size_t end = rest->find('\n');
  const std::string_view line = rest->substr(0, end);
  *rest = end == std::string_view::npos ? std::string_view() : rest->substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& content = ContentUrl();
  const std::string copy(reinterpret_cast<const char*>(data), size);
  std::string_view rest(copy);
  Input input;
  input.method = std::string(Line(&rest));
  input.url = content + std::string(Line(&rest));
  const std::string_view frame = Line(&rest);
  input.frame_url = frame == "-" ? content : std::string(frame);
  const std::string_view origin = Line(&rest);
  input.origin = origin == "-" ? "" : std::string(origin);
  input.body = std::string(rest);
  input.has_body = !rest.empty();
  g_input = &input;
  cef_resource_handler_t* handler = browser::cef::SchemeHandlerFactory::CreateResourceHandler(&g_frame, &g_request);
  if (handler != nullptr) {
    // CEF is not running: work for the main thread cannot be posted, so
    // only requests answered at once (refused origins) get this far.
    int handle = 0;
    if (handler->open(handler, &g_request, &handle, nullptr) != 0 && handle != 0) {
      int64_t length = 0;
      handler->get_response_headers(handler, &g_response, &length, nullptr);
      char buffer[64];
      int64_t total = 0;
      int count = 0;
      while (handler->read(handler, buffer, sizeof buffer, &count, nullptr) != 0) total += count;
      if (total > length) std::abort();
    }
    handler->base.release(&handler->base);
  }
  g_input = nullptr;
  return 0;
}
