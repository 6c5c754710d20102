// The end point's connection filter: loopback clients of recently trusted
// processes only.
#include "workflow/endpoint/endpoint-filter.h"

#include "core/platform/platform-process.h"
#include "core/runtime/time.h"

namespace workflow {

NotificationEndPointFilter::NotificationEndPointFilter(bool threaded) : core::WebServerFilter(threaded) {}

void NotificationEndPointFilter::TrustPid(int pid) {
  trusted_[pid] = Time_GetCurrent() + kTrustSeconds;
  no_trust_yet_ = false;
}

NotificationEndPointFilter::ValidateResult NotificationEndPointFilter::ValidateConnection(
    const unsigned char (&ip)[4], int port, double time) {
  if (!ValidatePort(port, time)) return kRefuse;
  if (ip[0] != 127 || ip[1] != 0 || ip[2] != 0 || ip[3] != 1) return kRefuse;
  std::erase_if(trusted_, [time](const auto& entry) { return entry.second <= time; });
  for (const auto& [pid, expiry] : trusted_) {
    if (core::SocketEnsurePID(ip, port, pid)) return kAccept;
  }
  return no_trust_yet_ ? kUndecided : kRefuse;
}

}  // namespace workflow
