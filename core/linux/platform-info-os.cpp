// The operating system's name, version and bitness.
#include <strings.h>
#include <sys/utsname.h>

#include <string>

#include "core/core.h"
#include "core/linux/platform-linux.h"
#include "core/platform/platform-info.h"

namespace {

// os-release as the system keeps it, the first that can be read.
const std::string& OsRelease() {
  // Read once per process: concurrent first calls wait for the same read, and later edits of the
  // file go unseen.
  static const std::string content = [] {
    std::string text = core::platform::ReadTextFile("/etc/os-release");
    // An empty file counts as unreadable too, so the second path is tried.
    return text.empty() ? core::platform::ReadTextFile("/usr/lib/os-release") : text;
  }();
  return content;
}

}  // namespace

const char* Platform_GetShortName() { return "linux"; }

std::string Platform_GetVersion() {
  static const std::string version = core::platform::ShellAssignmentValue(OsRelease(), "VERSION_ID");
  return version;
}

std::string Platform_GetName() { return core::platform::ShellAssignmentValue(OsRelease(), "NAME"); }

bool Platform_GetSystemBitness(int* bitness) {
  CHECK_POINTER(bitness);
  struct utsname info;
  if (uname(&info) != 0) return false;
  *bitness = 32;
  // uname describes the kernel, so a 32-bit program under an x86_64 kernel still gets 64. Case is
  // ignored in the comparison.
  for (const char* machine : {"x86_64", "aarch64", "arm64"})
    if (strcasecmp(info.machine, machine) == 0) *bitness = 64;
  return true;
}

std::string Platform_GetDirectXVersion() { return {}; }

std::string Platform_GetOpenGLVersion() { return {}; }
