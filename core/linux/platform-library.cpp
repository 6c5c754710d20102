#include "core/platform/platform-library.h"

#include <dlfcn.h>

bool Platform_FreeLibrary(void* library) { return dlclose(library) == 0; }
