// Loading and freeing interop plug-in libraries by name, until the library
// registry loads them itself. The file is opened once; the open file is
// checked against the store and that same file is mapped, so a file swapped
// after the off-thread check is refused here. Main thread.
#pragma once

struct CertStore;

// Kept under its path. Calls the library's "Interop_Load" when it has one.
// False when it is loaded already or the file
// cannot be opened, is refused, or does not load.
bool InteropLoad_Library(const char* name, const char* path, CertStore* store);
// Calls "Interop_Unload" and frees the library loaded from `path`; false
// for an unknown one.
bool InteropLoad_FreeByPath(const char* path);
// Frees every library still loaded.
void InteropLoad_FreeAll();
