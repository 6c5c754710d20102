// Private to quorvex: JavaScriptCore's C API, bound at run time from the
// system's library. The first successful load stays for the process: the
// engine keeps signal handlers and helper threads that must not outlive
// their code.
#pragma once

#include <JavaScriptCore/JavaScript.h>

namespace quorvex::jscore {

// Exported by the library, not declared in its headers.
using ShouldTerminateCallback = bool (*)(JSContextRef context, void* user);

struct Calls {
  decltype(&JSObjectMakeFunctionWithCallback) ObjectMakeFunctionWithCallback;
  decltype(&JSObjectGetProperty) ObjectGetProperty;
  decltype(&JSObjectSetProperty) ObjectSetProperty;
  decltype(&JSObjectIsFunction) ObjectIsFunction;
  decltype(&JSObjectCallAsFunction) ObjectCallAsFunction;
  decltype(&JSContextGetGlobalObject) ContextGetGlobalObject;
  decltype(&JSValueIsString) ValueIsString;
  decltype(&JSValueIsNumber) ValueIsNumber;
  decltype(&JSValueIsObject) ValueIsObject;
  decltype(&JSValueToObject) ValueToObject;
  decltype(&JSValueToStringCopy) ValueToStringCopy;
  decltype(&JSValueToNumber) ValueToNumber;
  decltype(&JSValueMakeString) ValueMakeString;
  decltype(&JSValueMakeNumber) ValueMakeNumber;
  decltype(&JSValueMakeUndefined) ValueMakeUndefined;
  decltype(&JSStringCreateWithUTF8CString) StringCreateWithUTF8CString;
  decltype(&JSStringGetUTF8CString) StringGetUTF8CString;
  decltype(&JSStringGetMaximumUTF8CStringSize) StringGetMaximumUTF8CStringSize;
  decltype(&JSStringRelease) StringRelease;
  decltype(&JSGlobalContextRelease) GlobalContextRelease;
  decltype(&JSEvaluateScript) EvaluateScript;
  decltype(&JSContextGroupCreate) ContextGroupCreate;
  decltype(&JSContextGroupRelease) ContextGroupRelease;
  decltype(&JSGlobalContextCreateInGroup) GlobalContextCreateInGroup;
  void (*ContextGroupSetExecutionTimeLimit)(JSContextGroupRef group, double limit, ShouldTerminateCallback callback,
                                            void* user);
};

// The bound calls, loading the library (`path`) at the first call that
// succeeds; null while it cannot be loaded or misses a function (the next
// call tries again). Any thread.
const Calls* Load(const char* path);

}  // namespace quorvex::jscore
