// The base library's script classes: "QVR.Repository".
#include "base/repository/base-interop.h"

#include <string_view>

#include "base/repository/repository-internal.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/interop/apigen.h"
#include "core/runtime/log.h"
#include "core/threads/eventqueue.h"

namespace {

// Lets scripts switch an existing repository active or inactive. The factory turns an instance id
// into a counted reference and hands it out with the invoke and release functions. Calls made
// through that instance reach Repository_Invoke, which decodes the method and its argument and
// posts the change to the repository's own queue, where ApplyActive carries it out.
constexpr const char* kClass = "QVR.Repository";

struct ActiveChange {
  bool active;
};

// On the owner thread: the change, then the reference the call took.
bool ApplyActive(void* user, void* data) {
  void* handle = user;
  Repository_SetActive(static_cast<Repository*>(user), static_cast<ActiveChange*>(data)->active);
  Class_Release(&handle);
  return true;
}

}  // namespace

bool Repository_Invoke(void* object, void* arguments, void* result) {
  Repository* self = Repository_Self(static_cast<Repository*>(object));
  const char* method = nullptr;
  switch (ApiGen_GetMethod(arguments, kClass, &method)) {
    case ApiGen_MethodHash("setActive"): {
      bool active = false;
      if (!ApiGen_GetBoolean(arguments, kClass, method, "active", false, &active)) return false;
      const ActiveChange change{active};
      // The queued event needs its own reference, because the script may release its instance
      // before the event runs. ApplyActive drops this reference after the change; if the queue
      // refuses the event, ApplyActive never runs and the branch below drops it instead.
      Class_AddRef(self);
      // A null queue is the main thread's.
      if (!EventQueue_Add(self->queue, self, &change, sizeof change, ApplyActive)) {
        void* handle = self;
        Class_Release(&handle);
        return false;
      }
      // The value reports that the queue took the change; what Repository_SetActive makes of it is
      // not passed back.
      return Dictionary_AddBoolean(result, "returnValue", true);
    }
    default: return false;
  }
}

bool BaseInterop_CreateInstance(const char* class_name, char* id, int, void*, InteropExecuteFunc,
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
  if (std::string_view(class_name) != kClass) return false;
  void* handle = id != nullptr ? Class_ConvertFromInstanceId(id) : nullptr;
  if (!Repository_ValidHandle(handle)) {
    LOG_DEBUG("Instance %s is not a type of %s", id != nullptr ? id : "", class_name);
    return false;
  }
  *object = Repository_AddRef(static_cast<Repository*>(handle));
  *invoke = Repository_Invoke;
  *release = Class_Release;
  return true;
}
