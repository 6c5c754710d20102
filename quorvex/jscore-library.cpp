/*
 * Binds JavaScriptCore's functions from a shared library into one process-wide table. Load holds
 * the lock throughout, opens the library, lets BindAll fill a local table and publishes that table
 * only when every step succeeded. Later calls get the same table whatever path they pass. A failed
 * attempt leaves the shared state untouched, so the next call starts over.
 */
#include "quorvex/jscore-internal.h"

#include <glib.h>

#include <mutex>

#include "core/platform/platform-library.h"
#include "quorvex/proxy-log.h"

namespace quorvex::jscore {

namespace {

std::mutex g_mutex;
// Written once, under g_mutex, before g_loaded turns true, and not changed afterwards; that is why
// callers can read through the returned pointer without the lock.
Calls g_calls;
bool g_loaded = false;

bool BindAll(void* library, Calls* calls) {
  // The engine's compilers are off: scripts from the network run in the
  // interpreter, and no code is generated at run time.
  gboolean (*options_set_boolean)(const char*, gboolean) = nullptr;
  // The chain stops at the first failure. The option comes first because JavaScriptCore's options
  // have to be set before the engine is used, and callers get no engine function until the whole
  // chain has passed. An option that is refused fails the load just as a missing function does.
  return Platform_BindProc(library, "jsc_options_set_boolean", &options_set_boolean) &&
         options_set_boolean("useJIT", FALSE) &&
         Platform_BindProc(library, "JSObjectMakeFunctionWithCallback", &calls->ObjectMakeFunctionWithCallback) &&
         Platform_BindProc(library, "JSObjectGetProperty", &calls->ObjectGetProperty) &&
         Platform_BindProc(library, "JSObjectSetProperty", &calls->ObjectSetProperty) &&
         Platform_BindProc(library, "JSObjectIsFunction", &calls->ObjectIsFunction) &&
         Platform_BindProc(library, "JSObjectCallAsFunction", &calls->ObjectCallAsFunction) &&
         Platform_BindProc(library, "JSContextGetGlobalObject", &calls->ContextGetGlobalObject) &&
         Platform_BindProc(library, "JSValueIsString", &calls->ValueIsString) &&
         Platform_BindProc(library, "JSValueIsNumber", &calls->ValueIsNumber) &&
         Platform_BindProc(library, "JSValueIsObject", &calls->ValueIsObject) &&
         Platform_BindProc(library, "JSValueToObject", &calls->ValueToObject) &&
         Platform_BindProc(library, "JSValueToStringCopy", &calls->ValueToStringCopy) &&
         Platform_BindProc(library, "JSValueToNumber", &calls->ValueToNumber) &&
         Platform_BindProc(library, "JSValueMakeString", &calls->ValueMakeString) &&
         Platform_BindProc(library, "JSValueMakeNumber", &calls->ValueMakeNumber) &&
         Platform_BindProc(library, "JSValueMakeUndefined", &calls->ValueMakeUndefined) &&
         Platform_BindProc(library, "JSStringCreateWithUTF8CString", &calls->StringCreateWithUTF8CString) &&
         Platform_BindProc(library, "JSStringGetUTF8CString", &calls->StringGetUTF8CString) &&
         Platform_BindProc(library, "JSStringGetMaximumUTF8CStringSize", &calls->StringGetMaximumUTF8CStringSize) &&
         Platform_BindProc(library, "JSStringRelease", &calls->StringRelease) &&
         Platform_BindProc(library, "JSGlobalContextRelease", &calls->GlobalContextRelease) &&
         Platform_BindProc(library, "JSEvaluateScript", &calls->EvaluateScript) &&
         Platform_BindProc(library, "JSContextGroupCreate", &calls->ContextGroupCreate) &&
         Platform_BindProc(library, "JSContextGroupRelease", &calls->ContextGroupRelease) &&
         Platform_BindProc(library, "JSGlobalContextCreateInGroup", &calls->GlobalContextCreateInGroup) &&
         Platform_BindProc(library, "JSContextGroupSetExecutionTimeLimit", &calls->ContextGroupSetExecutionTimeLimit);
}

}  // namespace

const Calls* Load(const char* path) {
  std::lock_guard lock(g_mutex);
  if (g_loaded) return &g_calls;
  void* library = Platform_LoadLibrary(path, true);
  if (library == nullptr) {
    proxy_log_warn("Unable to load JavaScriptCore (%s)", path);
    return nullptr;
  }
  // Filled locally so that a lookup failing midway leaves no half-bound table in g_calls.
  Calls calls{};
  if (!BindAll(library, &calls)) {
    proxy_log_warn("JavaScriptCore (%s) lacks a function the executor needs", path);
    // Gives back this attempt's handle, since the next call loads the library again.
    Platform_FreeLibrary(library);
    return nullptr;
  }
  g_calls = calls;
  g_loaded = true;
  return &g_calls;
}

}  // namespace quorvex::jscore
