// The proxy library's own log: four levels, each with one receiver the
// application installs. Without a receiver, errors and warnings are printed
// to standard output with a newline; info and debug lines are dropped.
//
// Threading: receivers are installed at start-up (main thread); the print
// functions run on any thread and call the receiver there.
#pragma once

#include <cstdarg>

using proxy_log_cb = void (*)(const char* format, va_list arguments);

// Install (null: remove) the receiver of one level.
void proxy_log_set_error_cb(proxy_log_cb receiver);
void proxy_log_set_warn_cb(proxy_log_cb receiver);
void proxy_log_set_info_cb(proxy_log_cb receiver);
void proxy_log_set_debug_cb(proxy_log_cb receiver);

// printf-style lines of the library's code.
void proxy_log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void proxy_log_warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void proxy_log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void proxy_log_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
