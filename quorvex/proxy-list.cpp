/*
 * Turns PAC answers and no_proxy style host lists into comma-joined lists for the resolver. A PAC
 * answer is cut at each ";", and Entry maps the keyword to a scheme and has the address checked
 * before anything reaches the list. Host lists take the other path: AppendHost rewrites plain
 * names so that should_bypass_proxy matches them and their subdomains. Nothing is shared between
 * calls; results are built in local strings.
 */
#include "quorvex/proxy-list.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "quorvex/proxy-log.h"

namespace {

constexpr struct {
  const char* keyword;
  const char* prefix;
} kKeywords[] = {
    {"PROXY", "http://"},   {"HTTP", "http://"},    {"HTTPS", "https://"}, {"SOCKS", "socks://"},
    {"SOCKS5", "socks://"}, {"SOCKS4", "socks4://"}, {"DIRECT", "direct://"},
};

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
}

bool IsHostName(const std::string& host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
  });
}

bool IsBracketedAddress(const std::string& host) {
  return host.size() > 2 && host.front() == '[' && host.back() == ']' &&
         std::all_of(host.begin() + 1, host.end() - 1,
                     [](char c) { return isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
}

// "host[:port]" checked; false when it is not a usable proxy address.
bool CheckAddress(const std::string& address) {
  std::string host = address;
  std::string port;
  const size_t colon = address.front() == '[' ? address.find("]:") : address.find(':');
  if (colon != std::string::npos) {
    // Skips "]:" or ":". In "[::1]:3128" the match is at 4, so the port starts at 6 and the host
    // is the 5 characters before the colon.
    const size_t port_start = address.front() == '[' ? colon + 2 : colon + 1;
    host = address.substr(0, port_start - 1);
    port = address.substr(port_start);
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    // At most five digits got this far, so the number cannot overflow; 0 and 65536 to 99999 are
    // refused below.
    const long number = strtol(port.c_str(), nullptr, 10);
    if (number < 1 || number > 65535) return false;
  }
  return IsHostName(host) || IsBracketedAddress(host);
}

// The list entry of one PAC entry, empty when it is left out.
std::string Entry(const std::string& text) {
  const size_t blank = text.find_first_of(" \t");
  const std::string keyword = text.substr(0, blank);
  const std::string address = blank == std::string::npos ? "" : Trim(text.substr(blank));
  for (const auto& known : kKeywords) {
    if (strcasecmp(keyword.c_str(), known.keyword) != 0) continue;
    if (strcmp(known.prefix, "direct://") == 0) {
      if (address.empty()) return known.prefix;
    } else if (!address.empty() && CheckAddress(address)) {
      return known.prefix + address;
    }
    // The keyword is known but its address is not usable, as in "DIRECT a:80" or "PROXY" alone; no
    // later row can match.
    break;
  }
  proxy_log_warn("Proxy entry left out: %.64s", text.c_str());
  return "";
}

}  // namespace

int proxy_list_from_pac(const std::string& answer, std::string* list) {
  list->clear();
  // Filled apart from *list, which stays empty when the entry limit ends the loop early.
  std::string result;
  int count = 0;
  size_t start = 0;
  while (start <= answer.size()) {
    const size_t end = std::min(answer.find(';', start), answer.size());
    const std::string text = Trim(answer.substr(start, end - start));
    start = end + 1;
    if (text.empty()) continue;
    // Left-out entries count too, blank ones between semicolons do not: the 33rd entry ends the
    // call.
    if (++count > kProxyListMaxEntries) {
      proxy_log_warn("Proxy list limit exceeded");
      return ERANGE;
    }
    const std::string entry = Entry(text);
    if (entry.empty()) continue;
    if (!result.empty()) result += ',';
    result += entry;
  }
  *list = result;
  return 0;
}

namespace {

void Append(std::string& list, const std::string& entry) {
  if (!list.empty()) list += ',';
  list += entry;
}

void AppendHost(std::string& list, std::string entry) {
  // The caller passes no empty entry, so front() is valid.
  if (entry == "*" || entry.find('/') != std::string::npos || entry.front() == '[') {
    Append(list, entry);
    return;
  }
  // A bare IPv6 address is written in brackets, as URL hosts are.
  if (std::count(entry.begin(), entry.end(), ':') >= 2) {
    // Without brackets SplitHostPort would cut "::1" at its first colon and leave an empty host.
    Append(list, "[" + entry + "]");
    return;
  }
  if (entry.rfind("*.", 0) == 0) entry.erase(0, 2);
  while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
  if (entry.empty()) return;
  Append(list, entry);
  // The bypass matcher reads ".example.com" as "*.example.com", which does not match "example.com"
  // itself, so both forms are written.
  Append(list, "." + entry);
}

}  // namespace

std::string proxy_bypass_list_from_hosts(const std::string& hosts) {
  std::string list;
  size_t start = 0;
  while (start < hosts.size()) {
    const size_t end = std::min(hosts.find_first_of(", \t\r\n", start), hosts.size());
    if (end > start) AppendHost(list, hosts.substr(start, end - start));
    start = end + 1;
  }
  return list;
}
