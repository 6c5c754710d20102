// What every handle family writes the same way (core/runtime/core-class.h
// describes the pattern): the add-ref, release and handle test of a family
// whose handles carry `Tag` (handles that log through the process log print
// with ClassPrint_PrintDebug, core-class.h).
#pragma once

#include <cstdint>

#include "core/core.h"
#include "core/runtime/core-class.h"

// Add-ref and release first check the handle (null or another family's is
// fatal, as CHECK_CLASS says; release also checks the location); the test
// is false for null.
template <uint32_t Tag, typename T>
T* Class_AddRefOf(T* handle) {
  CHECK_CLASS(handle, Tag);
  return static_cast<T*>(Class_AddRef(handle));
}

template <uint32_t Tag, typename T>
int Class_ReleaseOf(T** location) {
  CHECK_POINTER(location);
  CHECK_CLASS(*location, Tag);
  return Class_Release(reinterpret_cast<void**>(location));
}

template <uint32_t Tag>
bool Class_IsOf(const void* handle) {
  return handle != nullptr && core::impl::HandleTag(handle) == Tag;
}
