#include "core/core.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/log.h"

namespace {

struct CoreState {
  int flags = 0;
  int exit_code = 0;
  int main_thread_id = 0;
  int process_id = 0;
  DebugAbortOverride abort_override = nullptr;
};

CoreState g_core;

}  // namespace

bool core::impl::IsMainThread() { return g_core.main_thread_id != 0 && g_core.main_thread_id == gettid(); }

int Debug_BuildInitFlags(const char* command_line) { return 0; }

int Debug_Flags() { return g_core.flags; }

bool Debug_SetFlags(int flags) {
  if ((flags & kDebugFlagPerProcess) && !(flags & kDebugFlagAppend))
    DEBUG_ABORT("Process logging requires append to be on");
  g_core.flags = flags;
  return true;
}

bool Debug_Init(const char* log_path, const char* version, int flags) {
  CHECK_ASSERT(g_core.main_thread_id == 0, "Core already initialized");
  g_core.main_thread_id = gettid();
  g_core.process_id = getpid();
  Debug_SetFlags(flags);
  return true;
}

int Debug_Remove() {
  CHECK_ASSERT(g_core.main_thread_id != 0, "Debug already uninitialized");
  g_core.main_thread_id = 0;
  return g_core.exit_code;
}

int Debug_ExitCode() { return g_core.exit_code; }

bool Debug_SetExitCode(int code) {
  g_core.exit_code = code;
  return true;
}

int Debug_ProcessId() { return g_core.process_id; }

bool Debug_AbortOverride(DebugAbortOverride override_function) {
  g_core.abort_override = override_function;
  return true;
}

bool Debug_ConsoleControlOverride(bool (*handler)(int signal)) { return true; }

void Debug_AbortInt(const char* file, int line, const char* format, ...) {
  char message[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  std::string text = std::string("ABORT - ") + message + " (" + file + ":" + std::to_string(line) + ")";
  fprintf(stderr, "%s\n", text.c_str());
  if (g_core.abort_override) g_core.abort_override(file, line, text.c_str());
  __builtin_trap();
}
