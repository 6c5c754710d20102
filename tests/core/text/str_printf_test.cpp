/*
 * Checks the printf-like formatter in two ways: against snprintf where both agree, and against
 * written-out texts where it differs or has conversions of its own. ROW formats its arguments at
 * once, while the array is being built, and ExpectRows compares the stored results afterwards.
 * Further tests cover malformed formats, widths taken from arguments, random floating-point values
 * and long outputs.
 */
#include "core/text/str-printf.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

// The result is stored as an owned string; the format is kept only to name the row when a
// comparison fails.
struct Row {
  std::string got;
  const char* expected;
  const char* format;
};

// __VA_OPT__ drops the comma when a format has no arguments, as in ROW("%", "%").
#define ROW(expected, format, ...) \
  Row { String_Print(format __VA_OPT__(, ) __VA_ARGS__), expected, format }

// EXPECT_EQ does not end the test, so one bad row does not hide the ones after it.
void ExpectRows(const Row* begin, const Row* end) {
  for (const Row* row = begin; row != end; ++row) EXPECT_EQ(row->got, row->expected) << "format " << row->format;
}

// Gives the reference text from snprintf for a single argument. Output beyond the buffer would be
// cut; the longest request in these tests, "%.1100e", needs a little over 1100 characters and
// fits.
template <typename T>
std::string CLibrary(const char* format, T value) {
  char buffer[2048];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// The standard conversions where this engine and the C library agree.
TEST(StringPrintFormat, AgreesWithCLibraryOnStandardConversions) {
  const char* int_formats[] = {"%d",  "%i",   "%5d",  "%-5d|", "%05d", "%+d",   "% d",    "%+ d", "%.3d",
                               "%8.3d", "%-8.3d|", "%u", "%o",  "%#o",  "%x",    "%X",     "%#x",  "%#X",
                               "%08x", "%*d", "a%%b%d", "%c"};
  const int ints[] = {0, 1, -1, 5, -5, 42, 255, 4096, INT_MAX, INT_MIN};
  for (const char* format : int_formats) {
    for (int value : ints) {
      // "%*d" takes two arguments, which CLibrary cannot pass, so the reference has the width 6
      // written into its format.
      if (std::strcmp(format, "%*d") == 0) {
        EXPECT_EQ(String_Print(format, 6, value), CLibrary("%6d", value)) << format << " " << value;
        continue;
      }
      // This skips 0, 4096 and INT_MIN, whose low byte is zero: CLibrary builds its string from a
      // C text and would lose that character.
      if (std::strcmp(format, "%c") == 0 && (value & 0xFF) == 0) continue;  // a NUL ends the C text
      EXPECT_EQ(String_Print(format, value), CLibrary(format, value)) << format << " " << value;
    }
  }
  // "%ld" and "%zd" are given a long long here, which relies on long and size_t being 64 bits wide
  // as well.
  const char* long_formats[] = {"%lld", "%lli", "%llu", "%llx", "%20lld", "%-20lld|", "%+lld", "%ld", "%zd"};
  // 1LL << 40 does not fit 32 bits, so an argument read at the wrong width would show.
  const long long longs[] = {0, -1, 1LL << 40, LLONG_MAX, LLONG_MIN};
  for (const char* format : long_formats)
    for (long long value : longs) EXPECT_EQ(String_Print(format, value), CLibrary(format, value)) << format << value;
  EXPECT_EQ(String_Print("%zu", SIZE_MAX), CLibrary("%zu", SIZE_MAX));
  EXPECT_EQ(String_Print("%lu", ULONG_MAX), CLibrary("%lu", ULONG_MAX));

  const char* string_formats[] = {"%s", "[%8s]", "[%-8s]", "%.2s", "[%6.2s]", "[%-6.2s]", "%.0s", "%.10s"};
  const char* strings[] = {"", "a", "abc", "a longer text"};
  for (const char* format : string_formats)
    for (const char* value : strings) EXPECT_EQ(String_Print(format, value), CLibrary(format, value)) << format;
  for (const char* format : {"%c", "[%3c]", "[%-3c]"})
    for (int value : {int{'a'}, int{' '}, int{'~'}, 0xE9}) EXPECT_EQ(String_Print(format, value), CLibrary(format, value)) << format;
}

TEST(StringPrintFormat, StatedOutputs) {
  const unsigned char address[4] = {192, 168, 0, 1};
  // Ordinals look at the last two digits: 11, 12, 13, 111 and 112 take "th", while 21 takes "st".
  // A pointer is filled to 16 digits unless a width is given. With j, NaN becomes null, as JSON
  // has no such number, and infinity becomes 1e+310, which lies beyond the range of a double. "%v"
  // and "%ipv4" take a pointer to four bytes.
  const Row rows[] = {
      ROW("  -5", "%4d", -5),
      ROW("-5  |", "%-4d|", -5),
      ROW("-005", "%04d", -5),
      ROW("+5", "%+d", 5),
      ROW("0", "%.0d", 0),
      ROW("ff", "%x", 255),
      ROW("FF", "%X", 255),
      ROW("0xff", "%#x", 255),
      ROW("0", "%#x", 0),
      ROW("0xff", "%!x", 255),
      ROW("0000000000001234", "%p", reinterpret_cast<void*>(0x1234)),
      ROW("0x0000000000001234", "%#p", reinterpret_cast<void*>(0x1234)),
      ROW("  1234", "%6p", reinterpret_cast<void*>(0x1234)),
      ROW("1.500000000000", "%f", 1.5),
      ROW("0.3", "%.1f", 0.25),
      ROW("2.5", "%!f", 2.5),
      ROW("2.0", "%!.3f", 2.0),
      ROW("0.0001", "%g", 0.0001),
      ROW("1e-05", "%g", 0.00001),
      ROW("100000", "%g", 100000.0),
      ROW("1e+12", "%g", 1e12),
      ROW("1.23e+04", "%.2e", 12345.678),
      ROW("05.250", "%06.3f", 5.25),
      ROW("-005.25", "%07.2f", -5.25),
      ROW("null", "%jg", NAN),
      ROW("NaN", "%f", NAN),
      ROW("Inf", "%f", INFINITY),
      ROW("-Inf", "%f", -INFINITY),
      ROW("1e+310", "%jg", INFINITY),
      ROW("1st 2nd 3rd 4th 11th 12th 13th 21st 112th 111th", "%r %r %r %r %r %r %r %r %r %r", 1, 2, 3, 4, 11, 12, 13,
          21, 112, 111),
      ROW("192.168.0.1", "%ipv4", address),
      ROW("192.168.0.1:80", "%v:%d", address, 80),
      ROW("ABC", "%S", "abc"),
      ROW("A", "%C", 'a'),
      ROW("xxx", "%.3c", 'x'),
      ROW("[]", "[%s]", static_cast<const char*>(nullptr)),
      ROW("ab", "%.2s", "abc"),
      ROW("1099511627776 1099511627776 1099511627776", "%lld %zu %I64d", 1LL << 40, size_t{1} << 40, 1LL << 40),
      ROW("%", "%"),
      ROW("100%", "100%"),
  };
  ExpectRows(std::begin(rows), std::end(rows));
}

// Where the engine differs from the familiar printf on purpose.
TEST(StringPrintFormat, DeliberateDifferences) {
  // In C a precision switches off the 0 flag, so "%05.2d" would give "   05". The C library also
  // counts the prefix in the width: "%#08x" would give 0x0000ff, where here eight digits follow
  // the 0x. For ordinals "%.5r" means five characters with the suffix, hence "001st". Negative
  // zero loses its sign with "%g", but -0.01 rounded to one decimal keeps it.
  const Row rows[] = {
      // '0' fills digits even with a precision; the prefix stands in front.
      ROW("00005", "%05.2d", 5),
      ROW("0x000000ff", "%#08x", 255),
      ROW("010", "%#o", 8),
      // Ordinals: the suffix counts toward precision and width.
      ROW("001st", "%.5r", 1),
      ROW("-2nd", "%r", -2),
      ROW("  3rd", "%5r", 3),
      ROW("003rd", "%05r", 3),
      // Ties round away from zero; 12 decimals by default.
      ROW("3", "%.0f", 2.5),
      ROW("-3", "%.0f", -2.5),
      ROW("0.13", "%.2f", 0.125),
      ROW("1.3e+00", "%.1e", 1.25),
      ROW("0.333333333333", "%g", 1.0 / 3),
      ROW("3.14159265359", "%g", 3.14159265358979),
      // Beyond 16 significant digits (26 with '!') every digit is a zero.
      ROW("0.70000000000000000000", "%.20f", 0.7),
      ROW("0.1000000000000000055511", "%!.22f", 0.1),
      ROW("123456789012345700000.0", "%.1f", 123456789012345678901.0),
      ROW("123456789012345683968.0", "%!f", 123456789012345678901.0),
      ROW("1.0e+12", "%!g", 1e12),
      ROW("100000.0", "%!g", 100000.0),
      ROW("0", "%g", -0.0),
      ROW("-0.0", "%.1f", -0.01),
      ROW("  Inf", "%5f", INFINITY),
      ROW("+Inf", "%+f", INFINITY),
      ROW("NaN", "%+f", NAN),
      ROW("1.000000000000E+00", "%E", 1.0),
      ROW("1E+100", "%G", 1e100),
      ROW("1e-300", "%g", 1e-300),
      ROW("4.94065645841e-324", "%g", 5e-324),
      ROW("1.79769313486e+308", "%g", DBL_MAX),
      // Upper-case texts and repeated characters.
      ROW("ABC-1", "%S", "abc-1"),
      ROW("  AAA", "%5.3C", 'a'),
      // %% takes part in width padding.
      ROW("  %", "%3%"),
  };
  ExpectRows(std::begin(rows), std::end(rows));
}

TEST(StringPrintFormat, JsonConversions) {
  // "%jd" is the text conversion "%j" followed by a literal d, not a number. A width is ignored
  // for JSON numbers and characters but applies to JSON text, where it counts the escaped form: a
  // tab becomes two characters, so "%4js" adds two blanks. The precision still applies to numbers,
  // as "%010.3jf" shows.
  const Row rows[] = {
      // Float64 texts of dictionary values.
      ROW("2.5", "%jg", 2.5),
      ROW("1000000", "%jg", 1e6),
      ROW("0.3", "%jg", 0.1 + 0.2),
      ROW("0", "%jg", 0.0),
      ROW("0", "%jg", -0.0),
      ROW("-1.5", "%jg", -1.5),
      ROW("123456789012", "%jg", 123456789012.0),
      ROW("1.23456789012e+14", "%jg", 123456789012345.0),
      ROW("1e+100", "%jg", 1e100),
      ROW("-1e+310", "%jg", -INFINITY),
      ROW("1E+310", "%jG", INFINITY),
      ROW("null", "%jf", NAN),
      ROW("2.5", "%10jg", 2.5),
      ROW("2.500", "%010.3jf", 2.5),
      // Escaped text, without quotes; a following character is kept.
      ROW("a\\\"b\\\\c\\n", "%js", "a\"b\\c\n"),
      ROW("x\\u0001d", "%jd", "x\x01"),
      ROW("[  \\t]", "[%4js]", "\t"),
      ROW("ab", "%.2js", "abc"),
      ROW("", "%js", static_cast<const char*>(nullptr)),
      // Characters.
      ROW("\\0\\a\\b\\t\\n\\v\\f\\r\\e\\\\q\"", "%jc%jc%jc%jc%jc%jc%jc%jc%jc%jc%jc%jc", 0, 7, 8, 9, 10, 11, 12, 13, 27,
          '\\', 'q', '"'),
      ROW("x", "%5jc", 'x'),
  };
  ExpectRows(std::begin(rows), std::end(rows));
  // Bytes of UTF-8 sequences pass through unchanged, while the control character 0x7F is escaped.
  EXPECT_EQ(String_Print("%js", "\xC3\xA9\x7F"), "\xC3\xA9\\u007F");
}

TEST(StringPrintFormat, WideArguments) {
  // With '!' a text argument is UTF-16; with l, w or '#' it is wchar_t. Width and precision count
  // the UTF-8 bytes written, so "%.1ls" cuts a two-byte character in half and "%!4s" pads it with
  // two blanks. "%!c" keeps the low 16 bits, turning 0x120AC into 0x20AC, while "%#c" keeps the
  // full code point.
  const Row rows[] = {
      ROW("\xC3\xA9", "%!s", u"\u00E9"),
      ROW("a\xF0\x9F\x98\x80z", "%!s", u"a\U0001F600z"),
      ROW("a\xF0\x9F\x98\x80z", "%ls", L"a\U0001F600z"),
      ROW("\xE2\x82\xAC", "%ws", L"\u20AC"),
      ROW("\xE2\x82\xAC", "%#s", L"\u20AC"),
      ROW("\xC3", "%.1ls", L"\u00E9"),
      ROW("  \xC3\xA9", "%!4s", u"\u00E9"),
      ROW("", "%!s", static_cast<const char16_t*>(nullptr)),
      ROW("\xC3\xA9", "%lc", 0xE9),
      ROW("\xE2\x82\xAC", "%wc", 0x20AC),
      ROW("\xE2\x82\xAC", "%!c", 0x120AC),
      ROW("\xF0\x9F\x98\x80", "%#c", 0x1F600),
      ROW("\xC3\xA9\\t", "%ljs", L"\u00E9\t"),
  };
  ExpectRows(std::begin(rows), std::end(rows));
  // A value that is no UTF-32 text empties the converted text.
  const wchar_t invalid[] = {L'a', static_cast<wchar_t>(-1), 0};
  EXPECT_EQ(String_Print("[%ls]", invalid), "[]");
}

TEST(StringPrintFormat, MalformedSpecificationsFailAndKeepTheTextBefore) {
  struct Case {
    const char* format;
    const char* kept;
  } const cases[] = {
      {"ab%q", "ab"}, {"x%I32d", "x"}, {"%hd", ""}, {"1%d2%-", "112"}, {"%5", ""}, {"%Lf", ""}, {"%n", ""}, {"%a", ""},
      {"%F", ""},     {"%y", ""},      {"%{", ""},
  };
  for (const Case& c : cases) {
    // The old content must be gone even when formatting fails. For "1%d2%-" the result is "112":
    // the literal 1, the argument 1 and the literal 2, up to the unfinished specification.
    std::string out = "previous";
    EXPECT_FALSE(String_PrintFormat(out, c.format, 1, 2)) << c.format;
    EXPECT_EQ(out, c.kept) << c.format;
  }
  std::string out = "previous";
  // A single percent sign at the very end is no error but stands for itself: "%%" gives the first
  // sign and the last "%" the second.
  EXPECT_TRUE(String_PrintFormat(out, "%d%%%", 7));
  EXPECT_EQ(out, "7%%");
}

TEST(StringPrintFormat, StarWidthAndPrecision) {
  // A negative width means left alignment in its absolute value. A negative precision also counts
  // by its absolute value, so -3 keeps three characters; C would treat it as not given.
  const Row rows[] = {
      ROW("   42", "%*d", 5, 42),
      ROW("42   |", "%*d|", -5, 42),
      ROW("abc", "%.*s", -3, "abcdef"),
      ROW("  0042", "%*.*d", 6, 4, 42),
  };
  ExpectRows(std::begin(rows), std::end(rows));
}

// Floating-point digits are the correctly rounded value: they agree with the C
// library's wherever the value is not exactly halfway between two outputs
// (where the C library rounds to even and this engine away from zero).
TEST(StringPrintFormat, FloatDigitsAreExact) {
  // The fixed seed gives the same values in every run, so a failure can be repeated.
  std::mt19937_64 random(20261215);
  const char* flags[] = {"", "+", " ", "#", "-", "0"};
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    double value;
    const char conversion = "efg"[i % 3];
    if (conversion == 'f') {
      // The shift leaves 53 bits, which a double holds exactly. The exponent runs from -85 to -30,
      // so values stay below 2^23, or seven digits before the point.
      value = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 56) - 85);
    } else {
      // Clears the 11 exponent bits but keeps the random sign and fraction. The new exponent stops
      // at 0x7FE, as 0x7FF would mean infinity or NaN.
      uint64_t bits = random() & ~(uint64_t{0x7FF} << 52);
      bits |= static_cast<uint64_t>(random() % 0x7FF) << 52;  // any finite exponent
      std::memcpy(&value, &bits, sizeof value);
    }
    // Keeps the output within the engine's 16 significant digits, past which it writes zeros: at
    // most 7 + 9 for f, and 1 + 15 for e.
    const int precision = static_cast<int>(random() % (conversion == 'f' ? 10 : 16));
    char format[32];
    std::snprintf(format, sizeof format, "%%%s12.%d%c", flags[random() % std::size(flags)], precision, conversion);
    std::string ours = String_Print(format, value);
    std::string theirs = CLibrary(format, value);
    if (ours == theirs) {
      ++compared;
      continue;
    }
    // Only an exact tie may differ: the full expansion ends in a 5 right
    // after the last printed digit.
    std::string exact = CLibrary("%.1100e", value);
    // Cutting the exponent and then the trailing zeros leaves the exact digits of the value: 0.125
    // ends up as "1.25". 1100 decimals are enough for the full expansion of any double.
    exact.erase(exact.find('e'));
    while (exact.back() == '0') exact.pop_back();
    EXPECT_EQ(exact.back(), '5') << format << " of " << exact << ": " << ours << " vs " << theirs;
  }
  // Keeps the exception for ties from hiding a wider disagreement: more than 19000 of the 20000
  // texts must be identical.
  EXPECT_GT(compared, 19000);
}

TEST(StringPrintFormat, OutputIsReplacedAndLongTextsSurvive) {
  std::string out = "old content";
  EXPECT_TRUE(String_PrintFormat(out, "%s", "new"));
  EXPECT_EQ(out, "new");
  std::string big(10000, 'x');
  EXPECT_EQ(String_Print("<%s>", big.c_str()), "<" + big + ">");
  // 1e300 has 301 digits before the point; the point and the 12 default decimals add 13.
  EXPECT_EQ(String_Print("%f", 1e300).size(), 301u + 13u);
}

TEST(StringPrintFormatDeathTest, NullFormat) {
  std::string out;
  EXPECT_DEATH(String_PrintFormat(out, nullptr), "Pointer is NULL");
  EXPECT_DEATH(String_Print(nullptr), "Pointer is NULL");
}

}  // namespace
