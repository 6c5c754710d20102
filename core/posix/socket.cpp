// The socket pair and host name over POSIX calls.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/platform/platform-descriptor.h"
#include "core/web/socket.h"

namespace {

constexpr size_t kHostNameSize = 256;

}  // namespace

namespace core {

bool Socket::CreateSocketPair(ScopedSocket* a, ScopedSocket* b) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return false;
  // Both ends stay in plain integers until they are set up, so a failure closes them here and
  // leaves `a` and `b` untouched.
  if (!Platform_SetNonBlocking(ends[0]) || !Platform_SetNonBlocking(ends[1])) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  a->reset(ends[0]);
  b->reset(ends[1]);
  return true;
}

}  // namespace core

std::string Socket_GetLocalMachineName() {
  char name[kHostNameSize];
  if (gethostname(name, sizeof name) != 0) return std::string();
  // gethostname need not terminate a name that it had to cut.
  name[sizeof name - 1] = '\0';
  return name;
}
