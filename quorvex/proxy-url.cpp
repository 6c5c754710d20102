/*
 * Takes URL, proxy and bypass-list texts apart and puts proxy entries together. PortStart tells a
 * port's colon from those inside a bracketed IPv6 address, and get_host_port and SplitHostPort
 * both rest on it. should_bypass_proxy splits the URL's host and the list's name entries the same
 * way, then compares by wildcard and port, or by address range. The script functions use SplitUrl
 * instead, which keeps path and query apart from the authority. No state is kept between calls.
 */
#include "quorvex/proxy-url.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quorvex/cidr.h"

int str_trim_end(char* text, char character) {
  int removed = 0;
  for (size_t length = strlen(text); length > 0 && text[length - 1] == character; length--) {
    text[length - 1] = '\0';
    removed++;
  }
  return removed;
}

static bool CharEqual(char a, char b, bool ignore_case) {
  if (!ignore_case) return a == b;
  return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
}

bool str_wildcard_match(const char* text, const char* pattern, bool ignore_case) {
  // Iterative match with one back-tracking point: the last "*" seen.
  const char* star = nullptr;
  // Start of the text still to be matched after the star; it moves on by one with each failed try.
  const char* resume = nullptr;
  while (*text != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern != '\0' && CharEqual(*text, *pattern, ignore_case)) {
      text++;
      pattern++;
    } else if (star != nullptr) {
      // The star takes one more character and the rest is tried again. "*.com" on "a.b.com"
      // matches the first ".", fails at "b", and succeeds once the star covers "a.b".
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') pattern++;
  return *pattern == '\0';
}

static char* Copy(const std::string& text) { return strdup(text.c_str()); }

char* get_url_scheme(const char* url, const char* default_scheme) {
  const char* separator = url != nullptr ? strstr(url, "://") : nullptr;
  if (separator != nullptr) return Copy(std::string(url, separator));
  return default_scheme != nullptr ? strdup(default_scheme) : nullptr;
}

char* get_url_host(const char* url) {
  if (url == nullptr) return nullptr;
  const char* separator = strstr(url, "://");
  const char* start = separator != nullptr ? separator + 3 : url;
  size_t length = strcspn(start, "/");
  std::string authority(start, length);
  size_t at = authority.find('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  return Copy(authority);
}

// Where the port text starts in host[0, length), or npos.
static size_t PortStart(const std::string& host) {
  if (!host.empty() && host[0] == '[') {
    // In "[::1]:80" the match is at 4 and the port starts at 6; "[::1]" has colons but no port.
    size_t close = host.find("]:");
    return close == std::string::npos ? std::string::npos : close + 2;
  }
  size_t colon = host.find(':');
  return colon == std::string::npos ? std::string::npos : colon + 1;
}

int get_host_port(const char* host, size_t length, int default_port) {
  if (host == nullptr) return default_port;
  std::string text(host, strnlen(host, length));
  size_t start = PortStart(text);
  // A trailing colon as in "host:" counts as no port.
  if (start == std::string::npos || start >= text.size()) return default_port;
  return static_cast<uint16_t>(strtol(text.c_str() + start, nullptr, 10));
}

const char* get_port_scheme(int port, const char* default_scheme) {
  switch (port) {
    case 21: return "ftp";
    case 80: return "http";
    case 443: return "https";
    case 1080: return "socks";
    default: return default_scheme;
  }
}

static int SchemeDefaultPort(const std::string& scheme) {
  static constexpr struct {
    const char* scheme;
    int port;
  } kPorts[] = {{"http", 80}, {"https", 443}, {"socks", 1080}, {"ftp", 21}};
  for (const auto& entry : kPorts)
    if (strcasecmp(scheme.c_str(), entry.scheme) == 0) return entry.port;
  // In should_bypass_proxy a 0 keeps rules with a port from matching a URL whose scheme is
  // unknown.
  return 0;
}

char* get_url_from_host(const char* scheme, const char* host) {
  if (scheme == nullptr || host == nullptr) return nullptr;
  std::string scheme_part(scheme);
  if (size_t separator = scheme_part.find("://"); separator != std::string::npos) scheme_part.resize(separator);
  std::string entry(host);
  size_t separator = entry.find("://");
  std::string port_scheme = scheme_part;
  if (separator != std::string::npos)
    port_scheme = entry.substr(0, separator);
  else
    entry = scheme_part + "://" + entry;
  while (!entry.empty() && entry.back() == '/') entry.pop_back();
  // Past the "://", so that the scheme's own colon is not taken for a port.
  size_t authority = entry.find("://") + 3;
  if (entry.find(':', authority) == std::string::npos)
    entry += ":" + std::to_string(SchemeDefaultPort(port_scheme));
  return Copy(entry);
}

namespace {

struct HostPort {
  std::string host;  // brackets kept for IPv6
  int port = 0;      // 0 when absent
};

HostPort SplitHostPort(const std::string& text) {
  HostPort result{text, 0};
  size_t start = PortStart(text);
  if (start == std::string::npos) return result;
  // Drops the colon too: "a.com:80" has its port at 6, leaving the 5 characters "a.com".
  result.host = text.substr(0, start - 1);
  result.port = get_host_port(text.c_str(), text.size(), 0);
  return result;
}

bool IsLoopback(const std::string& host) {
  return host == "127.0.0.1" || host == "[::1]" || strcasecmp(host.c_str(), "localhost") == 0;
}

std::string WithoutBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Longest entry read from a bypass list.
constexpr size_t kMaxEntry = 258;

}  // namespace

bool should_bypass_proxy(const char* url, const char* bypass_list) {
  if (url == nullptr) return true;
  char* host_text = get_url_host(url);
  if (host_text == nullptr) return true;
  HostPort target = SplitHostPort(host_text);
  free(host_text);
  bool loopback = IsLoopback(target.host);
  bool bypass = loopback;
  if (bypass_list == nullptr) return bypass;

  int url_port = target.port;
  if (url_port == 0) {
    char* scheme = get_url_scheme(url, "");
    url_port = SchemeDefaultPort(scheme);
    free(scheme);
  }
  std::string bare = WithoutBrackets(target.host);
  bool simple = target.host.find('.') == std::string::npos;

  // Read to the end without stopping at a match, because a later "<-loopback>" can still undo it.
  for (const char* cursor = bypass_list; *cursor != '\0';) {
    while (*cursor == ' ') cursor++;
    size_t length = strcspn(cursor, ",");
    std::string entry(cursor, std::min(length, kMaxEntry));
    // Moves past the whole entry even where it was cut at kMaxEntry, so the tail is not read as an
    // entry of its own.
    cursor += length;
    if (*cursor == ',') cursor++;
    if (entry.empty()) continue;
    if (entry[0] == '.') entry.insert(0, "*");

    if (entry.find('/') != std::string::npos) {
      if (is_ipv4_in_cidr_range(bare.c_str(), entry.c_str()) || is_ipv6_in_cidr_range(bare.c_str(), entry.c_str()))
        bypass = true;
      continue;
    }
    HostPort rule = SplitHostPort(entry);
    if (str_wildcard_match(target.host.c_str(), rule.host.c_str(), true) && (rule.port == 0 || rule.port == url_port))
      bypass = true;
    if (simple && strcasecmp(entry.c_str(), "<local>") == 0) bypass = true;
    // Undoes what came before it, not what follows: for localhost, "localhost,<-loopback>" ends
    // false and "<-loopback>,localhost" true.
    if (loopback && strcasecmp(entry.c_str(), "<-loopback>") == 0) bypass = false;
  }
  return bypass;
}

namespace {

struct UrlParts {
  std::string scheme;     // with "://", empty when absent
  std::string authority;  // without user information
  std::string rest;       // path, query and fragment
};

UrlParts SplitUrl(const char* url) {
  UrlParts parts;
  std::string text(url);
  size_t start = 0;
  if (size_t separator = text.find("://"); separator != std::string::npos) {
    parts.scheme = text.substr(0, separator + 3);
    start = separator + 3;
  }
  const size_t end = std::min(text.find_first_of("/?#", start), text.size());
  parts.authority = text.substr(start, end - start);
  // The last "@" counts, so one inside the password goes too; the path is already cut off, so an
  // "@" there is not considered.
  if (size_t at = parts.authority.rfind('@'); at != std::string::npos) parts.authority.erase(0, at + 1);
  parts.rest = text.substr(end);
  return parts;
}

}  // namespace

char* get_url_for_script(const char* url) {
  if (url == nullptr) return nullptr;
  UrlParts parts = SplitUrl(url);
  if (strcasecmp(parts.scheme.c_str(), "https://") == 0) parts.rest = "/";
  return Copy(parts.scheme + parts.authority + parts.rest);
}

char* get_url_bare_host(const char* url) {
  if (url == nullptr) return nullptr;
  const std::string authority = SplitUrl(url).authority;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    // For "[::1]:80" close is 4 and the 3 characters after the bracket are kept; without "]"
    // everything after "[" is.
    return Copy(authority.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  }
  return Copy(authority.substr(0, authority.find(':')));
}
