/*
 * Measures a directory's size on a worker thread for scripts and reports it with a "Complete"
 * event. Start copies the path and begins the worker; the worker stores its result in the object
 * and posts a completion to the event queue; the handler of that completion joins the thread,
 * clears the state and fires the event. There is no lock: the flags keep a second walk from
 * starting, and the result is read after the worker was joined.
 */
#include "skin/script/directory-size.h"

#include <new>
#include <string>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/interop/apigen.h"
#include "core/platform/platform-atomic.h"
#include "core/platform/platform-error.h"
#include "core/runtime/core-class.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "skin/script/script-object.h"
#include "workflow/script/script-call.h"

namespace {
constexpr const char* kType = "DirectorySize";
}  // namespace

struct DirectorySize {
  ClassStruct header;
  ClassPrintStruct print{};
  std::string path;
  // A walk is wanted; cleared by stop and by the completion.
  bool running = false;
  // A worker posted, or will post, a completion not delivered yet.
  bool completion_pending = false;
  // Set from 0 to 1 to ask for an early end. The walk gets its address, so the request reaches it
  // while it runs.
  volatile int32_t cancel = 0;
  // Not null from a successful start until the worker is joined; Stop, Delete and OnWalked use it
  // to tell whether a join is due.
  void* thread = nullptr;
  // The worker's own: its path, and its result until it is joined.
  std::string walk_path;
  int64_t size = 0;
  bool successful = false;
};

namespace {

DirectorySize* Check(DirectorySize* object) {
  CHECK_CLASS(object, kDirectorySizeClassTag);
  return object;
}

void FireComplete(DirectorySize* object, int64_t size, bool successful) {
  void* info = Dictionary_Create();
  Dictionary_AddInt(info, "size", size);
  Dictionary_AddBoolean(info, "successful", successful);
  SkinScriptObject_Fire(kType, "Complete", object, info);
  Dictionary_Release(&info);
}

bool Delete(void** location) {
  CHECK_POINTER(location);
  DirectorySize* object = Check(static_cast<DirectorySize*>(*location));
  if (object->thread != nullptr) {
    // Nobody is left to see the result: end the walk instead of waiting it out.
    Platform_CAS(&object->cancel, 1, 0);
    Thread_Join(-1, &object->thread);
  }
  // This must follow the join. The worker posts its completion as its last step, so removing
  // events earlier could leave one queued for a freed object.
  EventQueue_RemoveInstance(nullptr, object);
  Class_UntrackInstance(object);
  // The object was built with placement new in a MEMORY_ALLOC block, so its destructor is called
  // by hand before the block is freed.
  object->~DirectorySize();
  MEMORY_FREE(object);
  *location = nullptr;
  return true;
}

bool OnWalked(void* user, void*) {
  DirectorySize* object = Check(static_cast<DirectorySize*>(user));
  // A stop has joined the worker already; a later start may have begun
  // another one, whose own completion follows.
  if (object->thread != nullptr) Thread_Join(-1, &object->thread);
  // The flags are cleared before the event fires, so a handler of "Complete" finds the object idle
  // and can start it again.
  object->running = false;
  object->completion_pending = false;
  FireComplete(object, object->size, object->successful);
  return true;
}

// Runs on the worker thread. It reads `walk_path` and not `path`, which a script may change during
// the walk.
void* Walk(void* user) {
  DirectorySize* object = static_cast<DirectorySize*>(user);
  std::string path = Path_FixSlash(Path_Resolve(std::string_view(object->walk_path)), true);
  int64_t size = 0;
  const bool successful = Path_GetDirectorySize(path.c_str(), const_cast<int32_t*>(&object->cancel), &size);
  // The result is stored before the completion is posted, because OnWalked may run at once. A
  // cancelled walk posts one too.
  object->size = size;
  object->successful = successful;
  EventQueue_Add(nullptr, object, nullptr, 0, OnWalked);
  return nullptr;
}

}  // namespace

DirectorySize* DirectorySize_Create() {
  void* block = MEMORY_ALLOC(sizeof(DirectorySize), kMemoryZeroFill);
  DirectorySize* object = new (block) DirectorySize();
  // Registers Delete as the function that destroys the object once its last reference is released.
  object->header = ClassStruct(kDirectorySizeClassTag, Delete);
  Class_TrackInstance(object);
  SkinScriptObject_InitPrint(&object->print, object, kType);
  return object;
}

int DirectorySize_Release(DirectorySize** object) {
  CHECK_POINTER(object);
  Check(*object);
  return Class_Release(reinterpret_cast<void**>(object));
}

const char* DirectorySize_GetInstanceId(DirectorySize* object) { return Check(object)->header.id; }
const char* DirectorySize_GetPath(DirectorySize* object) { return Check(object)->path.c_str(); }

// During a walk this affects the next start only. It also invalidates a pointer returned earlier
// by DirectorySize_GetPath.
bool DirectorySize_SetPath(DirectorySize* object, const char* path) {
  Check(object);
  CHECK_POINTER(path);
  object->path = path;
  return true;
}

bool DirectorySize_Start(DirectorySize* object) {
  Check(object);
  CHECK_MAIN_THREAD();
  // Both flags count: after a stop `running` is false, but the old completion may still be queued,
  // and a new walk would overwrite the result it is to report.
  if (object->running || object->completion_pending) {
    SkinScriptObject_Log(&object->print, "Trying to start an already in progress instance (%s).",
                         object->path.c_str());
    return true;
  }
  if (object->path.empty()) {
    SkinScriptObject_Log(&object->print, "Path is empty.");
    // Failures are reported by the event, with size 0 and `successful` false; the return value
    // stays true.
    FireComplete(object, 0, false);
    return true;
  }
  if (!Path_Exists(Path_Resolve(std::string_view(object->path)).c_str())) {
    SkinScriptObject_Log(&object->print, "Is not a directory (%s).", object->path.c_str());
    FireComplete(object, 0, false);
    return true;
  }
  CHECK_ASSERT(object->thread == nullptr, "No alive thread must be at this moment");
  // What the worker uses is set before Thread_Begin, as Walk may run before that call returns;
  // clearing the result later could wipe a finished one.
  object->walk_path = object->path;
  object->size = 0;
  object->successful = false;
  object->running = true;
  object->completion_pending = true;
  if (!Thread_Begin(&object->thread, object, Walk)) {
    // With no worker no completion will arrive, so a flag left set would block later starts.
    object->running = false;
    object->completion_pending = false;
    SkinScriptObject_Log(&object->print, "Unable to start worker thread (E:%d).", Platform_GetLastError());
    FireComplete(object, 0, false);
  }
  SkinScriptObject_Fire(kType, "Start", object, nullptr);
  return true;
}

bool DirectorySize_Stop(DirectorySize* object) {
  Check(object);
  if (object->thread != nullptr && Platform_CAS(&object->cancel, 1, 0) == 0) {
    // Blocks until the walk has ended. `completion_pending` stays set because the worker has
    // posted its completion, so IsRunning remains true until that is delivered.
    Thread_Join(-1, &object->thread);
    object->running = false;
  }
  return true;
}

bool DirectorySize_IsRunning(DirectorySize* object) {
  Check(object);
  return object->running || object->completion_pending;
}

bool DirectorySize_Invoke(void* handle, void* arguments, void* result) {
  DirectorySize* object = Check(static_cast<DirectorySize*>(handle));
  ScriptCall call(arguments, result, kType);
  const char* text = nullptr;
  // The case labels are hashes computed at compile time, so two method names with the same hash
  // would not compile.
  switch (call.Hash()) {
    case ApiGen_MethodHash("getPath"): return call.AnswerText(DirectorySize_GetPath(object));
    case ApiGen_MethodHash("setPath"):
      // When the argument cannot be read, the call fails before the path is touched.
      return call.Text("path", &text) && call.Answer(DirectorySize_SetPath(object, text));
    case ApiGen_MethodHash("start"): return call.Answer(DirectorySize_Start(object));
    case ApiGen_MethodHash("stop"): return call.Answer(DirectorySize_Stop(object));
    default: return false;
  }
}

bool DirectorySize_CreateScriptInstance(void** object, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                        InteropProcessFunc* process) {
  return SkinScriptObject_CreateInstance<DirectorySize, DirectorySize_Create, DirectorySize_Release>(
      DirectorySize_Invoke, nullptr, object, invoke, release, process);
}
