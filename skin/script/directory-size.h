// DirectorySize: measures the total size of the files below a directory
// (recursively; a link counts with its own size and is not entered) on a
// worker thread of its own. Pages use it as the script class
// "QVR.DirectorySize".
//
// Notifications, sender the instance id, delay 0:
//   "DirectorySize"/"Start"     when a walk begins (no dictionary)
//   "DirectorySize"/"Complete"  {"size": int, "successful": bool}
// An empty path or one where nothing exists completes at once (size 0, not
// successful) without "Start"; a path that is no directory walks nothing and
// completes unsuccessfully after "Start".
//
// Stop ends the walk early: it waits for the worker, and the completion that
// follows reports the partial size, not successful. The stop is final: every
// later walk of the same object completes at once with size 0, not
// successful. A start while a walk or its completion is still pending logs
// "Trying to start an already in progress instance (%s)." and changes
// nothing. The last release stops a running walk and waits for it.
//
// Main thread; the worker touches only its own copy of the path, the cancel
// flag and the result, which the main thread reads after joining it. A null
// or foreign handle is fatal.
#pragma once

#include <cstdint>

#include "core/interop/interop.h"

struct DirectorySize;

constexpr uint32_t kDirectorySizeClassTag = 0x1c2c0e9a;

DirectorySize* DirectorySize_Create();
// Drops the reference in *object and clears it; the remaining count.
int DirectorySize_Release(DirectorySize** object);
const char* DirectorySize_GetInstanceId(DirectorySize* object);

const char* DirectorySize_GetPath(DirectorySize* object);
// Copies the path ("~" is resolved when the walk starts); true. A null path
// is fatal.
bool DirectorySize_SetPath(DirectorySize* object, const char* path);
// True in every case (failures complete unsuccessfully).
bool DirectorySize_Start(DirectorySize* object);
bool DirectorySize_Stop(DirectorySize* object);
// Whether a walk is wanted or its completion has not been delivered yet.
bool DirectorySize_IsRunning(DirectorySize* object);

// The script binding of "QVR.DirectorySize": "getPath", "setPath" ("path"),
// "start", "stop".
bool DirectorySize_Invoke(void* object, void* arguments, void* result);
// A new object for the bridge with its invoke and release functions (no
// process function); its instance id is the object as text. True.
bool DirectorySize_CreateScriptInstance(void** object, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                        InteropProcessFunc* process);
