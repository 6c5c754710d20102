// "QVR.ScriptTaskHandler": scripts register the task types they implement.
#include "core/interop/apigen.h"
#include "workflow/script/script-call.h"
#include "workflow/script/script-classes.h"
#include "workflow/tasks/script-task.h"

// What the registry returns becomes the script's answer, so a registration that comes back false
// is still a served call. Only an unread name or an unknown method makes this function return
// false.
bool ScriptTaskHandler_Invoke(void*, void* arguments, void* result) {
  ScriptCall call(arguments, result, "ScriptTaskHandler");
  const char* name = nullptr;
  switch (call.Hash()) {
    case ApiGen_MethodHash("register"):
      return call.Text("name", &name) && call.Answer(ScriptTaskHandler_Register(name));
    case ApiGen_MethodHash("unregister"):
      return call.Text("name", &name) && call.Answer(ScriptTaskHandler_Unregister(name));
    default: return false;
  }
}
