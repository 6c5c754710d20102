// Sleep prevention and restart against a login manager and a screen saver
// served on a private bus (a real dbus-daemon), on a fake clock.
#include "core/desktop/power.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/desktop/bus.h"
#include "core/desktop/power-internal.h"
#include "core/desktop/system.h"
#include "tests/support/dbus_peer.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_time.h"

namespace {

using test::FakeDesktop;
using test::Released;

class SleepPrevention : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus_.ok()) GTEST_SKIP() << "dbus-daemon is not available";
    Desktop_SetBusAddress(false, bus_.address().c_str());
  }
  void TearDown() override {
    Platform_SleepPreventionRemove();
    Desktop_SetBusAddress(false, nullptr);
  }

  // Both locks of one request, checked for what they are.
  void ExpectLockPair(size_t first) {
    // The list keeps released locks, so `first` is the number of locks granted before this
    // request. The exact size also proves that no further lock was taken.
    const std::vector<FakeDesktop::Lock> locks = desktop_.Locks();
    ASSERT_EQ(locks.size(), first + 2);
    EXPECT_EQ(locks[first].what, "idle");
    EXPECT_EQ(locks[first].mode, "block");
    EXPECT_EQ(locks[first + 1].what, "sleep");
    EXPECT_EQ(locks[first + 1].mode, "delay");
    for (const auto& lock : {locks[first], locks[first + 1]}) {
      EXPECT_EQ(lock.who, "tarnex");
      EXPECT_EQ(lock.why, "Workflows have work queued");
      EXPECT_FALSE(Released(lock));
    }
  }

  test::FakeTime time_;
  test::PrivateBus bus_;
  FakeDesktop desktop_{bus_.address(), true, true};
};

TEST_F(SleepPrevention, LocksHeldUntilTheDeadlineAndTheDisplayUntilFalse) {
  ASSERT_TRUE(Platform_PreventSystemSleep(true));
  ExpectLockPair(0);
  EXPECT_EQ(desktop_.DisplayHeld(), 1u);
  // The deadline is 300 seconds after the request: at 299 the locks must still be held, and one
  // second later they must go.
  time_.Advance(299);
  core::power::Settle();
  EXPECT_FALSE(Released(desktop_.Locks()[0]));
  time_.Advance(1);
  // The power thread notices on its own.
  EXPECT_TRUE(Released(desktop_.Locks()[0], 10000));
  EXPECT_TRUE(Released(desktop_.Locks()[1], 10000));
  // The display request has no deadline. It ends with an explicit false or with the removal.
  EXPECT_EQ(desktop_.DisplayHeld(), 1u);

  // A later request takes new locks; the display is still held.
  ASSERT_TRUE(Platform_PreventSystemSleep(true));
  ExpectLockPair(2);
  EXPECT_EQ(desktop_.DisplayRequests(), 1u);
  ASSERT_TRUE(Platform_PreventSystemSleep(false));
  EXPECT_TRUE(Released(desktop_.Locks()[2]));
  EXPECT_TRUE(Released(desktop_.Locks()[3]));
  EXPECT_EQ(desktop_.DisplayHeld(), 0u);
  EXPECT_TRUE(Platform_PreventSystemSleep(false));  // nothing held
}

// The first request sets the deadline to 300 and the second, at 200, moves it to 500. At 400 the
// locks are therefore still held, and at 500 they are released.
TEST_F(SleepPrevention, EachRequestMovesTheDeadline) {
  ASSERT_TRUE(Platform_PreventSystemSleep(true));
  time_.Advance(200);
  ASSERT_TRUE(Platform_PreventSystemSleep(true));
  ExpectLockPair(0);  // the same locks, no new ones
  time_.Advance(200);
  core::power::Settle();
  EXPECT_FALSE(Released(desktop_.Locks()[0]));
  time_.Advance(100);
  core::power::Settle();
  EXPECT_TRUE(Released(desktop_.Locks()[0]));
  EXPECT_TRUE(Released(desktop_.Locks()[1]));
}

TEST_F(SleepPrevention, SleepAnnouncementsDropTheDelayLockOnlyPastTheDeadline) {
  ASSERT_TRUE(Platform_PreventSystemSleep(true));
  // The login manager announces sleep with true and waking with false. Before the deadline neither
  // may drop the delay lock.
  desktop_.PrepareForSleep(true);
  desktop_.PrepareForSleep(false);
  EXPECT_FALSE(Released(desktop_.Locks()[1]));
  time_.Advance(300);
  desktop_.PrepareForSleep(true);
  EXPECT_TRUE(Released(desktop_.Locks()[1]));
  EXPECT_TRUE(Released(desktop_.Locks()[0]));
}

// The idle lock is asked for first, so when the sleep lock is refused one lock is already granted
// and has to be given back. The display is not requested at all in that case.
TEST_F(SleepPrevention, ARefusedLockHoldsNothingUntilAGrantedRequest) {
  desktop_.Refuse("sleep");
  EXPECT_FALSE(Platform_PreventSystemSleep(true));
  ASSERT_EQ(desktop_.Locks().size(), 1u);
  EXPECT_TRUE(Released(desktop_.Locks()[0]));  // the idle lock it did get
  EXPECT_EQ(desktop_.DisplayRequests(), 0u);
  desktop_.Refuse("");
  ASSERT_TRUE(Platform_PreventSystemSleep(true));
  // The idle lock returned above still occupies index 0.
  ExpectLockPair(1);
  EXPECT_EQ(desktop_.DisplayHeld(), 1u);
}

TEST_F(SleepPrevention, TearDownDropsEverythingAndAFreshStartFollows) {
  ASSERT_TRUE(Platform_PreventSystemSleep(true));
  Platform_SleepPreventionRemove();
  EXPECT_TRUE(Released(desktop_.Locks()[0]));
  EXPECT_TRUE(Released(desktop_.Locks()[1]));
  EXPECT_EQ(desktop_.DisplayHeld(), 0u);
  Platform_SleepPreventionRemove();  // twice is harmless
  ASSERT_TRUE(Platform_PreventSystemSleep(true));
  ExpectLockPair(2);
  desktop_.PrepareForSleep(true);  // the new power thread listens
  // Index 3 is the delay lock of the second pair. Its deadline has not passed, so the announcement
  // leaves it held.
  EXPECT_FALSE(Released(desktop_.Locks()[3]));
}

TEST(SleepPreventionWithout, ALoginManagerAnswersFalseAndHoldsNothing) {
  test::FakeTime time;
  test::PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "dbus-daemon is not available";
  FakeDesktop screen_saver_only(bus.address(), false, true);
  // An empty address stands for no system bus. The second case reaches a bus on which nobody
  // offers the login manager.
  const struct {
    const char* name;
    std::string system;
  } cases[] = {{"no system bus", ""}, {"no login manager", bus.address()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop_SetBusAddress(false, c.system.c_str());
    EXPECT_FALSE(Platform_PreventSystemSleep(true));
    EXPECT_EQ(screen_saver_only.DisplayRequests(), 0u);
    EXPECT_TRUE(Platform_PreventSystemSleep(false));
    core::power::Settle();  // no power thread: returns at once
  }
  Desktop_SetBusAddress(false, nullptr);
}

TEST(SleepPreventionWithout, AScreenSaverStillHoldsTheLocks) {
  test::FakeTime time;
  test::PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "dbus-daemon is not available";
  FakeDesktop login_only(bus.address(), true, false);
  Desktop_SetBusAddress(false, bus.address().c_str());
  // The answer depends on the two locks alone; a missing screen saver does not turn it into false.
  EXPECT_TRUE(Platform_PreventSystemSleep(true));
  EXPECT_EQ(login_only.Locks().size(), 2u);
  EXPECT_TRUE(Platform_PreventSystemSleep(false));
  Platform_SleepPreventionRemove();
  Desktop_SetBusAddress(false, nullptr);
}

TEST(Reboot, AsksTheLoginManagerWithoutInteraction) {
  test::PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "dbus-daemon is not available";
  FakeDesktop login(bus.address(), true, false);
  Desktop_SetBusAddress(false, bus.address().c_str());
  EXPECT_TRUE(Platform_Reboot());
  // The recorded value is the interactive argument of the call, so one false means one request
  // that may not prompt the user.
  EXPECT_EQ(login.Reboots(), std::vector<bool>{false});
  login.Refuse("reboot");
  EXPECT_FALSE(Platform_Reboot());
  Desktop_SetBusAddress(false, "");
  EXPECT_FALSE(Platform_Reboot());
  Desktop_SetBusAddress(false, nullptr);
  // Neither the refused request nor the one without a bus was recorded as a reboot.
  EXPECT_EQ(login.Reboots().size(), 1u);
}

}  // namespace
