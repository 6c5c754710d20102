// The core runtime as every test binary sees it: brought up once before the
// first test (no logging, guarded allocator) with an abort override that
// prints the fatal message to standard error, so death tests can match it.
#pragma once

#include <gtest/gtest.h>

namespace test {

// The environment test_main registers in every test binary.
::testing::Environment* NewCoreEnvironment();

// Brings the core down and up again with other flags for one scope (with a
// fresh process log and exit code 0), and back to the test default
// afterwards. The flags may come from a command line given to
// Debug_BuildInitFlags. Core blocks made inside the scope must be freed
// before it ends, at the latest right after Remove(): a block is freed by
// its own session's allocator only until the next Debug_Init.
class ScopedCore {
 public:
  explicit ScopedCore(int flags, const char* log_path = "test.log");
  ScopedCore(const char* command_line, const char* log_path);
  ~ScopedCore();
  ScopedCore(const ScopedCore&) = delete;
  ScopedCore& operator=(const ScopedCore&) = delete;

  // Brings the scoped core down now; returns Debug_Remove's exit code.
  int Remove();

 private:
  bool removed_ = false;
};

// Brings the test default core up (idempotent) and down.
void CoreUp();
void CoreDown();

}  // namespace test
