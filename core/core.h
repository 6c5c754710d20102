// The bottom of the core runtime: debug flags, start-up and shut-down of the
// core, fatal checks, the process exit code and the core allocator.
//
// Every broken precondition in the system stops the process through
// Debug_AbortInt (usually through the CHECK_* macros below). Every core
// allocation goes through Memory_AllocInt / Memory_FreeInt (MEMORY_ALLOC /
// MEMORY_FREE), which bracket each block with guard bytes unless the plain
// allocator was chosen at start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

// Flags of Memory_AllocInt.
constexpr int kMemoryZeroFill = 0x2;  // the block is zero-filled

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
bool Debug_ConsoleControlOverride(bool (*handler)(int signal));

// Formats the message (printf-style), logs "ABORT - <message> (file:line)" as
// an ERROR line, calls the abort override and stops with a breakpoint trap.
[[noreturn]] void Debug_AbortInt(const char* file, int line, const char* format, ...);

namespace core::impl {
// Whether the calling thread is the one that called Debug_Init. False while
// the core is down: main-thread-only functions need the core up.
bool IsMainThread();
// The 32-bit class tag of a handle: the word after its 36-byte id.
inline uint32_t HandleTag(const void* handle) {
  uint32_t tag;
  std::memcpy(&tag, static_cast<const char*>(handle) + 36, sizeof tag);
  return tag;
}
}  // namespace core::impl

#define DEBUG_ABORT(format, ...) Debug_AbortInt(__FILE__, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

#define CHECK_POINTER(pointer)                        \
  do {                                                \
    if ((pointer) == nullptr) DEBUG_ABORT("Pointer is NULL"); \
  } while (0)

#define CHECK_ASSERT(condition, description, ...)                                      \
  do {                                                                                 \
    if (!(condition))                                                                  \
      DEBUG_ABORT("Assertion failed (%s) " description, #condition __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

#define CHECK_CLASS(handle, expected_tag)                                                     \
  do {                                                                                        \
    const void* check_class_handle_ = (handle);                                               \
    CHECK_POINTER(check_class_handle_);                                                       \
    const uint32_t check_class_tag_ = ::core::impl::HandleTag(check_class_handle_);          \
    if (check_class_tag_ != static_cast<uint32_t>(expected_tag))                              \
      DEBUG_ABORT("Class mismatch pointer (0x%p: expected 0x%08x but was 0x%08x)",            \
                  check_class_handle_, static_cast<unsigned>(expected_tag),                  \
                  static_cast<unsigned>(check_class_tag_));                                   \
  } while (0)

#define CHECK_MAIN_THREAD()                                                            \
  do {                                                                                 \
    if (!::core::impl::IsMainThread())                                                 \
      DEBUG_ABORT("Assertion failed (%s) Function not on main thread",                 \
                  "Thread_GetMainId() == Thread_GetCurrentId()");                      \
  } while (0)

// Allocation. Never returns null (exhaustion is fatal); a size of 0 is valid.
// A block must be freed with Memory_FreeInt; null is ignored.
void* Memory_AllocInt(size_t size, int flags, const char* file, int line, const void* caller);
void Memory_FreeInt(void* block, const char* file, int line);

#define MEMORY_ALLOC(size, flags) \
  Memory_AllocInt((size), (flags), __FILE__, __LINE__, __builtin_return_address(0))
#define MEMORY_FREE(block) Memory_FreeInt((block), __FILE__, __LINE__)

// With the tracking allocator: checks every live block and tracking record,
// fatal on any damage; true. Without it: false ("Memory tracking was not
// enabled"). A non-empty label adds progress lines to the log.
bool Memory_Check(const char* label);

// First position where the whole pattern lies inside the data. `*found` is
// null when there is none; a data length of 0 or less finds nothing.
bool Memory_FindPattern(const uint8_t* data, int data_length, const uint8_t* pattern,
                        size_t pattern_length, const uint8_t** found);
bool Memory_FindByte(const uint8_t* data, size_t length, uint8_t value, uint8_t** found);
bool Memory_FindLastByte(const uint8_t* data, int length, uint8_t value, uint8_t** found);
// Fills the buffer with cryptographically strong random bytes.
bool Memory_CryptFill(uint8_t* buffer, size_t length);

// Injected file errors for tests of the file layers. No part of the system
// sets the table; a program may point file_errors_ at one of its own.
namespace test::UnitTest {

struct FileErrors {
  struct Entry {
    std::string path;
    bool write;      // false: reads, true: writes
    int error;       // code the operation fails with
    int remaining;   // positive counts down, negative never runs out, 0 spent
  };
  std::vector<Entry> entries;

  // The code of the first live entry for this path (any letter case) and
  // kind, counting it down; 0 when none.
  int Get(const char* path, bool write);
};

extern FileErrors* file_errors_;

// The injected code for this file operation, or `default_code` when none.
int FileErrorGet(const char* path, bool write, int default_code);

}  // namespace test::UnitTest
