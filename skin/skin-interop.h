// The skin's script-class library for the interop registry.
//
// Stand-in until the skin's script classes exist: the factory serves no
// class, so the registry asks the next library.
#pragma once

#include "core/interop/interop.h"

// Load and unload of the library; true.
bool SkinInterop_Init();
bool SkinInterop_Remove();
// The factory (InteropCreateInstanceFunc): false for every class name.
bool SkinInterop_CreateInstance(const char* class_name, char* id, int id_size, void* execute_user,
                                InteropExecuteFunc execute, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                InteropProcessFunc* process, void** object);
