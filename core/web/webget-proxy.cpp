// The proxy resolver seam: the registered calls and the answer waiters.
#include "core/web/webget-proxy.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "core/text/str.h"
#include "core/web/webrequest.h"

namespace {

// Keeps the registered resolver table, wakes waiters when a resolution has finished, and shapes
// proxy text for the log and for curl. ProxyListEntry cuts one entry out of an answer's list, and
// ProxyForCurl turns such an entry into the form curl takes. The table pointer is atomic while the
// waiter list has its own mutex, so reading the resolver takes no lock.
std::atomic<const WebGetProxyResolver*> g_resolver{nullptr};

std::mutex g_waiters_mutex;
std::vector<std::pair<WebGetProxyWaiter, void*>>& Waiters() {
  static auto* waiters = new std::vector<std::pair<WebGetProxyWaiter, void*>>();
  return *waiters;
}

}  // namespace

void WebGetProxy_SetResolver(const WebGetProxyResolver* resolver) { g_resolver = resolver; }

const WebGetProxyResolver* WebGetProxy_GetResolver() { return g_resolver; }

void WebGetProxy_Answered() {
  std::lock_guard lock(g_waiters_mutex);
  // Waiters run under the lock: once WebGetProxy_RemoveWaiter returns, that waiter is no longer
  // running, but a waiter that itself adds or removes one would deadlock.
  for (const auto& [waiter, user] : Waiters()) waiter(user);
}

void WebGetProxy_AddWaiter(WebGetProxyWaiter waiter, void* user) {
  std::lock_guard lock(g_waiters_mutex);
  Waiters().emplace_back(waiter, user);
}

void WebGetProxy_RemoveWaiter(WebGetProxyWaiter waiter, void* user) {
  std::lock_guard lock(g_waiters_mutex);
  std::erase(Waiters(), std::pair{waiter, user});
}

std::string WebGetProxy_TextForLog(const std::string& text) {
  std::string masked;
  for (size_t begin = 0;;) {
    const size_t end = std::min(text.find(',', begin), text.size());
    masked += core::webget::MaskUrlPassword(text.substr(begin, end - begin));
    if (end == text.size()) break;
    masked += ',';
    begin = end + 1;
  }
  // Cut after masking: a password may hold "?" or "#".
  if (const size_t query = masked.find_first_of("?#"); query != std::string::npos) masked.resize(query);
  return masked;
}

namespace core::webget {

bool ProxyListEntry(const std::string& list, int index, std::string* entry) {
  if (index < 0) return false;
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    // For " a , b" and index 1 the comma is found at 3, start becomes 4 and the entry is "b".
    // Running out of commas means the index is past the end.
    start = list.find(',', start);
    if (start == std::string::npos) return false;
    ++start;
  }
  const size_t end = std::min(list.find(',', start), list.size());
  const size_t first = list.find_first_not_of(" \t", start);
  // An empty entry at the front has end 0, where `end - 1` would wrap around.
  const size_t last = end > start ? list.find_last_not_of(" \t", end - 1) : std::string::npos;
  // An entry of blanks only is a direct connection.
  if (first == std::string::npos || last == std::string::npos || first >= end || last < first) {
    entry->clear();
  } else {
    *entry = list.substr(first, last + 1 - first);
  }
  return true;
}

std::string ProxyForCurl(const std::string& entry, bool https_proxy_support) {
  const auto starts = [&entry](const char* prefix) {
    return String_CompareLengthWithoutCase(entry.c_str(), prefix, strlen(prefix));
  };
  if (entry.empty() || String_CompareWithoutCase(entry.c_str(), "direct://")) return "";
  // With socks5h the proxy resolves the host name, not this machine.
  if (starts("socks://")) return "socks5h://" + entry.substr(8);
  if (starts("https://") && !https_proxy_support) return "http://" + entry.substr(8);
  return entry;
}

}  // namespace core::webget
