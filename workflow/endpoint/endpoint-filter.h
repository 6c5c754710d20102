// NotificationEndPointFilter: the connection filter of a notification end
// point's web server. It admits only loopback connections whose client
// socket belongs to a process declared trusted within the last second (the
// peer of the elevated worker relation), on top of the base filter's
// remote-port rules, which apply here even with the security switch off.
//
// Before the first TrustPid an unknown client is held (undecided: the server
// asks again on its next pass) rather than refused; afterwards it is refused.
//
// Threading: the owner's thread, as the server's (the end point builds it
// unthreaded).
#pragma once

#include <map>

#include "core/web/webserver-filter.h"

namespace workflow {

class NotificationEndPointFilter : public core::WebServerFilter {
 public:
  // Seconds a trusted process id stays valid.
  static constexpr double kTrustSeconds = 1.0;

  explicit NotificationEndPointFilter(bool threaded = false);

  // Trusts `pid` for the next second (replacing an older entry).
  void TrustPid(int pid);

  // 1 for a loopback client owned by a trusted process, 3 while no process
  // was ever trusted, else 0.
  ValidateResult ValidateConnection(const unsigned char (&ip)[4], int port, double time) override;

 private:
  std::map<int, double> trusted_;  // pid -> expiry
  bool no_trust_yet_ = true;
};

}  // namespace workflow
