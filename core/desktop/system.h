// System requests of the desktop: restart, privileges and shortcuts.
#pragma once

// Asks the login manager (logind over the system bus) for an orderly
// restart; true when it accepted. Never restarts the kernel directly.
bool Platform_Reboot();
// Nothing to enable on this system: true.
bool Platform_EnablePrivilege(int privilege);
// Shortcuts are not made on this system: false (the shortcut tasks fail).
bool Platform_CreateShortcut(const char* path, const char* target, const char* arguments, const char* description);
bool Platform_RemoveShortcut(const char* path);
