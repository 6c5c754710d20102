/*
 * Decides whether a URL loads in the browser by comparing it with the configured patterns, and
 * opens a matching web URL outside as a side effect of the check.
 */
#include "browser/cef/url-filter.h"

#include <string>

#include "core/data/dictionary.h"
#include "core/platform/platform-launch.h"
#include "core/runtime/log.h"
#include "core/text/str.h"
#include "core/web/url.h"
#include "workflow/app/workflow-app.h"

namespace browser::cef {
bool CefUrlFilter_IsWebUrl(const char* url) {
  const std::string scheme(URL_ParseProtocol(url));
  return String_CompareWithoutCase(scheme.c_str(), "http") || String_CompareWithoutCase(scheme.c_str(), "https");
}

bool CefUrlFilter_Allow(const char* url) {
  if (url == nullptr) return true;
  const bool verbose = Log_IsVerboseLevel("WebBrowser", 30);
  if (verbose) LOG_DEBUG("WebBrowser - BeforeUrlLoad - %s", url);
  void* cef = nullptr;
  const char* host = nullptr;
  // Without a "cef" configuration or a host in the URL there is nothing to compare, so the load is
  // allowed.
  if (!Dictionary_GetDictionaryByPath(WorkflowApp_GetConfigHandle(), "cef", &cef) || !URL_ParseHostPtr(url, &host))
    return true;
  bool matched = false;
  Dictionary_EnumerateListString(cef, "externalUrls", [&](const char* pattern) {
    // Returning false stops at the first hit; going on would let the next pattern overwrite
    // `matched`.
    matched = String_CompareWildcardWithoutCase(host, pattern);
    return !matched;
  });
  if (!matched) return true;
  if (!CefUrlFilter_IsWebUrl(url)) {
    LOG_WARNING("WebBrowser - External URL refused (not http or https) - %s", url);
    return false;
  }
  if (verbose) LOG_DEBUG("WebBrowser - Open external browser - %s", url);
  // The false that follows cancels the load, so the page does not open in both browsers.
  Platform_ShellOpen(url, nullptr);
  return false;
}

}  // namespace browser::cef
