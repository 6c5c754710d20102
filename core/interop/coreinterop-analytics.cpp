// The bindings of "QVR.Analytics" (the analytics singleton) and "QVR.WebGet"
// (the web client's URL rewrite rules and macros).
#include <string>

#include "core/interop/coreinterop-internal.h"
#include "core/web/analytics.h"
#include "core/web/webget.h"

using core::impl::ReturnBool;
using core::impl::ReturnString;

namespace {

// Turns script calls into calls on the analytics singleton and on the web client's rewrite rules,
// with no native object involved, so both invoke functions ignore their first parameter.
// ApiGen_GetMethod hashes the method name, the switch picks the case, the readers pull the
// arguments, and ReturnBool or ReturnString stores the native answer. Text fixes the optional flag
// to false, so a missing or non-String argument is logged and ends the call before the native
// function runs. The texts it hands out stay owned by the arguments.
bool Text(void* arguments, const char* class_name, const char* method, const char* name, const char** value) {
  return ApiGen_GetStringPtr(arguments, class_name, method, name, false, value);
}

}  // namespace

// The return value tells whether the call was accepted and its answer stored; the native
// function's own success travels in "returnValue". A native failure therefore still looks like a
// handled call to the bridge.
bool Analytics_Invoke(void*, void* arguments, void* result) {
  constexpr const char* kClass = "Analytics";
  const char* method = nullptr;
  const uint32_t hash = ApiGen_GetMethod(arguments, kClass, &method);
  const char* text = nullptr;
  void* info = nullptr;
  switch (hash) {
    case 0: return false;
    // The order of the || chain is the order of reading: without "eventName" the "info" item is
    // neither read nor parsed. "info" may be a Dictionary or JSON text; parsed JSON becomes a
    // child of the arguments, so nothing is released here.
    case ApiGen_MethodHash("sendEvent"):
      if (!Text(arguments, kClass, method, "eventName", &text) ||
          !ApiGen_GetDictionary(arguments, kClass, method, "info", false, &info))
        return false;
      return ReturnBool(result, Analytics_SendEvent(text, info));
    case ApiGen_MethodHash("extend"):
      if (!ApiGen_GetDictionary(arguments, kClass, method, "info", false, &info)) return false;
      return ReturnBool(result, Analytics_Extend(info));
    // Required although it is a boolean: a call without "enabled" is rejected instead of being
    // taken as false.
    case ApiGen_MethodHash("setEnabled"): {
      bool enabled = false;
      if (!ApiGen_GetBoolean(arguments, kClass, method, "enabled", false, &enabled)) return false;
      return ReturnBool(result, Analytics_SetEnabled(enabled));
    }
    case ApiGen_MethodHash("setKey"):
      if (!Text(arguments, kClass, method, "key", &text)) return false;
      return ReturnBool(result, Analytics_SetKey(text));
    case ApiGen_MethodHash("setEndpoint"):
      if (!Text(arguments, kClass, method, "endpoint", &text)) return false;
      return ReturnBool(result, Analytics_SetEndpoint(text));
    case ApiGen_MethodHash("getSessionId"): return ReturnString(result, Analytics_GetSessionId());
    case ApiGen_MethodHash("getMachineId"): return ReturnString(result, Analytics_GetMachineId());
    default: return false;
  }
}

bool WebGet_Invoke(void*, void* arguments, void* result) {
  constexpr const char* kClass = "WebGet";
  const char* method = nullptr;
  const uint32_t hash = ApiGen_GetMethod(arguments, kClass, &method);
  const char* text = nullptr;
  const char* value = nullptr;
  // The locals declared before the switch are shared by its cases; a case reads them only after
  // its own reader has succeeded.
  int flags = 0;
  switch (hash) {
    case 0: return false;
    case ApiGen_MethodHash("redirect"):
      if (!ApiGen_GetInt32(arguments, kClass, method, "flags", false, &flags) ||
          !Text(arguments, kClass, method, "url", &text))
        return false;
      return ReturnString(result, WebGet_Redirect(flags, text));
    case ApiGen_MethodHash("redirectAdd"): {
      const char *pattern = nullptr, *replacement = nullptr;
      // The readers run in the declared order of the script method, so the first bad argument is
      // the one named in the log and no rule is added from a partial set.
      bool is_mutable = false;
      int compile_options = 0, sub_options = 0;
      if (!Text(arguments, kClass, method, "name", &text) ||
          !ApiGen_GetInt32(arguments, kClass, method, "flags", false, &flags) ||
          !ApiGen_GetBoolean(arguments, kClass, method, "mutable", false, &is_mutable) ||
          !Text(arguments, kClass, method, "pattern", &pattern) ||
          !Text(arguments, kClass, method, "replacement", &replacement) ||
          !ApiGen_GetInt32(arguments, kClass, method, "compileOptions", false, &compile_options) ||
          !ApiGen_GetInt32(arguments, kClass, method, "subOptions", false, &sub_options))
        return false;
      // The option masks arrive as signed 32-bit numbers and are passed on with the same bits: -1
      // becomes 4294967295.
      return ReturnBool(result, WebGet_RedirectAdd(text, flags, is_mutable, pattern, replacement,
                                                   static_cast<uint32_t>(compile_options),
                                                   static_cast<uint32_t>(sub_options)));
    }
    case ApiGen_MethodHash("redirectRemove"):
      if (!Text(arguments, kClass, method, "name", &text)) return false;
      return ReturnBool(result, WebGet_RedirectRemove(text));
    case ApiGen_MethodHash("redirectAddMacro"):
      if (!Text(arguments, kClass, method, "key", &text) || !Text(arguments, kClass, method, "value", &value))
        return false;
      return ReturnBool(result, WebGet_RedirectAddMacro(text, value));
    case ApiGen_MethodHash("redirectRemoveMacro"):
      if (!Text(arguments, kClass, method, "key", &text)) return false;
      return ReturnBool(result, WebGet_RedirectRemoveMacro(text));
    case ApiGen_MethodHash("redirectClearAll"):
      // There is no native outcome to pass on, so the answer is a fixed true.
      WebGet_RedirectClearAll();
      return ReturnBool(result, true);
    default: return false;
  }
}
