/*
 * Sends each log line to the receiver installed for its level, or falls back to standard output
 * for errors and warnings. The setters and Print share one table of atomic pointers indexed by
 * level.
 */
#include "quorvex/proxy-log.h"

#include <atomic>
#include <cstdio>

namespace {

enum Level { kError, kWarn, kInfo, kDebug };

std::atomic<proxy_log_cb> g_receivers[4] = {};

void Print(Level level, const char* format, va_list arguments) {
  // Loaded once, so the pointer tested is the pointer called even if a setter runs on another
  // thread meanwhile.
  if (proxy_log_cb receiver = g_receivers[level].load(); receiver != nullptr) {
    receiver(format, arguments);
  } else if (level == kError || level == kWarn) {
    vprintf(format, arguments);
    putchar('\n');
  }
}

}  // namespace

void proxy_log_set_error_cb(proxy_log_cb receiver) { g_receivers[kError] = receiver; }
void proxy_log_set_warn_cb(proxy_log_cb receiver) { g_receivers[kWarn] = receiver; }
void proxy_log_set_info_cb(proxy_log_cb receiver) { g_receivers[kInfo] = receiver; }
void proxy_log_set_debug_cb(proxy_log_cb receiver) { g_receivers[kDebug] = receiver; }

#define QUORVEX_LOG_LEVEL(function, level) \
  void function(const char* format, ...) { \
    va_list arguments; \
    va_start(arguments, format); \
    Print(level, format, arguments); \
    va_end(arguments); \
  }

QUORVEX_LOG_LEVEL(proxy_log_error, kError)
QUORVEX_LOG_LEVEL(proxy_log_warn, kWarn)
QUORVEX_LOG_LEVEL(proxy_log_info, kInfo)
QUORVEX_LOG_LEVEL(proxy_log_debug, kDebug)
