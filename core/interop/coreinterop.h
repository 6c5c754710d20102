// The core script classes: "QVR.Process", "QVR.Pipe", "QVR.FileSystem",
// "QVR.HashFile", "QVR.Platform" and "QVR.NotificationCenter". The host
// registers the factory first (Interop_Add), so these names resolve before
// any other library's.
//
// Process, Pipe and HashFile objects are native handles named by their own
// instance ids and driven by every interop pass; FileSystem and Platform
// have no object; a NotificationCenter object registers the page's execute
// callback once (a second one for the same page gets no release).
//
// The analytics and web-redirect classes are not served here yet.
//
// Main thread, like the bridge.
#pragma once

#include "core/interop/interop.h"

// The factory (InteropCreateInstanceFunc): clears the outputs, fills them
// for a served class (names compared case-sensitively) and answers true;
// false for any other class.
bool CoreInterop_CreateInstance(const char* class_name, char* id, int id_size, void* execute_user,
                                InteropExecuteFunc execute, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                InteropProcessFunc* process, void** object);
