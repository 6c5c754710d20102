// Puts the process's LC_NUMERIC into a locale whose decimal point is a comma
// (German, as a desktop set to German has it) for one scope, and restores
// the earlier one afterwards. Conversions that follow the process's locale
// then read "1.5" as 1 and write 0.5 as "0,5"; texts read by programs must
// not. scripts/install-deps.sh makes the locale where a machine lacks it.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace test {

inline constexpr const char* kCommaLocale = "de_DE.UTF-8";

class ScopedCommaLocale {
 public:
  ScopedCommaLocale() : old_(setlocale(LC_NUMERIC, nullptr)) {
    EXPECT_NE(setlocale(LC_NUMERIC, kCommaLocale), nullptr)
        << kCommaLocale << " is not installed (scripts/install-deps.sh makes it)";
  }
  ~ScopedCommaLocale() { setlocale(LC_NUMERIC, old_.c_str()); }
  ScopedCommaLocale(const ScopedCommaLocale&) = delete;
  ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;

 private:
  std::string old_;
};

}  // namespace test
