// The console functions the log uses, and the console-control signals.
#include <csignal>
#include <cstdio>
#include <initializer_list>

#include "core/core.h"
#include "core/platform/platform-init.h"

namespace {

// Written at start-up, read from the signal handler.
bool (*volatile g_console_control_override)(int signal) = nullptr;

}  // namespace

bool Platform_AllocConsole() { return true; }
bool Platform_FreeConsole() { return true; }
bool Platform_SetConsoleTitle(const char* title) { return true; }

FILE* Platform_GetStdHandle(int which) {
  switch (which) {
    case 0: return stdin;
    case 1: return stdout;
    case 2: return stderr;
    default: return nullptr;
  }
}

bool Platform_WriteStd(FILE* stream, const void* data, int length, int* written) {
  CHECK_POINTER(written);
  *written = 0;
  // Writing nothing succeeds, even without a stream or data; a negative length or a missing buffer
  // fails.
  if (stream == nullptr || data == nullptr || length <= 0) return length == 0;
  *written = static_cast<int>(fwrite(data, 1, static_cast<size_t>(length), stream));
  // A short write fails too, but *written then still tells how many bytes were taken.
  return *written == length;
}

bool Platform_SetupConsoleControl() {
  struct sigaction action = {};
  action.sa_handler = Debug_ConsoleControlHandler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART is set, so a blocking call interrupted by one of these signals may return EINTR.
  for (int signal : {SIGINT, SIGHUP, SIGQUIT, SIGTSTP}) sigaction(signal, &action, nullptr);
  // A closed pipe or socket reports EPIPE to the writer instead.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Ignored signals stay ignored across exec, so started programs inherit this unless it is reset.
  sigaction(SIGPIPE, &ignore, nullptr);
  return true;
}

bool Platform_SetConsoleControlOverride(bool (*handler)(int signal)) {
  g_console_control_override = handler;
  return true;
}

void Debug_ConsoleControlHandler(int signal) {
  // The volatile pointer is read once into a local, so the test and the call see the same value.
  // Without an override the signal is swallowed.
  if (bool (*handler)(int) = g_console_control_override) handler(signal);
}
