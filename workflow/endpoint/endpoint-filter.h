// NotificationEndPointFilter: the connection filter of a notification end
// point's web server. It admits only loopback connections whose client
// socket belongs to a trusted process (the peer of the elevated worker
// relation), on top of the base filter's remote-port rules, which apply here
// even with the security switch off. A process stays trusted until its first
// accepted connection, until it is forgotten (it ended) or for kTrustSeconds:
// a worker started through an elevator's prompt may take a while.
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
  // Seconds a trusted process id stays valid without connecting.
  static constexpr double kTrustSeconds = 30.0;

  explicit NotificationEndPointFilter(bool threaded = false);

  // Trusts `pid` for its first connection within kTrustSeconds (replacing
  // an older entry).
  void TrustPid(int pid);
  // Drops the trust of `pid` (a process that ended).
  void ForgetPid(int pid);

  // 1 for a loopback client owned by a trusted process (which spends its
  // trust), 3 while no process was ever trusted, else 0.
  ValidateResult ValidateConnection(const unsigned char (&ip)[4], int port, double time) override;

 private:
  std::map<int, double> trusted_;  // pid -> expiry
  bool no_trust_yet_ = true;
};

}  // namespace workflow
