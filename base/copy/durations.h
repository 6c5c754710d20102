// The durations of the last 100 finished items (pieces, erases) and their
// average: -1 below 20 samples, the plain mean below 70, else the mean
// without the 25 shortest and the 25 longest.
#pragma once

namespace base {

class DurationRing {
 public:
  static constexpr int kSize = 100;

  void Add(double seconds);
  void Clear() { count_ = next_ = 0; }
  int count() const { return count_; }
  double Average() const;

 private:
  double ring_[kSize] = {};
  int next_ = 0;
  int count_ = 0;
};

}  // namespace base
