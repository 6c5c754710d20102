// The lines a part logs through its printf-style log callback, collected
// for a test from whichever threads log them.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace test {

struct LogLines {
  // The callback; `user` is the LogLines.
  __attribute__((format(printf, 2, 3))) static bool Collect(void* user, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    auto* self = static_cast<LogLines*>(user);
    std::lock_guard hold(self->lock);
    self->all.emplace_back(text);
    return true;
  }
  // A copy of the lines so far.
  std::vector<std::string> Lines() {
    std::lock_guard hold(lock);
    return all;
  }

  std::mutex lock;
  std::vector<std::string> all;
};

}  // namespace test
