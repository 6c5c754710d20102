/*
 * Counts references atomically in the ClassStruct at the start of a handle, and has the release
 * that reaches 0 run the stored delete callback.
 */
#include "core/runtime/core-class.h"

#include <cctype>

#include "core/core.h"

ClassStruct::ClassStruct(bool keep) {
  if (keep) return;
  id[0] = '\0';
  count = 1;
}

ClassStruct::ClassStruct(uint32_t class_tag, bool (*delete_callback)(void** location))
    : tag(class_tag), count(1), del(delete_callback) {
  id[0] = '\0';
}

void* Class_AddRef(void* handle) {
  if (handle == nullptr) return nullptr;
  ClassStruct* self = static_cast<ClassStruct*>(handle);
  const int32_t count = __atomic_add_fetch(&self->count, 1, __ATOMIC_RELAXED);
  // A new count of 1 means it was 0 before, so teardown had already begun.
  if (count <= 1) {
    DEBUG_ABORT("Assertion failed (%s) AddRef() while the object is being destroyed [%s]",
                "self->IncRefCount() > 1", self->id);
  }
  return handle;
}

int Class_Release(void** location) {
  CHECK_POINTER(location);
  CHECK_POINTER(*location);
  ClassStruct* self = static_cast<ClassStruct*>(*location);
  // Release order makes this thread's earlier writes visible to the thread that drops the last
  // reference.
  const int32_t count = __atomic_sub_fetch(&self->count, 1, __ATOMIC_RELEASE);
  if (count == 0) {
    // Everything other threads did to the object happens before its teardown
    // (an acquire load rather than a fence, which ThreadSanitizer cannot see).
    (void)__atomic_load_n(&self->count, __ATOMIC_ACQUIRE);
    if (self->del == nullptr) {
      DEBUG_ABORT("Assertion failed (%s) Class delete function pointer is null [%s]", "self->Delete",
                  self->id);
    }
    self->del(location);
  }
  *location = nullptr;
  // Returns the local copy, since the callback may have freed the object.
  return count;
}

bool Class_SetDeleteCallback(void* handle, bool (*delete_callback)(void** location)) {
  CHECK_POINTER(handle);
  // Read only when the count reaches 0, so it must be set before the last release.
  static_cast<ClassStruct*>(handle)->del = delete_callback;
  return true;
}
