#include "skin/script/skin-interop.h"

#include <cstring>

#include "core/core.h"
#include "core/text/str.h"
#include "skin/app/skin-app.h"
#include "skin/window/skin-window.h"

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

constexpr SkinScriptClass kClasses[] = {
    {"QVR.SkinApp", CreateSkinApp},
    {"QVR.SkinWindow", CreateSkinWindow},
};

}  // namespace

bool SkinInterop_Init() { return true; }

bool SkinInterop_Remove() { return true; }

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
