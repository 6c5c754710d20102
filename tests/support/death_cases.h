// A table of fatal checks: each function must stop the process with a
// message matching its regular expression.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

namespace test {

struct DeathCase {
  void (*run)();
  const char* message;
};

inline void ExpectDeaths(std::initializer_list<DeathCase> cases) {
  for (const DeathCase& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_DEATH(c.run(), c.message);
  }
}

}  // namespace test
