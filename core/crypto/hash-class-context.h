// The digest contexts that are reference-counted core class objects (CRC and
// MD5): creation, the tag check and the table's Delete slot, which drops one
// reference; the last one frees the context.
#pragma once

#include <cstdint>
#include <new>

#include "core/runtime/core-class.h"
#include "core/core.h"

// `Context` starts with `ClassStruct header` and is zero-initialised.
template <typename Context, uint32_t kTag>
struct HashClassContext {
  static void* New() {
    void* block = MEMORY_ALLOC(sizeof(Context), kMemoryZeroFill);
    Context* context = new (block) Context{};
    context->header = ClassStruct(kTag, DeleteInt);
    return context;
  }

  static Context* From(void* context) {
    CHECK_CLASS(context, kTag);
    return static_cast<Context*>(context);
  }

  static bool Release(void** context) {
    CHECK_POINTER(context);
    From(*context);
    Class_Release(context);
    return true;
  }

 private:
  static bool DeleteInt(void** location) {
    CHECK_POINTER(location);
    From(*location);
    MEMORY_FREE(*location);
    *location = nullptr;
    return true;
  }
};
