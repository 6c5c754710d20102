// Processor, memory and the machine id.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sched.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/core.h"
#include "core/linux/platform-linux.h"
#include "core/platform/platform-info.h"
#include "core/text/str.h"

namespace {

// The application id the machine id is keyed with (HMAC-SHA256), so that
// our id cannot be correlated with the raw machine id or with other programs.
constexpr unsigned char kMachineIdApplicationId[16] = {0x5c, 0x1e, 0x93, 0x27, 0xa4, 0x0b, 0x4f, 0xd8,
                                                       0x86, 0x3a, 0x71, 0xe2, 0x0f, 0xc9, 0x54, 0xb6};

std::string CpuInfo() { return core::platform::ReadTextFile("/proc/cpuinfo"); }

}  // namespace

std::string Platform_GetMachineId() {
  // /etc/machine-id: 32 hexadecimal digits.
  const std::string text = core::platform::ReadFirstLine("/etc/machine-id");
  if (text.size() != 32) return {};
  unsigned char raw[16];
  for (size_t i = 0; i < 16; ++i) {
    // Two digits make one byte: "a4" gives 10 and 4, so 10 * 16 + 4 = 164. A negative value marks
    // a character that is no hex digit, and the whole id is then given up.
    const int high = String_HexDigitValue(text[2 * i]), low = String_HexDigitValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return {};
    raw[i] = static_cast<unsigned char>(high * 16 + low);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The raw machine id is the HMAC key and the application id is the message. SHA-256 yields 32
  // bytes, of which the UUID uses the first 16.
  if (HMAC(EVP_sha256(), raw, sizeof raw, kMachineIdApplicationId, sizeof kMachineIdApplicationId, digest, &length) ==
      nullptr)
    return {};
  // A version 4, variant 1 UUID made of the first 16 bytes.
  digest[6] = (digest[6] & 0x0F) | 0x40;
  // The top two bits become binary 10, so 0xFF turns into 0xBF and 0x00 into 0x80.
  digest[8] = (digest[8] & 0x3F) | 0x80;
  char id[37];
  snprintf(id, sizeof id, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", digest[0], digest[1],
           digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8], digest[9], digest[10],
           digest[11], digest[12], digest[13], digest[14], digest[15]);
  return id;
}

std::string Platform_GetCPUDescription() {
  const std::string content = CpuInfo();
  // The field names differ between processor architectures, so they are tried in this order and
  // the first with a value wins.
  for (const char* key : {"model name", "Model", "Hardware", "cpu model"}) {
    std::string value = core::platform::CpuInfoValue(content, key);
    if (!value.empty()) return value;
  }
  return {};
}

std::string Platform_GetCPUVendor() {
  const std::string description = Platform_GetCPUDescription();
  // The vendor is the text before the first blank or bracket: "Intel(R) Core(TM)" gives "Intel"
  // and "AMD Ryzen" gives "AMD".
  const size_t end = description.find_first_of(" (");
  return end == std::string::npos ? std::string() : description.substr(0, end);
}

bool Platform_GetCPUSpeed(int* megahertz) {
  CHECK_POINTER(megahertz);
  // cpufreq reports kHz; without it the processor's own report in MHz.
  const std::string maximum = core::platform::ReadFirstLine("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  // 3600000 kHz becomes 3600 MHz; the division drops any remainder.
  if (!maximum.empty()) {
    *megahertz = static_cast<int>(strtoll(maximum.c_str(), nullptr, 10) / 1000);
    return true;
  }
  *megahertz = static_cast<int>(strtod(core::platform::CpuInfoValue(CpuInfo(), "cpu MHz").c_str(), nullptr));
  return true;
}

bool Platform_GetCPUCount(int* count) {
  CHECK_POINTER(count);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online < 1) return false;
  *count = static_cast<int>(online);
  return true;
}

int Platform_GetUsableCPUCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask may hold fewer processors than are online, for instance under taskset. If
  // the mask cannot be read, the online count stands in.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  int count = 1;
  return Platform_GetCPUCount(&count) ? count : 1;
}

bool Platform_GetSystemMemory(int64_t* bytes) {
  CHECK_POINTER(bytes);
  // totalram counts units of mem_unit bytes; it is widened to 64 bits before the multiplication so
  // that a 32-bit long does not overflow.
  struct sysinfo info;
  if (sysinfo(&info) != 0) return false;
  *bytes = static_cast<int64_t>(info.totalram) * info.mem_unit;
  return true;
}

int Platform_GetPageSize() { return getpagesize(); }
