// What the handle of every StorageInterface back end shares: the class-tag
// check, allocation and release, and the log callback. H is the back end's
// handle type: a ClassStruct `header`, its class tag H::kTag, `log_user`
// and `log`. The families build their tables on it
// (base/storage/storage-directory.h, base/storage/storagehttp-requests.h).
#pragma once

#include <new>

#include "base/storage/storage.h"
#include "core/core.h"
#include "core/runtime/core-class.h"

namespace base {

template <typename H>
struct BackendHandle {
  // Fatal for anything but a handle of H.
  static H* Self(void* handle) {
    CHECK_CLASS(handle, H::kTag);
    return static_cast<H*>(handle);
  }
  // A new handle, zero-filled and constructed.
  static H* New() {
    void* block = MEMORY_ALLOC(sizeof(H), kMemoryZeroFill);
    auto* self = new (block) H();
    self->header = ClassStruct(H::kTag, nullptr);
    return self;
  }
  // Destroys and frees the handle in *handle and clears it.
  static bool Free(void** handle) {
    H* self = Self(*handle);
    self->~H();
    MEMORY_FREE(self);
    *handle = nullptr;
    return true;
  }
  static bool SetLogCallback(void* handle, void* user, StorageLogCallback log) {
    H* self = Self(handle);
    self->log_user = user;
    self->log = log;
    return true;
  }
};

}  // namespace base
