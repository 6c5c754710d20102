// Start-up and tear-down of the platform layer, and the console functions
// the log uses.
#pragma once

#include <cstdio>

// Once, from the host's start-up; fatal when called twice. Raises the soft
// open-files limit and logs the system, elevation, process and directory.
bool Platform_Init();
// Once, from the host's tear-down; fatal without a start-up.
bool Platform_Remove();
bool Platform_CommonInit();
bool Platform_CommonRemove();

// No console to allocate on this platform: each answers true.
bool Platform_AllocConsole();
bool Platform_FreeConsole();
bool Platform_SetConsoleTitle(const char* title);
// 0 standard input, 1 standard output, 2 standard error, else null.
FILE* Platform_GetStdHandle(int which);
// Writes all bytes; `written` (required) gets the count.
bool Platform_WriteStd(FILE* stream, const void* data, int length, int* written);
// Routes SIGINT, SIGHUP, SIGQUIT and SIGTSTP to Debug_ConsoleControlHandler
// and ignores SIGPIPE. SIGABRT and SIGBUS stay with the default or the
// crash handler.
bool Platform_SetupConsoleControl();
// Stores the handler the signals are handed to (null removes it).
bool Platform_SetConsoleControlOverride(bool (*handler)(int signal));
// Hands the signal to the stored handler; without one the signal is ignored.
void Debug_ConsoleControlHandler(int signal);
