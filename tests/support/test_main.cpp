// Common main of every test executable.
#include <gtest/gtest.h>

#include "tests/support/core_environment.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Servers and worker threads run inside the test processes: fork-and-exec
  // death tests stay correct when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::testing::AddGlobalTestEnvironment(test::NewCoreEnvironment());
  return RUN_ALL_TESTS();
}
