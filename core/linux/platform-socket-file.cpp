// Sending a file's bytes on a socket: sendfile(2), which has no flag to
// keep a reset connection from raising SIGPIPE.
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>

#include <cerrno>
#include <ctime>

#include "core/platform/platform-socket.h"

namespace {

// SIGPIPE stays blocked on a thread from its first file send on: a thread
// that sends files sends many (a socket worker, a turn at a time), and
// holding the signal back around each call would cost two system calls a
// turn.
thread_local bool t_pipe_blocked = false;

}  // namespace

ssize_t Platform_SocketSendFile(int descriptor, int file, int64_t* offset, size_t size) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  if (!t_pipe_blocked) t_pipe_blocked = pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr) == 0;
  off_t position = static_cast<off_t>(*offset);
  const ssize_t sent = ::sendfile(descriptor, file, &position, size);
  const int error = errno;
  // The signal the call raised is taken at once, so it is never delivered.
  if (sent < 0 && error == EPIPE) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &none) == SIGPIPE) {
    }
  }
  if (sent > 0) *offset = position;
  errno = error;
  return sent;
}
