/*
 * Adapts one script call to the ApiGen argument readers and the Dictionary writers. Hash has to
 * run first, because it also fills in the method name that the readers pass along. Readers hand
 * back ApiGen's verdict unchanged and writers return true, which lets a dispatcher chain them with
 * &&.
 */
#include "workflow/script/script-call.h"

#include "core/data/dictionary.h"
#include "core/interop/apigen.h"

namespace {
// One key serves all value types, so the caller finds the answer without knowing which writer ran.
constexpr const char* kReturnValue = "returnValue";
}  // namespace

uint32_t ScriptCall::Hash() { return ApiGen_GetMethod(arguments_, class_name_, &method_); }

bool ScriptCall::Text(const char* name, const char** value) {
  return ApiGen_GetStringPtr(arguments_, class_name_, method_, name, false, value);
}

bool ScriptCall::Number(const char* name, double* value) {
  return ApiGen_GetFloat(arguments_, class_name_, method_, name, false, value);
}

bool ScriptCall::Int(const char* name, int* value) {
  return ApiGen_GetInt32(arguments_, class_name_, method_, name, false, value);
}

bool ScriptCall::Boolean(const char* name, bool* value) {
  return ApiGen_GetBoolean(arguments_, class_name_, method_, name, false, value);
}

bool ScriptCall::Dictionary(const char* name, void** value) {
  return ApiGen_GetDictionary(arguments_, class_name_, method_, name, false, value);
}

bool ScriptCall::Handle(const char* name, uint32_t tag, void** value) {
  return ApiGen_GetHandle(arguments_, class_name_, method_, name, false, tag, value);
}

bool ScriptCall::Answer(bool value) {
  Dictionary_AddBoolean(result_, kReturnValue, value);
  return true;
}

bool ScriptCall::AnswerInt(int64_t value) {
  Dictionary_AddInt(result_, kReturnValue, value);
  return true;
}

bool ScriptCall::AnswerFloat(double value) {
  Dictionary_AddFloat(result_, kReturnValue, value);
  return true;
}

bool ScriptCall::AnswerText(std::string_view value) {
  Dictionary_AddString(result_, kReturnValue, value);
  return true;
}

bool ScriptCall::AnswerTextOrNull(const char* value) {
  // Has to be caught before AnswerText, since building a string_view from a null pointer is
  // undefined. The key is still written, with an explicit null.
  if (value == nullptr) {
    Dictionary_AddNull(result_, kReturnValue);
    return true;
  }
  return AnswerText(value);
}
