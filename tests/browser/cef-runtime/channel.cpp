// The socket pair between the browser process and its renderer helper.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "tests/browser/cef-runtime/bridge.h"

namespace cef_runtime {
namespace {

// Carries length-prefixed frames over a Unix stream socket between the browser process and its
// renderer helper. The browser opens the pair, passes the child's end on through an environment
// variable and closes its own copy once the child has started. A GLib watch then gathers bytes and
// hands whole message frames to the browser they name. The helper attaches to the inherited
// descriptor and reads one frame at a time, blocking. Both sides send through the same locked
// function, and each process has one static channel.
struct Channel {
  std::mutex write_lock;
  int descriptor = -1;
  int child_descriptor = -1;
  guint watch = 0;
  std::string input;  // browser side: bytes not yet a whole frame
};

Channel& State() {
  static Channel channel;
  return channel;
}

// The length on the wire leaves out its own four bytes, so it is kHead - 4 = 5 plus the body. A
// 3-byte body has length 8 and takes 12 bytes.
constexpr size_t kHead = 4 + 1 + 4;  // length, kind, browser id

bool WriteAll(int descriptor, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a vanished peer an error return; without it SIGPIPE would by default end
    // the process. A send may be partial, hence the loop.
    const ssize_t written = ::send(descriptor, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

bool ReadAll(int descriptor, char* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(descriptor, bytes + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

uint32_t NumberAt(const char* bytes) {
  uint32_t value = 0;
  // Copied because the browser id sits at offset 5, which is not aligned for a uint32_t. Both ends
  // use host byte order.
  std::memcpy(&value, bytes, 4);
  return value;
}

// Browser side, on the UI thread: whole frames from the renderer.
void Dispatch(std::string* input) {
  while (input->size() >= kHead) {
    const uint32_t length = NumberAt(input->data());
    // An incomplete frame stays in the buffer until a later read brings the rest.
    if (input->size() < 4 + length) return;
    const auto kind = static_cast<Frame>((*input)[4]);
    const int browser = static_cast<int>(NumberAt(input->data() + 5));
    const std::string body = input->substr(kHead, length - (kHead - 4));
    // The frame leaves the buffer before its kind is looked at, so a skipped or undecodable one
    // cannot stall those behind it.
    input->erase(0, 4 + length);
    if (kind != Frame::kMessage) continue;
    cef_process_message_t* message = Message_Decode(body);
    if (message == nullptr) continue;
    Record("browser got " + Message_Describe(message));
    Browser_Deliver(browser, message);
  }
}

gboolean OnReadable(gint descriptor, GIOCondition, gpointer) {
  char buffer[4096];
  for (;;) {
    // MSG_DONTWAIT applies to this call alone; the descriptor itself stays blocking, which
    // WriteAll relies on.
    const ssize_t got = ::recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      State().input.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Dispatch(&State().input);
    // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared to keep Channel_Close
    // from removing it again.
    State().watch = 0;  // the renderer ended
    return G_SOURCE_REMOVE;
  }
  Dispatch(&State().input);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void Channel_Open() {
  Channel& channel = State();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
  fcntl(pair[0], F_SETFD, FD_CLOEXEC);
  channel.descriptor = pair[0];
  channel.child_descriptor = pair[1];
  channel.watch = g_unix_fd_add(pair[0], static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnReadable, nullptr);
}

std::string Channel_ChildEnvironment() {
  const int descriptor = State().child_descriptor;
  return descriptor >= 0 ? "TARNEX_CEF_RUNTIME_CHANNEL=" + std::to_string(descriptor) : "";
}

void Channel_ChildStarted() {
  Channel& channel = State();
  // While this copy is open, the renderer's exit would not show up as end of stream here.
  if (channel.child_descriptor >= 0) ::close(channel.child_descriptor);
  channel.child_descriptor = -1;
}

void Channel_Close() {
  Channel& channel = State();
  // The watch goes before the descriptor closes, so the main loop never polls a closed number.
  if (channel.watch != 0) g_source_remove(channel.watch);
  channel.watch = 0;
  Channel_ChildStarted();
  const std::lock_guard<std::mutex> hold(channel.write_lock);
  if (channel.descriptor >= 0) ::close(channel.descriptor);
  channel.descriptor = -1;
  channel.input.clear();
}

bool Channel_Send(Frame kind, int browser, std::string_view body) {
  Channel& channel = State();
  std::string bytes;
  const uint32_t length = static_cast<uint32_t>(kHead - 4 + body.size());
  const uint32_t id = static_cast<uint32_t>(browser);
  bytes.append(reinterpret_cast<const char*>(&length), 4);
  bytes += static_cast<char>(kind);
  bytes.append(reinterpret_cast<const char*>(&id), 4);
  bytes.append(body);
  // One lock over the whole frame keeps frames from several threads from interleaving, and keeps
  // Channel_Close from closing the descriptor mid-write.
  const std::lock_guard<std::mutex> hold(channel.write_lock);
  return channel.descriptor >= 0 && WriteAll(channel.descriptor, bytes);
}

bool Channel_Attach() {
  const char* value = std::getenv("TARNEX_CEF_RUNTIME_CHANNEL");
  if (value == nullptr || *value == '\0') return false;
  const int descriptor = std::atoi(value);
  fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  State().descriptor = descriptor;
  return true;
}

bool Channel_Receive(Frame* kind, int* browser, std::string* body) {
  char head[kHead];
  if (State().descriptor < 0 || !ReadAll(State().descriptor, head, kHead)) return false;
  const uint32_t length = NumberAt(head);
  if (length < kHead - 4) return false;
  body->assign(length - (kHead - 4), '\0');
  if (!body->empty() && !ReadAll(State().descriptor, body->data(), body->size())) return false;
  *kind = static_cast<Frame>(head[4]);
  *browser = static_cast<int>(NumberAt(head + 5));
  return true;
}

}  // namespace cef_runtime
