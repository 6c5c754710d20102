/*
 * Checks conversion between seconds since 1970 and text or calendar fields, the wording of
 * durations, and the two clocks behind the current time. Most tests walk a table of inputs and
 * expected results; some take the expected text from date or python3 through RunCommand, so these
 * programs must be installed. Results in local time depend on TZ, which ScopedZone changes for the
 * whole process and puts back at the end of its scope.
 */
#include "core/runtime/time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Sets TZ for one scope and restores the previous value.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    // The value is copied before setenv, which may invalidate the pointer from getenv. old_ stays
    // empty when TZ was not set, so the destructor can tell that from a TZ set to an empty string.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library read the changed TZ.
    tzset();
  }
  ~ScopedZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// The lines a shell command prints.
std::vector<std::string> RunCommand(const std::string& command) {
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  // A command that cannot be started gives no lines, which the callers catch by checking the
  // number of lines first.
  if (!pipe) return lines;
  char line[256];
  // Takes at most 255 characters at a time, so a longer line would come back as several entries.
  while (fgets(line, sizeof line, pipe)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(text);
  }
  pclose(pipe);
  return lines;
}

std::string Encoded(double time, int flags) {
  // A start value that no case expects: a call that leaves the text alone shows up, even where the
  // expected result is an empty string.
  std::string text = "unchanged";
  Time_EncodedString(time, flags, text);
  return text;
}

TEST(TimeEncodedString, FixedForms) {
  ScopedZone zone("UTC");
  struct Case {
    double time;
    int flags;
    const char* text;
  } const cases[] = {
      {0, kTimeIso8601Utc, "1970-01-01T00:00:00.000Z"},
      {0, kTimeRfc1123, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {0, kTimeRfc822, "Thu, 01 Jan 70 00:00:00 GMT"},
      {0, kTimeRfc850, "Thursday, 01-Jan-70 00:00:00 GMT"},
      {1797199497.25, kTimeRfc822, "Sun, 13 Dec 26 22:04:57 GMT"},
      {1797199497.25, kTimeRfc850, "Sunday, 13-Dec-26 22:04:57 GMT"},
      {946684800, kTimeRfc850, "Saturday, 01-Jan-00 00:00:00 GMT"},
      {951782400, kTimeRfc1123, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {59.9996, kTimeIso8601Utc, "1970-01-01T00:00:59.999Z"},
      {59.999999, kTimeIso8601Utc, "1970-01-01T00:00:59.999Z"},
      {1797199497.001, kTimeIso8601Utc, "2026-12-13T22:04:57.001Z"},
      {1797199497.25, kTimeIso8601Utc | kTimeRfc1123, "2026-12-13T22:04:57.250Z"},
      {0, kTimeIso8601Local | kTimeIso8601Utc, "1970-01-01T00:00:00.000+00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Encoded(c.time, c.flags), c.text);
  }
}

TEST(TimeEncodedString, NegativeTimeLeavesTextUnchanged) {
  std::string text = "kept";
  EXPECT_FALSE(Time_EncodedString(-1, kTimeIso8601Utc, text));
  // NaN compares false with every number, so a plain check for time < 0 would let it through.
  EXPECT_FALSE(Time_EncodedString(std::nan(""), kTimeIso8601Utc, text));
  EXPECT_EQ(text, "kept");
}

// The early time has one-digit parts, which shows the padding: kTimeShort drops leading zeros,
// turns 2005 into 5 and .500 into .5. A part that is left out takes its separator with it, as in
// 13/2026, and a minute on its own keeps both digits.
TEST(TimeEncodedString, ComposedForms) {
  const double time = 1797199497.25;  // 2026-12-13 22:04:57.25 UTC
  const double early = 1104541323.5;  // 2005-01-01 01:02:03.5 UTC
  struct Case {
    double time;
    int flags;
    const char* text;
  } const cases[] = {
      {time, 0x0B, "12/13/2026"},
      {time, 0x0B | kTimeShort, "12/13/26"},
      {early, 0x0B, "01/01/2005"},
      {early, 0x0B | kTimeShort, "1/1/5"},
      {time, 0x70, "22:04:57"},
      {early, 0x70, "01:02:03"},
      {early, 0x70 | kTimeShort, "1:2:3"},
      {early, 0xF0, "01:02:03.500"},
      {early, 0xF0 | kTimeShort, "1:2:3.5"},
      {time, 0x7B, "12/13/2026 22:04:57"},
      {time, kTimeDay | kTimeYear, "13/2026"},
      {time, kTimeMinute, "04"},
      {time, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Encoded(c.time, c.flags), c.text);
  }
}

// The local form against date(1) in the same zone.
TEST(TimeEncodedString, IsoLocalMatchesDate) {
  // The sign in a POSIX zone string is reversed: "<-0030>+0:30" lies half an hour west of UTC, so
  // its offset is -00:30.
  const char* zones[] = {"UTC", "Asia/Kolkata", "America/St_Johns", "<-0030>+0:30", "Europe/Berlin"};
  // The second time falls in the northern summer and the third in winter. The last is half a
  // second before Berlin changes to summer time in 2024. The fractions are exact in binary, so the
  // milliseconds below are exact too.
  const double times[] = {0, 1781351097.75, 1797199497.125, 1711846799.5};
  for (const char* zone : zones) {
    ScopedZone scoped(zone);
    for (double time : times) {
      // date gets whole seconds only; the fraction is added to its answer below.
      const auto lines = RunCommand("TZ='" + std::string(zone) + "' date -d @" +
                             std::to_string(static_cast<long long>(time)) + " '+%Y-%m-%dT%H:%M:%S %z'");
      ASSERT_EQ(lines.size(), 1u);
      const std::string& peer = lines[0];  // 2026-12-13T22:04:57 +0530
      char millis[8];
      snprintf(millis, sizeof millis, ".%03d", static_cast<int>(std::lround((time - std::floor(time)) * 1000)));
      // Characters 0 to 18 are date and time, 20 to 22 the sign and hours of the offset, 23 and 24
      // its minutes. Minutes appear only when they are not zero: +0530 becomes +05:30, while +0100
      // becomes +01.
      std::string expected = peer.substr(0, 19) + millis + peer.substr(20, 3);
      if (peer.substr(23, 2) != "00") expected += ":" + peer.substr(23, 2);
      SCOPED_TRACE(std::string(zone) + " " + peer);
      EXPECT_EQ(Encoded(time, kTimeIso8601Local), expected);
    }
  }
}

// With an offset of half an hour the hours are 0 and cannot carry the sign, so -00:30 and +00:30
// are both tried. The UTC suffix includes the milliseconds to show that nothing else stands before
// the offset.
TEST(TimeEncodedString, IsoLocalOffsets) {
  struct Case {
    const char* zone;
    const char* suffix;
  } const cases[] = {
      {"Asia/Kolkata", "+05:30"},
      {"America/St_Johns", "-03:30"},
      {"UTC", ".000+00"},
      {"<-0030>+0:30", "-00:30"},
      {"<+0030>-0:30", "+00:30"},
  };
  for (const Case& c : cases) {
    ScopedZone zone(c.zone);
    const std::string text = Encoded(1797199497, kTimeIso8601Local);
    SCOPED_TRACE(std::string(c.zone) + " " + text);
    EXPECT_TRUE(text.ends_with(c.suffix));
  }
}

// The fixed forms against python3's datetime and email.utils.
TEST(TimeEncodedString, MatchesPython) {
  const double times[] = {0, 86399.5, 951782400, 1797199497.25, 4102444799.999};
  std::string list;
  for (double time : times) list += " " + std::to_string(time);
  const auto lines = RunCommand(
      "python3 -c 'import sys, datetime, email.utils\n"
      "for a in sys.argv[1:]:\n"
      "  t = float(a); d = datetime.datetime.fromtimestamp(t, datetime.timezone.utc)\n"
      "  print(d.isoformat(timespec=\"milliseconds\").replace(\"+00:00\", \"Z\"))\n"
      "  print(email.utils.formatdate(int(t), usegmt=True))' " +
      list);
  ASSERT_EQ(lines.size(), 2 * std::size(times));
  for (size_t i = 0; i < std::size(times); ++i) {
    EXPECT_EQ(Encoded(times[i], kTimeIso8601Utc), lines[2 * i]);
    EXPECT_EQ(Encoded(times[i], kTimeRfc1123), lines[2 * i + 1]);
  }
}

// The first four texts name the same moment in different notations; 09:49:37 at +0100 is 08:49:37
// GMT. Text that cannot be read gives 0, the same answer as the epoch itself, so a caller cannot
// tell the two apart.
TEST(TimeParse, HeaderDates) {
  struct Case {
    const char* text;
    double time;
  } const cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun, 06 Nov 1994 09:49:37 +0100", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"", 0},
      {"yesterday-ish", 0},
      {"Sun, 06 Nov 1994 25:49:37 GMT", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Time_ParseStringEncoded(c.text), c.time);
  }
}

// The times are whole seconds, since these forms hold no fraction, and so they can be compared
// exactly.
TEST(TimeParse, RoundTripsOwnHeaderForms) {
  struct Case {
    int flags;
    std::vector<double> times;
  } const cases[] = {
      {kTimeRfc1123, {0, 784111777, 1797199497, 4102444799}},
      // Two-digit years read back within the parser's window only.
      {kTimeRfc850, {946684800, 1797199497}},
      {kTimeRfc822, {946684800, 1797199497}},
  };
  for (const Case& c : cases) {
    for (double time : c.times) {
      const std::string text = Encoded(time, c.flags);
      SCOPED_TRACE(text);
      EXPECT_EQ(Time_ParseStringEncoded(text.c_str()), time);
    }
  }
}

// Without usegmt Python ends the date with -0000 instead of GMT, and both must read as UTC. The
// last time is one more than a signed 32-bit integer can hold.
TEST(TimeParse, PythonDateHeaders) {
  const auto lines = RunCommand(
      "python3 -c 'import email.utils\n"
      "for t in (1, 1234567890, 1797199497, 2147483648):\n"
      "  print(t, email.utils.formatdate(t, usegmt=True))\n"
      "  print(t, email.utils.formatdate(t, localtime=False))'");
  ASSERT_EQ(lines.size(), 8u);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    // Each line is the number, a blank and the date, which has blanks of its own, so only the
    // first one splits it.
    const size_t blank = line.find(' ');
    EXPECT_EQ(Time_ParseStringEncoded(line.c_str() + blank + 1), std::stod(line.substr(0, blank)));
  }
}

// The largest unit asked for takes all that is above it: 3725 seconds are 3725s, 62m 5s or 1h 2m
// 5s. Without milliseconds a half rounds up, so 2.5 gives 3s and 4.5 gives 5s; with them 4.5 stays
// 4s 500ms. In the cases limited to two units a zero unit is passed over without using up a place,
// so a day and five seconds give 1d 5s.
TEST(TimeDuration, Forms) {
  const double day_hour_minute_second = 86400 + 3600 + 60 + 1;
  struct Case {
    double seconds;
    int flags;
    const char* text;
  } const cases[] = {
      {86400 + 7200 + 180 + 4.5, 508, "1d 2h 3m 4s 500ms"},
      {0, 508, ""},
      {0, 0x140, ""},
      {0, 0x540, "0s"},
      {0, 0x40, "0"},
      {-5, 0x40, "0"},
      {3725, 0x140 | 0x800, "3725s"},
      {3725, 0x160 | 0x800, "62m 5s"},
      {3725, 0x170, "1h 2m 5s"},
      {day_hour_minute_second, 0x2178, "1d 1h"},
      {86400 + 5, 0x2178, "1d 5s"},
      {4.5, 0x140, "5s"},
      {2.5, 0x140, "3s"},
      {4.5, 0x1C0, "4s 500ms"},
      {4.999, 0x1C0, "4s 999ms"},
      {1.25, 0x980, "1250ms"},
      {1209600 + 86400, 0x10C, "2w 1d"},
      {1209600 + 86400, 0x908, "15d"},
      {3600 + 1, 0x270, "1 hour 1 second"},
      {7200 + 120 + 2, 0x270, "2 hours 2 minutes 2 seconds"},
      {0.001, 0x280, "1 millisecond"},
      {3661.05, 0x10F0, "01 01 01 050"},
      {3661.05, 0x11F0, "01h 01m 01s 050ms"},
      {90061, 0x1108, "1d"},
      {60, 0x70, "0 1 0"},
      {1e300, 0x140, "32s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Time_DurationString(c.seconds, c.flags), c.text);
  }
}

// The arguments are hour, minute, second, month, day and year, with months counted from 1, unlike
// tm_mon. The fraction of the seconds is dropped: 30.9 gives 30.
TEST(TimeCalendar, EncodedOfCalendarMoment) {
  EXPECT_EQ(Time_GetEncoded(0, 0, 30.9, 1, 1, 1970), 30);
  EXPECT_EQ(Time_GetEncoded(22, 4, 57, 12, 13, 2026), 1797199497);
  EXPECT_EQ(Time_GetEncoded(0, 0, 0, 2, 29, 2000), 951782400);
}

// 90.75 is one minute and 30.75 seconds: tm_sec holds the whole 30, and the separate output keeps
// the fraction. A time too large for the calendar gives a day of 0, which no real date has, and
// leaves that output untouched.
TEST(TimeCalendar, DecodedKeepsFractionOfSeconds) {
  double seconds = -1;
  const struct tm utc = Time_GetDecoded(90.75, &seconds);
  EXPECT_EQ(utc.tm_year, 70);
  EXPECT_EQ(utc.tm_mon, 0);
  EXPECT_EQ(utc.tm_mday, 1);
  EXPECT_EQ(utc.tm_hour, 0);
  EXPECT_EQ(utc.tm_min, 1);
  EXPECT_EQ(utc.tm_sec, 30);
  EXPECT_EQ(seconds, 30.75);

  seconds = -1;
  const struct tm none = Time_GetDecoded(1e300, &seconds);
  EXPECT_EQ(none.tm_mday, 0);
  EXPECT_EQ(seconds, -1);
}

// UTC has no daylight saving time, so all values of tm_isdst must give the same moment.
TEST(TimeCalendar, GMTTmIgnoresDaylightFlag) {
  for (int isdst : {-1, 0, 1}) {
    struct tm epoch = {};
    epoch.tm_mday = 1;
    epoch.tm_year = 70;
    epoch.tm_isdst = isdst;
    EXPECT_EQ(Time_ConvertGMTTmToEncoded(epoch), 0);
  }
}

TEST(TimeCalendar, EncodedToGMTTm) {
  struct tm utc;
  // Must be refused; cutting off the fraction first would turn -0.5 into a valid 0.
  EXPECT_FALSE(Time_ConvertEncodedToGMTTm(-0.5, &utc));
  EXPECT_FALSE(Time_ConvertEncodedToGMTTm(0, nullptr));
  ASSERT_TRUE(Time_ConvertEncodedToGMTTm(951782400.5, &utc));
  EXPECT_EQ(utc.tm_mon, 1);
  EXPECT_EQ(utc.tm_mday, 29);
}

TEST(TimeCalendar, UnixToLocalTm) {
  ScopedZone zone("Asia/Kolkata");
  struct tm local;
  ASSERT_TRUE(Time_ConvertUnixToLocalTm(0, &local));
  EXPECT_EQ(local.tm_hour, 5);
  EXPECT_EQ(local.tm_min, 30);
  // Five and a half hours in seconds: 5.5 * 3600.
  EXPECT_EQ(local.tm_gmtoff, 19800);
}

double FixedEncoded() { return 1797199497.25; }
double FixedMonotonic() { return 42.5; }

TEST(TimeClock, InjectedClockAnswers) {
  // The monotonic function comes first in the pair, the calendar one second. The clock is shared
  // by the process, so the previous one must be put back or later tests would see the fixed times.
  const TimeClock previous = Time_SetClock({FixedMonotonic, FixedEncoded});
  EXPECT_EQ(Time_GetCurrent(), 42.5);
  EXPECT_EQ(Time_GetCurrentEncodedGMT(), 1797199497.25);
  {
    // Two hours east of UTC, so 22:04:57 on the 13th becomes 00:04:57 on the 14th.
    ScopedZone zone("<+02>-2");
    struct tm local = {};
    EXPECT_EQ(Time_GetCurrentEncodedLocal(&local), 1797199497.25 + 7200);
    EXPECT_EQ(local.tm_hour, 0);
    EXPECT_EQ(local.tm_mday, 14);
    EXPECT_EQ(Time_GetCurrentEncodedLocal(nullptr), 1797199497.25 + 7200);
  }
  Time_SetClock(previous);
  EXPECT_NE(Time_GetCurrent(), 42.5);
}

// Reads the system clock on both sides of the two calls; their values have to lie in between and
// must not run backwards.
TEST(TimeClock, MonotonicIsBootTime) {
  struct timespec before;
  struct timespec after;
  clock_gettime(CLOCK_BOOTTIME, &before);
  const double first = Time_GetCurrent();
  const double second = Time_GetCurrent();
  clock_gettime(CLOCK_BOOTTIME, &after);
  EXPECT_LE(before.tv_sec + before.tv_nsec / 1e9, first);
  EXPECT_LE(first, second);
  EXPECT_LE(second, after.tv_sec + after.tv_nsec / 1e9);
}

TEST(TimeClock, EncodedIsCalendarTime) {
  const double before = static_cast<double>(time(nullptr));
  const double now = Time_GetCurrentEncodedGMT();
  EXPECT_GE(now, before);
  // before has lost up to a second to rounding down, so a bound of 2 leaves about one second for
  // the calls themselves.
  EXPECT_LT(now, before + 2);
}

TEST(TimeParseDeathTest, NullText) { EXPECT_DEATH(Time_ParseStringEncoded(nullptr), "Pointer is NULL"); }

}  // namespace
