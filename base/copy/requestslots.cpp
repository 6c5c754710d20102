// The repository's request slots.
#include "base/copy/requestslots.h"

#include <deque>
#include <random>

#include "core/core.h"
#include "core/runtime/time.h"
#include "core/threads/thread.h"

namespace {

// Lends storage requests from a list of slots and takes them back. Resize builds the first slots;
// Acquire marks one active and returns its request, adding a slot only when all the others are
// active. Release finds the slot by its request pointer and decides when it can be lent again. The
// slots own their requests, which are deleted when the pool shrinks or is deleted.
constexpr uint32_t kRequestSlotsTag = 0x5107a11c;
constexpr double kBackOffSeconds = 15;
constexpr int kBackOffSpread = 14;

struct Slot {
  StorageRequest* request = nullptr;
  double resume_time = 0;
  bool active = false;
};

}  // namespace

struct RequestSlots {
  uint32_t tag = kRequestSlotsTag;
  std::deque<Slot> slots;
  int32_t receiving_most = 0;  // `count` of the last Resize
  int thread_id = 0;
  std::minstd_rand random{1};
};

namespace {

RequestSlots* Self(RequestSlots* slots) {
  CHECK_RECORD(slots, kRequestSlotsTag);
  return slots;
}

Slot& At(RequestSlots* slots, int32_t index) {
  RequestSlots* self = Self(slots);
  // The test for a negative index comes before the cast, which would turn it into a huge number.
  CHECK_ASSERT(index >= 0 && size_t(index) < self->slots.size(), "Index out of range");
  return self->slots[size_t(index)];
}

Slot& AddSlot(RequestSlots* self) {
  Slot slot;
  slot.request = StorageRequest_Create();
  StorageRequest_InitDeltaRequestHandle(slot.request);
  StorageRequest_SetReceivedSignal(slot.request, self->thread_id);
  slot.resume_time = Time_GetCurrent();
  self->slots.push_back(slot);
  return self->slots.back();
}

}  // namespace

RequestSlots* RequestSlots_Create() {
  void* block = MEMORY_ALLOC(sizeof(RequestSlots), 0);
  return new (block) RequestSlots();
}

bool RequestSlots_Delete(RequestSlots** slots) {
  CHECK_POINTER(slots);
  if (*slots == nullptr) return true;
  RequestSlots* self = Self(*slots);
  // A slot holds a plain pointer, so the destructor of the list would not delete the requests.
  for (Slot& slot : self->slots) StorageRequest_Delete(&slot.request);
  self->~RequestSlots();
  MEMORY_FREE(self);
  *slots = nullptr;
  return true;
}

bool RequestSlots_SetThreadId(RequestSlots* slots, int thread_id) {
  RequestSlots* self = Self(slots);
  self->thread_id = thread_id;
  // Requests made later get the id in AddSlot; those already made must be told here.
  for (Slot& slot : self->slots) StorageRequest_SetReceivedSignal(slot.request, thread_id);
  return true;
}

bool RequestSlots_SetSeed(RequestSlots* slots, uint32_t seed) {
  Self(slots)->random.seed(seed);
  return true;
}

bool RequestSlots_Resize(RequestSlots* slots, int32_t count) {
  RequestSlots* self = Self(slots);
  if (count < 0) count = 0;
  while (self->slots.size() > size_t(count)) {
    // The front slot goes whether or not it is active, so a request lent from it must no longer be
    // used.
    StorageRequest_Delete(&self->slots.front().request);
    self->slots.pop_front();
  }
  // Resume times are left alone, so a back-off outlasts a Resize.
  for (Slot& slot : self->slots) slot.active = false;
  self->receiving_most = count;
  while (self->slots.size() < size_t(count)) AddSlot(self);
  return true;
}

int32_t RequestSlots_GetCount(RequestSlots* slots) { return int32_t(Self(slots)->slots.size()); }

StorageRequest* RequestSlots_Acquire(RequestSlots* slots) {
  RequestSlots* self = Self(slots);
  int32_t receiving = 0;
  // With a count of 4 and 6 active slots, 3 of them received, 3 are still receiving and one more
  // request can be lent.
  for (const Slot& slot : self->slots) receiving += slot.active && !StorageRequest_IsReceived(slot.request);
  if (receiving >= self->receiving_most) return nullptr;
  const double now = Time_GetCurrent();
  bool backing_off = false;
  for (Slot& slot : self->slots) {
    if (slot.active) continue;
    if (now < slot.resume_time) {
      backing_off = true;
      continue;
    }
    slot.active = true;
    // A mark left from the last use would keep the new transfer from being counted as receiving.
    StorageRequest_ClearReceived(slot.request);
    return slot.request;
  }
  // A slot waiting out its back-off keeps its place: no slot is added for it.
  if (backing_off || self->slots.size() >= 2 * size_t(self->receiving_most)) return nullptr;
  // Every slot is active at this point. With a count of 4 the pool grows to 8 slots at most.
  Slot& added = AddSlot(self);
  added.active = true;
  return added.request;
}

bool RequestSlots_Release(RequestSlots* slots, StorageRequest** request) {
  RequestSlots* self = Self(slots);
  CHECK_POINTER(request);
  Slot* found = nullptr;
  for (Slot& slot : self->slots) {
    if (slot.request == *request) found = &slot;
  }
  if (found == nullptr) DEBUG_ABORT("Unable to release storage request");
  found->resume_time = Time_GetCurrent();
  // The distribution includes both ends, so an error count of 2 delays the slot by 15 to 29
  // seconds, while 1 does not delay it.
  if (StorageRequest_GetErrorCount(*request) > 1)
    found->resume_time += kBackOffSeconds + double(std::uniform_int_distribution<int>(0, kBackOffSpread)(self->random));
  found->active = false;
  *request = nullptr;
  // The wake comes after the slot is idle, so the woken thread can acquire it.
  if (self->thread_id != 0) Thread_Signal(self->thread_id);
  return true;
}

StorageRequest* RequestSlots_GetRequest(RequestSlots* slots, int32_t index) { return At(slots, index).request; }
bool RequestSlots_IsActive(RequestSlots* slots, int32_t index) { return At(slots, index).active; }
double RequestSlots_GetResumeTime(RequestSlots* slots, int32_t index) { return At(slots, index).resume_time; }
