// Random (version 4) UUIDs.
#include "core/core.h"
#include "core/platform/platform-guid.h"
#include "core/runtime/memory.h"

std::array<uint8_t, 16> Platform_CreateGuid() {
  std::array<uint8_t, 16> bytes{};
  Memory_CryptFill(bytes.data(), bytes.size());
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}
