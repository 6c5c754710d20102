#include "skin/script/skin-interop.h"

#include <cstring>

#include "core/core.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "core/text/str.h"
#include "skin/app/skin-app.h"
#include "skin/script/directory-size.h"
#include "skin/script/http-request.h"
#include "skin/script/skin-file-extract-task.h"
#include "skin/script/skin-file-extract.h"
#include "skin/script/text-file.h"
#include "skin/window/skin-window.h"
#include "workflow/engine/workflow.h"

namespace {

// What a row makes for one create: the object (null for a class over
// process-wide state), its functions and the instance id handed out.
struct SkinScriptObject {
  void* object = nullptr;
  InteropInvokeFunc invoke = nullptr;
  InteropReleaseFunc release = nullptr;
  InteropProcessFunc process = nullptr;
  const char* id = nullptr;
};

struct SkinScriptClass {
  const char* name;
  // Fills the object for a page of `owner` (a window, or null); false
  // refuses the create.
  bool (*create)(void* owner, SkinScriptObject* made);
};

bool CreateSkinApp(void*, SkinScriptObject* made) {
  made->invoke = SkinApp_Invoke;
  made->id = SkinApp_GetInstanceId();
  return true;
}

// A page's own window, with one more reference for the object.
bool CreateSkinWindow(void* owner, SkinScriptObject* made) {
  if (owner == nullptr) return false;
  made->object = SkinWindow_AddRef(owner);
  made->invoke = SkinWindow_Invoke;
  made->release = SkinWindow_Release;
  made->id = SkinWindow_GetInstanceId(owner);
  return true;
}

// A class whose every create makes a new object of its own, named by it.
using CreateScriptInstanceFunc = bool (*)(void** object, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                          InteropProcessFunc* process);
template <CreateScriptInstanceFunc kCreate>
bool CreateOwnObject(void*, SkinScriptObject* made) {
  if (!kCreate(&made->object, &made->invoke, &made->release, &made->process)) return false;
  made->id = static_cast<const char*>(made->object);
  return true;
}

constexpr SkinScriptClass kClasses[] = {
    {"QVR.SkinApp", CreateSkinApp},
    {"QVR.TextFileReader", CreateOwnObject<TextFileReader_CreateScriptInstance>},
    {"QVR.TextFileWriter", CreateOwnObject<TextFileWriter_CreateScriptInstance>},
    {"QVR.SkinFileExtract", CreateOwnObject<SkinFileExtract_CreateScriptInstance>},
    {"QVR.HttpRequest", CreateOwnObject<HttpRequest_CreateScriptInstance>},
    {"QVR.DirectorySize", CreateOwnObject<DirectorySize_CreateScriptInstance>},
    {"QVR.SkinWindow", CreateSkinWindow},
};

}  // namespace

namespace {

// The sender of a "Workflow" notification as a workflow; null for any
// other sender (an unknown id, or an object of another class).
Workflow* WorkflowOf(const char* sender) {
  void* object = Class_ConvertFromInstanceId(sender);
  return Workflow_ValidHandle(object) ? static_cast<Workflow*>(object) : nullptr;
}

bool RegisterTaskTypes(void*, const char*, const char*, const char* sender, void*) {
  Workflow* workflow = WorkflowOf(sender);
  if (workflow == nullptr) return false;
  kGWorkflowVtbl.RegisterTaskHandler(workflow, &kSkinFileExtractTaskType);
  return true;
}

bool UnregisterTaskTypes(void*, const char*, const char*, const char* sender, void*) {
  Workflow* workflow = WorkflowOf(sender);
  if (workflow == nullptr) return false;
  kGWorkflowVtbl.UnregisterTaskHandler(workflow, &kSkinFileExtractTaskType);
  return true;
}

}  // namespace

bool SkinInterop_Init() {
  NotificationCenter_AddObserver("Workflow", "RegisterTaskHandlers", nullptr, RegisterTaskTypes);
  NotificationCenter_AddObserver("Workflow", "UnregisterTaskHandlers", nullptr, UnregisterTaskTypes);
  return true;
}

bool SkinInterop_Remove() {
  NotificationCenter_RemoveObserver("Workflow", "RegisterTaskHandlers", nullptr, RegisterTaskTypes);
  NotificationCenter_RemoveObserver("Workflow", "UnregisterTaskHandlers", nullptr, UnregisterTaskTypes);
  return true;
}

bool SkinInterop_CreateInstance(const char* class_name, char* id, int id_size, void* owner, InteropExecuteFunc,
                                InteropInvokeFunc* invoke, InteropReleaseFunc* release, InteropProcessFunc* process,
                                void** object) {
  CHECK_POINTER(class_name);
  CHECK_POINTER(invoke);
  CHECK_POINTER(release);
  CHECK_POINTER(process);
  CHECK_POINTER(object);
  *invoke = nullptr;
  *release = nullptr;
  *process = nullptr;
  *object = nullptr;
  for (const SkinScriptClass& row : kClasses) {
    if (std::strcmp(class_name, row.name) != 0) continue;
    SkinScriptObject made;
    if (!row.create(owner, &made)) return false;
    if (id != nullptr && id_size > 0 && made.id != nullptr) String_CopyLength(id, made.id, size_t(id_size));
    *object = made.object;
    *invoke = made.invoke;
    *release = made.release;
    *process = made.process;
    return true;
  }
  return false;
}
