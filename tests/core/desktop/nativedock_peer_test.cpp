// The launcher-entry signal as a subscriber on a real message bus sees it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/desktop/nativedock.h"
#include "tests/support/dbus_peer.h"
#include "tests/support/fake_time.h"

namespace {

using core::NativeDockTileView;

// Signals are spaced by the fake clock: a refresh 0.05 s after the last signal sends nothing, and
// one at 0.15 s sends the 50 that was held back.
TEST(LauncherEntry, UpdatesCarryProgressAtMostOnePerInterval) {
  test::PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "no dbus-daemon";
  test::SignalRecorder recorder(bus.address(), "com.canonical.Unity.LauncherEntry", "Update");
  test::FakeTime time;
  NativeDockTileView view;

  view.SetProgress(40);
  time.Advance(0.2);
  view.Refresh();
  view.SetProgress(50);
  time.Advance(0.05);
  view.Refresh();  // within the interval: no signal
  time.Advance(0.1);
  view.Refresh();
  view.Refresh();  // nothing changed: no signal
  // Stripes have no percentage, so their position is sent: 0.25 s moves them 5 of 20 points, which
  // gives 0.25.
  view.SetProgress(NativeDockTileView::kIndeterminate);
  time.Advance(0.25);
  view.Refresh();
  // Hiding keeps the bar's last value, so the signal still carries 0.5 and only the visible flag
  // changes.
  view.SetProgress(NativeDockTileView::kHidden);
  time.Advance(0.2);
  view.Refresh();

  const std::vector<std::string>& seen = recorder.Wait(4);
  const std::vector<std::string> expected = {
      "('application://tarnex.desktop', {'progress': <0.40000000000000002>, 'progress-visible': <true>})",
      "('application://tarnex.desktop', {'progress': <0.5>, 'progress-visible': <true>})",
      "('application://tarnex.desktop', {'progress': <0.25>, 'progress-visible': <true>})",
      "('application://tarnex.desktop', {'progress': <0.5>, 'progress-visible': <false>})",
  };
  EXPECT_EQ(seen, expected);
}

TEST(LauncherEntry, WithoutABusARefreshStillEnds) {
  // With both variables unset there is no session bus to find. The refresh must still clear the
  // dirty flag.
  test::ScopedEnv no_session("DBUS_SESSION_BUS_ADDRESS", nullptr);
  test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  test::FakeTime time;
  NativeDockTileView view;
  view.SetProgress(10);
  time.Advance(1);
  view.Refresh();
  EXPECT_FALSE(view.GetDirty());
}

}  // namespace
