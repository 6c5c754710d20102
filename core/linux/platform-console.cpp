/*
 * Sends the terminal's control signals through one handler to a replaceable function; with none
 * stored, the signals are caught and have no effect.
 */
#include <csignal>
#include <initializer_list>

#include "core/platform-init.h"

namespace {

bool (*g_console_control_override)(int signal) = nullptr;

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

bool Platform_SetupConsoleControl() {
  struct sigaction action = {};
  action.sa_handler = Debug_ConsoleControlHandler;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGHUP, SIGQUIT, SIGTSTP}) sigaction(signal, &action, nullptr);
  // With SIGPIPE ignored, a write to a closed pipe or socket fails with EPIPE instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

bool Platform_SetConsoleControlOverride(bool (*handler)(int signal)) {
  g_console_control_override = handler;
  return true;
}

// Runs in signal context, so the override may call only async-signal-safe functions.
void Debug_ConsoleControlHandler(int signal) {
  if (g_console_control_override) g_console_control_override(signal);
}
