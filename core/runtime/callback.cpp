#include "core/runtime/callback.h"

#include <cstdint>
#include <cstring>

#include "core/runtime/core-class.h"
#include "core/core.h"

namespace {

// The slot as one 16-byte word. The __sync builtin becomes an inline
// `lock cmpxchg16b` with -mcx16, where the __atomic one calls into libatomic.
using SlotWord = unsigned __int128 __attribute__((may_alias));

constexpr uintptr_t kUserHeld = 1;

SlotWord Pack(const CallbackBase& slot) {
  SlotWord word;
  std::memcpy(&word, &slot, sizeof word);
  return word;
}

// Reads both words (each atomically, the pair possibly torn).
CallbackBase Load(const CallbackBase* slot) {
  return CallbackBase{__atomic_load_n(&slot->user_ptr, __ATOMIC_ACQUIRE),
                      __atomic_load_n(&slot->function_ptr, __ATOMIC_ACQUIRE)};
}

// Replaces the slot when it still holds `expected`.
bool CompareExchange(CallbackBase* slot, const CallbackBase& expected, const CallbackBase& desired) {
  const SlotWord old = Pack(expected);
  return __sync_val_compare_and_swap(reinterpret_cast<SlotWord*>(slot), old, Pack(desired)) == old;
}

bool HoldsUser(const CallbackBase& slot) {
  return (reinterpret_cast<uintptr_t>(slot.user_ptr) & kUserHeld) != 0;
}

[[noreturn]] void AbortAlreadyRegistered() {
  DEBUG_ABORT("Assertion failed (%s) Callback already registered",
              "!was_user_ptr_ref_counted || !callback_pointers->user_ptr");
}

// Empties the slot and releases the user it held. The slot is empty before
// the release, so a delete callback that clears the slot again finds nothing.
void Clear(CallbackBase* slot) {
  CallbackBase old = Load(slot);
  while (!CompareExchange(slot, old, CallbackBase{nullptr, nullptr})) old = Load(slot);
  void* user = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(old.user_ptr) & ~kUserHeld);
  if (HoldsUser(old) && user != nullptr) Class_Release(&user);
}

}  // namespace

bool CallbackBase_SetReal(CallbackBase* callback_pointers, bool hold_user, void* user_ptr, void* function) {
  CHECK_ASSERT((reinterpret_cast<intptr_t>(user_ptr) & 1) == 0, "Unaligned user pointer");
  CHECK_POINTER(callback_pointers);
  CHECK_ASSERT((reinterpret_cast<intptr_t>(callback_pointers) & (CALLBACK_ALIGN_BYTES - 1)) == 0,
               "Unaligned value");
  if (HoldsUser(Load(callback_pointers))) AbortAlreadyRegistered();

  CallbackBase desired{user_ptr, function};
  if (hold_user && user_ptr != nullptr) {
    Class_AddRef(user_ptr);
    desired.user_ptr = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(user_ptr) | kUserHeld);
  }
  for (;;) {
    const CallbackBase old = Load(callback_pointers);
    if (HoldsUser(old)) AbortAlreadyRegistered();
    if (CompareExchange(callback_pointers, old, desired)) return true;
  }
}

bool CallbackBase_GetReal(const CallbackBase* callback_pointers, void** user_ptr, void** function) {
  CHECK_POINTER(callback_pointers);
  void* const current_function = __atomic_load_n(&callback_pointers->function_ptr, __ATOMIC_ACQUIRE);
  const uintptr_t current_user =
      reinterpret_cast<uintptr_t>(__atomic_load_n(&callback_pointers->user_ptr, __ATOMIC_ACQUIRE));
  if (user_ptr != nullptr) *user_ptr = reinterpret_cast<void*>(current_user & ~kUserHeld);
  if (function != nullptr) *function = current_function;
  return current_function != nullptr;
}

bool CallbackSync_SetReal(CallbackSync* callback, void* user_ptr, void* function) {
  CHECK_POINTER(callback);
  std::lock_guard guard(callback->mutex);
  if (function != nullptr) return CallbackBase_SetReal(callback, false, user_ptr, function);
  Clear(callback);
  return true;
}

CallbackSync::~CallbackSync() {
  std::lock_guard guard(mutex);
  Clear(this);
}
