// Sending a file's bytes on a socket: sendfile(2), which has no flag to
// keep a reset connection from raising SIGPIPE.
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>

#include <cerrno>
#include <ctime>

#include "core/platform/platform-socket.h"

ssize_t Platform_SocketSendFile(int descriptor, int file, int64_t* offset, size_t size) {
  // SIGPIPE is held back on this thread for the call; one the call raised
  // is taken before the mask comes back, so it is never delivered.
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  off_t position = static_cast<off_t>(*offset);
  const ssize_t sent = ::sendfile(descriptor, file, &position, size);
  const int error = errno;
  if (sent < 0 && error == EPIPE && !sigismember(&previous, SIGPIPE)) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &none) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (sent > 0) *offset = position;
  errno = error;
  return sent;
}
