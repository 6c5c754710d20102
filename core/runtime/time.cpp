// Text forms of encoded times and durations, and encoded times of calendar
// moments and date texts.
#include "core/runtime/time.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/core.h"

namespace {

constexpr const char* kShortWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A double holds each whole number up to here exactly. Longer durations are clamped to it, and a
// parsed date beyond it counts as unparsable.
constexpr double kLargestExactSeconds = 9007199254740992.0;  // 2^53

// vsnprintf returns the length the full text would need, so the min limits the append to the 127
// characters that fit the buffer; a negative result appends nothing.
[[gnu::format(printf, 2, 3)]] void Append(std::string& text, const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length > 0) text.append(buffer, std::min<size_t>(length, sizeof buffer - 1));
}

// Day of the week (0 = Sunday) of a Gregorian date, month 1-12.
int Weekday(int year, int month, int day) {
  // Each offset is the shift in weekdays that the preceding months add, modulo 7. For 13 December
  // 2026 the sum is 2026 + 506 - 20 + 5 + 4 + 13 = 2534, which 7 divides evenly: 0, a Sunday.
  static constexpr int kMonthOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as part of the previous year, so a leap day shifts only the dates
  // after it.
  if (month < 3) year -= 1;
  const int weekday = (year + year / 4 - year / 100 + year / 400 + kMonthOffsets[month - 1] + day) % 7;
  // The remainder takes the sign of the sum, and a negative one could not index the weekday names.
  return weekday < 0 ? weekday + 7 : weekday;
}

// Milliseconds of the fraction of a second, cut (never rounded up to a whole
// second, so a seconds field never reads 60). The fraction is first rounded to
// microseconds so that a value written as x.001 is not cut to x.000 by the
// representation error of the double.
int Milliseconds(double fraction) {
  // A fraction stored as 0.00099993 rounds to 1000 microseconds and gives 1, where a plain cut
  // would give 0. 0.9999996 rounds up to 1000000 microseconds, and the min holds it at 999.
  return static_cast<int>(std::min<long long>(std::llround(fraction * 1e6) / 1000, 999));
}

// Two-digit year of the header forms.
int ShortYear(const struct tm& utc) { return (utc.tm_year + 1900) % 100; }

bool AppendIsoLocal(std::string& text, time_t whole, const struct tm& utc, int milliseconds) {
  struct tm local;
  if (!localtime_r(&whole, &local)) return false;
  const long offset = local.tm_gmtoff;
  // The sign is written separately, so the divisions work on the magnitude: -12600 gives '-', 03
  // and then :30.
  const long magnitude = std::labs(offset);
  Append(text, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3d%c%.2ld", local.tm_year + 1900, local.tm_mon + 1,
         local.tm_mday, local.tm_hour, local.tm_min, utc.tm_sec, milliseconds, offset < 0 ? '-' : '+',
         magnitude / 3600);
  // Offsets of whole hours end after the hour, as in +02; 19800 seconds leave a remainder of 1800
  // and give +05:30.
  if (magnitude % 3600 != 0) Append(text, ":%.2ld", magnitude % 3600 / 60);
  return true;
}

// Writes the fields in the fixed order month/day/year hour:minute:second, whatever subset is asked
// for. Month, day and year give 12/13/2026, or 12/13/26 with kTimeShort.
void AppendComposed(std::string& text, const struct tm& utc, double seconds, int milliseconds, int flags) {
  const bool unpadded = flags & kTimeShort;
  auto number = [&](int value) { Append(text, unpadded ? "%d" : "%.2d", value); };
  auto separator = [&](char c) {
    // Nothing is written before the first field, so a text of hour and minute alone has no leading
    // space.
    if (!text.empty()) text += c;
  };
  if (flags & kTimeMonth) number(utc.tm_mon + 1);
  if (flags & kTimeDay) {
    separator('/');
    number(utc.tm_mday);
  }
  if (flags & kTimeYear) {
    separator('/');
    if (unpadded)
      Append(text, "%d", ShortYear(utc));
    else
      Append(text, "%d", utc.tm_year + 1900);
  }
  if (flags & (kTimeHour | kTimeMinute | kTimeSecond)) separator(' ');
  if (flags & kTimeHour) number(utc.tm_hour);
  if (flags & kTimeMinute) {
    separator(':');
    number(utc.tm_min);
  }
  if (flags & kTimeSecond) {
    separator(':');
    if (!(flags & kTimeFraction))
      number(utc.tm_sec);
    else if (unpadded)
      Append(text, "%0.2g", seconds);
    else
      Append(text, "%.2d.%.3d", utc.tm_sec, milliseconds);
  }
}

struct DurationUnit {
  int flag;
  int pad;  // digits with zero-padding, 0 for none
  const char* short_name;
  const char* singular;
  const char* plural;
};

// Runs from the largest unit to the smallest; the order must match values and kToNext in
// Time_DurationString, which share its index. The long names carry their own leading space, giving
// "3 days" but "3d".
constexpr DurationUnit kDurationUnits[] = {
    {kDurationWeeks, 2, "w", " week", " weeks"},
    {kDurationDays, 0, "d", " day", " days"},
    {kDurationHours, 2, "h", " hour", " hours"},
    {kDurationMinutes, 2, "m", " minute", " minutes"},
    {kDurationSeconds, 2, "s", " second", " seconds"},
    {kDurationMilliseconds, 3, "ms", " millisecond", " milliseconds"},
};

}  // namespace

bool Time_ConvertEncodedToGMTTm(double encoded, struct tm* utc) {
  // Written as a negated comparison so that NaN is refused too. The upper bound keeps the cast to
  // a 64-bit time_t in range.
  if (!utc || !(encoded >= 0) || encoded >= 1e17) return false;
  const time_t whole = static_cast<time_t>(encoded);
  return gmtime_r(&whole, utc) != nullptr;
}

double Time_GetEncoded(uint8_t hour, uint8_t minute, double seconds, uint8_t month, uint8_t day, int year) {
  struct tm utc = {};
  // Converting a double that does not fit an int is undefined, so the value is clamped first; NaN
  // and infinities count as 0.
  utc.tm_sec = std::isfinite(seconds) ? static_cast<int>(std::clamp(std::trunc(seconds), -1e9, 1e9)) : 0;
  utc.tm_min = minute;
  utc.tm_hour = hour;
  utc.tm_mday = day;
  // struct tm counts months from 0 and years from 1900: December 2026 becomes 11 and 126.
  utc.tm_mon = month - 1;
  utc.tm_year = year - 1900;
  return Time_ConvertGMTTmToEncoded(utc);
}

namespace {

// The HTTP date forms of a server's answers (its Date, a file's
// Last-Modified) repeat within a second: each thread keeps the last two.
struct HttpDateMemo {
  // -1 marks an unused entry; lookups happen only for times of 0 or later, so it cannot match.
  time_t whole[2] = {-1, -1};
  std::string text[2];
  int next = 0;
};
thread_local HttpDateMemo t_http_dates;

}  // namespace

bool Time_EncodedString(double encoded, int flags, std::string& out) {
  // True only when the RFC 1123 branch below would be taken, since the four other forms are tested
  // before it. The memo is keyed by the whole second because this form shows no fraction.
  const bool http_date = (flags & (kTimeIso8601Local | kTimeIso8601Utc | kTimeRfc822 | kTimeRfc850)) == 0 &&
                         (flags & kTimeRfc1123) != 0 && encoded >= 0;
  if (http_date) {
    HttpDateMemo& memo = t_http_dates;
    const auto whole = static_cast<time_t>(encoded);
    for (int i = 0; i < 2; ++i) {
      if (memo.whole[i] == whole) {
        out = memo.text[i];
        return true;
      }
    }
  }
  struct tm utc;
  if (!Time_ConvertEncodedToGMTTm(encoded, &utc)) return false;
  const time_t whole = static_cast<time_t>(encoded);
  const double fraction = encoded - static_cast<double>(whole);
  const int milliseconds = Milliseconds(fraction);
  const int year = utc.tm_year + 1900;
  const int weekday = Weekday(year, utc.tm_mon + 1, utc.tm_mday);
  std::string text;
  if (flags & kTimeIso8601Local) {
    if (!AppendIsoLocal(text, whole, utc, milliseconds)) return false;
  } else if (flags & kTimeIso8601Utc) {
    Append(text, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", year, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
           utc.tm_min, utc.tm_sec, milliseconds);
  } else if (flags & kTimeRfc822) {
    Append(text, "%s, %.2d %s %.2d %.2d:%.2d:%.2d GMT", kShortWeekdays[weekday], utc.tm_mday,
           kMonths[utc.tm_mon], ShortYear(utc), utc.tm_hour, utc.tm_min, utc.tm_sec);
  } else if (flags & kTimeRfc850) {
    Append(text, "%s, %.2d-%s-%.2d %.2d:%.2d:%.2d GMT", kWeekdays[weekday], utc.tm_mday, kMonths[utc.tm_mon],
           ShortYear(utc), utc.tm_hour, utc.tm_min, utc.tm_sec);
  } else if (flags & kTimeRfc1123) {
    Append(text, "%s, %.2d %s %d %.2d:%.2d:%.2d GMT", kShortWeekdays[weekday], utc.tm_mday, kMonths[utc.tm_mon],
           year, utc.tm_hour, utc.tm_min, utc.tm_sec);
  } else {
    AppendComposed(text, utc, utc.tm_sec + fraction, milliseconds, flags);
  }
  if (http_date) {
    HttpDateMemo& memo = t_http_dates;
    // Reached only after a miss, so the two entries stay distinct, and flipping next overwrites
    // the one stored earlier.
    memo.whole[memo.next] = whole;
    memo.text[memo.next] = text;
    memo.next ^= 1;
  }
  // Assigned last, so that the failing returns above leave the caller's string as it was.
  out = std::move(text);
  return true;
}

std::string Time_DurationString(double seconds, int flags) {
  const double input = std::isfinite(seconds) ? std::clamp(seconds, 0.0, kLargestExactSeconds) : 0.0;
  // With milliseconds shown, 1.75 splits into 1 second and 750 ms; without them it rounds to 2
  // seconds.
  const long long whole =
      static_cast<long long>((flags & kDurationMilliseconds) ? std::trunc(input) : std::round(input));
  const double fraction = input - std::floor(input);

  // 93784 seconds split into 0 weeks, 1 day, 2 hours, 3 minutes and 4 seconds.
  long long values[] = {whole / 604800,     whole / 86400 % 7, whole / 3600 % 24,
                        whole / 60 % 60,    whole % 60,        0};
  constexpr long long kToNext[] = {7, 24, 60, 60, 1000};
  if (flags & kDurationCarry) {
    // Going from large to small lets hidden weeks pass through hidden days into hours. With only
    // hours and minutes shown, 93784 seconds give 24 * 1 + 2 = 26 hours and 3 minutes.
    for (size_t i = 0; i < std::size(kToNext); ++i) {
      if (!(flags & kDurationUnits[i].flag)) values[i + 1] += kToNext[i] * values[i];
    }
  }
  values[5] += Milliseconds(fraction);

  const bool names = flags & (kDurationShortNames | kDurationLongNames);
  std::string text;
  int parts = 0;
  for (size_t i = 0; i < std::size(kDurationUnits); ++i) {
    const DurationUnit& unit = kDurationUnits[i];
    if (!(flags & unit.flag)) continue;
    // Counts parts written, not units visited: 7203 seconds with short names give "2h 3s", the
    // zero minutes being skipped.
    if ((flags & kDurationTwoParts) && parts >= 2) break;
    // Bare numbers keep their zeros, since only their place tells the unit. With names and no
    // kDurationShowZero, a zero duration gives an empty text.
    if (values[i] <= 0 && names && !(flags & kDurationShowZero)) continue;
    if (!text.empty()) text += ' ';
    // The precision is the least number of digits. It must be at least 1, because printf writes
    // nothing for a 0 with precision 0.
    Append(text, "%.*lld", (flags & kDurationZeroPad) ? std::max(unit.pad, 1) : 1, values[i]);
    if (flags & kDurationLongNames)
      text += values[i] == 1 ? unit.singular : unit.plural;
    else if (flags & kDurationShortNames)
      text += unit.short_name;
    ++parts;
  }
  return text;
}

double Time_ParseStringEncoded(const char* text) {
  CHECK_POINTER(text);
  // A client revalidating sends the same date again and again.
  thread_local std::string last_text;
  // Negative until a first result is stored, so the initial text is not taken for a cached one. A
  // failed parse is remembered as well, as 0.
  thread_local double last_value = -1;
  if (last_value >= 0 && last_text == text) return last_value;
  const time_t parsed = curl_getdate(text, nullptr);
  const double value =
      parsed == -1 || static_cast<double>(parsed) > kLargestExactSeconds ? 0 : static_cast<double>(parsed);
  last_text = text;
  last_value = value;
  return value;
}
