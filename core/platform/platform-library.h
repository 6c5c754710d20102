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

// Binds the exported function `name` to a typed pointer (for libraries
// loaded at run time); false, with the pointer null, when it is missing.
template <typename Function>
bool Platform_BindProc(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(Platform_GetProcAddress(library, name));
  return *function != nullptr;
}
