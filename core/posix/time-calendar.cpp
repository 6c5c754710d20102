// Conversions between encoded times and broken-down times.
#include <cmath>
#include <ctime>

#include "core/runtime/time.h"

// Encodes the local wall clock as if it were GMT: at two hours east of GMT the result is 7200
// above the GMT value. The fraction is split off first and added back, as struct tm holds whole
// seconds.
double Time_GetCurrentEncodedLocal(struct tm* local) {
  const double now = Time_GetCurrentEncodedGMT();
  const time_t whole = static_cast<time_t>(std::trunc(now));
  struct tm broken;
  if (!localtime_r(&whole, &broken)) return 0;
  if (local) *local = broken;
  broken.tm_isdst = -1;
  return static_cast<double>(timegm(&broken)) + (now - static_cast<double>(whole));
}

bool Time_ConvertUnixToLocalTm(int64_t unix_seconds, struct tm* local) {
  const time_t seconds = static_cast<time_t>(unix_seconds);
  return local && localtime_r(&seconds, local);
}

double Time_ConvertGMTTmToEncoded(const struct tm& utc) {
  // timegm normalizes the fields it is given, so it works on a copy.
  struct tm copy = utc;
  copy.tm_isdst = -1;
  return static_cast<double>(timegm(&copy));
}

struct tm Time_GetDecoded(double encoded, double* seconds) {
  struct tm broken = {};
  // Beyond this no year fits in a broken-down time anyway.
  if (!(std::fabs(encoded) < 1e17)) return {};
  const double whole = std::trunc(encoded);
  const time_t unix_seconds = static_cast<time_t>(whole);
  if (!gmtime_r(&unix_seconds, &broken)) return {};
  // For 90.5 the whole part gives 1 minute 30 seconds, and `seconds` receives 30.5.
  if (seconds) *seconds = broken.tm_sec + (encoded - whole);
  return broken;
}
