// Texts from outside that become proxy or bypass lists: PAC answers (from
// downloaded scripts) and host lists of the environment or GNOME. Every list
// made is well formed: known prefixes, no empty entries, at most the entry
// limit, and the bypass rules read it without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quorvex/proxy-list.h"
#include "quorvex/proxy-log.h"
#include "quorvex/proxy-url.h"

namespace {

void Quiet(const char*, va_list) {}

bool WellFormedProxyList(const std::string& list) {
  if (list.empty()) return true;
  static const char* const kPrefixes[] = {"http://", "https://", "socks://", "socks4://", "direct://"};
  int count = 0;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(list.find(',', start), list.size());
    const std::string entry = list.substr(start, end - start);
    bool known = false;
    for (const char* prefix : kPrefixes) {
      const std::string text(prefix);
      if (entry.rfind(text, 0) == 0 && (entry.size() > text.size() || text == "direct://")) known = true;
    }
    if (!known || entry.find_first_of(" ;\t\r\n") != std::string::npos) return false;
    ++count;
    if (end == list.size()) break;
    start = end + 1;
  }
  return count <= kProxyListMaxEntries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  proxy_log_set_warn_cb(Quiet);
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string list;
  const int error = proxy_list_from_pac(text, &list);
  if (error != 0 && !list.empty()) abort();
  if (!WellFormedProxyList(list)) abort();
  const std::string bypass = proxy_bypass_list_from_hosts(text);
  if (bypass.find(",,") != std::string::npos || (!bypass.empty() && (bypass.front() == ',' || bypass.back() == ','))) {
    abort();
  }
  should_bypass_proxy("http://www.example.com:8080/path", bypass.c_str());
  should_bypass_proxy("https://[2001:db8::1]/", bypass.c_str());
  return 0;
}
