#include "core/trust/executable.h"

namespace {

constexpr const char kProgramVersion[] = "8.0.43";
constexpr const char kProductName[] = "tarnex";

bool IsRunningProgram(const char* path) { return path == nullptr || *path == '\0'; }

}  // namespace

std::optional<std::string> Executable_GetFileVersion(const char* path) {
  if (!IsRunningProgram(path)) return std::nullopt;
  return kProgramVersion;
}

std::optional<std::string> Executable_GetProductVersion(const char* path) {
  if (!IsRunningProgram(path)) return std::nullopt;
  return kProgramVersion;
}

std::optional<std::string> Executable_GetProductName(const char* path) {
  if (!IsRunningProgram(path)) return std::nullopt;
  return kProductName;
}

std::optional<std::string> Executable_GetCompanyName(const char* path) {
  return std::nullopt;
}

bool Executable_ExpandKey(const char*, const char*, std::ostream&) { return false; }
