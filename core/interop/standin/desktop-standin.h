// Stand-ins for the desktop calls of "QVR.Platform" (windows, URL opening,
// sleep, reboot, shortcuts, credentials), with the desktop layer's own
// signatures; this folder goes when that layer arrives. Until then each
// answers that nothing was found or done.
#pragma once

#include <cstdint>

uint64_t Platform_FindWindow(const char* title_pattern, const char* owner_pattern, bool on_screen_only, int pid);
bool Platform_UrlOpen(const char* url);
bool Platform_PreventSystemSleep(bool prevent);
bool Platform_Reboot();
bool Platform_CreateShortcut(const char* path, const char* target, const char* arguments, const char* description);
bool Platform_RemoveShortcut(const char* path);
bool Platform_SetCredential(const char* target, const char* user, const char* password);
bool Platform_SetWebCredential(int type, const char* host, const char* realm, const char* user,
                               const char* password);
bool Platform_GetCredentialInterop(const char* target, char* user, int user_size, char* password,
                                   int password_size);
bool Platform_GetWebCredentialInterop(int type, const char* host, const char* realm, char* user, int user_size,
                                      char* password, int password_size);
