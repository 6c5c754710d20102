/*
 * Checks which clients a filter lets through, each known by its IPv4 address and port together.
 * ValidatePeer judges by the port's range and by what BlockPeer has recorded, EndPeer wipes that
 * record, and ValidateConnection puts the security switch in front of the same rules. The fixture
 * builds a new filter for each test, so records never carry over, but the switch lives outside the
 * filter and has to be put back.
 */
#include "core/web/webserver-filter.h"

#include <gtest/gtest.h>

#include "core/trust/authenticate-switch.h"

namespace {

constexpr unsigned char kLoopback[4] = {127, 0, 0, 1};
constexpr unsigned char kOther[4] = {127, 0, 0, 2};

class WebServerFilterTest : public ::testing::Test {
 protected:
  core::WebServerFilter filter_;
};

TEST_F(WebServerFilterTest, OnlyUnprivilegedPortsPass) {
  // The port goes in as an int and must not be narrowed before the check: -1 cut to 16 bits would
  // be 65535, which passes.
  for (int port : {0, 80, 1023, 65536, -1}) EXPECT_FALSE(filter_.ValidatePeer(kLoopback, port)) << port;
  for (int port : {1024, 50000, 65535}) EXPECT_TRUE(filter_.ValidatePeer(kLoopback, port)) << port;
}

// A block names one connection: the same port from another address, or
// after the connection ended, is another client.
TEST_F(WebServerFilterTest, ABlockHoldsForItsConnectionAlone) {
  filter_.BlockPeer(kOther, 50000, true);
  EXPECT_FALSE(filter_.ValidatePeer(kOther, 50000));
  EXPECT_TRUE(filter_.ValidatePeer(kLoopback, 50000));
  EXPECT_TRUE(filter_.ValidatePeer(kOther, 50001));
  filter_.EndPeer(kOther, 50000);
  EXPECT_TRUE(filter_.ValidatePeer(kOther, 50000));
}

TEST_F(WebServerFilterTest, TheFifthReportOfAConnectionBlocksIt) {
  for (int report = 1; report < core::WebServerFilter::kReportsToBlock; ++report) {
    filter_.BlockPeer(kLoopback, 40000, false);
    EXPECT_TRUE(filter_.ValidatePeer(kLoopback, 40000)) << report;
  }
  // A report against the other address on the same port must not count towards the first one's
  // total.
  filter_.BlockPeer(kOther, 40000, false);
  EXPECT_TRUE(filter_.ValidatePeer(kOther, 40000));
  filter_.BlockPeer(kLoopback, 40000, false);
  EXPECT_FALSE(filter_.ValidatePeer(kLoopback, 40000));
  // Its reports end with it: the next connection starts from none.
  filter_.EndPeer(kLoopback, 40000);
  filter_.BlockPeer(kLoopback, 40000, false);
  EXPECT_TRUE(filter_.ValidatePeer(kLoopback, 40000));
  // Ports outside the range are never recorded.
  filter_.BlockPeer(kLoopback, 80, true);
  filter_.EndPeer(kLoopback, 80);
}

TEST_F(WebServerFilterTest, ConnectionsFollowTheSecuritySwitch) {
  const bool before = Authenticate_Enabled();
  Authenticate_SetEnabled(false);
  // With the switch off even port 80 is accepted, though the port rule alone would refuse it.
  EXPECT_EQ(filter_.ValidateConnection(kLoopback, 80, 0), core::WebServerFilter::kAccept);
  Authenticate_SetEnabled(true);
  EXPECT_EQ(filter_.ValidateConnection(kLoopback, 80, 0), core::WebServerFilter::kRefuse);
  EXPECT_EQ(filter_.ValidateConnection(kLoopback, 50000, 0), core::WebServerFilter::kAccept);
  filter_.BlockPeer(kLoopback, 50000, true);
  EXPECT_EQ(filter_.ValidateConnection(kLoopback, 50000, 0), core::WebServerFilter::kRefuse);
  // EXPECT failures don't leave the test, so this restore is reached even when a check above
  // fails.
  Authenticate_SetEnabled(before);
  EXPECT_TRUE(filter_.ValidatePath("/anything", core::WebServerFilter::kAccept));
}

TEST(WebServerFilterThreadedTest, TheThreadedLockGivesTheSameVerdicts) {
  core::WebServerFilter filter(true);
  filter.BlockPeer(kLoopback, 2000, true);
  EXPECT_FALSE(filter.ValidatePeer(kLoopback, 2000));
  filter.EndPeer(kLoopback, 2000);
  EXPECT_TRUE(filter.ValidatePeer(kLoopback, 2000));
}

}  // namespace
