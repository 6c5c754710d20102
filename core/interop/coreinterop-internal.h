// What the core script classes share: their invoke functions and the
// result writers of their bindings.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/data/dictionary.h"
#include "core/interop/apigen.h"

// The bindings, one per class (object: the class's native handle, or null
// for the classes without one).
bool Process_Invoke(void* object, void* arguments, void* result);
bool Pipe_Invoke(void* object, void* arguments, void* result);
bool Path_Invoke(void* object, void* arguments, void* result);
bool HashFile_Invoke(void* object, void* arguments, void* result);
bool Platform_Invoke(void* object, void* arguments, void* result);
bool NotificationCenter_Invoke(void* object, void* arguments, void* result);
bool Analytics_Invoke(void* object, void* arguments, void* result);
bool WebGet_Invoke(void* object, void* arguments, void* result);

namespace core::impl {

inline bool ReturnBool(void* result, bool value) { return Dictionary_AddBoolean(result, "returnValue", value); }
inline bool ReturnInt(void* result, int64_t value) { return Dictionary_AddInt(result, "returnValue", value); }
inline bool ReturnFloat(void* result, double value) { return Dictionary_AddFloat(result, "returnValue", value); }
inline bool ReturnString(void* result, std::string_view value) {
  return Dictionary_AddString(result, "returnValue", value);
}

}  // namespace core::impl
