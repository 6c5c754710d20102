// The bottom of the core runtime: fatal checks and the core allocator.
// Start-up, tear-down, debug flags and the exit code are in
// core/runtime/debug.h.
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

// Flags of Memory_AllocInt.
constexpr int kMemoryZeroFill = 0x2;  // the block is zero-filled

// Formats the message (printf-style), logs "ABORT - <message> (file:line)" as
// an ERROR line, calls the abort override and stops with a breakpoint trap.
[[noreturn]] void Debug_AbortInt(const char* file, int line, const char* format, ...);

namespace core::impl {
// Whether the calling thread is the one that called Debug_Init. False while
// the core is down: main-thread-only functions need the core up.
bool IsMainThread();
// Offsets of the 32-bit class tag: a handle keeps it after its 36-byte id,
// a tagged record (event queues, threads, streams, platform records, digest
// and cipher states) as its first member.
constexpr size_t kHandleTagOffset = 36;
constexpr size_t kRecordTagOffset = 0;
inline uint32_t TagAt(const void* object, size_t offset) {
  uint32_t tag;
  std::memcpy(&tag, static_cast<const char*>(object) + offset, sizeof tag);
  return tag;
}
// The 32-bit class tag of a handle.
inline uint32_t HandleTag(const void* handle) { return TagAt(handle, kHandleTagOffset); }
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

// The one class-tag check: "Pointer is NULL" for null, then "Class
// mismatch pointer ..." when the tag at `offset` differs.
#define CHECK_TAG_AT(object, offset, expected_tag)                                            \
  do {                                                                                        \
    const void* check_tag_object_ = (object);                                                 \
    CHECK_POINTER(check_tag_object_);                                                         \
    const uint32_t check_tag_found_ = ::core::impl::TagAt(check_tag_object_, (offset));       \
    if (check_tag_found_ != static_cast<uint32_t>(expected_tag))                              \
      DEBUG_ABORT("Class mismatch pointer (0x%p: expected 0x%08x but was 0x%08x)",            \
                  check_tag_object_, static_cast<unsigned>(expected_tag),                    \
                  static_cast<unsigned>(check_tag_found_));                                   \
  } while (0)

// A reference-counted handle of the class with this tag.
#define CHECK_CLASS(handle, expected_tag) CHECK_TAG_AT(handle, ::core::impl::kHandleTagOffset, expected_tag)
// A tagged record whose first member is this tag.
#define CHECK_RECORD(record, expected_tag) CHECK_TAG_AT(record, ::core::impl::kRecordTagOffset, expected_tag)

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
