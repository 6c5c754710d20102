// Common main of every test executable.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/core_environment.h"
#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  // A death-test child leaves its parent's folders alone (and the parent
  // sweeps the child's once it has ended).
  bool death_test_child = false;
  for (int i = 1; i < argc; ++i)
    if (std::strstr(argv[i], "internal_run_death_test") != nullptr) death_test_child = true;
  if (!death_test_child) test::SweepAbandonedTempDirs();
  ::testing::InitGoogleTest(&argc, argv);
  // Servers and worker threads run inside the test processes: fork-and-exec
  // death tests stay correct when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::testing::AddGlobalTestEnvironment(test::NewCoreEnvironment());
  const int result = RUN_ALL_TESTS();
  // The folders this run's death-test children left: they have all ended.
  if (!death_test_child) test::SweepAbandonedTempDirs();
  return result;
}
