// Stand-in for the base library's script classes, until they exist: the
// factory serves no class, so the registry asks the next library.
#pragma once

#include "core/interop/interop.h"

// The factory (InteropCreateInstanceFunc): false for every class name.
bool BaseInterop_CreateInstance(const char* class_name, char* id, int id_size, void* execute_user,
                                InteropExecuteFunc execute, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                InteropProcessFunc* process, void** object);
