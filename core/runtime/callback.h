// Callback slots: a user pointer and a function, always written together.
//
// A slot is two pointer-sized words aligned to 16 bytes, replaced with one
// 16-byte compare-exchange, so a reader never pairs a function with the user
// of another registration. Bit 0 of the user word marks a slot that holds a
// reference on its user, which is then a handle.
#pragma once

#include <cstddef>
#include <mutex>

constexpr size_t CALLBACK_ALIGN_BYTES = 16;

struct alignas(CALLBACK_ALIGN_BYTES) CallbackBase {
  void* user_ptr;      // user pointer; bit 0 set: a reference is held on it
  void* function_ptr;  // the callback, null for none
};

static_assert(sizeof(CallbackBase) == CALLBACK_ALIGN_BYTES, "a slot is two words");

// Stores user and function in the slot; with `hold_user` and a non-null user
// a reference is taken on the user (a handle). True. Fatal for a user with
// bit 0 set, a slot not aligned to 16 bytes, and a slot that holds a
// reference on its user (clear it with CallbackSync_SetReal first).
bool CallbackBase_SetReal(CallbackBase* callback_pointers, bool hold_user, void* user_ptr, void* function);
// Reads the function, then the user (without the hold mark), into the
// non-null outputs; whether a function is set.
bool CallbackBase_GetReal(const CallbackBase* callback_pointers, void** user_ptr, void** function);

// A slot whose setting and clearing are serialised by a recursive mutex, so a
// callback may clear its own slot.
struct CallbackSync : CallbackBase {
  CallbackSync() : CallbackBase{nullptr, nullptr} {}
  // Clears the slot, releasing a held user.
  ~CallbackSync();
  CallbackSync(const CallbackSync&) = delete;
  CallbackSync& operator=(const CallbackSync&) = delete;

  std::recursive_mutex mutex;
};

// A non-null function is stored without holding the user. A null function
// clears the slot and releases a held user. True.
bool CallbackSync_SetReal(CallbackSync* callback, void* user_ptr, void* function);
