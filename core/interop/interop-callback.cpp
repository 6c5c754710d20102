// Named script callbacks and the execute callbacks that carry batches to the
// pages.
#include <strings.h>

#include <algorithm>

#include "core/core.h"
#include "core/interop/interop-internal.h"

using core::impl::InteropRegistry;

// Keeps two lists in the shared registry: counted callbacks found by id, and execute callbacks
// identified by their user and function pair. Adding a callback under a live id raises its count,
// and each release lowers it until lookups pass it over. Execute callbacks have no count: one add
// makes the record and one remove deletes it.
InteropCallback* Interop_AddCallback(const char* id, void* user, InteropCallbackFunc function) {
  if (InteropCallback* live = Interop_GetCallbackById(id)) {
    CHECK_CLASS(live, kInteropCallbackClassTag);
    // The first registration wins: `user` and `function` of this call are ignored and the caller
    // shares the existing record.
    ++live->count;
    return live;
  }
  auto* callback = new InteropCallback;
  if (id != nullptr && *id != '\0') {
    String_CopyLength(callback->id, id, sizeof callback->id);
  } else {
    String_Guid(callback->id, sizeof callback->id);
  }
  callback->user = user;
  callback->function = function;
  InteropRegistry().callbacks.push_back(callback);
  return callback;
}

InteropCallback* Interop_GetCallbackById(const char* id) {
  if (id == nullptr || *id == '\0') return nullptr;
  for (InteropCallback* callback : InteropRegistry().callbacks) {
    // Released records can still be in the list, so the count is tested too. Ids match without
    // regard to letter case.
    if (callback->count > 0 && strcasecmp(callback->id, id) == 0) return callback;
  }
  return nullptr;
}

void Interop_RaiseCallback(InteropCallback* callback, void* dictionary) {
  CHECK_CLASS(callback, kInteropCallbackClassTag);
  // A callback without a function is allowed, and raising it does nothing.
  if (callback->function != nullptr) callback->function(callback->user, dictionary);
}

int Interop_ReleaseCallback(InteropCallback** callback) {
  CHECK_POINTER(callback);
  CHECK_CLASS(*callback, kInteropCallbackClassTag);
  // Nothing is freed here. At zero the record stays listed but is no longer found, so a later add
  // with the same id makes a new one.
  const int count = --(*callback)->count;
  *callback = nullptr;
  return count;
}

const char* Interop_GetCallbackId(InteropCallback* callback) {
  CHECK_CLASS(callback, kInteropCallbackClassTag);
  return callback->id;
}

bool Interop_AddExecuteCallback(InteropExecuteCallback** callback, void* user, InteropExecuteFunc function) {
  CHECK_MAIN_THREAD();
  CHECK_POINTER(callback);
  *callback = nullptr;
  std::vector<InteropExecuteCallback*>& receivers = InteropRegistry().execute_callbacks;
  for (const InteropExecuteCallback* receiver : receivers) {
    // Both parts must match: the same function with another user is a separate receiver. On a
    // duplicate the caller gets false and a null handle, so it has nothing to remove.
    if (receiver->user == user && receiver->function == function) return false;
  }
  auto* receiver = new InteropExecuteCallback;
  receiver->user = user;
  receiver->function = function;
  receivers.push_back(receiver);
  *callback = receiver;
  return true;
}

int Interop_RemoveExecuteCallback(InteropExecuteCallback** callback) {
  CHECK_MAIN_THREAD();
  CHECK_POINTER(callback);
  CHECK_CLASS(*callback, kInteropExecuteCallbackClassTag);
  std::vector<InteropExecuteCallback*>& receivers = InteropRegistry().execute_callbacks;
  // The pointer leaves the list before the delete, so the registry never holds a freed receiver.
  receivers.erase(std::remove(receivers.begin(), receivers.end(), *callback), receivers.end());
  delete *callback;
  *callback = nullptr;
  // There is no count to report; the int is there to match the release function type that
  // ReleaseExecuteCallback serves.
  return 0;
}

int Interop_GetExecuteCallbackCount() { return static_cast<int>(InteropRegistry().execute_callbacks.size()); }
