// The log directory follows the XDG base directories:
// $XDG_STATE_HOME/tarnex/, by default ~/.local/state/tarnex/.
#include <cstdlib>

#include "core/core.h"
#include "core/platform-dirs.h"

namespace {

std::string Home() {
  const char* home = getenv("HOME");
  if (home == nullptr || *home == '\0' || std::string(home) == "/") return std::string();
  std::string path(home);
  if (path.back() != '/') path.push_back('/');
  return path;
}

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path;
}

}  // namespace

std::string Platform_GetSpecialPath(int id) {
  if (id != kSpecialPathUserDesktop) DEBUG_ABORT("Unsupported directory [type: %d]", id);
  if (const char* desktop = getenv("XDG_DESKTOP_DIR"); desktop && *desktop == '/') return WithSlash(desktop);
  const std::string home = Home();
  return home.empty() ? home : home + "Desktop/";
}

std::string Platform_GetModuleLogDirectory(void* module) {
  if (const char* state = getenv("XDG_STATE_HOME"); state && *state == '/') return WithSlash(state) + "tarnex/";
  const std::string home = Home();
  return home.empty() ? home : home + ".local/state/tarnex/";
}
