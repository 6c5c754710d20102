// Cryptographically strong random bytes from getrandom(2).
#include <sys/random.h>

#include <cerrno>

#include "core/core.h"
#include "core/runtime/memory.h"

bool Memory_CryptFill(uint8_t* buffer, size_t length) {
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks
  // again for the rest; a zero length never enters it.
  while (filled < length) {
    const ssize_t got = getrandom(buffer + filled, length - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    const size_t size = got > 0 ? static_cast<size_t>(got) : 0;
    CHECK_ASSERT(size > 0, "Crypt unable to fill buffer (%zu:%zu)", length, filled);
    filled += size;
  }
  return true;
}
