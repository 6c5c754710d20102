// XDG base directories and xdg-user-dirs entries of the process's user.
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

}  // namespace

std::string XdgBaseDirectory(const char* variable, const char* fallback_below_home) {
  // Relative values are invalid and must be ignored.
  const char* value = getenv(variable);
  if (value != nullptr && value[0] == '/') return WithSlash(value);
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
