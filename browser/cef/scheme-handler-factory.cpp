#include "browser/cef/scheme-handler-factory.h"

#include "browser/cef/cef-interop.h"
#include "browser/cef/cef-library.h"
#include "browser/cef/cef-string.h"
#include "browser/cef/header-filter.h"
#include "browser/cef/resource-loader.h"
#include "browser/cef/scoped-ref.h"
#include "browser/cef/skin-loader.h"
#include "core/data/dictionary.h"
#include "core/web/url.h"
#include "skin/app/skin-app.h"

namespace browser::cef {
namespace {

// The content address as the main thread fixed it: CEF only asks for a
// content URL after a page of it was loaded, so reading it here never
// decides it.
bool IsContentUrl(const std::string& url) {
  const std::string content = SkinApp_GetKnownContentUrl();
  return !content.empty() && URL_CompareHosts(url.c_str(), content.c_str());
}

bool IsDevServer(const std::string& url) {
  const std::string dev = SkinApp_GetDevServer();
  return !dev.empty() && URL_CompareHosts(url.c_str(), dev.c_str());
}

// A static factory: CEF's references to it are not counted.
cef_scheme_handler_factory_t MakeFactory() {
  cef_scheme_handler_factory_t factory{};
  factory.base.size = sizeof factory;
  factory.base.add_ref = [](cef_base_ref_counted_t*) {};
  factory.base.release = [](cef_base_ref_counted_t*) { return 0; };
  factory.base.has_one_ref = [](cef_base_ref_counted_t*) { return 0; };
  factory.base.has_at_least_one_ref = [](cef_base_ref_counted_t*) { return 1; };
  factory.create = [](cef_scheme_handler_factory_t*, cef_browser_t* browser, cef_frame_t* frame,
                      const cef_string_t*, cef_request_t* request) {
    const ScopedRefPtr<cef_browser_t> browser_ref(browser);
    const ScopedRefPtr<cef_frame_t> frame_ref(frame);
    const ScopedRefPtr<cef_request_t> request_ref(request);
    return SchemeHandlerFactory::CreateResourceHandler(frame, request);
  };
  return factory;
}

cef_scheme_handler_factory_t g_factory = MakeFactory();

}  // namespace

bool SchemeHandlerFactory::Register(void* cef_config) {
  // Fixed on the main thread before the I/O thread reads it.
  SkinApp_GetDevServer();
  const auto& api = CefLibrary_Api();
  const bool registered = api.register_scheme_handler_factory(ScopedCefString("http").get(), nullptr, &g_factory) &&
                          api.register_scheme_handler_factory(ScopedCefString("https").get(), nullptr, &g_factory);
  void* rules = nullptr;
  if (cef_config != nullptr && (Dictionary_GetListByKey(cef_config, "responseHeaders", &rules) ||
                                Dictionary_GetDictionaryByKey(cef_config, "responseHeaders", &rules))) {
    RegexHeaderFilter::Init(rules);
    Dictionary_RemoveByKey(cef_config, "responseHeaders");
  }
  return registered;
}

cef_resource_handler_t* SchemeHandlerFactory::CreateResourceHandler(cef_frame_t* frame, cef_request_t* request) {
  if (frame == nullptr || request == nullptr) return nullptr;
  const std::string url = CefString_TakeUserFree(request->get_url(request));
  if (!IsContentUrl(url)) {
    // Other hosts: pages of the skin may have their response headers
    // rewritten.
    if (frame->is_main(frame)) return ResourceLoaderStart(url, frame, request);
    const ScopedRefPtr<cef_frame_t> parent(frame->get_parent(frame));
    if (!parent) return nullptr;
    const std::string parent_url = CefString_TakeUserFree(parent->get_url(parent.get()));
    if (IsContentUrl(parent_url) || IsDevServer(parent_url)) return ResourceLoaderStart(url, frame, request);
    return nullptr;
  }
  if (!URL_ParsePath(url.c_str(), false).starts_with("/instances/")) return SkinLoaderStart(url, request);
  // Only skin pages reach the script interface.
  const std::string frame_url = CefString_TakeUserFree(frame->get_url(frame));
  if (frame_url.empty() || (!IsContentUrl(frame_url) && !IsDevServer(frame_url))) return nullptr;
  return CEFInteropStart(url, request);
}

}  // namespace browser::cef
