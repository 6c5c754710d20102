#include "core/trust/executable.h"

#include <gtest/gtest.h>

namespace {

TEST(ExecutableVersion, RunningProgramAnswersItsVersion) {
  EXPECT_EQ(Executable_GetFileVersion(nullptr), "8.0.43");
  EXPECT_EQ(Executable_GetProductVersion(""), "8.0.43");
  EXPECT_FALSE(Executable_GetCompanyName(nullptr).has_value());
}

TEST(ExecutableVersion, OtherFilesAnswerNothing) {
  EXPECT_FALSE(Executable_GetFileVersion("/bin/sh").has_value());
  EXPECT_FALSE(Executable_GetProductName("/bin/sh").has_value());
}

}  // namespace
