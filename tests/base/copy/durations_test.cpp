// The average of finished items' durations at the sample counts where its
// rule changes: unknown below 20, the plain mean below 70, a trimmed mean
// from 70 on, over the last 100 only.
#include "base/copy/durations.h"

#include <gtest/gtest.h>

namespace {

TEST(DurationRingTest, AverageAtTheRuleBoundaries) {
  const struct {
    int samples;
    double outlier;  // the last sample's duration (the others take 1 s)
    double average;
  } rows[] = {
      {19, 1, -1},
      {20, 1, 1},
      {20, 21, 2},           // below 70 the outlier counts
      {70, 1000, 1},         // from 70 on it is trimmed away
      {100, 1000, 1},
      {250, 1000, 1},        // only the last 100 count
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.samples);
    base::DurationRing ring;
    for (int i = 1; i < row.samples; ++i) ring.Add(1);
    ring.Add(row.outlier);
    EXPECT_DOUBLE_EQ(ring.Average(), row.average);
  }
  base::DurationRing old;
  for (int i = 0; i < 100; ++i) old.Add(50);
  for (int i = 0; i < 100; ++i) old.Add(2);
  EXPECT_DOUBLE_EQ(old.Average(), 2) << "the oldest durations are replaced";
  old.Clear();
  EXPECT_EQ(old.Average(), -1);
}

}  // namespace
