// Owning references to CEF's reference-counted structures.
//
// ScopedRefPtr holds at most one reference of a structure whose first
// member is cef_base_ref_counted_t. Made from a raw pointer it adopts the
// reference that pointer carries (CEF hands every argument over with one);
// destroying or resetting it gives that reference back through the
// structure's release. Any thread; one holder is not shared between threads.
#pragma once

#include <utility>

#include "browser/cef/capi/cef-base.h"

namespace browser::cef {

template <typename T>
class ScopedRefPtr {
 public:
  ScopedRefPtr() = default;
  explicit ScopedRefPtr(T* adopted) : ptr_(adopted) {}
  ScopedRefPtr(ScopedRefPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ScopedRefPtr& operator=(ScopedRefPtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.ptr_, nullptr));
    return *this;
  }
  ScopedRefPtr(const ScopedRefPtr&) = delete;
  ScopedRefPtr& operator=(const ScopedRefPtr&) = delete;
  ~ScopedRefPtr() { reset(); }

  // A holder with a reference of its own added to `object`.
  static ScopedRefPtr Share(T* object) {
    if (object != nullptr) Base(object)->add_ref(Base(object));
    return ScopedRefPtr(object);
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Hands the reference to the caller (CEF, when it takes one over).
  T* release() { return std::exchange(ptr_, nullptr); }
  // Gives the held reference back and adopts `adopted`.
  void reset(T* adopted = nullptr) {
    T* old = std::exchange(ptr_, adopted);
    if (old != nullptr) Base(old)->release(Base(old));
  }

 private:
  // Every such structure begins with the base; the cast also works for the
  // structures this back end declares only by name.
  static cef_base_ref_counted_t* Base(T* object) { return reinterpret_cast<cef_base_ref_counted_t*>(object); }

  T* ptr_ = nullptr;
};

}  // namespace browser::cef
