// The runtime's own reference-counted objects: CEF's structure first,
// then its owner, one count per object (LiveObjects counts them), and work
// queued for the runtime's I/O thread.
#pragma once

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/browser/cef-runtime/runtime.h"

namespace cef_runtime {

inline cef_string_userfree_t UserFree(const std::string& utf8) {
  auto* text = static_cast<cef_string_userfree_t>(std::calloc(1, sizeof(cef_string_t)));
  cef_string_utf8_to_utf16(utf8.data(), utf8.size(), text);
  return text;
}

// A runtime object: CEF's structure first, then its owner; one count.
template <typename T>
struct Part {
  T c{};
  void* owner = nullptr;
};

template <typename Object, typename T>
inline void FillBase(Part<T>* part, Object* owner) {
  part->owner = owner;
  part->c.base.size = sizeof(T);
  part->c.base.add_ref = [](cef_base_ref_counted_t* self) {
    static_cast<Object*>(reinterpret_cast<Part<T>*>(self)->owner)->references.fetch_add(1);
  };
  part->c.base.release = [](cef_base_ref_counted_t* self) {
    auto* object = static_cast<Object*>(reinterpret_cast<Part<T>*>(self)->owner);
    if (object->references.fetch_sub(1) != 1) return 0;
    delete object;
    --LiveObjects();
    return 1;
  };
  part->c.base.has_one_ref = [](cef_base_ref_counted_t* self) {
    return static_cast<Object*>(reinterpret_cast<Part<T>*>(self)->owner)->references.load() == 1 ? 1 : 0;
  };
  part->c.base.has_at_least_one_ref = [](cef_base_ref_counted_t*) { return 1; };
  ++LiveObjects();
}

template <typename T>
T* Share(T* structure) {
  auto* base = reinterpret_cast<cef_base_ref_counted_t*>(structure);
  base->add_ref(base);
  return structure;
}
template <typename T>
void Drop(T* structure) {
  if (structure == nullptr) return;
  auto* base = reinterpret_cast<cef_base_ref_counted_t*>(structure);
  base->release(base);
}
template <typename T, typename Object>
Object* OwnerOf(T* c) {
  return static_cast<Object*>(reinterpret_cast<Part<T>*>(c)->owner);
}


// Runs `work` on the I/O thread, after the work queued before it.
void OnIo(std::function<void()> work);
// Runs `work` on the UI thread (posted as CEF tasks are, so that the
// hand-over is seen by ThreadSanitizer).
void OnUi(std::function<void()> work);

}  // namespace cef_runtime
