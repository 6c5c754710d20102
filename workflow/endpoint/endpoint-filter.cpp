// The end point's connection filter: the first loopback connection of a
// trusted process only.
#include "workflow/endpoint/endpoint-filter.h"

#include "core/platform/platform-process.h"
#include "core/runtime/time.h"

namespace workflow {

// Admits a client by matching its socket against the trusted process ids, each usable for one
// accepted connection until its expiry time.
NotificationEndPointFilter::NotificationEndPointFilter(bool threaded) : core::WebServerFilter(threaded) {}

void NotificationEndPointFilter::TrustPid(int pid) {
  trusted_[pid] = Time_GetCurrent() + kTrustSeconds;
  no_trust_yet_ = false;
}

void NotificationEndPointFilter::ForgetPid(int pid) { trusted_.erase(pid); }

NotificationEndPointFilter::ValidateResult NotificationEndPointFilter::ValidateConnection(
    const unsigned char (&ip)[4], int port, double time) {
  if (!ValidatePeer(ip, port)) return kRefuse;
  if (ip[0] != 127 || ip[1] != 0 || ip[2] != 0 || ip[3] != 1) return kRefuse;
  // Expired entries go before the matching: trust given at 100.0 ends at 130.0, and a check at
  // exactly 130.0 no longer finds it.
  std::erase_if(trusted_, [time](const auto& entry) { return entry.second <= time; });
  for (auto entry = trusted_.begin(); entry != trusted_.end(); ++entry) {
    if (core::SocketEnsurePID(ip, port, entry->first)) {
      trusted_.erase(entry);
      return kAccept;
    }
  }
  // ForgetPid and expiry leave the flag alone, so an emptied map still refuses.
  return no_trust_yet_ ? kUndecided : kRefuse;
}

}  // namespace workflow
