// Splits a URL into scheme, user, password, host, port, path, query and fragment.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/core.h"
#include "core/files/path.h"
#include "core/text/str.h"
#include "core/web/url.h"

namespace {

// Finds the parts of a URL by scanning for delimiter characters and returns most of them as
// pointers or views into the caller's text, so those results live only as long as that text.
// HostStart is the common anchor for host, port, domain and path, while user name and password
// start from the first "://" anywhere. File name and query go through URL_ParsePathPtr. The
// editing functions turn a pointer into the string back into an offset and then erase, so the
// pointer must be used before the string changes.
struct DefaultPort {
  const char* scheme;
  int port;
};

constexpr DefaultPort kDefaultPorts[] = {
    {"https", 443}, {"http", 80}, {"ftp", 21}, {"telnet", 23}, {"shout", 8000}, {"gopher", 70},
};

constexpr core::StringCaseEqualTo IEquals;

std::string_view Span(const char* begin, const char* end) {
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

// The first character of `set` at or after `from`, or the terminating NUL.
const char* FindFirst(const char* from, const char* set) { return from + std::strcspn(from, set); }

// Where the host part starts: after "://" when the first of ":/?#" is a ':'
// followed by "//", then after user information ending in '@'.
const char* HostStart(const char* text, bool* has_scheme) {
  const char* p = text;
  const char* delimiter = FindFirst(text, ":/?#");
  *has_scheme = delimiter[0] == ':' && delimiter[1] == '/' && delimiter[2] == '/';
  if (*has_scheme) p = delimiter + 3;
  const char* at = FindFirst(p, "@/\\");
  if (*at == '@') p = at + 1;
  return p;
}

const char* HostEnd(const char* host) { return FindFirst(host, "/\\"); }

// The path's start and the end of its text before '?' or '#'.
bool PathSpan(const char* text, const char** start, const char** end) {
  if (!URL_ParsePathPtr(text, start)) return false;
  *end = FindFirst(*start, "?#");
  return true;
}

// The "://" anywhere in the text, as the user-information parsers look for it.
const char* AfterAnyScheme(const char* text) {
  // Without a "://" the scan begins at the text's start, so "user:pw@host" still yields a user
  // name and a password.
  const char* found = std::strstr(text, "://");
  return found != nullptr ? found + 3 : text;
}

}  // namespace

std::string_view URL_ParseProtocol(const char* text) {
  CHECK_POINTER(text);
  const char* found = std::strstr(text, "://");
  if (found == nullptr || found == text) return {};
  return Span(text, found);
}

bool URL_CompareProtocol(const char* text, const char* scheme) {
  CHECK_POINTER(text);
  CHECK_POINTER(scheme);
  const size_t n = std::strlen(scheme);
  return std::strncmp(text, scheme, n) == 0 && std::strncmp(text + n, "://", 3) == 0;
}

// *start is set even when the answer is false; URL_ParseHost and URL_ParseHostPort rely on that
// and ignore the result.
bool URL_ParseHostPtr(const char* text, const char** start) {
  CHECK_POINTER(text);
  CHECK_POINTER(start);
  bool has_scheme = false;
  *start = HostStart(text, &has_scheme);
  return has_scheme;
}

std::string_view URL_ParseHost(const char* text, bool without_port) {
  const char* start = nullptr;
  URL_ParseHostPtr(text, &start);
  const char* end = HostEnd(start);
  if (without_port) {
    const char* colon = static_cast<const char*>(std::memchr(start, ':', static_cast<size_t>(end - start)));
    if (colon != nullptr) end = colon;
  }
  return Span(start, end);
}

bool URL_ParseHostPort(const char* text, int* port) {
  CHECK_POINTER(port);
  const char* start = nullptr;
  URL_ParseHostPtr(text, &start);
  *port = 0;
  const char* delimiter = FindFirst(start, ":/\\");
  if (*delimiter != ':') return false;
  // Decimal, as the transfer library reads a port.
  const long value = std::strtol(delimiter + 1, nullptr, 10);
  *port = value > 0 && value <= 0x7fffffff ? static_cast<int>(value) : 0;
  return *port > 0;
}

int URL_ParsePort(const char* text) {
  int port = 0;
  if (URL_ParseHostPort(text, &port)) return port;
  const std::string_view scheme = URL_ParseProtocol(text);
  for (const DefaultPort& row : kDefaultPorts)
    if (IEquals(scheme, row.scheme)) return row.port;
  return 0;
}

bool URL_IsLocalhost(const char* text) {
  const std::string_view host = URL_ParseHost(text, true);
  return host == "127.0.0.1" || IEquals(host, "localhost");
}

std::string_view URL_ParseUsername(const char* text) {
  CHECK_POINTER(text);
  const char* start = AfterAnyScheme(text);
  if (*FindFirst(start, "@/") != '@') return {};
  return Span(start, FindFirst(start, ":@/"));
}

std::string_view URL_ParsePassword(const char* text) {
  CHECK_POINTER(text);
  const char* start = AfterAnyScheme(text);
  const char* at = FindFirst(start, "@/");
  if (*at != '@') return {};
  const char* colon = FindFirst(start, ":@/");
  // Only the first ':' separates, so "u:p:q@h" gives "p:q". In "u@h" the '@' comes first and the
  // password is absent, whereas "u:@h" gives an empty view with a non-null pointer.
  if (*colon != ':') return {};
  return Span(colon + 1, at);
}

bool URL_ParseDomainPtr(const char* text, const char** start) {
  CHECK_POINTER(text);
  CHECK_POINTER(start);
  bool has_scheme = false;
  const char* host = HostStart(text, &has_scheme);
  if (!has_scheme) host = text;
  const char* end = FindFirst(host, ":/\\");
  int dots = 0;
  *start = host;
  for (const char* p = end; p > host; --p) {
    if (p[-1] == '.' && ++dots == 2) {
      *start = p;
      break;
    }
  }
  return true;
}

std::string_view URL_ParseDomain(const char* text) {
  const char* start = nullptr;
  URL_ParseDomainPtr(text, &start);
  return Span(start, FindFirst(start, ":/\\"));
}

bool URL_ParsePathPtr(const char* text, const char** start) {
  CHECK_POINTER(text);
  CHECK_POINTER(start);
  bool has_scheme = false;
  const char* from = HostStart(text, &has_scheme);
  // Without a scheme an '@' may belong to the query: "x?q@b/c" has no path, but a search from
  // behind the '@' would find "/c".
  if (!has_scheme) from = text;
  const char* p = FindFirst(from, "/\\?#");
  *start = nullptr;
  if (*p == '\0' || *p == '?' || *p == '#') return false;
  const bool drive = std::isalpha(static_cast<unsigned char>(p[1])) && p[2] == ':';
  *start = drive ? p + 1 : p;
  return true;
}

std::string URL_ParsePath(const char* text, bool without_filename) {
  const char* start = nullptr;
  const char* end = nullptr;
  if (!PathSpan(text, &start, &end)) return {};
  std::string path(start, end);
  if (without_filename) Path_RemoveFilename(path);
  return path;
}

std::string_view URL_ParseFilename(const char* text) {
  const char* start = nullptr;
  const char* end = nullptr;
  if (!PathSpan(text, &start, &end)) return {};
  return Path_ParseFilename(Span(start, end), false);
}

bool URL_ParseFilenamePtr(const char* text, const char** start) {
  CHECK_POINTER(start);
  const char* path = nullptr;
  const char* end = nullptr;
  *start = nullptr;
  if (!PathSpan(text, &path, &end)) return false;
  const char* name = nullptr;
  // The span ends before '?' or '#', so separators in a query do not count: "/b/c.txt?x=/y" finds
  // "c.txt".
  for (const char* p = path; p < end; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  if (name == nullptr || name == end) return false;
  *start = name;
  return true;
}

std::string_view URL_ParseQuery(const char* text) {
  CHECK_POINTER(text);
  const char* path = nullptr;
  const char* question = nullptr;
  if (URL_ParsePathPtr(text, &path)) question = std::strchr(path, '?');
  if (question == nullptr) question = std::strchr(text, '?');
  if (question == nullptr) return {};
  return Span(question, FindFirst(question, "#"));
}

std::string_view URL_ParseFragment(const char* text) {
  CHECK_POINTER(text);
  return std::string_view(FindFirst(text, "#"));
}

bool URL_CompareHosts(const char* a, const char* b) {
  CHECK_POINTER(a);
  CHECK_POINTER(b);
  bool ignored = false;
  const char* host_a = HostStart(a, &ignored);
  const char* host_b = HostStart(b, &ignored);
  return IEquals(Span(host_a, HostEnd(host_a)), Span(host_b, HostEnd(host_b)));
}

bool URL_CompareDomains(const char* a, const char* b) {
  CHECK_POINTER(a);
  CHECK_POINTER(b);
  return IEquals(URL_ParseDomain(a), URL_ParseDomain(b));
}

void URL_RemoveQuery(std::string& url) {
  const std::string_view query = URL_ParseQuery(url.c_str());
  if (query.data() == nullptr) return;
  const size_t question = static_cast<size_t>(query.data() - url.c_str());
  // Only a '#' behind the '?' marks something to keep: "/a?b#c" becomes "/a#c".
  const size_t last_hash = url.rfind('#');
  if (last_hash != std::string::npos && last_hash > question)
    url.erase(question, last_hash - question);
  else
    url.erase(question);
}

void URL_RemoveFragment(std::string& url) {
  const size_t hash = url.find('#');
  if (hash != std::string::npos) url.erase(hash);
}

std::string URL_TextForLog(std::string url) {
  // With the fragment gone first, URL_RemoveQuery finds no '#' and cuts from the '?' to the end.
  URL_RemoveFragment(url);
  URL_RemoveQuery(url);
  if (const size_t scheme = url.find("://"); scheme != std::string::npos) {
    const size_t host = scheme + 3;
    const size_t end = url.find('/', host);
    const size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= host) url.erase(host, at + 1 - host);
  }
  return url;
}

void URL_RemoveFilename(std::string& url) {
  const char* name = nullptr;
  if (!URL_ParseFilenamePtr(url.c_str(), &name)) return;
  const size_t start = static_cast<size_t>(name - url.c_str());
  const size_t rest = url.find_first_of("?#", start);
  if (rest != std::string::npos)
    url.erase(start, rest - start);
  else
    url.erase(start);
}
