// The worker's end-point URL from its standard input: the host hands it
// over there because every user can read a process's command line.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "host/host-internal.h"

namespace host::impl {

bool ReadEndPointLine(int descriptor, double seconds, std::string* url) {
  url->clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready = {descriptor, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    // A byte at a time: nothing after the line is taken from the input.
    char c = 0;
    const ssize_t got = read(descriptor, &c, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    if (c == '\n') break;
    if (line.size() >= kEndPointLineMax) return false;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return false;
  *url = std::move(line);
  return true;
}

}  // namespace host::impl
