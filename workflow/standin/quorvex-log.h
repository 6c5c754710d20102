// The log receivers of the proxy-resolution library, until the library
// has them: the setters record which level got a receiver
// ("Quorvex.Log error", ...) and keep it, and tests hand a line to a level
// through QuorvexLogStandin_Print as the library would. Without a receiver
// a line is dropped. Main thread.
#pragma once

#include <cstdarg>

using QuorvexLogFunc = void (*)(const char* format, va_list arguments);

void proxy_log_set_error_cb(QuorvexLogFunc receiver);
void proxy_log_set_warn_cb(QuorvexLogFunc receiver);
void proxy_log_set_info_cb(QuorvexLogFunc receiver);
void proxy_log_set_debug_cb(QuorvexLogFunc receiver);

// Levels of QuorvexLogStandin_Print.
enum class QuorvexLogLevel { kError, kWarning, kInfo, kDebug };
void QuorvexLogStandin_Print(QuorvexLogLevel level, const char* format, ...);
