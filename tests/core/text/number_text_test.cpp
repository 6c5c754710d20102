#include "core/text/number-text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tests/support/numeric_locale.h"

namespace {

// Read as strtod reads them in the "C" locale, also while the process's
// locale writes a comma for the decimal point.
TEST(StringReadDouble, AsStrtodInTheCLocaleWhateverTheProcessLocale) {
  const char* const texts[] = {
      "1.5",   "  -2.25e3x", "+0.5",  ".5",     "5.",    "1,5",   "0x1p4", "0x1.8", "-0x10",  "0x", "0x.8", "0x.",
      "0xg",   "inf",        "-Infinity", "nan", "1e400", "-1e400", "1e-400", "1e", "1e+",  "",
      "abc",   "-",          "+-1",   "--1",    " ",     "1797497892.792155594",
  };
  struct Expected {
    double value;
    size_t read;
  };
  std::vector<Expected> expected;
  for (const char* text : texts) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    expected.push_back({value, static_cast<size_t>(end - text)});
  }
  test::ScopedCommaLocale comma;
  for (size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(texts[i]);
    double value = -7;
    EXPECT_EQ(String_ReadDouble(texts[i], &value), expected[i].read);
    if (std::isnan(expected[i].value)) {
      EXPECT_TRUE(std::isnan(value));
    } else {
      EXPECT_EQ(value, expected[i].value);
    }
  }
  // The text need not end after the number.
  double value = 0;
  EXPECT_EQ(String_ReadDouble(std::string_view("2.5e1 and more", 3), &value), 3u);
  EXPECT_EQ(value, 2.5);
}

}  // namespace
