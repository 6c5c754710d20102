// Start-up and tear-down of the core, the debug flag word, the process exit
// code and the abort hooks. The fatal checks themselves are in core/core.h.
#pragma once

// Bits of the debug flag word (Debug_Flags).
constexpr int kDebugFlagConsole = 0x1;             // log lines also go to standard output
constexpr int kDebugFlagLog = 0x2;                 // log lines go to the log file
constexpr int kDebugFlagVerboseAll = 0x4;          // every component has verbose level 0
constexpr int kDebugFlagAppend = 0x8;              // append to the log file instead of truncating
constexpr int kDebugFlagCmdLine = 0x10;            // command-line mode: no windows
constexpr int kDebugFlagPerDay = 0x80;             // the log file name carries the date
constexpr int kDebugFlagThread = 0x100;            // log lines carry the thread id
constexpr int kDebugFlagPerProcess = 0x200;        // the log file name carries the process id
constexpr int kDebugFlagMemoryReport = 0x400;      // every allocation and release is logged
constexpr int kDebugFlagMemoryTest = 0x4000;       // tracked allocations check all live blocks
constexpr int kDebugFlagCommit = 0x10000;          // fsync after every log write
constexpr int kDebugFlagMemoryTracking = 0x20000;  // the tracking allocator is used
constexpr int kDebugFlagDebugFile = 0x40000;       // a relative log path goes to the desktop
constexpr int kDebugFlagMemoryCrt = 0x80000;       // the plain C allocator is used

// Called by Debug_AbortInt with the source location and the full message
// before the process stops.
using DebugAbortOverride = void (*)(const char* file, int line, const char* message);

// Builds the flag word from the switches of `command_line` (null: the
// process command line) and the keyboard state. A "debug" switch with a value
// also sets the log level.
int Debug_BuildInitFlags(const char* command_line);

int Debug_Flags();
// Fatal when kDebugFlagPerProcess is set without kDebugFlagAppend.
bool Debug_SetFlags(int flags);

// Brings the core up: allocator choice, main thread and process id, log
// placement and header, credits, instance tracker. Fatal when already up.
bool Debug_Init(const char* log_path, const char* version, int flags);
// Brings the core down and returns the exit code (137 instead of 0 when
// core blocks are still live). Fatal when the core is down.
int Debug_Remove();

int Debug_ExitCode();
bool Debug_SetExitCode(int code);
// The process id recorded by Debug_Init.
int Debug_ProcessId();
bool Debug_AbortOverride(DebugAbortOverride override_function);
// True from the first moment of a fatal stop on any thread (set before the
// message is logged or shown) until the process ends: whatever runs from a
// main loop (a modal message box iterates one) checks it and does nothing.
bool Debug_IsAborting();
bool Debug_ConsoleControlOverride(bool (*handler)(int signal));
