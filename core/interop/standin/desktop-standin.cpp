// Stand-ins for the desktop calls: nothing found, nothing done.
#include "core/interop/standin/desktop-standin.h"

// Gives each desktop call a fixed answer, 0 for the window search and false for the rest, without
// looking at its arguments. The credential getters leave their output buffers unwritten, so a
// caller must check the result before reading them.
uint64_t Platform_FindWindow(const char*, const char*, bool, int) { return 0; }
bool Platform_UrlOpen(const char*) { return false; }
bool Platform_PreventSystemSleep(bool) { return false; }
bool Platform_Reboot() { return false; }
bool Platform_CreateShortcut(const char*, const char*, const char*, const char*) { return false; }
bool Platform_RemoveShortcut(const char*) { return false; }
bool Platform_SetCredential(const char*, const char*, const char*) { return false; }
bool Platform_SetWebCredential(int, const char*, const char*, const char*, const char*) { return false; }
bool Platform_GetCredentialInterop(const char*, char*, int, char*, int) { return false; }
bool Platform_GetWebCredentialInterop(int, const char*, const char*, char*, int, char*, int) { return false; }
