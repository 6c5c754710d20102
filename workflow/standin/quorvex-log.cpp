/*
 * Keeps one receiver per level in a table. The setters share a helper that stores the receiver and
 * records the change, null clearing the slot; printing looks up the slot and forwards its
 * arguments as a va_list.
 */
#include "workflow/standin/quorvex-log.h"

#include <string>

#include "workflow/standin/record.h"

namespace {

// Indexed by the enum's value, kError 0 to kDebug 3, so a further level needs a larger array.
QuorvexLogFunc g_receivers[4] = {};

void Set(QuorvexLogLevel level, const char* name, QuorvexLogFunc receiver) {
  g_receivers[static_cast<int>(level)] = receiver;
  Standin_Record(std::string("Quorvex.Log ") + name + (receiver != nullptr ? "" : " none"));
}

}  // namespace

void proxy_log_set_error_cb(QuorvexLogFunc receiver) { Set(QuorvexLogLevel::kError, "error", receiver); }
void proxy_log_set_warn_cb(QuorvexLogFunc receiver) { Set(QuorvexLogLevel::kWarning, "warn", receiver); }
void proxy_log_set_info_cb(QuorvexLogFunc receiver) { Set(QuorvexLogLevel::kInfo, "info", receiver); }
void proxy_log_set_debug_cb(QuorvexLogFunc receiver) { Set(QuorvexLogLevel::kDebug, "debug", receiver); }

void QuorvexLogStandin_Print(QuorvexLogLevel level, const char* format, ...) {
  const QuorvexLogFunc receiver = g_receivers[static_cast<int>(level)];
  if (receiver == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  receiver(format, arguments);
  va_end(arguments);
}
