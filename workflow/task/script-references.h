// The references scripts hold on a task or workflow: an interop message with
// a boolean "addRef" adds one (true) or gives one back (false); nothing else
// counts, and no message gives back more than scripts added.
#pragma once

#include "core/data/dictionary.h"

namespace workflow::impl {

// `add_ref` and `release` act on the object whose script count is `*count`.
template <typename AddRef, typename Release>
void ApplyScriptReference(void* dictionary, int* count, AddRef add_ref, Release release) {
  bool add = false;
  if (dictionary == nullptr || !Dictionary_GetBooleanByKey(dictionary, "addRef", &add)) return;
  if (add) {
    ++*count;
    add_ref();
  } else if (*count > 0) {
    --*count;
    release();
  }
}

}  // namespace workflow::impl
