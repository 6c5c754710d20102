// Opening documents and URLs with the desktop's default application.
#pragma once

// Hands `target` to the desktop's opener without waiting for it; false when
// there is no desktop session, the opener cannot be started, or `arguments`
// (may be null) are given: starting a program with arguments is not built.
bool Platform_ShellOpen(const char* target, const char* arguments);
