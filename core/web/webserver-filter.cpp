// The embedded HTTP server's base connection filter: port range and the
// reports of misbehaving connections.
#include "core/web/webserver-filter.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/trust/authenticate-switch.h"

namespace core {
namespace {

// Puts std::shared_mutex behind the virtual Mutex interface, so the guards below are written once
// for either lock the constructor picks.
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

// One connection's remote end as a key.
uint64_t PeerKey(const unsigned char (&ip)[4], int port) {
  return (uint64_t{ip[0]} << 40) | (uint64_t{ip[1]} << 32) | (uint64_t{ip[2]} << 24) | (uint64_t{ip[3]} << 16) |
         static_cast<uint64_t>(port & 0xffff);
}

}  // namespace

WebServerFilter::WebServerFilter(bool threaded)
    : lock_(threaded ? std::make_unique<SharedMutex>() : std::make_unique<Mutex>()) {}

WebServerFilter::~WebServerFilter() = default;

WebServerFilter::ValidateResult WebServerFilter::ValidateConnection(const unsigned char (&ip)[4], int port, double) {
  // With authentication off, even a blocked peer or an out-of-range port is accepted.
  if (!Authenticate_Enabled()) return kAccept;
  return ValidatePeer(ip, port) ? kAccept : kRefuse;
}

bool WebServerFilter::ValidatePath(const char*, ValidateResult) { return true; }

bool WebServerFilter::ValidatePeer(const unsigned char (&ip)[4], int port) {
  if (!InRange(port)) return false;
  std::shared_lock guard(*lock_);
  // Uses find, not operator[], which could insert into the map under a merely shared lock.
  const auto entry = reports_.find(PeerKey(ip, port));
  return entry == reports_.end() || entry->second < kReportsToBlock;
}

void WebServerFilter::BlockPeer(const unsigned char (&ip)[4], int port, bool immediate) {
  if (!InRange(port)) return;
  std::lock_guard guard(*lock_);
  // A first report creates the entry at zero.
  int& reports = reports_[PeerKey(ip, port)];
  // Capping at the threshold keeps the count from overflowing while ValidatePeer still refuses the
  // peer.
  reports = immediate ? kReportsToBlock : std::min(reports + 1, kReportsToBlock);
}

// Forgets the count and with it any block, so the same address and port start afresh.
void WebServerFilter::EndPeer(const unsigned char (&ip)[4], int port) {
  std::lock_guard guard(*lock_);
  reports_.erase(PeerKey(ip, port));
}

}  // namespace core
