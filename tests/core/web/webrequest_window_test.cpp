/*
 * Feeds ReceiveWindow made-up amounts of waiting data and a fake clock, with no transfer behind
 * it. OnProgress pauses once the amount passes the window, and MaybeResume lifts the pause and may
 * widen the window. It widens only after the disk has been idle for a second.
 */
#include "core/web/webrequest-window.h"

#include <gtest/gtest.h>

#include "tests/support/fake_time.h"

namespace {

using core::webget::ReceiveWindow;

TEST(WebReceiveWindow, PausesAboveTheWindowAndResumesBelowIt) {
  ReceiveWindow window;
  EXPECT_EQ(window.OnProgress(16, true), ReceiveWindow::Action::kNone);  // at the window: still receiving
  EXPECT_EQ(window.OnProgress(17, false), ReceiveWindow::Action::kNone);  // nothing came in
  EXPECT_EQ(window.OnProgress(17, true), ReceiveWindow::Action::kPause);
  EXPECT_TRUE(window.paused());
  // Starts as true to show that the call writes false.
  bool resume = true;
  EXPECT_FALSE(window.MaybeResume(16, 0, &resume));  // not below the window yet
  EXPECT_FALSE(resume);
  EXPECT_TRUE(window.MaybeResume(15, 0, &resume));
  EXPECT_TRUE(resume);
  EXPECT_FALSE(window.paused());
  // The return value says that data may flow; resume says that a paused transfer must be
  // restarted.
  EXPECT_TRUE(window.MaybeResume(0, 0, &resume));  // running: nothing to do
  EXPECT_FALSE(resume);
  EXPECT_EQ(window.OnProgress(20, true), ReceiveWindow::Action::kPause);
  EXPECT_EQ(window.OnProgress(3, false), ReceiveWindow::Action::kResume);
  EXPECT_EQ(window.size(), ReceiveWindow::kInitial);
}

TEST(WebReceiveWindow, GrowsWhileTheDiskStaysIdleAndStopsAt128) {
  test::FakeTime time;
  ReceiveWindow window;
  bool resume = false;
  auto pause = [&] { ASSERT_EQ(window.OnProgress(window.size() + 1, true), ReceiveWindow::Action::kPause); };
  pause();
  window.MaybeResume(0, Time_GetCurrent(), &resume);  // the idle clock starts
  EXPECT_EQ(window.size(), 16);
  time.Advance(0.5);
  pause();
  window.MaybeResume(0, Time_GetCurrent(), &resume);
  EXPECT_EQ(window.size(), 16);  // not a second yet
  time.Advance(0.6);
  int expected = 16;
  // From 16 in steps of 8, 128 is reached after 14 rounds; the other six test the limit.
  for (int i = 0; i < 20; ++i) {
    pause();
    window.MaybeResume(0, Time_GetCurrent(), &resume);
    expected = expected + 8 > 128 ? 128 : expected + 8;
    EXPECT_EQ(window.size(), expected);
  }
  EXPECT_EQ(window.size(), ReceiveWindow::kMaximum);
  // Pending writes hold the window where it is.
  pause();
  window.MaybeResume(5, Time_GetCurrent(), &resume);
  EXPECT_EQ(window.size(), 128);
  window.Reset();
  EXPECT_EQ(window.size(), 16);
  EXPECT_FALSE(window.paused());
}

}  // namespace
