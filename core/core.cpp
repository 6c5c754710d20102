/*
 * Holds the process-wide core state and implements the fatal stop behind the CHECK_* macros. The
 * Debug_* accessors read and write g_core directly and take no lock here. Debug_AbortInt marks the
 * process as aborting, logs the formatted message, hands the text to the override if one is set,
 * and then traps, so control does not come back to the caller.
 */
#include "core/core.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <string>

#include "core/runtime/debug-internal.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "core/platform/platform-init.h"
#include "core/platform/platform-thread.h"
#include "core/text/str-printf.h"

namespace core::impl {

CoreState g_core;

namespace {
// Lock-free, so a fatal stop on any thread (or in a signal) may set it.
std::atomic<bool> g_aborting{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

// An id of 0 means no main thread is recorded, and then every thread gets false.
bool IsMainThread() { return g_core.main_thread_id != 0 && g_core.main_thread_id == Platform_ThreadGetCurrentId(); }

}  // namespace core::impl

using core::impl::g_core;

int Debug_Flags() { return g_core.flags; }

bool Debug_SetFlags(int flags) {
  // Checked before the store, so a refused combination never reaches g_core.flags.
  if ((flags & kDebugFlagPerProcess) && !(flags & kDebugFlagAppend))
    DEBUG_ABORT("Process logging requires append to be on");
  g_core.flags = flags;
  return true;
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

bool Debug_IsAborting() { return core::impl::g_aborting.load(); }

bool Debug_ConsoleControlOverride(bool (*handler)(int signal)) {
  return Platform_SetConsoleControlOverride(handler);
}

void Debug_AbortInt(const char* file, int line, const char* format, ...) {
  // Set before formatting and logging, so Debug_IsAborting already answers true for code that runs
  // during the log write or inside the override.
  core::impl::g_aborting = true;
  std::string message;
  va_list args;
  va_start(args, format);
  String_VPrintFormat(format, message, args);
  va_end(args);
  std::string text = "ABORT - " + message;
  String_PrintFormat(message, " (%s:%d)", file, line);
  text += message;
  Log_Write(kLogLevelError, text);
  if (g_core.abort_override) g_core.abort_override(file, line, text.c_str());
  // A breakpoint trap (SIGTRAP), which the crash reporter catches; should a
  // handler return, the process still ends here.
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("int3");
#elif defined(__aarch64__)
  __asm__ volatile("brk #0xf000");
#else
  raise(SIGTRAP);
#endif
  __builtin_trap();
}
