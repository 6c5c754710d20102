// Argument readers of the script bindings.
#include "core/interop/apigen.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/runtime/core-class.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/runtime/log.h"

namespace {

// Longest key of the child that holds a Dictionary argument sent as JSON text.
constexpr size_t kJsonArgumentKeyLength = 126;

// Where a reader logs its failures.
struct Argument {
  const char* class_name;
  const char* method;
  const char* name;
  // Silences the log only: a missing or mistyped optional argument still makes its reader return
  // false.
  bool optional;
};

void LogWrongType(const Argument& argument) {
  if (!argument.optional) {
    LOG_ERROR("Incorrect parameter type (%s.%s::%s)", argument.class_name, argument.method, argument.name);
  }
}

// The first item keyed with the argument's name when it has `type`; null
// otherwise, logged for a required argument.
void* FindTyped(void* arguments, const Argument& argument, int type) {
  void* item = nullptr;
  if (!Dictionary_ItemFindByKey(arguments, argument.name, nullptr, &item)) {
    if (!argument.optional) {
      LOG_ERROR("Parameter missing (%s.%s::%s)", argument.class_name, argument.method, argument.name);
    }
    return nullptr;
  }
  if (Dictionary_ItemGetType(arguments, item) != type) {
    LogWrongType(argument);
    return nullptr;
  }
  return item;
}

// T follows from the getter and the output pointer. The output is reset to zero, false or null
// before the lookup, so a caller that ignores a false result for an optional argument doesn't see
// a stale value. The item's type is checked before the getter runs, and a failure of the getter
// itself isn't logged here.
template <typename T>
bool Read(void* arguments, const Argument& argument, int type, bool (*getter)(void*, void*, T*), T* value) {
  CHECK_POINTER(value);
  *value = T{};
  void* item = FindTyped(arguments, argument, type);
  return item != nullptr && getter(arguments, item, value);
}

// Parses the String item's text into a new child of the arguments; false,
// with the child removed again, when the text is no JSON.
bool ParseJsonArgument(void* arguments, const Argument& argument, void* string_item, void** value) {
  const char* text = nullptr;
  Dictionary_ItemGetStringPtr(arguments, string_item, &text);
  // The parsed child is stored among the arguments themselves, under the name with "_" in front:
  // "options" becomes "_options". The limit counts that underscore, so a name of 126 characters
  // loses its last one.
  std::string key = "_";
  key += argument.name;
  key.resize(std::min(key.size(), kJsonArgumentKeyLength));
  void* item = nullptr;
  void* child = Dictionary_AddDictionary(arguments, key.c_str(), &item);
  if (!core::JSON(child).Load(std::string_view(text))) {
    Dictionary_Remove(arguments, &item);
    return false;
  }
  // If the first item is itself a container, its handle becomes the result. An empty child, or one
  // that starts with a scalar, is returned as it is and still counts as success.
  void* first = nullptr;
  if (Dictionary_ItemGetFirst(child, &first) && Dictionary_ItemIsContainer(child, first)) {
    Dictionary_ItemGetDictionaryHandle(child, first, &child);
  }
  *value = child;
  return true;
}

}  // namespace

// Returns 0 on failure, so a hash whose low 32 bits are 0 looks the same to the caller. When only
// the hash is missing, *method has already been set.
uint32_t ApiGen_GetMethod(void* arguments, const char* class_name, const char** method) {
  CHECK_POINTER(class_name);
  CHECK_POINTER(method);
  *method = nullptr;
  void* item = nullptr;
  if (!Dictionary_ItemFindByKey(arguments, "method", nullptr, &item)) {
    LOG_ERROR("Class invoker unable to find method (%s)", class_name);
    return 0;
  }
  if (!Dictionary_ItemGetStringPtr(arguments, item, method)) {
    LOG_ERROR("Method type is not a string (%s)", class_name);
    return 0;
  }
  int64_t hash = 0;
  if (!Dictionary_GetInt64ByKey(arguments, "methodHash", &hash)) {
    LOG_ERROR("Method lookup hash not found (%s.%s)", class_name, *method);
    return 0;
  }
  // Keeps the low 32 bits, so a hash that arrives as -1 is returned as 4294967295.
  return static_cast<uint32_t>(hash);
}

bool ApiGen_GetBoolean(void* arguments, const char* class_name, const char* method, const char* argument,
                       bool optional, bool* value) {
  return Read(arguments, {class_name, method, argument, optional}, kDictionaryTypeBoolean,
              Dictionary_ItemGetBoolean, value);
}

// Integers have no item type of their own here: this reader and the next two all require a Float64
// item and differ only in the getter. The text "5" is therefore refused as a wrong type.
bool ApiGen_GetInt32(void* arguments, const char* class_name, const char* method, const char* argument,
                     bool optional, int* value) {
  return Read(arguments, {class_name, method, argument, optional}, kDictionaryTypeFloat64, Dictionary_ItemGetInt32,
              value);
}

bool ApiGen_GetInt64(void* arguments, const char* class_name, const char* method, const char* argument,
                     bool optional, int64_t* value) {
  return Read(arguments, {class_name, method, argument, optional}, kDictionaryTypeFloat64, Dictionary_ItemGetInt64,
              value);
}

bool ApiGen_GetFloat(void* arguments, const char* class_name, const char* method, const char* argument,
                     bool optional, double* value) {
  return Read(arguments, {class_name, method, argument, optional}, kDictionaryTypeFloat64, Dictionary_ItemGetFloat,
              value);
}

bool ApiGen_GetStringPtr(void* arguments, const char* class_name, const char* method, const char* argument,
                         bool optional, const char** value) {
  return Read(arguments, {class_name, method, argument, optional}, kDictionaryTypeString,
              Dictionary_ItemGetStringPtr, value);
}

bool ApiGen_GetDictionary(void* arguments, const char* class_name, const char* method, const char* argument,
                          bool optional, void** value) {
  CHECK_POINTER(value);
  *value = nullptr;
  const Argument named{class_name, method, argument, optional};
  void* item = nullptr;
  // A String is tried as JSON first. A missing argument, another type or text that doesn't parse
  // falls through without a log entry to FindTyped, which looks the argument up again and reports
  // a required one once. *value is still null at that point, because ParseJsonArgument sets it
  // only on success.
  if (Dictionary_ItemFindByKey(arguments, argument, nullptr, &item) &&
      Dictionary_ItemGetType(arguments, item) == kDictionaryTypeString &&
      ParseJsonArgument(arguments, named, item, value)) {
    return true;
  }
  item = FindTyped(arguments, named, kDictionaryTypeDictionary);
  return item != nullptr && Dictionary_ItemGetDictionaryHandle(arguments, item, value);
}

bool ApiGen_GetHandle(void* arguments, const char* class_name, const char* method, const char* argument,
                      bool optional, uint32_t tag, void** value) {
  CHECK_POINTER(value);
  *value = nullptr;
  const char* id = nullptr;
  // The string reader has already logged a missing or non-string id, so nothing more is logged
  // here.
  if (!ApiGen_GetStringPtr(arguments, class_name, method, argument, optional, &id)) return false;
  void* object = Class_ConvertFromInstanceId(id);
  // The tag is compared here rather than by CHECK_CLASS: the id comes from a
  // script, and a mismatch is the script's error.
  if (object == nullptr || core::impl::HandleTag(object) != tag) {
    LogWrongType({class_name, method, argument, optional});
    return false;
  }
  *value = object;
  return true;
}
