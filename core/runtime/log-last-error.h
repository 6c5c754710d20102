// The last error the process logged, for code that must say why it stops
// when no log may be on (a failed start tells the user on standard error).
#pragma once

#include <string>

// The message (without prefix or level) of the last ERROR line, also when
// logging is off or filters it; empty before the first. Any thread; the last
// error of any thread.
std::string Log_GetLastError();
