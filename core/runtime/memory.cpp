// The core allocator: plain, guarded and tracking layers behind two
// replaceable slots, plus the live block and byte counts.
//
// A block is always freed by the layer that made it: blocks made while the
// core is down are remembered (they are few) and freed plainly whatever
// layer is current; blocks of a session freed after Debug_Remove are freed
// by that session's layer.
#include "core/runtime/debug.h"
#include "core/runtime/memory-internal.h"

#include <malloc.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <unordered_set>

#include "core/runtime/core-class.h"
#include "core/runtime/log.h"
#include "core/runtime/memory-cache.h"
#include "core/runtime/memory-counters.h"

namespace core::memory {
namespace {

constexpr uint64_t kAddressKey = 0x5555555555555555ull;
constexpr size_t kGuardHeader = 16;    // size header and leading guard
constexpr size_t kGuardOverhead = 32;  // with the trailing guard

// Kept behind the trailing guard of a tracked block, at any alignment.
struct TrackRecord {
  const char* file;
  int line;
  size_t size;
  void* block;     // the block's base address
  void* next;      // older record
  void* previous;  // newer record
  const void* caller;
};
static_assert(sizeof(TrackRecord) == 56);

constexpr uint8_t kGuardMask = 0xCC;

constexpr size_t kTrackExtra = sizeof(TrackRecord);

using AllocSlot = void* (*)(size_t size, size_t extra, int flags, const char* file, int line, const void* caller);
using FreeSlot = void (*)(void* block, size_t extra, const char* file, int line);

enum class Layer { kPlain, kGuarded, kTracking };

struct MemoryState {
  std::atomic<uintptr_t> highest_end{0};
  std::shared_mutex lock;
  uint8_t* head = nullptr;  // most recent tracking record
  std::atomic<bool> initialized{false};
  Layer layer = Layer::kPlain;
  Layer session_layer = Layer::kPlain;  // the layer of the last session, for late frees
  std::atomic<size_t> foreign_count{0};
  std::mutex foreign_lock;
  std::unordered_set<void*> foreign;  // plain blocks made while the core was down
};

MemoryState g_memory;

void* PlainAlloc(size_t size, size_t extra, int flags, const char* file, int line, const void* caller);
void PlainFree(void* block, size_t extra, const char* file, int line);
std::atomic<AllocSlot> g_alloc{PlainAlloc};
std::atomic<FreeSlot> g_free{PlainFree};

bool Reporting() { return (Debug_Flags() & kDebugFlagMemoryReport) != 0; }

// --- plain layer --------------------------------------------------------

// Allocates size + extra bytes from the C allocator. `count` adds the block
// to the live counts while the allocator is initialised.
uint8_t* RawAlloc(size_t size, size_t extra, int flags, const char* file, int line, bool count) {
  const size_t total = size + extra;
  void* block = (flags & kMemoryZeroFill) ? calloc(1, total ? total : 1) : malloc(total ? total : 1);
  if (block == nullptr) Debug_AbortInt(file, line, "No memory available (%zu / %zu)", size, size);
  const bool initialized = g_memory.initialized.load(std::memory_order_acquire);
  const size_t usable = malloc_usable_size(block);
  if (initialized && count) {
    Count(1, static_cast<int64_t>(usable));
  } else if (!initialized) {
    std::lock_guard<std::mutex> hold(g_memory.foreign_lock);
    g_memory.foreign.insert(block);
    g_memory.foreign_count.store(g_memory.foreign.size(), std::memory_order_release);
  }
  if (Reporting())
    Log_PrintInt(kLogLevelDebug, __FILE__, __LINE__, 0, "-- Alloc 0x%p: %10zd [%s / %d]", block,
                 initialized ? usable : size, file, line);
  return static_cast<uint8_t*>(block);
}

// `usable` is the block's malloc_usable_size, which callers often know already.
void RawFreeSized(void* block, size_t usable, const char* file, int line, bool count) {
  if (Reporting()) Log_PrintInt(kLogLevelDebug, __FILE__, __LINE__, 0, "-- Free  0x%p: %10zd [%s / %d]", block, usable, file, line);
  if (count && g_memory.initialized.load(std::memory_order_acquire)) Count(-1, -static_cast<int64_t>(usable));
  free(block);
}

void RawFree(void* block, const char* file, int line, bool count) {
  RawFreeSized(block, malloc_usable_size(block), file, line, count);
}

void* PlainAlloc(size_t size, size_t extra, int flags, const char* file, int line, const void* caller) {
  return RawAlloc(size, extra, flags, file, line, true);
}

// --- guard bytes ----------------------------------------------------------

// The little-endian word whose byte i is the low byte of key >> (i + shift),
// exclusive-ored with the mask. Guards are built and compared as such words
// in registers: assembling them in memory byte by byte stalls the wide loads
// that follow.
//
// The eight windows are made at once in 16-bit lanes: bits i to i + 7 of the
// 15 bits from `shift` on, shifted left by 7 - i, land on bits 7 to 14 of
// lane i (higher bits fall off the lane), so one multiply, one shift and a
// narrowing give all eight bytes.
using Lanes16 = uint16_t __attribute__((vector_size(16)));
using Lanes8 = uint8_t __attribute__((vector_size(8)));

uint64_t KeyWord(uint64_t key, int shift) {
  const auto window = static_cast<uint16_t>((key >> shift) & 0x7FFF);
  const Lanes16 scale = {128, 64, 32, 16, 8, 4, 2, 1};
  const Lanes16 lanes = ((Lanes16{} + window) * scale) >> 7;
  const Lanes8 bytes = __builtin_convertvector(lanes & 0xFF, Lanes8);
  uint64_t word;
  std::memcpy(&word, &bytes, sizeof word);
  return word ^ 0x0101010101010101ull * kGuardMask;
}

uint64_t AddressKey(const uint8_t* base) { return reinterpret_cast<uintptr_t>(base) ^ kAddressKey; }

uint64_t LoadWord(const uint8_t* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

void StoreWord(uint8_t* at, uint64_t word) { std::memcpy(at, &word, sizeof word); }

// The key of the guards: the address key mixed with the first four bytes of
// the encoded size.
uint64_t GuardKey(const uint8_t* base, uint64_t header) { return AddressKey(base) ^ static_cast<uint32_t>(header); }

// The 16 guard bytes every guard of the block is made of (the leading guard
// uses bytes 8 to 15).
struct GuardWords {
  uint64_t low;   // bytes 0 to 7
  uint64_t high;  // bytes 8 to 15
};

GuardWords GuardPattern(const uint8_t* base, uint64_t header) {
  const uint64_t guard_key = GuardKey(base, header);
  return {KeyWord(guard_key, 0), KeyWord(guard_key, 8)};
}

void WriteGuards(uint8_t* base, size_t size) {
  const uint64_t header = size ^ KeyWord(AddressKey(base), 0);
  const GuardWords words = GuardPattern(base, header);
  uint8_t* trailing = base + kGuardHeader + size;
  StoreWord(base, header);
  StoreWord(base + 8, words.high);
  StoreWord(trailing, words.low);
  StoreWord(trailing + 8, words.high);
}

size_t DecodeSize(const uint8_t* base) { return LoadWord(base) ^ KeyWord(AddressKey(base), 0); }

bool Tracking() { return g_memory.layer == Layer::kTracking && g_memory.initialized.load(std::memory_order_acquire); }

bool BeyondEnd(const void* address) {
  return reinterpret_cast<uintptr_t>(address) > g_memory.highest_end.load(std::memory_order_relaxed);
}

void DumpDebug(const uint8_t* data, int length) {
  Log_PrintBinaryInt(nullptr, ClassPrint_PrintDebug, false, 0, data, length);
}

// Decodes the block's size and checks that it fits its allocation (and,
// with tracking, the range handed out); fatal otherwise. `usable` receives
// the allocation's malloc_usable_size when asked.
size_t DecodeChecked(uint8_t* base, size_t extra, bool tracking, const char* file, int line,
                     size_t* usable = nullptr) {
  uint8_t* block = base + kGuardHeader;
  if (tracking && (BeyondEnd(base) || BeyondEnd(block)))
    Debug_AbortInt(file, line, "Invalid memory address (%d) <From:0x%p To:0x%p>", 16, base, block);
  const size_t size = DecodeSize(base);
  const size_t allocation = malloc_usable_size(base);
  if (usable != nullptr) *usable = allocation;
  const size_t limit = allocation - kGuardOverhead - extra;
  if (size > limit || (tracking && BeyondEnd(block + size)))
    Debug_AbortInt(file, line, "Invalid memory address (%zu) <From:0x%p To:0x%p>", size, base, base + size);
  return size;
}

constexpr char kCorruptMessage[] = "Memory corrupt (%zu) <Addr:0x%p Before:%d After:%d Max:%d>";

struct GuardDamage {
  int before = 0;
  int after = 0;
  explicit operator bool() const { return before != 0 || after != 0; }
};

// Compares both guards with their expected bytes; on damage writes the
// diagnosis lines.
GuardDamage CheckGuards(uint8_t* base, size_t size, size_t extra) {
  uint8_t* block = base + kGuardHeader;
  const GuardWords words = GuardPattern(base, LoadWord(base));
  const uint8_t* trailing = block + size;
  GuardDamage damage;
  if (LoadWord(base + 8) == words.high && LoadWord(trailing) == words.low && LoadWord(trailing + 8) == words.high)
    return damage;
  uint8_t expected[16];
  StoreWord(expected, words.low);
  StoreWord(expected + 8, words.high);
  for (int i = 8; i < 16; ++i) damage.before += base[i] != expected[i];
  for (int i = 0; i < 16; ++i) damage.after += trailing[i] != expected[i];

  LOG_DEBUG(kCorruptMessage, size, block, damage.before, damage.after, 16);
  LOG_DEBUG("Expected:");
  DumpDebug(expected, 16);
  const uint8_t* end = base + kGuardOverhead + size + extra;
  if (damage.before != 0) {
    LOG_DEBUG("Prior corruption:");
    DumpDebug(block, static_cast<int>(std::min<size_t>(32, end - block)));
  }
  if (damage.after != 0) {
    // Nothing of a plain guarded block follows its trailing guard: show the
    // guard itself next to the expected bytes.
    const uint8_t* follow = trailing + 16 < end ? trailing + 16 : trailing;
    LOG_DEBUG("After corruption:");
    DumpDebug(follow, static_cast<int>(std::min<size_t>(32, end - follow)));
  }
  return damage;
}

void PrintRecordsLocked();
void ValidateRecordLocked(uint8_t* record_at, size_t size, uint8_t* base, const char* file, int line);
void CheckAllLocked(const char* label);

// --- guarded layer --------------------------------------------------------

// `room` is the space asked for between the guards; at least `size`.
uint8_t* GuardedAlloc(size_t size, size_t room, size_t extra, int flags, const char* file, int line, bool count) {
  if (size > std::numeric_limits<uint32_t>::max())
    DEBUG_ABORT("Assertion failed (%s) Too big memory size (%zu) (%s:%d)",
                "size <= std::numeric_limits<uint32_t>::max()", size, file, line);
  uint8_t* base = RawAlloc(room, kGuardOverhead + extra, flags, file, line, count);
  WriteGuards(base, size);
  return base;
}

uint8_t* GuardedAlloc(size_t size, size_t extra, int flags, const char* file, int line, bool count) {
  return GuardedAlloc(size, size, extra, flags, file, line, count);
}

// A cached block handed out again: counted and logged as a new allocation.
// For the size it was last used with only the header is restored.
uint8_t* ReuseCached(const CachedBlock& cached, size_t size, int flags, const char* file, int line) {
  if (cached.size == size) {
    StoreWord(cached.base, cached.header);
  } else {
    WriteGuards(cached.base, size);
  }
  if (flags & kMemoryZeroFill) std::memset(cached.base + kGuardHeader, 0, size);
  Count(1, static_cast<int64_t>(cached.usable));
  if (Reporting())
    Log_PrintInt(kLogLevelDebug, __FILE__, __LINE__, 0, "-- Alloc 0x%p: %10zd [%s / %d]", cached.base, cached.usable,
                 file, line);
  return cached.base;
}

void GuardedRelease(uint8_t* base, size_t extra, bool tracking, const char* file, int line, bool count) {
  size_t usable = 0;
  const size_t size = DecodeChecked(base, extra, tracking, file, line, &usable);
  if (const GuardDamage damage = CheckGuards(base, size, extra))
    DEBUG_ABORT(kCorruptMessage, size, base + kGuardHeader, damage.before, damage.after, 16);
  RawFreeSized(base, usable, file, line, count);
}

void* GuardedAllocSlot(size_t size, size_t extra, int flags, const char* file, int line, const void* caller) {
  CachedBlock cached;
  if (extra == 0 && CacheTake(size, &cached)) return ReuseCached(cached, size, flags, file, line) + kGuardHeader;
  const size_t room = extra == 0 ? CacheAllocationSize(size) : size;
  return GuardedAlloc(size, room, extra, flags, file, line, true) + kGuardHeader;
}

// A checked block goes to the thread's cache when it has room. Its header
// is inverted there, so that a second free of the block decodes a size
// beyond its allocation and stops the process.
void GuardedFreeSlot(void* block, size_t extra, const char* file, int line) {
  uint8_t* base = static_cast<uint8_t*>(block) - kGuardHeader;
  size_t usable = 0;
  const size_t size = DecodeChecked(base, extra, false, file, line, &usable);
  if (const GuardDamage damage = CheckGuards(base, size, extra))
    DEBUG_ABORT(kCorruptMessage, size, base + kGuardHeader, damage.before, damage.after, 16);
  const uint64_t header = LoadWord(base);
  if (extra == 0 && CachePut(base, size, usable, header, kGuardOverhead)) {
    StoreWord(base, ~header);
    if (Reporting())
      Log_PrintInt(kLogLevelDebug, __FILE__, __LINE__, 0, "-- Free  0x%p: %10zd [%s / %d]", base, usable, file, line);
    Count(-1, -static_cast<int64_t>(usable));
    return;
  }
  RawFreeSized(base, usable, file, line, true);
}

// --- tracking layer -------------------------------------------------------

TrackRecord ReadRecord(const uint8_t* at) {
  TrackRecord record;
  std::memcpy(&record, at, sizeof record);
  return record;
}

void WriteRecord(uint8_t* at, const TrackRecord& record) { std::memcpy(at, &record, sizeof record); }

template <typename Field>
void WriteField(void* at, Field TrackRecord::*field, std::type_identity_t<Field> value) {
  uint8_t* bytes = static_cast<uint8_t*>(at);
  TrackRecord record = ReadRecord(bytes);
  record.*field = value;
  WriteRecord(bytes, record);
}

void* TrackingAllocSlot(size_t size, size_t extra, int flags, const char* file, int line, const void* caller) {
  uint8_t* base = GuardedAlloc(size, kTrackExtra + extra, flags, file, line, false);
  uint8_t* record_at = base + kGuardOverhead + size;
  TrackRecord record{file, line, size, base, nullptr, nullptr, caller};
  {
    std::unique_lock<std::shared_mutex> hold(g_memory.lock);
    if (Debug_Flags() & kDebugFlagMemoryTest) CheckAllLocked(nullptr);
    record.next = g_memory.head;
    if (g_memory.head) WriteField(g_memory.head, &TrackRecord::previous, record_at);
    WriteRecord(record_at, record);
    g_memory.head = record_at;
    const uintptr_t end = reinterpret_cast<uintptr_t>(base + kGuardHeader) + size + 32;
    if (end > g_memory.highest_end.load(std::memory_order_relaxed))
      g_memory.highest_end.store(end, std::memory_order_relaxed);
    Count(1, static_cast<int64_t>(malloc_usable_size(base)));
  }
  return base + kGuardHeader;
}

void TrackingFreeSlot(void* block, size_t extra, const char* file, int line) {
  uint8_t* base = static_cast<uint8_t*>(block) - kGuardHeader;
  std::unique_lock<std::shared_mutex> hold(g_memory.lock);
  if (Debug_Flags() & kDebugFlagMemoryTest) CheckAllLocked(nullptr);
  const size_t size = DecodeChecked(base, kTrackExtra + extra, true, file, line);
  uint8_t* record_at = base + kGuardOverhead + size;
  ValidateRecordLocked(record_at, size, base, file, line);
  const TrackRecord record = ReadRecord(record_at);
  if (record.next) WriteField(record.next, &TrackRecord::previous, record.previous);
  if (record.previous) WriteField(record.previous, &TrackRecord::next, record.next);
  if (g_memory.head == record_at) g_memory.head = static_cast<uint8_t*>(record.next ? record.next : record.previous);
  WriteField(record_at, &TrackRecord::size, ~size_t{0});
  Count(-1, -static_cast<int64_t>(malloc_usable_size(base)));
  GuardedRelease(base, kTrackExtra + extra, true, file, line, false);
}

// A block of an earlier session freed while the core is down: freed by that
// session's layer, uncounted.
void PlainFree(void* block, size_t extra, const char* file, int line) {
  const bool initialized = g_memory.initialized.load(std::memory_order_acquire);
  if (initialized || g_memory.session_layer == Layer::kPlain) return RawFree(block, file, line, true);
  const size_t late_extra = g_memory.session_layer == Layer::kTracking ? kTrackExtra + extra : extra;
  GuardedRelease(static_cast<uint8_t*>(block) - kGuardHeader, late_extra, false, file, line, false);
}

bool TakeForeign(void* block) {
  std::lock_guard<std::mutex> hold(g_memory.foreign_lock);
  if (g_memory.foreign.erase(block) == 0) return false;
  g_memory.foreign_count.store(g_memory.foreign.size(), std::memory_order_release);
  return true;
}

void PrintRecordsLocked() {
  for (uint8_t* at = g_memory.head; at != nullptr;) {
    const TrackRecord record = ReadRecord(at);
    LOG_DEBUG("Memory Tracking: 0x%p alloc'd from [Line %d/%s] [%zu/0x%p]",
              static_cast<uint8_t*>(record.block) + kGuardHeader, record.line, record.file, record.size,
              record.caller);
    at = static_cast<uint8_t*>(record.next);
  }
}

void ValidateRecordLocked(uint8_t* record_at, size_t size, uint8_t* base, const char* file, int line) {
  auto fail = [](bool dump, const char* at_file, int at_line, const char* format, auto... args) {
    if (dump) PrintRecordsLocked();
    Debug_AbortInt(at_file, at_line, format, args...);
  };
  if (BeyondEnd(record_at)) fail(true, __FILE__, __LINE__, "Tracker invalid address <0x%p>", record_at);
  const TrackRecord record = ReadRecord(record_at);
  if (BeyondEnd(record.next))
    fail(true, __FILE__, __LINE__, "Tracker next invalid address <0x%p->0x%p>", record_at, record.next);
  if (BeyondEnd(record.previous))
    fail(false, __FILE__, __LINE__, "Tracker prev invalid address <0x%p->0x%p>", record_at, record.previous);
  if (BeyondEnd(record.block))
    fail(true, __FILE__, __LINE__, "Tracker pointer invalid address <0x%p->0x%p>", record_at, record.block);
  if (record.next) {
    void* back = ReadRecord(static_cast<uint8_t*>(record.next)).previous;
    if (back != record_at) fail(true, file, line, "Tracker next invalid link <0x%p->0x%p->0x%p>", record_at, record.next, back);
  }
  if (record.previous) {
    void* forward = ReadRecord(static_cast<uint8_t*>(record.previous)).next;
    if (forward != record_at)
      fail(true, file, line, "Tracker prev invalid link <0x%p->0x%p->0x%p>", record_at, record.previous, forward);
  }
  if (size != record.size || base != record.block)
    fail(false, file, line, "Memory tracking mismatch (%zu / %zu) [0x%p / 0x%p]", size, record.size, base,
         record.block);
}

void CheckAllLocked(const char* label) {
  int records = 0, failed = 0;
  for (uint8_t* at = g_memory.head; at != nullptr; ++records) {
    const TrackRecord record = ReadRecord(at);
    uint8_t* base = static_cast<uint8_t*>(record.block);
    ValidateRecordLocked(at, record.size, base, record.file, record.line);
    const size_t size = DecodeChecked(base, kTrackExtra, true, record.file, record.line);
    if (CheckGuards(base, size, kTrackExtra)) ++failed;
    at = static_cast<uint8_t*>(record.next);
  }
  if (failed != 0) {
    PrintRecordsLocked();
    DEBUG_ABORT("Failure in internal memory check (%d blocks failed)", failed);
  }
  const int blocks = static_cast<int>(CountedBlocks());
  if (records != blocks) DEBUG_ABORT("Check mismatch of allocation count (%d != %d)", blocks, records);
  if (label != nullptr && *label != '\0') LOG_DEBUG("All memory appears to be correct (%d allocs verified).", blocks);
}

// Free memory at the top of the heap the C allocator keeps instead of giving
// it back to the system. Document trees of tens of megabytes are released and
// built again in bursts (metafiles, workflow documents); trimming after each
// release makes the next build fault every page in anew, which costs more
// than the build itself.
constexpr int kHeapTrimThreshold = 64 << 20;
// Fixing the trim threshold also turns off the C allocator's adaptive mmap
// threshold, so every block from 128 KiB on would be mapped and unmapped
// anew (page faults and TLB flushes on each large read buffer). Blocks up
// to this size stay on the heap instead.
constexpr int kHeapMmapThreshold = 4 << 20;

}  // namespace

bool Init(int flags) {
  CHECK_ASSERT(!g_memory.initialized, "Memory already initialized");
  mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold);
  mallopt(M_MMAP_THRESHOLD, kHeapMmapThreshold);
  if (flags & kDebugFlagMemoryCrt && !(flags & kDebugFlagMemoryTracking)) {
    g_memory.layer = Layer::kPlain;
  } else if (flags & kDebugFlagMemoryTracking) {
    g_memory.layer = Layer::kTracking;
    g_alloc = TrackingAllocSlot;
    g_free = TrackingFreeSlot;
  } else {
    g_memory.layer = Layer::kGuarded;
    g_alloc = GuardedAllocSlot;
    g_free = GuardedFreeSlot;
  }
  g_memory.session_layer = g_memory.layer;
  CountReset();
  g_memory.initialized.store(true, std::memory_order_release);
  return true;
}

bool ReportLeaks() {
  if (!g_memory.initialized) return false;
  const int64_t bytes = CountedBytes();
  if (bytes == 0) return false;
  LOG_WARNING("Not all memory was free'd (%d / %zdb)", static_cast<int>(CountedBlocks()), static_cast<ssize_t>(bytes));
  std::shared_lock<std::shared_mutex> hold(g_memory.lock);
  PrintRecordsLocked();
  return true;
}

void Remove() {
  if (!g_memory.initialized) return;
  g_alloc = PlainAlloc;
  g_free = PlainFree;
  CacheDrain();
  std::unique_lock<std::shared_mutex> hold(g_memory.lock);
  g_memory.head = nullptr;
  g_memory.layer = Layer::kPlain;
  g_memory.initialized.store(false, std::memory_order_release);
}

}  // namespace core::memory

using namespace core::memory;

void* Memory_AllocInt(size_t size, int flags, const char* file, int line, const void* caller) {
  return g_alloc.load(std::memory_order_acquire)(size, 0, flags, file, line, caller);
}

void Memory_FreeInt(void* block, const char* file, int line) {
  if (block == nullptr) return;
  if (g_memory.foreign_count.load(std::memory_order_acquire) != 0 && TakeForeign(block)) {
    RawFree(block, file, line, false);
    return;
  }
  g_free.load(std::memory_order_acquire)(block, 0, file, line);
}

bool Memory_Check(const char* label) {
  if (!Tracking()) {
    LOG_DEBUG("Memory tracking was not enabled");
    return false;
  }
  if (label != nullptr && *label != '\0') LOG_DEBUG("Checking memory at %s...", label);
  std::shared_lock<std::shared_mutex> hold(g_memory.lock);
  CheckAllLocked(label);
  return true;
}
