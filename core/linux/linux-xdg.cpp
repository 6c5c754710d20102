// XDG base directories and xdg-user-dirs entries of the process's user, and
// the directories its environment names.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/linux/platform-linux.h"

namespace core::platform {
namespace {

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path;
}

// The home without its trailing "/", as "$HOME" is written in user-dirs.dirs.
std::string HomeText() {
  std::string home = ProcessUserHome();
  if (home.size() > 1) home.pop_back();
  return home;
}

// Whether a path below an existing directory steps out of it again.
bool ClimbsOut(const std::string& rest) {
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    if (rest.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// For root: the directory with its existing part resolved to the real
// folders, when root owns the nearest of them that exists; empty otherwise.
std::string RootHeldDirectory(std::string path) {
  std::string rest;
  for (;;) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      std::string resolved = WithSlash(real);
      free(real);
      struct stat status;
      if (stat(resolved.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != 0) return {};
      if (ClimbsOut(rest)) return {};
      return resolved + rest;
    }
    if (errno != ENOENT) return {};
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.size() <= 1) return {};
    rest = path.substr(slash + 1) + "/" + rest;
    path.resize(slash == 0 ? 1 : slash);
  }
}

}  // namespace

std::string EnvironmentDirectory(const char* variable) {
  // Relative values are invalid and must be ignored.
  const char* value = getenv(variable);
  if (value == nullptr || value[0] != '/') return {};
  // An elevated process may have kept the environment of the user who
  // elevated it (sudo -E): its files must not land where that user can
  // rename or replace them.
  if (geteuid() == 0) return RootHeldDirectory(value);
  return WithSlash(value);
}

std::string XdgBaseDirectory(const char* variable, const char* fallback_below_home) {
  const std::string value = EnvironmentDirectory(variable);
  if (!value.empty()) return value;
  const std::string home = ProcessUserHome();
  if (home.empty()) return {};
  return WithSlash(home + fallback_below_home);
}

std::string XdgUserDirectory(const char* key, const char* fallback_below_home) {
  const std::string file = XdgBaseDirectory("XDG_CONFIG_HOME", ".config") + "user-dirs.dirs";
  const std::string value = UserDirsValue(ReadTextFile(file.c_str()), key, HomeText());
  if (!value.empty()) return WithSlash(value);
  const std::string home = ProcessUserHome();
  if (home.empty()) return {};
  return WithSlash(home + fallback_below_home);
}

std::string UserDirsValue(std::string_view content, std::string_view key, std::string_view home) {
  while (!content.empty()) {
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.substr(0, key.size()) != key || line.substr(key.size(), 1) != "=") continue;
    std::string_view value = line.substr(key.size() + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.remove_suffix(1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
    value = value.substr(1, value.size() - 2);
    std::string path;
    if (value.substr(0, 5) == "$HOME" && (value.size() == 5 || value[5] == '/')) {
      path = std::string(home) + std::string(value.substr(5));
    } else if (!value.empty() && value[0] == '/') {
      path = value;
    } else {
      return {};
    }
    // Backslash escapes quote the characters of the shell syntax.
    std::string unescaped;
    for (size_t i = 0; i < path.size(); ++i) {
      if (path[i] == '\\' && i + 1 < path.size()) ++i;
      unescaped.push_back(path[i]);
    }
    return unescaped;
  }
  return {};
}

}  // namespace core::platform
