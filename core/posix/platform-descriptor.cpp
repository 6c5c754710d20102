// Descriptor helpers over write(2) and fcntl(2).
#include "core/platform/platform-descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Repeats partial writes until all bytes are out or one fails, and adds single descriptor flags.
// If 4 of 10 bytes go out before an error, *written is 4.
bool Platform_WriteAll(int descriptor, const void* data, size_t length, size_t* written) {
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  bool ok = true;
  while (done < length) {
    const ssize_t step = ::write(descriptor, bytes + done, length - done);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) {
      // A zero return sets no errno, so a stale value would remain.
      if (step == 0) errno = EIO;
      ok = false;
      break;
    }
    done += static_cast<size_t>(step);
  }
  if (written != nullptr) *written = done;
  return ok;
}

bool Platform_SetNonBlocking(int descriptor) {
  // F_SETFL replaces the whole set, so the current flags are read first.
  const int flags = fcntl(descriptor, F_GETFL);
  return flags != -1 && fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != -1;
}

bool Platform_SetCloseOnExec(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFD);
  return flags != -1 && fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC) != -1;
}
