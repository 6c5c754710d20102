/*
 * Switches the process-wide core between a default session and scoped ones with other flags. g_up
 * marks only the default session: a ScopedCore takes that down and starts its own without setting
 * the flag. Its destructor ends its session and calls CoreUp.
 */
#include "core/runtime/debug.h"
#include "tests/support/core_environment.h"

#include <cstdio>

#include "core/core.h"
#include "core/runtime/log.h"

namespace test {
namespace {

bool g_up = false;

void PrintAbort(const char* file, int line, const char* message) {
  fprintf(stderr, "%s\n", message);
  fflush(stderr);
}

class CoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { CoreUp(); }
  void TearDown() override { CoreDown(); }
};

}  // namespace

::testing::Environment* NewCoreEnvironment() { return new CoreEnvironment; }

void CoreUp() {
  if (g_up) return;
  Debug_AbortOverride(PrintAbort);
  Debug_SetExitCode(0);
  Log_Reset();
  Debug_Init("test.log", nullptr, 0);
  g_up = true;
}

void CoreDown() {
  if (!g_up) return;
  Debug_Remove();
  g_up = false;
}

ScopedCore::ScopedCore(int flags, const char* log_path) {
  CoreDown();
  Debug_SetExitCode(0);
  Log_Reset();
  Debug_Init(log_path, nullptr, flags);
}

ScopedCore::ScopedCore(const char* command_line, const char* log_path) {
  CoreDown();
  Debug_SetExitCode(0);
  Log_Reset();
  Debug_Init(log_path, nullptr, Debug_BuildInitFlags(command_line));
}

ScopedCore::~ScopedCore() {
  Remove();
  CoreUp();
}

int ScopedCore::Remove() {
  // The destructor calls this again after an explicit Remove; the core must go down once, so a
  // repeat only reports the exit code.
  if (removed_) return Debug_ExitCode();
  removed_ = true;
  return Debug_Remove();
}

}  // namespace test
