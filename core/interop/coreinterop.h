// The core script classes: "QVR.Process", "QVR.Pipe", "QVR.FileSystem",
// "QVR.HashFile", "QVR.Platform", "QVR.NotificationCenter", "QVR.Analytics"
// and "QVR.WebGet". The host
// registers the factory first (Interop_Add), so these names resolve before
// any other library's.
//
// Process, Pipe and HashFile objects are native handles named by their own
// instance ids and driven by every interop pass; FileSystem and Platform
// have no object; a NotificationCenter object registers the page's execute
// callback once (a second one for the same page gets no release).
//
// "QVR.Analytics" and "QVR.WebGet" name the analytics singleton and the web
// client's settings (fatal before WebGet_Init); they have no release.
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
