// Dynamic libraries.
#pragma once

// Unloads a library; whether the loader succeeded.
bool Platform_FreeLibrary(void* library);
