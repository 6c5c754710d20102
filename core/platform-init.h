// The console functions the log uses.
#pragma once

#include <cstdio>

// No console to allocate on this platform: each answers true.
bool Platform_AllocConsole();
bool Platform_FreeConsole();
bool Platform_SetConsoleTitle(const char* title);
// 0 standard input, 1 standard output, 2 standard error, else null.
FILE* Platform_GetStdHandle(int which);
// Routes SIGINT, SIGHUP, SIGQUIT and SIGTSTP to Debug_ConsoleControlHandler
// and ignores SIGPIPE.
bool Platform_SetupConsoleControl();
// Stores the handler the signals are handed to (null removes it).
bool Platform_SetConsoleControlOverride(bool (*handler)(int signal));
// Hands the signal to the stored handler; without one the signal is ignored.
void Debug_ConsoleControlHandler(int signal);
