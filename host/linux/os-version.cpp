// The minimum system is a kernel release: the downgrade launch closes
// descriptors with close_range (5.9), and 5.10 is the oldest long-term
// release that has it. The C library's version is the loader's own check.
#include "host/os-version.h"

#include <sys/utsname.h>

#include "core/text/str.h"

namespace {

constexpr int kMinimumMajor = 5;
constexpr int kMinimumMinor = 10;

}  // namespace

namespace host {

bool CheckOsMinVersion(const char* kernel_release) {
  int major = 0;
  int minor = 0;
  int patch = 0;
  if (!String_DecodeVersion(kernel_release, &major, &minor, &patch, nullptr, nullptr)) return true;
  return major > kMinimumMajor || (major == kMinimumMajor && minor >= kMinimumMinor);
}

bool CheckOsMinVersion() {
  struct utsname name {};
  if (uname(&name) != 0) return true;
  return CheckOsMinVersion(name.release);
}

}  // namespace host
