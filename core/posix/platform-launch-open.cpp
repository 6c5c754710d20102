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
  std::string path = file_url ? Path_ConvertFromURL("file" + text.substr(4)) : text;
  // Only local absolute paths: "//host/..." names another machine.
  if (file_url && (path.empty() || path[0] != '/' || path.rfind("//", 0) == 0)) return kPlatformOpenRefused;
  if (!path.empty() && path[0] == '~') Path_Resolve(path);
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return kPlatformOpenRefused;
  const std::string target_path = real;
  free(real);
  struct stat status;
  if (stat(target_path.c_str(), &status) != 0) return kPlatformOpenRefused;
  const bool directory = S_ISDIR(status.st_mode);
  if (!directory && !S_ISREG(status.st_mode)) return kPlatformOpenRefused;
  const bool executable = !directory && (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
  if (executable) {
    // A program named as a path starts itself; one named by a URL does not.
    if (file_url) return kPlatformOpenRefused;
    *resolved = target_path;
    return kPlatformOpenExecute;
  }
  if (!directory && (EndsWithDesktop(target_path) || EndsWithDesktop(path))) return kPlatformOpenRefused;
  // A URL goes to the opener as written; a path as what it resolves to.
  *resolved = file_url ? text : target_path;
  return kPlatformOpenWithOpener;
}
