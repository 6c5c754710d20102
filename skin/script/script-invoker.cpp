#include "skin/script/script-invoker.h"

#include "core/core.h"
#include "core/interop/interop.h"
#include "core/runtime/core-class.h"
#include "core/text/str.h"
#include "skin/app/skin-app.h"
#include "skin/window/skin-window.h"

namespace skin {

namespace {

// Delivers a script object's notifications to the page of its window.
bool ExecuteInWindow(void* user, const char* callback_id, const char* json) {
  return SkinWindow_ExecuteScript(user, callback_id, json);
}

}  // namespace

ScriptInvoker::ScriptInvoker(const char* name) {
  if (name != nullptr) String_CopyLength(name_, name, sizeof name_);
}

bool ScriptInvoker::CreateInstance(const char* window, const char* type_name, std::string* instance_id) {
  CHECK_POINTER(type_name);
  CHECK_POINTER(instance_id);
  const char* requester_id = window != nullptr ? window : name_;
  void* requester = nullptr;
  // A window a caller names must be open, an empty name included: only the
  // invoker's own empty name means no requester.
  if (window != nullptr || *requester_id != '\0') {
    requester = SkinApp_FindWindow(requester_id);
    if (requester == nullptr) return false;
  }
  char id[kClassIdSize] = {};
  String_CopyLength(id, instance_id->c_str(), sizeof id);
  if (!Interop_DispatchCreateInstance(type_name, id, requester, requester,
                                      requester != nullptr ? ExecuteInWindow : nullptr))
    return false;
  *instance_id = id;
  return true;
}

bool ScriptInvoker::Invoke(const char* instance_id, const char* json, std::ostream* output) {
  return Interop_DispatchInvokeJSON(instance_id, json, output);
}

bool ScriptInvoker::ReleaseInstance(const char* instance_id) { return Interop_DispatchReleaseInstance(instance_id); }

bool ScriptInvoker::HasInstance(const char* instance_id) { return Interop_DispatchHasInstance(instance_id); }

}  // namespace skin
