// Dynamic libraries: loading by path, symbol look-up and unloading.
#pragma once

// Loads the library at the resolved path ("~" expanded) with lazy binding
// into the local namespace; null on failure, with DEBUG "Unable to load
// library (<path>) (<loader's reason>)" when `log_failures`.
void* Platform_LoadLibrary(const char* path, bool log_failures);
// Unloads a library; whether the loader succeeded.
bool Platform_FreeLibrary(void* library);
// The address of the exported symbol; null when missing or for a null library.
void* Platform_GetProcAddress(void* library, const char* name);
