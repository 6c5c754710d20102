// Plug-in modules: shared objects loaded from a descriptor that was checked
// first, so that the bytes judged are the bytes mapped, whatever happens to
// the path meanwhile (a rename over it, a replaced directory entry).
//
// A PlatformModule owns the loader's reference and the descriptor it was
// loaded from; both are released by Platform_ModuleFree. Any thread may load
// and free; the loader serialises itself.
#pragma once

struct PlatformModule;

// Judges the open module file; true accepts it. It may read the descriptor
// (any offset) but must not close it.
using PlatformModuleCheck = bool (*)(int descriptor, const char* path);

// Refuses a file writable by group or others, or owned by neither this
// process's user nor root.
constexpr int kPlatformModuleRefuseUnsafeOwner = 0x1;

// Opens the path ("~" resolved) once, requires a regular file, applies the
// flags and `check` (null: none) to that descriptor, then loads it with every
// symbol bound at once (a missing one fails the load instead of stopping the
// process at its first call) into the local namespace. Null on any refusal or
// failure, each logged with the reason; also null where /proc is not mounted.
PlatformModule* Platform_ModuleLoad(const char* path, PlatformModuleCheck check, int flags);
// The address of an exported symbol, or null.
void* Platform_ModuleSymbol(PlatformModule* module, const char* name);
// The loader's handle: two loads of the same file answer the same one.
void* Platform_ModuleLoaderHandle(PlatformModule* module);
// Whether the address lies in one of the module's mapped segments.
bool Platform_ModuleContains(PlatformModule* module, const void* address);
// The loader's handle of the module whose segment holds `address`, or null
// (also for the main program).
void* Platform_ModuleLoaderHandleOfAddress(const void* address);
// Drops the loader's reference, closes the descriptor, frees the record and
// clears *module; whether the loader succeeded. Null is true.
bool Platform_ModuleFree(PlatformModule** module);
