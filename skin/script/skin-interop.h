// The skin's script classes for the interop bridge: one built-in library
// whose factory serves the classes of its table, one row per class (the
// name, compared exactly, and how an object of it is made). Rows so far:
//
//   "QVR.SkinApp"  the skin application itself (SkinApp_Invoke): every
//                  create names the same object, its instance id, and adds
//                  neither a release nor a process function.
//   "QVR.TextFileReader", "QVR.TextFileWriter", "QVR.SkinFileExtract",
//   "QVR.HttpRequest", "QVR.DirectorySize"
//                  a new object per create, named by its own instance id,
//                  released by the bridge (skin/script/text-file.h,
//                  skin-file-extract.h, http-request.h, directory-size.h);
//                  file extraction and HTTP requests are also stepped by
//                  the bridge's processing pass.
//
// "QVR.SkinWindow" is not served here yet: the bridge asks the next library.
//
// The library also gives every workflow that asks for custom task types
// (Workflow_RegisterCustomTasks) the task type "SkinFileExtract", from
// SkinInterop_Init to SkinInterop_Remove.
//
// Main thread.
#pragma once

#include "core/interop/interop.h"

// Load and unload of the library: Init observes "Workflow"/
// "RegisterTaskHandlers" and "UnregisterTaskHandlers" from every sender
// (the workflow then gains or loses "SkinFileExtract"), Remove stops. True.
bool SkinInterop_Init();
bool SkinInterop_Remove();
// The factory (InteropCreateInstanceFunc): clears the four outputs, then
// false for a name no row has; otherwise the row's object and functions,
// with its instance id copied into `id` (cut to id_size - 1 characters).
// `owner` is the requester (the window whose page asked, or null); the
// execute function is not used here. Null outputs or name are fatal.
bool SkinInterop_CreateInstance(const char* class_name, char* id, int id_size, void* owner,
                                InteropExecuteFunc execute, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                InteropProcessFunc* process, void** object);
