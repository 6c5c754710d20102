#include "core/desktop/nativedock.h"

#include <gtest/gtest.h>

#include "tests/support/fake_time.h"

namespace {

using core::NativeDockTileView;

TEST(NativeDockProgressIndicator, AnimationFrameWrapsAboveTwenty) {
  core::NativeDockProgressIndicator bar;
  const struct {
    int set, stored;
  } cases[] = {{0, 0}, {20, 20}, {21, 1}, {23, 3}, {25, 5}};
  for (const auto& c : cases) {
    bar.SetAnimationFrame(c.set);
    EXPECT_EQ(bar.GetAnimationFrame(), c.stored) << c.set;
  }
}

TEST(NativeDockTileView, ProgressRulesAndTheBarsMode) {
  test::FakeTime time;
  NativeDockTileView view;
  EXPECT_EQ(view.GetProgress(), NativeDockTileView::kHidden);
  const struct {
    int set;
    int progress;  // the view's value afterwards
    bool dirty;
    bool indeterminate;
    int bar;  // the bar's percentage afterwards
  } steps[] = {
      {101, -2, false, false, 0},  // out of range
      {-3, -2, false, false, 0},
      {-2, -2, false, false, 0},   // the current value
      {-1, -1, true, true, 0},     // stripes
      {40, 40, true, false, 40},   // a filled bar: indeterminate off again
      {40, 40, false, false, 40},
      {-2, -2, true, false, 40},   // hidden; the bar keeps its value
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.set);
    view.SetDirty(false);
    view.SetProgress(s.set);
    EXPECT_EQ(view.GetProgress(), s.progress);
    EXPECT_EQ(view.GetDirty(), s.dirty);
    EXPECT_EQ(view.GetIndeterminate(), s.indeterminate);
    EXPECT_EQ(view.GetProgressIndicator().GetIndeterminate(), s.indeterminate);
    EXPECT_EQ(view.GetProgressIndicator().GetProgress(), s.bar);
  }
}

TEST(NativeDockTileView, RefreshKeepsItsIntervalAndCapsTheStripeStep) {
  test::FakeTime time;
  NativeDockTileView view;
  view.SetProgress(NativeDockTileView::kIndeterminate);
  time.Advance(0.0625);
  view.Refresh();  // too soon
  EXPECT_TRUE(view.GetDirty());
  EXPECT_EQ(view.GetProgressIndicator().GetAnimationFrame(), 0);
  time.Advance(0.125);
  view.Refresh();  // 0.1875 s: three points
  EXPECT_FALSE(view.GetDirty());
  EXPECT_EQ(view.GetProgressIndicator().GetAnimationFrame(), 3);
  time.Advance(2);
  view.Refresh();  // a long pause moves the stripes by 5, not 40
  EXPECT_EQ(view.GetProgressIndicator().GetAnimationFrame(), 8);
}

}  // namespace
