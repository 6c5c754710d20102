// The factory of the core script classes.
#include "core/interop/coreinterop.h"

#include <cstring>

#include "core/core.h"
#include "core/crypto/hashfile.h"
#include "core/interop/coreinterop-internal.h"
#include "core/process/pipe.h"
#include "core/process/process.h"
#include "core/text/str.h"
#include "core/web/analytics.h"
#include "core/web/webget.h"

namespace {

// Maps a script class name to the functions that serve it. CoreInterop_CreateInstance picks the
// branch for the name and hands back an invoke function and, where the class has them, an object,
// a release function and a step function. The small adapters cast the untyped object back to its
// own type, so a branch must hand out functions and object of the same class. Outputs a branch
// does not set stay null, and the dispatcher stores them that way.
int ReleaseProcess(void** object) { return Process_Release(reinterpret_cast<Process**>(object)); }
bool StepProcess(void* object) { return Process_Process(static_cast<Process*>(object)); }
int ReleasePipe(void** object) { return Pipe_Release(reinterpret_cast<Pipe**>(object)); }
bool StepPipe(void* object) { return Pipe_Process(static_cast<Pipe*>(object)); }
int ReleaseHashFile(void** object) { return HashFile_Release(reinterpret_cast<HashFile**>(object)); }
// HashFile_Process is called for its effect alone; the step function type needs a bool, so true is
// returned each time.
bool StepHashFile(void* object) {
  HashFile_Process(static_cast<HashFile*>(object));
  return true;
}
int ReleaseExecuteCallback(void** object) {
  return Interop_RemoveExecuteCallback(reinterpret_cast<InteropExecuteCallback**>(object));
}

void CopyId(char* id, int id_size, const char* instance_id) {
  // The test comes before the cast because a negative int would turn into a huge size_t and lift
  // the limit on the copy.
  if (id_size > 0) String_CopyLength(id, instance_id, static_cast<size_t>(id_size));
}

}  // namespace

bool CoreInterop_CreateInstance(const char* class_name, char* id, int id_size, void* execute_user,
                                InteropExecuteFunc execute, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                InteropProcessFunc* process, void** object) {
  CHECK_POINTER(class_name);
  CHECK_POINTER(invoke);
  CHECK_POINTER(release);
  CHECK_POINTER(process);
  CHECK_POINTER(object);
  *invoke = nullptr;
  *release = nullptr;
  *process = nullptr;
  *object = nullptr;
  if (strcmp(class_name, "QVR.Process") == 0) {
    Process* handle = Process_Create();
    CopyId(id, id_size, Process_GetInstanceId(handle));
    *object = handle;
    *invoke = Process_Invoke;
    *release = ReleaseProcess;
    *process = StepProcess;
    return true;
  }
  if (strcmp(class_name, "QVR.Pipe") == 0) {
    Pipe* handle = Pipe_Create();
    CopyId(id, id_size, Pipe_GetInstanceId(handle));
    *object = handle;
    *invoke = Pipe_Invoke;
    *release = ReleasePipe;
    *process = StepPipe;
    return true;
  }
  if (strcmp(class_name, "QVR.HashFile") == 0) {
    HashFile* handle = HashFile_CreateInterop();
    CopyId(id, id_size, HashFile_GetInstanceId(handle));
    *object = handle;
    *invoke = HashFile_Invoke;
    *release = ReleaseHashFile;
    *process = StepHashFile;
    return true;
  }
  // No object, id or release is set here. If the caller gave no id either, the dispatcher
  // generates one for the record.
  if (strcmp(class_name, "QVR.FileSystem") == 0) {
    *invoke = Path_Invoke;
    return true;
  }
  if (strcmp(class_name, "QVR.Platform") == 0) {
    *invoke = Platform_Invoke;
    return true;
  }
  if (strcmp(class_name, "QVR.NotificationCenter") == 0) {
    *invoke = NotificationCenter_Invoke;
    InteropExecuteCallback* callback = nullptr;
    // Without an execute function, or when the same user and function are registered already,
    // object and release stay null but the create still succeeds. Only the record that got the
    // callback removes it on release.
    if (execute != nullptr && Interop_AddExecuteCallback(&callback, execute_user, execute)) {
      *object = callback;
      *release = ReleaseExecuteCallback;
    }
    return true;
  }
  // Both work on process-wide state: every create names the same object
  // and adds no reference.
  if (strcmp(class_name, "QVR.Analytics") == 0) {
    // Since the id is the same each time, a second create without an id of its own meets the first
    // record in the registry. Both objects are null, so the dispatcher just drops the new record.
    CopyId(id, id_size, core::Analytics::Get().GetInstanceId());
    *invoke = Analytics_Invoke;
    return true;
  }
  if (strcmp(class_name, "QVR.WebGet") == 0) {
    CopyId(id, id_size, WebGet_GetInstanceId());
    *invoke = WebGet_Invoke;
    return true;
  }
  return false;
}
