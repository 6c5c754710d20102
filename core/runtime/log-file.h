// The log file's place, for code that moves the log while it runs.
#pragma once

#include <string>

// The base name the file name is made from (before date, label and process
// suffixes), and its setter: the current file is closed (when file logging
// is off) or the next line opens the file of the new name.
std::string Log_GetBaseName();
void Log_SetBaseName(const char* base_name);
