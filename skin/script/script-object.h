// Plumbing the skin's own script objects (file extraction, directory size,
// text files) share: their log prefix, their notifications and the check of
// a path a page hands them.
//
// Main thread, except SkinScriptObject_Log, which any thread may call.
#pragma once

#include <string>

#include "core/core.h"
#include "core/interop/interop.h"
#include "core/runtime/core-class.h"

struct File;

// Fills `print` for the object: prefix `name` and the object's instance id,
// lines to the process log at DEBUG.
void SkinScriptObject_InitPrint(ClassPrintStruct* print, void* object, const char* name);
bool SkinScriptObject_Log(const ClassPrintStruct* print, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Queues `type`/`event` from the object's instance id with delay 0; the
// dictionary (may be null) is copied.
bool SkinScriptObject_Fire(const char* type, const char* event, void* object, void* dictionary);
// The same with {"successful": successful}.
bool SkinScriptObject_FireComplete(const char* type, void* object, bool successful);

// A path from a page, ready to open: "~" becomes the home directory and the
// text is normalised; the folder it names is the real one (links in it
// followed, when it exists). Refused (false, logged at DEBUG): an empty or
// relative path, a ".." component, and a path whose last component is a
// symbolic link (a link would let the page reach what the link names).
bool SkinScriptObject_ResolvePagePath(const char* path, std::string* resolved);

// Opens `file` (made with one attempt) with the write bit, making missing
// parent folders first: the file layer's own folder making takes up an
// attempt, which leaves a one-attempt File none for the open itself.
bool SkinScriptObject_OpenForWriting(File* file, const char* path, int mode);

// A script class's create for the bridge: a new object (kCreate) with the
// class's invoke and process functions (process may be null) and a release
// through kRelease; the instance id is the object as text. True.
template <typename T, T* (*kCreate)(), int (*kRelease)(T**)>
bool SkinScriptObject_CreateInstance(InteropInvokeFunc invoke_function, InteropProcessFunc process_function,
                                     void** object, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                     InteropProcessFunc* process) {
  CHECK_POINTER(object);
  CHECK_POINTER(invoke);
  CHECK_POINTER(release);
  CHECK_POINTER(process);
  *object = kCreate();
  *invoke = invoke_function;
  *release = [](void** location) { return kRelease(reinterpret_cast<T**>(location)); };
  *process = process_function;
  return true;
}
