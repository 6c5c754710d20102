// Executable information stand-in: unsigned, nothing embedded.
#include "workflow/standin/executable-info.h"

#include <cstring>
#include <mutex>

#include "core/files/file.h"
#include "core/platform/platform-file.h"

namespace {

// Guards g_info and g_module_app_path; the getters return copies, so no reference outlives the
// lock.
std::mutex g_lock;
ExecutableInfoStandin g_info;
std::string g_module_app_path;

}  // namespace

std::optional<std::string> Executable_GetCommandLine(const char* path) {
  if (path != nullptr && *path != '\0') return std::nullopt;
  std::lock_guard hold(g_lock);
  return g_info.command_line;
}

std::optional<std::string> Executable_GetInfoValue(const char* key) {
  // The comparison is case-sensitive, and a null key is answered like an unknown one.
  if (key == nullptr || std::strcmp(key, "Environment") != 0) return std::nullopt;
  std::lock_guard hold(g_lock);
  return g_info.environment;
}

std::vector<std::string> Executable_GetUrlSchemes() {
  std::lock_guard hold(g_lock);
  return g_info.url_schemes;
}

bool Executable_HasCertificate(const char* path) {
  std::lock_guard hold(g_lock);
  // The path plays no part: one flag answers for every file.
  return g_info.has_certificate;
}

bool Executable_IsValid(const char* path) {
  if (path == nullptr || !Platform_FileExists(path)) return false;
  File* file = File_Create();
  char magic[4] = {};
  int count = 0;
  // The chain stops at the first failure, and a file shorter than four bytes fails on count. Close
  // and delete follow on every outcome.
  const bool read = File_Open(file, path, kFileOpenRead | kFileOpenQuietMissing) && File_Read(file, magic, 4, &count) && count == 4;
  File_Close(file);
  File_Delete(&file);
  // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
  // and the E of ELF is one.
  return read && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

bool Executable_SetCurrentModuleAppPath(const char* path) {
  std::lock_guard hold(g_lock);
  g_module_app_path = path != nullptr ? path : "";
  return true;
}

std::string Executable_GetCurrentModuleAppPath() {
  std::lock_guard hold(g_lock);
  return g_module_app_path;
}

void ExecutableInfoStandin_Set(const ExecutableInfoStandin& info) {
  std::lock_guard hold(g_lock);
  g_info = info;
}
