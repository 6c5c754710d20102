/*
 * Wraps the platform's log-directory hook so that a helper executable's folder is turned into its
 * host's, keeping the earlier hook to supply the input.
 */
#include "helper/host-log-directory.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "core/platform/platform-dirs.h"

namespace helper {
namespace {

PlatformLogDirectoryHook g_get_app_log_directory = nullptr;

std::string Lower(std::string text) {
  // Lowering byte by byte keeps the length, so offsets found in the copy also fit the original.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string GetAppLogDirectory() {
  return HostLogDirectory(g_get_app_log_directory != nullptr ? g_get_app_log_directory() : std::string());
}

}  // namespace

std::string HostLogDirectory(const std::string& directory) {
  const std::string lower = Lower(directory);
  std::string cut;
  if (const size_t at = lower.rfind(" helper ("); at != std::string::npos) {
    cut = directory.substr(0, at + 1);
  } else if (lower.size() >= 8 && lower.compare(lower.size() - 8, 8, " helper/") == 0) {
    // Drops the seven characters after the space: "/logs/tarnex Helper/" leaves "/logs/tarnex ".
    cut = directory.substr(0, directory.size() - 7);
  } else {
    return directory;
  }
  // Both branches keep the space before the suffix, and it becomes the trailing slash here.
  cut.back() = '/';
  return cut;
}

void HostLogDirectory_Install() {
  g_get_app_log_directory = Platform_SetAppLogDirectoryOverride(GetAppLogDirectory);
}

}  // namespace helper
