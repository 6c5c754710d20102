// Durations of finished items and their trimmed average.
#include "base/copy/durations.h"

#include <algorithm>
#include <vector>

// Overwrites the oldest duration once the ring is full, and averages a copy of the filled part, so
// sorting leaves the ring's order alone.
void base::DurationRing::Add(double seconds) {
  ring_[next_] = seconds;
  next_ = (next_ + 1) % kSize;
  ++count_;
}

double base::DurationRing::Average() const {
  if (count_ < 20) return -1;
  std::vector<double> times(ring_, ring_ + std::min(count_, kSize));
  size_t from = 0;
  size_t to = times.size();
  // With 100 samples, sorted indexes 25 to 74 remain and their sum is divided by 50.
  if (times.size() >= 70) {
    std::sort(times.begin(), times.end());
    from = 25;
    to -= 25;
  }
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += times[i];
  return sum / double(to - from);
}
