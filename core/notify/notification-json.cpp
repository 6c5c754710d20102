// Notifications whose payload is written as printf-style JSON.
#include <string_view>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/notify/notification-internal.h"
#include "core/notify/notification.h"

namespace {

// The payload the formatted text describes; null when it does not parse
// (the reader logs why).
void* ParsePayload(const char* format, va_list args) {
  void* payload = Dictionary_Create();
  // On success the caller owns the new dictionary and has to release it. On failure it is released
  // here, so there is nothing to clean up.
  if (core::JSON(payload).Load(format, args)) return payload;
  Dictionary_Release(&payload);
  return nullptr;
}

}  // namespace

bool NotificationCenter_FireWithJSONV(const char* type, const char* notification, const char* sender,
                                      const char* format, va_list args) {
  CHECK_MAIN_THREAD();
  core::impl::NotificationCenterCheck();
  // A null format means "no payload": args is left unread and the result is that of the plain
  // fire. With a format, the result tells whether the text parsed.
  if (format == nullptr) return NotificationCenter_Fire(type, notification, sender, nullptr);
  void* payload = ParsePayload(format, args);
  if (payload == nullptr) return false;
  // The payload still belongs to this function afterwards. On the owner thread observers read it
  // in place before the call returns, and from another thread a copy is queued, so the release
  // below is due in both cases.
  NotificationCenter_Fire(type, notification, sender, payload);
  Dictionary_Release(&payload);
  return true;
}

bool NotificationCenter_FireWithJSON(const char* type, const char* notification, const char* sender,
                                     const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool parsed = NotificationCenter_FireWithJSONV(type, notification, sender, format, args);
  va_end(args);
  return parsed;
}

bool NotificationCenter_FireAfterDelayWithJSONV(const char* type, const char* notification, const char* sender,
                                                int delay, const char* format, va_list args) {
  CHECK_MAIN_THREAD();
  core::impl::NotificationCenterCheck();
  if (format == nullptr) return NotificationCenter_FireAfterDelay(type, notification, sender, delay, nullptr);
  void* payload = ParsePayload(format, args);
  if (payload == nullptr) return false;
  // The queue gets its own copy of the payload, so this one can be released at once although
  // delivery comes later.
  NotificationCenter_FireAfterDelay(type, notification, sender, delay, payload);
  Dictionary_Release(&payload);
  return true;
}

bool NotificationCenter_FireAfterDelayWithJSON(const char* type, const char* notification, const char* sender,
                                               int delay, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool parsed = NotificationCenter_FireAfterDelayWithJSONV(type, notification, sender, delay, format, args);
  va_end(args);
  return parsed;
}
