// System requests of the desktop: restart, privileges and shortcuts.
#pragma once

// Asks the login manager (logind over the system bus) for an orderly
// restart; true when it accepted. Never restarts the kernel directly.
bool Platform_Reboot();
// Nothing to enable on this system: true.
bool Platform_EnablePrivilege(int privilege);
// Shortcuts are desktop entries: "<folder>/<name>.desktop" (Type
// Application, Name, Exec, Icon), mode 0755, written by whole-file replace.
// Exec holds the program and each field of `arguments` (split as a command
// line) quoted and escaped at both levels of the desktop entry format, "%"
// doubled; with `run_as_admin` the platform's elevator comes first. The
// icon index has no meaning here. An empty folder is the user's desktop
// (special path 8). False for a name that is not one file-name component,
// for control characters in any text, or when the file cannot be written.
bool Platform_CreateShortcut(const char* program, const char* arguments, int icon_index, const char* folder,
                             const char* name, const char* icon_file, bool run_as_admin);
// Removes "<folder>/<name>.desktop" only when it is a regular file (a link
// is not followed) whose text begins with "[Desktop Entry]". False otherwise.
bool Platform_RemoveShortcut(const char* folder, const char* name);
