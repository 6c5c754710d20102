#include "core/runtime/memory-counters.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace core::memory {
namespace {

using Slot = CountSlot;

struct Registry {
  std::mutex lock;
  std::vector<Slot*> slots;  // every slot ever made; spare ones are reused
  std::vector<Slot*> spare;
  // Counts of exited threads, of frees after a thread's slot was given back,
  // and the zero set by CountReset.
  std::atomic<int64_t> shared_blocks{0};
  std::atomic<int64_t> shared_bytes{0};
  std::atomic<int64_t> zero_blocks{0};
  std::atomic<int64_t> zero_bytes{0};
};

// Never destroyed: blocks are counted until the very end of the process.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

void AddOwn(std::atomic<int64_t>& value, int64_t delta) {
  value.store(value.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

// Gives the thread's slot back at thread exit, its counts moved to the
// shared ones.
struct SlotOwner {
  Slot* slot = nullptr;
  ~SlotOwner();
};

thread_local bool t_slot_gone = false;
thread_local SlotOwner t_owner;

SlotOwner::~SlotOwner() {
  if (slot == nullptr) return;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.shared_blocks.fetch_add(slot->blocks.exchange(0), std::memory_order_relaxed);
  registry.shared_bytes.fetch_add(slot->bytes.exchange(0), std::memory_order_relaxed);
  registry.spare.push_back(slot);
  t_count_slot = nullptr;
  t_slot_gone = true;
}

Slot* TakeSlot() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  Slot* slot;
  if (registry.spare.empty()) {
    slot = new Slot;
    registry.slots.push_back(slot);
  } else {
    slot = registry.spare.back();
    registry.spare.pop_back();
  }
  t_owner.slot = slot;
  return slot;
}

struct Totals {
  int64_t blocks = 0;
  int64_t bytes = 0;
};

// Everything ever counted, CountReset's zero included.
Totals RawTotals(Registry& registry) {
  std::lock_guard<std::mutex> hold(registry.lock);
  Totals totals{registry.shared_blocks.load(std::memory_order_relaxed),
                registry.shared_bytes.load(std::memory_order_relaxed)};
  for (const Slot* slot : registry.slots) {
    totals.blocks += slot->blocks.load(std::memory_order_relaxed);
    totals.bytes += slot->bytes.load(std::memory_order_relaxed);
  }
  return totals;
}

}  // namespace

thread_local CountSlot* t_count_slot = nullptr;

void CountSlow(int64_t blocks, int64_t bytes) {
  if (t_count_slot == nullptr && !t_slot_gone) t_count_slot = TakeSlot();
  if (t_count_slot != nullptr) {
    AddOwn(t_count_slot->blocks, blocks);
    AddOwn(t_count_slot->bytes, bytes);
    return;
  }
  Registry& registry = TheRegistry();
  registry.shared_blocks.fetch_add(blocks, std::memory_order_relaxed);
  registry.shared_bytes.fetch_add(bytes, std::memory_order_relaxed);
}

int64_t CountedBlocks() {
  Registry& registry = TheRegistry();
  return RawTotals(registry).blocks - registry.zero_blocks.load(std::memory_order_relaxed);
}

int64_t CountedBytes() {
  Registry& registry = TheRegistry();
  return RawTotals(registry).bytes - registry.zero_bytes.load(std::memory_order_relaxed);
}

void CountReset() {
  Registry& registry = TheRegistry();
  const Totals totals = RawTotals(registry);
  registry.zero_blocks.store(totals.blocks, std::memory_order_relaxed);
  registry.zero_bytes.store(totals.bytes, std::memory_order_relaxed);
}

}  // namespace core::memory
