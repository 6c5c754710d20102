// What the desktop's opener may be handed: it runs whatever application a
// target's type is bound to, so only texts that name something to show
// reach it.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/path.h"
#include "core/platform/platform-launch.h"
#include "core/posix/platform-posix.h"
#include "core/runtime/log.h"

namespace {

std::mutex g_schemes_lock;
std::vector<std::string> g_extra_schemes;

// The scheme of "scheme:..." (RFC 3986 letters), or empty for a path.
std::string_view SchemeOf(std::string_view target) {
  const size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon < 2) return {};
  for (size_t i = 0; i < colon; ++i) {
    const char c = target[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return {};
  }
  return target.substr(0, colon);
}

bool SchemeAllowed(std::string_view scheme) {
  for (const char* fixed : {"http", "https", "mailto"}) {
    if (scheme.size() == strlen(fixed) && strncasecmp(scheme.data(), fixed, scheme.size()) == 0) return true;
  }
  std::lock_guard guard(g_schemes_lock);
  for (const std::string& extra : g_extra_schemes) {
    if (extra.size() == scheme.size() && strncasecmp(extra.data(), scheme.data(), scheme.size()) == 0) return true;
  }
  return false;
}

bool EndsWithDesktop(const std::string& path) {
  constexpr std::string_view kSuffix = ".desktop";
  return path.size() >= kSuffix.size() &&
         strcasecmp(path.c_str() + path.size() - kSuffix.size(), kSuffix.data()) == 0;
}

}  // namespace

bool Platform_SetOpenSchemes(const char* schemes) {
  std::vector<std::string> list;
  std::string_view rest = schemes != nullptr ? schemes : "";
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view one = rest.substr(0, comma);
    if (!one.empty()) list.emplace_back(one);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  std::lock_guard guard(g_schemes_lock);
  g_extra_schemes = std::move(list);
  return true;
}

PlatformOpenKind Platform_ClassifyOpenTarget(const char* target, std::string* resolved) {
  std::string text = target;
  if (text.empty() || text[0] == '-') return kPlatformOpenRefused;
  const std::string_view scheme = SchemeOf(text);
  const bool file_url = scheme.size() == 4 && strncasecmp(scheme.data(), "file", 4) == 0;
  if (!scheme.empty() && !file_url) {
    if (!SchemeAllowed(scheme)) return kPlatformOpenRefused;
    *resolved = text;
    return kPlatformOpenWithOpener;
  }
  std::string path = scheme.empty() ? text : Path_ConvertFromURL(text);
  if (!path.empty() && path[0] == '~') Path_Resolve(path);
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return kPlatformOpenRefused;
  *resolved = real;
  free(real);
  struct stat status;
  if (stat(resolved->c_str(), &status) != 0) return kPlatformOpenRefused;
  if (S_ISDIR(status.st_mode)) return kPlatformOpenWithOpener;
  if (!S_ISREG(status.st_mode)) return kPlatformOpenRefused;
  if (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return kPlatformOpenExecute;
  if (EndsWithDesktop(*resolved)) return kPlatformOpenRefused;
  return kPlatformOpenWithOpener;
}
