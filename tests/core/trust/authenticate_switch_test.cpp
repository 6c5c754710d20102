/*
 * Checks that the authentication switch starts on, that SetEnabled returns true both ways, and
 * that a change reaches a newly started thread.
 */
#include "core/trust/authenticate-switch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(AuthenticateSwitch, OnUntilSwitchedAndSeenByOtherThreads) {
  EXPECT_TRUE(Authenticate_Enabled());
  EXPECT_TRUE(Authenticate_SetEnabled(false));
  bool seen = true;
  std::thread([&seen] { seen = Authenticate_Enabled(); }).join();
  EXPECT_FALSE(seen);
  EXPECT_TRUE(Authenticate_SetEnabled(true));
  EXPECT_TRUE(Authenticate_Enabled());
}

}  // namespace
