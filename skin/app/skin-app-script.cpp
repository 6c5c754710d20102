// The script class "QVR.SkinApp": the skin application's calls for pages.
#include <string>

#include "core/data/dictionary.h"
#include "core/interop/apigen.h"
#include "core/text/base64.h"
#include "skin/app/skin-app.h"
#include "skin/files/skin-file.h"

namespace {

constexpr const char* kClass = "SkinApp";

// The value goes into the result dictionary under "returnValue"; the function's own return tells
// whether it could be added. A page that gets false as its answer has therefore still made a
// successful call.
bool ReturnBool(void* result, bool value) { return Dictionary_AddBoolean(result, "returnValue", value); }

bool ReturnString(void* result, const std::string& value) {
  return Dictionary_AddString(result, "returnValue", value.c_str());
}

// Supplies the class name for every string argument. The cases below return false at once when
// this does, before calling into the application.
bool Text(void* arguments, const char* method, const char* name, const char** value) {
  return ApiGen_GetStringPtr(arguments, kClass, method, name, false, value);
}

}  // namespace

bool SkinApp_Invoke(void*, void* arguments, void* result) {
  const char* method = nullptr;
  // The case labels are hashes computed at compile time, so two method names with the same hash
  // would be refused by the compiler as duplicate cases.
  const uint32_t hash = ApiGen_GetMethod(arguments, kClass, &method);
  const char* text = nullptr;
  bool flag = false;
  switch (hash) {
    case 0: return false;
    case ApiGen_MethodHash("getDataStore"): {
      const std::string bytes = SkinApp_GetDataStore(nullptr);
      // ReturnString passes a C string, which ends at the first zero byte, so the raw bytes are
      // encoded as Base64 to arrive whole.
      return ReturnString(result, core::Base64::Encode(
                                      {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, SIZE_MAX));
    }
    case ApiGen_MethodHash("openWindow"):
      if (!Text(arguments, method, "windowConfigPath", &text)) return false;
      // An empty "returnValue" tells the page that the window's configuration was missing or could
      // not be parsed; the call itself still succeeds.
      return ReturnString(result, SkinApp_OpenWindow(text));
    case ApiGen_MethodHash("localizeString"):
      if (!Text(arguments, method, "expand", &text)) return false;
      return ReturnString(result, SkinApp_LocalizeString(text));
    case ApiGen_MethodHash("expandString"):
      if (!Text(arguments, method, "expand", &text)) return false;
      return ReturnString(result, SkinApp_ExpandString(text));
    // This only queues the closing, so the answer is given before any window is asked to close.
    case ApiGen_MethodHash("closeAllWindows"): return ReturnBool(result, SkinApp_CloseAllWindows());
    case ApiGen_MethodHash("isMainWindow"):
      if (!Text(arguments, method, "instance", &text)) return false;
      return ReturnBool(result, SkinApp_IsMainWindow(text));
    case ApiGen_MethodHash("setRemoveLocalStorage"):
      // The flag is only recorded here; the erasing is done by SkinApp_RemoveLocalStorage.
      if (!ApiGen_GetBoolean(arguments, kClass, method, "removeLocalStorage", false, &flag)) return false;
      return ReturnBool(result, SkinApp_SetRemoveLocalStorage(flag));
    case ApiGen_MethodHash("getRemoveLocalStorage"): return ReturnBool(result, SkinApp_GetRemoveLocalStorage());
    case ApiGen_MethodHash("getLanguage"): return ReturnString(result, SkinApp_GetLanguage());
    case ApiGen_MethodHash("setLanguage"):
      if (!Text(arguments, method, "language", &text)) return false;
      return ReturnBool(result, SkinApp_SetLanguage(text));
    case ApiGen_MethodHash("getCountry"): return ReturnString(result, SkinApp_GetCountry());
    case ApiGen_MethodHash("setCountry"):
      if (!Text(arguments, method, "country", &text)) return false;
      return ReturnBool(result, SkinApp_SetCountry(text));
    case ApiGen_MethodHash("contentExists"):
      if (!Text(arguments, method, "path", &text)) return false;
      return ReturnBool(result, SkinFile_ContentExists(text));
    case ApiGen_MethodHash("isAttached"): return ReturnBool(result, SkinFile_IsAttached());
    // An unknown method adds nothing to the result.
    default: return false;
  }
}
