// Random (version 4) UUIDs from the kernel's random source.
#include <sys/random.h>

#include <cerrno>

#include "core/core.h"
#include "core/platform-guid.h"

std::array<uint8_t, 16> Platform_CreateGuid() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    CHECK_ASSERT(got > 0, "Unable to read random bytes (%d)", errno);
    filled += static_cast<size_t>(got);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}
