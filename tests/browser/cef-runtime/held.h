// Plumbing of the runtime's scripted callbacks: references the runtime
// holds on client structures (counted for the check at cef_shutdown), its
// own counted objects, and tasks posted to its threads.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "tests/browser/cef-runtime/runtime.h"

namespace cef_runtime {

inline cef_base_ref_counted_t* Base(void* structure) { return static_cast<cef_base_ref_counted_t*>(structure); }

// A reference the runtime holds on a structure, counted while held.
template <typename T>
class Held {
 public:
  Held() = default;
  // Adds a reference of its own to `structure`.
  explicit Held(T* structure, bool client) : ptr_(structure), client_(client) {
    if (ptr_ == nullptr) return;
    Base(ptr_)->add_ref(Base(ptr_));
    if (client_) ++HeldReferences();
  }
  // Takes over the reference a call handed to the runtime.
  static Held Adopt(T* structure, bool client) {
    Held held;
    held.ptr_ = structure;
    held.client_ = client && structure != nullptr;
    if (held.client_) ++HeldReferences();
    return held;
  }
  Held(Held&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)), client_(other.client_) {}
  Held& operator=(Held&&) = delete;
  ~Held() {
    if (ptr_ == nullptr) return;
    if (client_) --HeldReferences();
    Base(ptr_)->release(Base(ptr_));
  }
  T* get() const { return ptr_; }
  // One more reference, for the callee of a callback.
  T* Share() const {
    Base(ptr_)->add_ref(Base(ptr_));
    return ptr_;
  }

 private:
  T* ptr_ = nullptr;
  bool client_ = false;
};

// A runtime object: its CEF structure first, one count, freed as `Self`.
template <typename T, typename Self>
struct Counted {
  T c{};
  std::atomic<int> references{1};
  Counted() {
    ++LiveObjects();
    c.base.size = sizeof(T);
    c.base.add_ref = [](cef_base_ref_counted_t* self) { ++Of(self)->references; };
    c.base.release = [](cef_base_ref_counted_t* self) {
      Counted* object = Of(self);
      if (--object->references != 0) return 0;
      delete static_cast<Self*>(object);
      return 1;
    };
    c.base.has_one_ref = [](cef_base_ref_counted_t* self) { return Of(self)->references.load() == 1 ? 1 : 0; };
    c.base.has_at_least_one_ref = [](cef_base_ref_counted_t* self) { return Of(self)->references > 0 ? 1 : 0; };
  }
  ~Counted() { --LiveObjects(); }
  static Counted* Of(cef_base_ref_counted_t* self) { return reinterpret_cast<Counted*>(self); }
};

struct Task : Counted<cef_task_t, Task> {
  std::function<void()> work;
  explicit Task(std::function<void()> function) : work(std::move(function)) {
    c.execute = [](cef_task_t* self) { static_cast<Task*>(Counted::Of(Base(self)))->work(); };
  }
};

inline void Post(cef_thread_id_t thread, std::function<void()> work) {
  cef_post_task(thread, &(new Task(std::move(work)))->c);
}

// The client's handler from one of its getters, the reference adopted.
template <typename H>
Held<H> HandlerOf(cef_client_t* client, H* (*getter)(cef_client_t*)) {
  return Held<H>::Adopt(getter != nullptr ? getter(client) : nullptr, true);
}

}  // namespace cef_runtime
