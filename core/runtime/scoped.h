// Scoped owners of one value each: the traits say what an empty value is and
// how to free one.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <utility>

#include "core/runtime/core-class.h"
#include "core/core.h"
#include "core/platform/platform-library.h"

namespace core {

// Owns one value of type T and frees it with Traits::Free when reset or
// destroyed. Traits provide InvalidValue() and Free(T).
template <typename T, typename Traits>
class ScopedGeneric {
 public:
  ScopedGeneric() : value_(Traits::InvalidValue()) {}
  explicit ScopedGeneric(T value) : value_(value) {}
  ScopedGeneric(ScopedGeneric&& other) noexcept : value_(other.release()) {}
  ScopedGeneric& operator=(ScopedGeneric&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ScopedGeneric(const ScopedGeneric&) = delete;
  ScopedGeneric& operator=(const ScopedGeneric&) = delete;
  ~ScopedGeneric() { reset(); }

  T get() const { return value_; }
  bool is_valid() const { return value_ != Traits::InvalidValue(); }
  // Frees the owned value and owns `value`. Resetting to the value already
  // owned is fatal: whoever handed it over believed it was theirs to give.
  void reset(T value = Traits::InvalidValue()) {
    if (value_ == value) {
      CHECK_ASSERT(value == Traits::InvalidValue(), "Self-reset is not allowed");
      return;
    }
    T old = std::exchange(value_, value);
    if (old != Traits::InvalidValue()) Traits::Free(old);
  }
  // Gives up ownership without freeing.
  T release() { return std::exchange(value_, Traits::InvalidValue()); }

 private:
  T value_;
};

namespace internal {

// Releases one reference of a core handle.
struct ScopedCoreHandleTraits {
  static constexpr std::nullptr_t InvalidValue() { return nullptr; }
  static void Free(void* handle) { Class_Release(&handle); }
};

// Unloads a dynamic library.
struct ScopedModuleTraits {
  static constexpr std::nullptr_t InvalidValue() { return nullptr; }
  static void Free(void* module) { Platform_FreeLibrary(module); }
};

// Closes a socket descriptor.
struct ScopedSocketTraits {
  static constexpr int InvalidValue() { return -1; }
  static void Free(int socket) { close(socket); }
};

}  // namespace internal

using ScopedSocket = ScopedGeneric<int, internal::ScopedSocketTraits>;

}  // namespace core
