// Response headers of other hosts: the first line is the URL, every other
// line "name: value". The rewriting rules never crash on them, never leave
// an empty header in a new map, and never produce a value longer than the
// substitution limit unless it came in unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "browser/cef/cef-library.h"
#include "browser/cef/cef-string.h"
#include "browser/cef/header-filter.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "workflow/app/workflow-app.h"

namespace {

using browser::cef::CefLibrary_Api;

// For Set-Cookie, the "$" branch matches at the end of a value without the attribute, so "a=1"
// becomes "a=1; SameSite=None". The "server" rule moves the first character last, "abc" to "bca".
// "**" is not a valid regular expression, as its first star has nothing to repeat. An https URL
// fits both url patterns, and both have a rule for X-Frame-Options.
constexpr char kRules[] = R"({"responseHeaders": [
  {"url": "*", "rules": [
    {"header": "X-Frame-Options", "pattern": ".*", "replacement": ""},
    {"header": "Content-Security-Policy", "pattern": "frame-ancestors [^;]*", "replacement": "frame-ancestors *"},
    {"header": "Set-Cookie", "pattern": "(; *SameSite=[a-z]*)|$", "replacement": "; SameSite=None"},
    {"header": "Link", "pattern": "(a|b)*c", "replacement": "$1$1"},
    {"header": "Access-Control-Allow-Origin", "pattern": "**", "replacement": "*"}]},
  {"url": "https://*", "rules": [
    {"header": "server", "pattern": "^(.)(.*)$", "replacement": "$2$1"},
    {"header": "X-Frame-Options", "pattern": "deny", "replacement": "SAMEORIGIN"}]}]})";

// The setup runs once, on the first input, and its answer is kept: a library that failed to load
// is not tried again.
bool Ready() {
  static const bool ready = [] {
    NotificationCenter_Init();
    Interop_Init();
    WorkflowApp_InitMinimal("");
    if (!browser::cef::CefLibrary_Loader().Load()) return false;
    void* config = Dictionary_Create();
    core::JSON reader(config);
    reader.Load(std::string_view(kRules));
    void* list = nullptr;
    Dictionary_GetListByKey(config, "responseHeaders", &list);
    browser::cef::RegexHeaderFilter::Init(list);
    // The list belongs to config and goes with it, so this release must stay after Init.
    Dictionary_Release(&config);
    return true;
  }();
  return ready;
}

void Append(cef_string_multimap_t map, std::string_view name, std::string_view value) {
  browser::cef::ScopedCefString key(name);
  browser::cef::ScopedCefString text(value);
  CefLibrary_Api().string_multimap_append(map, key.get(), text.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without the library no input would test anything, so a failed setup stops the run instead of
  // passing quietly.
  if (!Ready()) std::abort();
  const std::string copy(reinterpret_cast<const char*>(data), size);
  std::string_view rest(copy);
  const size_t first_end = rest.find('\n');
  const std::string url(rest.substr(0, first_end));
  // The npos case needs its own branch: npos + 1 wraps to 0, and the URL would be read again as a
  // header line.
  rest = first_end == std::string_view::npos ? std::string_view() : rest.substr(first_end + 1);
  cef_string_multimap_t headers = CefLibrary_Api().string_multimap_alloc();
  size_t longest_input = 0;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // Here the same wrap would leave rest unchanged on the last line, and the loop would never
    // end.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    longest_input = std::max(longest_input, value.size());
    Append(headers, line.substr(0, colon), value);
  }
  browser::cef::ScopedCefString url_text(url);
  // A null str is replaced, because a u16string must not be built from a null pointer.
  const std::u16string wide(url_text.get()->str != nullptr ? url_text.get()->str : u"", url_text.get()->length);
  // The answer is ignored: Filter runs in either case, so it also meets URLs that no rule covers.
  browser::cef::RegexHeaderFilter::ShouldFilter(wide);
  cef_string_multimap_t changed = browser::cef::RegexHeaderFilter::Filter(wide, headers);
  if (changed != nullptr) {
    for (size_t index = 0; index < CefLibrary_Api().string_multimap_size(changed); ++index) {
      const std::string value = browser::cef::CefStringMultimap_Entry(changed, index, false);
      if (value.empty()) std::abort();
      // The bound is the longest input value of all headers, not that of the same header. With a
      // longest input of 9000 bytes a value of 9000 passes and 9001 aborts; with one of 100 bytes
      // the limit is 8192.
      if (value.size() > 8192 && value.size() > longest_input) std::abort();
    }
  }
  CefLibrary_Api().string_multimap_free(changed);
  CefLibrary_Api().string_multimap_free(headers);
  return 0;
}
