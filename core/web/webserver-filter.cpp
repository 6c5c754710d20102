// The embedded HTTP server's base connection filter: port range and the
// four-minute ring of misbehaviour reports.
#include "core/web/webserver-filter.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "core/runtime/time.h"
#include "core/trust/authenticate-switch.h"

namespace core {
namespace {

class SharedMutex final : public WebServerFilter::Mutex {
 public:
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }
  void lock_shared() override { mutex_.lock_shared(); }
  void unlock_shared() override { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

bool InRange(int port) { return port >= WebServerFilter::kFirstPort && port <= WebServerFilter::kLastPort; }

}  // namespace

void WebServerFilter::BitSet::Clear() { std::memset(words, 0, sizeof(words)); }
bool WebServerFilter::BitSet::Test(int port) const {
  const int bit = port - kFirstPort;
  return (words[bit / 64] >> (bit % 64)) & 1u;
}
void WebServerFilter::BitSet::Set(int port) {
  const int bit = port - kFirstPort;
  words[bit / 64] |= uint64_t{1} << (bit % 64);
}
void WebServerFilter::BitSet::Reset(int port) {
  const int bit = port - kFirstPort;
  words[bit / 64] &= ~(uint64_t{1} << (bit % 64));
}

WebServerFilter::WebServerFilter(bool threaded)
    : lock_(threaded ? std::make_unique<SharedMutex>() : std::make_unique<Mutex>()),
      blocked_(std::make_unique<BitSet>()),
      buckets_(std::make_unique<BitSet[]>(kBuckets)),
      next_rotation_(Time_GetCurrent() + period_) {
  blocked_->Clear();
  for (int i = 0; i < kBuckets; ++i) buckets_[i].Clear();
}

WebServerFilter::~WebServerFilter() = default;

WebServerFilter::ValidateResult WebServerFilter::ValidateConnection(const unsigned char (&)[4], int port,
                                                                     double time) {
  if (!Authenticate_Enabled()) return kAccept;
  return ValidatePort(port, time) ? kAccept : kRefuse;
}

bool WebServerFilter::ValidatePath(const char*, ValidateResult) { return true; }

void WebServerFilter::Rotate(double time) {
  const double previous = next_rotation_.load();
  if (time < previous) return;
  next_rotation_.store(time + period_);
  std::lock_guard guard(*lock_);
  current_ = (current_ + 1) % kBuckets;
  buckets_[current_].Clear();
  // Every further whole period that went by empties one more bucket.
  for (int periods = 1; periods < kBuckets && time - periods * period_ >= previous; ++periods) {
    current_ = (current_ + 1) % kBuckets;
    buckets_[current_].Clear();
  }
}

bool WebServerFilter::ValidatePort(int port, double time) {
  Rotate(time);
  if (!InRange(port)) return false;
  std::lock_guard guard(*lock_);
  if (!blocked_->Test(port)) return true;
  if (buckets_[current_].Test(port)) return false;
  blocked_->Reset(port);
  return true;
}

void WebServerFilter::BlockPort(int port, double time, bool immediate) {
  Rotate(time);
  if (!InRange(port)) return;
  std::lock_guard guard(*lock_);
  // The buckets before the current one (newest first), then the current one.
  for (int step = 1; step <= kBuckets; ++step) {
    BitSet& bucket = buckets_[(current_ + kBuckets - step % kBuckets) % kBuckets];
    if (bucket.Test(port)) continue;
    bucket.Set(port);
    if (!immediate) return;
  }
  blocked_->Set(port);
}

}  // namespace core
