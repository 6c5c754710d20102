// Time values: the monotonic clock, encoded (calendar) times and their text
// forms, and durations.
//
// Monotonic readings and durations are doubles of seconds. An encoded time is
// a double of seconds since 1970-01-01 00:00:00 UTC, with the fraction. A
// local encoded time is the local wall-clock time written as if it were UTC.
// Every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// Flags of Time_EncodedString: the first form flag set (in the order listed)
// decides the form; without one the text is composed from the field flags.
constexpr int kTimeIso8601Local = 0x8000000;   // 2026-12-13T22:14:57.250+05:30
constexpr int kTimeIso8601Utc = 0x10000000;    // 2026-12-13T16:44:57.250Z
constexpr int kTimeRfc822 = 0x1000000;         // Sun, 13 Dec 26 16:44:57 GMT
constexpr int kTimeRfc850 = 0x2000000;         // Sunday, 13-Dec-26 16:44:57 GMT
constexpr int kTimeRfc1123 = 0x4000000;        // Sun, 13 Dec 2026 16:44:57 GMT
// Field flags of the composed form (UTC).
constexpr int kTimeYear = 0x1;
constexpr int kTimeMonth = 0x2;
constexpr int kTimeDay = 0x8;
constexpr int kTimeHour = 0x10;
constexpr int kTimeMinute = 0x20;
constexpr int kTimeSecond = 0x40;
constexpr int kTimeFraction = 0x80;  // seconds with their fraction
constexpr int kTimeShort = 0x2000;   // unpadded numbers, two-digit year

// Flags of Time_DurationString.
constexpr int kDurationWeeks = 0x4;
constexpr int kDurationDays = 0x8;
constexpr int kDurationHours = 0x10;
constexpr int kDurationMinutes = 0x20;
constexpr int kDurationSeconds = 0x40;
constexpr int kDurationMilliseconds = 0x80;  // also: whole seconds truncated, not rounded
constexpr int kDurationShortNames = 0x100;   // "w", "d", "h", "m", "s", "ms"
constexpr int kDurationLongNames = 0x200;    // " week"/" weeks" ...
constexpr int kDurationShowZero = 0x400;     // zero parts shown even with unit names
constexpr int kDurationCarry = 0x800;        // a shown unit takes the larger units not shown
constexpr int kDurationZeroPad = 0x1000;     // two digits (three for milliseconds, none for days)
constexpr int kDurationTwoParts = 0x2000;    // at most two parts

// Clock readings. Tests substitute their own through Time_SetClock.
struct TimeClock {
  double (*monotonic)();    // null: the system's monotonic clock
  double (*encoded_gmt)();  // null: the system's calendar clock
};
// Installs `clock` and returns the previous one.
TimeClock Time_SetClock(TimeClock clock);

// Seconds of the monotonic clock, which keeps counting while the machine
// sleeps; the origin is arbitrary.
double Time_GetCurrent();
// The encoded time now.
double Time_GetCurrentEncodedGMT();
// The local encoded time now; the local broken-down time goes to `local`
// (may be null). 0 when the local conversion fails, `local` then untouched.
double Time_GetCurrentEncodedLocal(struct tm* local);

// localtime_r of the Unix seconds.
bool Time_ConvertUnixToLocalTm(int64_t unix_seconds, struct tm* local);
// The encoded time of a broken-down UTC time (whole seconds; its daylight
// flag is ignored).
double Time_ConvertGMTTmToEncoded(const struct tm& utc);
// The broken-down UTC time of an encoded time (its whole seconds, truncated
// toward zero). `seconds` (may be null) receives the seconds within the
// minute with the fraction. All zeros when the conversion fails, `seconds`
// then untouched.
struct tm Time_GetDecoded(double encoded, double* seconds);
// False for a negative time or a null output; else the broken-down UTC time.
bool Time_ConvertEncodedToGMTTm(double encoded, struct tm* utc);

// The encoded UTC time of a calendar moment (month 1-12); the fraction of
// `seconds` is dropped.
double Time_GetEncoded(uint8_t hour, uint8_t minute, double seconds, uint8_t month, uint8_t day, int year);

// Replaces `out` with the text form of `encoded` chosen by `flags`; false
// (and `out` unchanged) for a negative time.
bool Time_EncodedString(double encoded, int flags, std::string& out);

// A duration as text, such as "1d 2h 3m 4s 500ms"; negative counts as 0.
std::string Time_DurationString(double seconds, int flags);

// The encoded time of a date text in any form of HTTP and e-mail headers; 0
// when it cannot be parsed or lies beyond 2^53. Fatal for null.
double Time_ParseStringEncoded(const char* text);
