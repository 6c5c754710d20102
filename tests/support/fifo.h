// Readers that must never block on a FIFO: `read` runs on a thread of its
// own while the FIFO has no writer. A reader that opened it for reading
// would wait there for ever, so after 10 s the FIFO is given a writer that
// closes at once, which lets such a reader go on (and the test fail)
// instead of hanging the test program.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace test {

// Makes the FIFO `path`; false when the system refuses.
inline bool MakeFifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

// Whether `read` returned within 10 s; its result in *result.
inline bool ReturnsWithoutWriter(const std::string& fifo, const std::function<bool()>& read, bool* result) {
  std::future<bool> done = std::async(std::launch::async, read);
  const bool returned = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!returned) {
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
  }
  *result = done.get();
  return returned;
}

}  // namespace test
