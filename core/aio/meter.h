// Byte meters: counters of bytes read or written, in one process-wide tree
// with per-second bandwidth figures and bandwidth limits.
//
// Every object that moves bytes owns a core::MeterRW (a read meter and a
// write meter) and hangs it under its owner's pair, or under the root. A
// report adds its count to the meter and to every ancestor, so a parent
// always holds the sum of its subtree. Once a second (core::Meter::Process,
// on the main thread) each meter's current bandwidth is the bytes of the
// interval divided by its length, and the interval starts again.
//
// Limits: a meter's own limit is in bytes per second; -1 (kMeterNoLimit)
// means none. The effective limit (GetLimitBandwidth) is the tightest
// positive limit on the chain up to the root, or -1 when none is set.
//
// Meters are plain objects embedded by value in their owners: no handle and
// no reference count. One reader/writer lock guards the whole tree; reports
// may come from any thread at once. An owner detaches its meters
// (SetParent(nullptr)) before destroying them and destroys a meter only
// after every meter hanging under it has been detached or destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <unordered_set>
#include <utility>

namespace core {

// A limit of "none".
constexpr int kMeterNoLimit = -1;
// The smallest limit: SetLimitBandwidth raises 0 to 1024 to this.
constexpr int kMeterMinimumLimit = 1024;

class Meter {
 public:
  // No parent, no children, no limit, all counts 0, both intervals starting now.
  Meter();
  // Makes every child parentless; does not leave its own parent.
  ~Meter();
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  // Adds `bytes` to this meter and every ancestor (overall usage and the
  // current interval). 0 or less changes nothing.
  void Report(int bytes);
  // Moves the meter under `parent` (null: none).
  void SetParent(Meter* parent);
  // Sets the own limit: negative removes it, 0 to 1024 give 1024, larger
  // values are kept. A positive new limit restarts the meter's window and
  // those of its descendants, counting the time since the interval start as
  // used at the limit, so no burst follows the change.
  void SetLimitBandwidth(int limit);
  // For this meter and every descendant: overall usage and bandwidths 0, no
  // limit, intervals starting now. The interval counts stay.
  void Reset();
  // Reset without touching the limits.
  void ResetCounters();
  // Closes the figures of a finished transfer: when the current interval
  // holds bytes, current bandwidth = bytes / max(time since its start, 0.1 s).
  void UpdateFinal();

  int64_t GetOverallUsage() const;
  // Bytes of the current and the previous interval: what was reported since
  // GetLastCalcTime().
  int64_t GetReported() const;
  int64_t GetCurrentBandwidth() const;
  int64_t GetMaxBandwidth() const;
  // The effective limit (see above); -1 for none.
  int GetLimitBandwidth() const;
  // The start of the previous interval (monotonic seconds).
  double GetLastCalcTime() const;
  Meter* GetParent() const;

  // The root of the tree, built on first use.
  static Meter& Root();
  // Starts the tree's clock. Fatal when it runs already.
  static void Init();
  // Resets the whole tree and stops the clock. Fatal when it is not running.
  static void Remove();
  // The periodic calculation: at least one second after the previous one
  // (and only while the clock runs), every meter's bandwidth is computed
  // over the time since then and a new interval starts.
  static void Process();
  // When Process next has work: one second after the previous calculation
  // while the tree moves bytes or shows a bandwidth (a transfer runs, or
  // its last figures have yet to fall to 0), infinity when it is at rest or
  // the clock is stopped. Any thread.
  static double NextProcessTime();

 private:
  friend struct RootMeter;

  void ReportLocked(int64_t bytes);
  void ResetLocked(double now, bool limits);
  void CalculateLocked(double elapsed, double now);
  void AdjustReportedLocked(double now);
  int EffectiveLimitLocked() const;

  Meter* parent_ = nullptr;
  std::unordered_set<Meter*> children_;
  std::atomic<int64_t> overall_{0};
  std::atomic<int64_t> current_count_{0};
  std::atomic<int64_t> previous_count_{0};
  std::atomic<int> limit_{kMeterNoLimit};
  std::atomic<int64_t> current_bandwidth_{0};
  std::atomic<int64_t> max_bandwidth_{0};
  std::atomic<double> current_start_;
  std::atomic<double> previous_start_;
};

// A read meter and a write meter acted on together, read meter first.
// Getters answer {read value, write value}.
class MeterRW {
 public:
  MeterRW() = default;
  // Both meters leave their parents, then both are destroyed.
  ~MeterRW();
  MeterRW(const MeterRW&) = delete;
  MeterRW& operator=(const MeterRW&) = delete;

  void ReportRead(int bytes) { read_.Report(bytes); }
  void ReportWrite(int bytes) { write_.Report(bytes); }
  // Read meter under the other's read meter, write meter under its write
  // meter; null detaches both.
  void SetParent(MeterRW* parent);
  void SetParent(Meter* read_parent, Meter* write_parent);
  void SetLimitBandwidth(int read_limit, int write_limit);
  void Reset();
  void ResetCounters();
  void UpdateFinal();

  std::pair<int64_t, int64_t> GetOverallUsage() const;
  std::pair<int64_t, int64_t> GetCurrentBandwidth() const;
  std::pair<int64_t, int64_t> GetMaxBandwidth() const;
  std::pair<int, int> GetLimitBandwidth() const;

  Meter& read() { return read_; }
  Meter& write() { return write_; }

 private:
  Meter read_;
  Meter write_;
};

}  // namespace core
