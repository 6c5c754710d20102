// The meter tree: reports up the chain, the periodic bandwidth pass, limits.
#include "core/aio/meter.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "core/runtime/time.h"

namespace core {

// The root meter with the tree's lock and clock.
struct RootMeter {
  // Function-local static: C++ builds the root on the first call, even when several threads make
  // it at once, so a meter in another static object can use the tree without relying on
  // initialisation order between source files.
  static RootMeter& Get() {
    static RootMeter root;
    return root;
  }

  Meter root;
  // Structure changes, calculations, resets and limit changes take it
  // exclusively; reports and the getters share it (the counts themselves are
  // atomic, so concurrent reports cannot lose bytes).
  mutable std::shared_mutex lock;
  // 0 while the clock is stopped.
  std::atomic<double> last_calc_time{0};
};

namespace {

// The shortest interval UpdateFinal divides by.
constexpr double kFinalMinimumSeconds = 0.1;

std::shared_mutex& TreeLock() { return RootMeter::Get().lock; }

int NormaliseLimit(int limit) {
  if (limit < 0) return kMeterNoLimit;
  return std::max(limit, kMeterMinimumLimit);
}

// Lock-free maximum, needed because UpdateFinal gets here without the tree lock. A failed exchange
// reloads `seen`, so the loop ends once the value is stored or another thread has stored one at
// least as large: with 300 held and 500 offered, a concurrent 700 ends the loop and stays.
void RaiseMaximum(std::atomic<int64_t>& maximum, int64_t value) {
  int64_t seen = maximum.load(std::memory_order_relaxed);
  while (seen < value && !maximum.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

// previous_start_ copies current_start_, which works only while current_start_ is declared first
// in the class: members are initialised in declaration order.
Meter::Meter() : current_start_(Time_GetCurrent()), previous_start_(current_start_.load()) {
  children_.max_load_factor(1.0f);
}

Meter::~Meter() {
  for (Meter* child : children_) child->parent_ = nullptr;
}

void Meter::Report(int bytes) {
  if (bytes <= 0) return;
  // Shared mode is enough to hold the parent links still while ReportLocked climbs them, since
  // SetParent changes them under the exclusive lock.
  std::shared_lock guard(TreeLock());
  ReportLocked(bytes);
}

void Meter::ReportLocked(int64_t bytes) {
  for (Meter* meter = this; meter != nullptr; meter = meter->parent_) {
    meter->overall_.fetch_add(bytes, std::memory_order_relaxed);
    meter->current_count_.fetch_add(bytes, std::memory_order_release);
  }
}

// Only the links change. Bytes already counted stay with the old ancestors, and the new ones gain
// only what is reported from now on. `parent` must not be this meter or one of its descendants,
// because the climb in ReportLocked ends only at a null parent.
void Meter::SetParent(Meter* parent) {
  std::unique_lock guard(TreeLock());
  if (parent_ != nullptr) parent_->children_.erase(this);
  parent_ = parent;
  if (parent_ != nullptr) parent_->children_.insert(this);
}

Meter* Meter::GetParent() const {
  std::shared_lock guard(TreeLock());
  return parent_;
}

void Meter::SetLimitBandwidth(int limit) {
  limit = NormaliseLimit(limit);
  // The comparison uses the normalised value, so asking for 500 on a meter already at 1024 returns
  // here and does not restart its window.
  if (limit == limit_.load(std::memory_order_acquire)) return;
  std::unique_lock guard(TreeLock());
  limit_.store(limit, std::memory_order_release);
  if (limit > 0) AdjustReportedLocked(Time_GetCurrent());
}

// Makes the elapsed time look used up at the limit. With a limit of 2000 and 2 s elapsed the
// allowance is 4000: if 1500 bytes were reported, the counts become 0 and 4000, so GetReported
// answers 4000; if 5000 were reported, they stay. Each descendant applies its own limit, and one
// without a limit only has its interval starts moved. The caller holds the tree lock exclusively.
void Meter::AdjustReportedLocked(double now) {
  const double elapsed = now - current_start_.load();
  current_start_ = now;
  previous_start_ = now;
  const int limit = limit_.load(std::memory_order_relaxed);
  if (elapsed > 0 && limit > 0) {
    // 64 bits: ten megabytes a second over five minutes overflow 32.
    const auto allowance = static_cast<int64_t>(elapsed * static_cast<double>(limit));
    if (current_count_.load() + previous_count_.load() < allowance) {
      current_count_.store(0, std::memory_order_release);
      previous_count_.store(allowance, std::memory_order_release);
    }
  }
  for (Meter* child : children_) child->AdjustReportedLocked(now);
}

void Meter::Reset() {
  std::unique_lock guard(TreeLock());
  ResetLocked(Time_GetCurrent(), true);
}

void Meter::ResetCounters() {
  std::unique_lock guard(TreeLock());
  ResetLocked(Time_GetCurrent(), false);
}

// Recurses with the lock already held by Reset or ResetCounters, because a std::shared_mutex must
// not be locked again by the thread that owns it.
void Meter::ResetLocked(double now, bool limits) {
  overall_.store(0, std::memory_order_release);
  current_bandwidth_.store(0, std::memory_order_relaxed);
  max_bandwidth_.store(0, std::memory_order_relaxed);
  if (limits) limit_.store(kMeterNoLimit, std::memory_order_release);
  current_start_ = now;
  previous_start_ = now;
  for (Meter* child : children_) child->ResetLocked(now, limits);
}

void Meter::UpdateFinal() {
  const int64_t count = current_count_.load(std::memory_order_acquire);
  if (count == 0) return;
  // The floor keeps a very short transfer from showing an absurd rate: 5000 bytes in 0.01 s give
  // 50000 bytes per second, not 500000. The count is not cleared, so the next Process still
  // includes these bytes.
  const double elapsed = std::max(Time_GetCurrent() - current_start_.load(), kFinalMinimumSeconds);
  const auto bandwidth = static_cast<int64_t>(static_cast<double>(count) / elapsed);
  current_bandwidth_.store(bandwidth, std::memory_order_relaxed);
  RaiseMaximum(max_bandwidth_, bandwidth);
}

// `elapsed` is the time since the last pass over the whole tree, at least 1 s when Process calls,
// so the division is sound. 3000 bytes over 1.5 s give 2000. A meter created in the middle of the
// interval is divided by the full length too. The finished count moves to previous_count_, which
// keeps it in GetReported for one more interval.
void Meter::CalculateLocked(double elapsed, double now) {
  const int64_t count = current_count_.exchange(0, std::memory_order_acq_rel);
  const auto bandwidth = static_cast<int64_t>(static_cast<double>(count) / elapsed);
  current_bandwidth_.store(bandwidth, std::memory_order_relaxed);
  RaiseMaximum(max_bandwidth_, bandwidth);
  previous_count_.store(count, std::memory_order_release);
  // Must come before the next store, which overwrites the start of the interval just closed.
  previous_start_ = current_start_.load();
  current_start_ = now;
  for (Meter* child : children_) child->CalculateLocked(elapsed, now);
}

int64_t Meter::GetOverallUsage() const { return overall_.load(std::memory_order_acquire); }

int64_t Meter::GetReported() const {
  return current_count_.load(std::memory_order_acquire) + previous_count_.load(std::memory_order_acquire);
}

int64_t Meter::GetCurrentBandwidth() const {
  std::shared_lock guard(TreeLock());
  return current_bandwidth_.load(std::memory_order_relaxed);
}

int64_t Meter::GetMaxBandwidth() const {
  std::shared_lock guard(TreeLock());
  return max_bandwidth_.load(std::memory_order_relaxed);
}

int Meter::GetLimitBandwidth() const {
  std::shared_lock guard(TreeLock());
  return EffectiveLimitLocked();
}

// Climbs to the root by recursion and takes the minimum on the way back. With 4096 here, none on
// the parent and 2048 on the root, the parent answers 2048 and so does this meter. The caller
// holds the lock once for the whole climb.
int Meter::EffectiveLimitLocked() const {
  // Any negative limit means none, on this meter and on its ancestors.
  const int own = limit_.load(std::memory_order_acquire);
  const int inherited = parent_ != nullptr ? parent_->EffectiveLimitLocked() : kMeterNoLimit;
  if (inherited <= 0) return own > 0 ? own : kMeterNoLimit;
  return own > 0 ? std::min(own, inherited) : inherited;
}

double Meter::GetLastCalcTime() const {
  std::shared_lock guard(TreeLock());
  return previous_start_.load();
}

Meter& Meter::Root() { return RootMeter::Get().root; }

void Meter::Init() {
  RootMeter& root = RootMeter::Get();
  CHECK_ASSERT(RootMeter::Get().last_calc_time == 0, "Meter already initialized");
  root.last_calc_time = Time_GetCurrent();
}

// Clears figures and limits but not the links, so meters still attached take part again after a
// later Init.
void Meter::Remove() {
  RootMeter& root = RootMeter::Get();
  CHECK_ASSERT(RootMeter::Get().last_calc_time != 0, "Meter not initialized");
  root.root.Reset();
  root.last_calc_time = 0;
}

void Meter::Process() {
  RootMeter& root = RootMeter::Get();
  const double last = root.last_calc_time.load();
  // A stopped clock calculates nothing: starting it here would make the
  // host's later Init fatal.
  if (last == 0) return;
  // The real time since the last pass is the divisor, so a late call stays correct: after 2.5 s
  // the bytes are divided by 2.5.
  const double now = Time_GetCurrent();
  if (now < last + 1.0) return;
  {
    std::unique_lock guard(root.lock);
    root.root.CalculateLocked(now - last, now);
  }
  root.last_calc_time = now;
}

// After the last report two more passes are due. The first turns the bytes into a bandwidth and
// moves them to the previous count; the second finds nothing new and sets both to 0. Only then is
// the answer infinity.
double Meter::NextProcessTime() {
  const double last = RootMeter::Get().last_calc_time.load();
  const Meter& root = Root();
  if (last == 0 || (root.GetReported() == 0 && root.GetCurrentBandwidth() == 0))
    return std::numeric_limits<double>::infinity();
  return last + 1.0;
}

// ~Meter does not remove itself from its parent's children_, so without these calls the next pass
// over the tree would follow a dangling pointer.
MeterRW::~MeterRW() {
  read_.SetParent(nullptr);
  write_.SetParent(nullptr);
}

void MeterRW::SetParent(MeterRW* parent) {
  if (parent == nullptr) {
    SetParent(nullptr, nullptr);
  } else {
    SetParent(&parent->read_, &parent->write_);
  }
}

// Each half takes the tree lock separately, here and in the other paired calls, so a Process pass
// may run between the read and the write meter.
void MeterRW::SetParent(Meter* read_parent, Meter* write_parent) {
  read_.SetParent(read_parent);
  write_.SetParent(write_parent);
}

void MeterRW::SetLimitBandwidth(int read_limit, int write_limit) {
  read_.SetLimitBandwidth(read_limit);
  write_.SetLimitBandwidth(write_limit);
}

void MeterRW::Reset() {
  read_.Reset();
  write_.Reset();
}

void MeterRW::ResetCounters() {
  read_.ResetCounters();
  write_.ResetCounters();
}

void MeterRW::UpdateFinal() {
  read_.UpdateFinal();
  write_.UpdateFinal();
}

std::pair<int64_t, int64_t> MeterRW::GetOverallUsage() const {
  return {read_.GetOverallUsage(), write_.GetOverallUsage()};
}

std::pair<int64_t, int64_t> MeterRW::GetCurrentBandwidth() const {
  return {read_.GetCurrentBandwidth(), write_.GetCurrentBandwidth()};
}

std::pair<int64_t, int64_t> MeterRW::GetMaxBandwidth() const {
  return {read_.GetMaxBandwidth(), write_.GetMaxBandwidth()};
}

std::pair<int, int> MeterRW::GetLimitBandwidth() const {
  return {read_.GetLimitBandwidth(), write_.GetLimitBandwidth()};
}

}  // namespace core
