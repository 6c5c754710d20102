// Random (version 4) UUIDs.
#include <pthread.h>

#include <atomic>
#include <cstring>

#include "core/core.h"
#include "core/platform/platform-guid.h"
#include "core/runtime/memory.h"

namespace {

// Every handle takes an id: the random bytes come from the kernel a page at
// a time rather than one call per id. Each thread has its own pool, and a
// forked child never hands out what its parent's pool still held: a fork
// starts a new generation, and a pool of an older one is filled afresh.
std::atomic<unsigned> g_generation{1};

struct RandomPool {
  uint8_t bytes[4096];
  size_t used = sizeof bytes;
  unsigned generation = 0;
};

thread_local RandomPool t_pool;

void NewGeneration() { g_generation.fetch_add(1, std::memory_order_relaxed); }

[[maybe_unused]] const int g_fork_handler = pthread_atfork(nullptr, nullptr, NewGeneration);

}  // namespace

std::array<uint8_t, 16> Platform_CreateGuid() {
  RandomPool& pool = t_pool;
  std::array<uint8_t, 16> bytes{};
  const unsigned generation = g_generation.load(std::memory_order_relaxed);
  if (pool.generation != generation || pool.used + bytes.size() > sizeof pool.bytes) {
    Memory_CryptFill(pool.bytes, sizeof pool.bytes);
    pool.used = 0;
    pool.generation = generation;
  }
  std::memcpy(bytes.data(), pool.bytes + pool.used, bytes.size());
  // What was handed out is not kept.
  std::memset(pool.bytes + pool.used, 0, bytes.size());
  pool.used += bytes.size();
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}
