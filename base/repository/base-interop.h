// The base library's script-class factory (an InteropCreateInstanceFunc):
// "QVR.Repository" takes a new reference to the existing repository named
// by `id` and hands out Repository_Invoke and Class_Release; scripts cannot
// create a repository. Any other id logs "Instance %s is not a type of %s"
// and fails; any other class name fails.
#pragma once

#include "core/interop/interop.h"

bool BaseInterop_CreateInstance(const char* class_name, char* id, int id_size, void* execute_user,
                                InteropExecuteFunc execute, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                InteropProcessFunc* process, void** object);
