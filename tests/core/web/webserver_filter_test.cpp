#include "core/web/webserver-filter.h"

#include <gtest/gtest.h>

#include "core/trust/authenticate-switch.h"
#include "tests/support/fake_time.h"

namespace {

constexpr double kStart = 1000.0;

class WebServerFilterTest : public ::testing::Test {
 protected:
  test::FakeTime time_{kStart};
  core::WebServerFilter filter_;
};

TEST_F(WebServerFilterTest, OnlyUnprivilegedPortsPass) {
  for (int port : {0, 80, 1023, 65536, -1}) EXPECT_FALSE(filter_.ValidatePort(port, kStart)) << port;
  for (int port : {1024, 50000, 65535}) EXPECT_TRUE(filter_.ValidatePort(port, kStart)) << port;
}

TEST_F(WebServerFilterTest, AnImmediateBlockHoldsForTheMinuteAndIsReleasedOnceAfterIt) {
  filter_.BlockPort(50000, kStart, true);
  EXPECT_FALSE(filter_.ValidatePort(50000, kStart + 1));
  EXPECT_TRUE(filter_.ValidatePort(50001, kStart + 1));
  // The next minute starts with an empty bucket: released.
  EXPECT_TRUE(filter_.ValidatePort(50000, kStart + 61));
  EXPECT_TRUE(filter_.ValidatePort(50000, kStart + 62));
}

TEST_F(WebServerFilterTest, TheFifthReportWithinTheBucketsBlocks) {
  for (int report = 1; report <= 4; ++report) {
    filter_.BlockPort(40000, kStart + report, false);
    EXPECT_TRUE(filter_.ValidatePort(40000, kStart + report)) << report;
  }
  filter_.BlockPort(40000, kStart + 5, false);
  EXPECT_FALSE(filter_.ValidatePort(40000, kStart + 5));
}

TEST_F(WebServerFilterTest, ReportsAgeOutOfTheRing) {
  // Three reports, then five quiet minutes clear every bucket: four more
  // reports do not block.
  for (int report = 0; report < 3; ++report) filter_.BlockPort(40000, kStart, false);
  const double later = kStart + 60 + 300;
  for (int report = 0; report < 4; ++report) filter_.BlockPort(40000, later, false);
  EXPECT_TRUE(filter_.ValidatePort(40000, later));
  // A report in a later minute of a port still blocked keeps it blocked.
  filter_.BlockPort(40000, later, false);
  EXPECT_FALSE(filter_.ValidatePort(40000, later));
  filter_.BlockPort(40000, later + 61, true);
  EXPECT_FALSE(filter_.ValidatePort(40000, later + 62));
}

TEST_F(WebServerFilterTest, ConnectionsFollowTheSecuritySwitch) {
  const unsigned char ip[4] = {127, 0, 0, 1};
  const bool before = Authenticate_Enabled();
  Authenticate_SetEnabled(false);
  EXPECT_EQ(filter_.ValidateConnection(ip, 80, kStart), core::WebServerFilter::kAccept);
  Authenticate_SetEnabled(true);
  EXPECT_EQ(filter_.ValidateConnection(ip, 80, kStart), core::WebServerFilter::kRefuse);
  EXPECT_EQ(filter_.ValidateConnection(ip, 50000, kStart), core::WebServerFilter::kAccept);
  Authenticate_SetEnabled(before);
  EXPECT_TRUE(filter_.ValidatePath("/anything", core::WebServerFilter::kAccept));
}

TEST(WebServerFilterThreadedTest, TheThreadedLockGivesTheSameVerdicts) {
  core::WebServerFilter filter(true);
  filter.BlockPort(2000, Time_GetCurrent(), true);
  EXPECT_FALSE(filter.ValidatePort(2000, Time_GetCurrent()));
}

}  // namespace
