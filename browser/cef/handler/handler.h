// The base of every CEF adapter: one CEF C structure embedded in a C++
// object, its reference-counting members filled with thunks that call the
// object's virtual counting operations.
//
// The structure is followed by a pointer back to its adapter; a thunk finds
// the adapter from the structure address CEF passes by that record's
// layout (offsetof), never by a guess at where the object begins. The
// counting belongs to the concrete class: one atomic count for every
// adapter it derives from, so a reference CEF holds through any of its
// structures keeps the whole object alive. Thunks add no locking.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "browser/cef/capi/cef-base.h"

namespace browser::cef::handler {

template <typename T>
class Handler {
 public:
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
  virtual ~Handler() = default;

  virtual void AddRef() = 0;
  // True when this call destroyed the object.
  virtual bool Release() = 0;
  virtual bool HasOneRef() = 0;
  virtual bool HasAtLeastOneRef() { return true; }

  // The structure handed to CEF (without a reference of its own).
  T* GetStruct() { return &embedded_.c; }

 protected:
  Handler() {
    std::memset(&embedded_.c, 0, sizeof(T));
    cef_base_ref_counted_t& base = *reinterpret_cast<cef_base_ref_counted_t*>(&embedded_.c);
    base.size = sizeof(T);
    base.add_ref = [](cef_base_ref_counted_t* self) { FromBase(self)->AddRef(); };
    base.release = [](cef_base_ref_counted_t* self) { return FromBase(self)->Release() ? 1 : 0; };
    base.has_one_ref = [](cef_base_ref_counted_t* self) { return FromBase(self)->HasOneRef() ? 1 : 0; };
    base.has_at_least_one_ref = [](cef_base_ref_counted_t* self) {
      return FromBase(self)->HasAtLeastOneRef() ? 1 : 0;
    };
    embedded_.owner = this;
  }

  // The adapter behind a structure CEF holds; null for null.
  static Handler* FromStruct(const T* c) {
    if (c == nullptr) return nullptr;
    const char* record = reinterpret_cast<const char*>(c) - offsetof(Embedded, c);
    return reinterpret_cast<const Embedded*>(record)->owner;
  }

 private:
  struct Embedded {
    T c;
    Handler* owner;
  };
  static_assert(offsetof(Embedded, c) == 0, "CEF's structure begins the record");

  static Handler* FromBase(cef_base_ref_counted_t* base) { return FromStruct(reinterpret_cast<T*>(base)); }

  Embedded embedded_;
};

// The one count of a concrete CEF object over all the adapters it derives
// from: starts at 1 for its creator; the release that takes the last
// reference destroys the object.
template <typename... Adapters>
class Counted : public Adapters... {
 public:
  void AddRef() final { count_.fetch_add(1, std::memory_order_relaxed); }
  bool Release() final {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
    delete this;
    return true;
  }
  bool HasOneRef() final { return count_.load(std::memory_order_acquire) == 1; }

 private:
  std::atomic<int32_t> count_{1};
};

// Thunk rule for handlers returned to CEF: CEF takes over one reference.
template <typename T>
T* HandOver(T* handler) {
  if (handler != nullptr) {
    auto* base = reinterpret_cast<cef_base_ref_counted_t*>(handler);
    base->add_ref(base);
  }
  return handler;
}

}  // namespace browser::cef::handler
