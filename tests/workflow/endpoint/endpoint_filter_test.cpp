#include "workflow/endpoint/endpoint-filter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/fake_time.h"

namespace {

const unsigned char kLoopback[4] = {127, 0, 0, 1};

// A connected loopback client socket of this process; its local port is
// what the filter sees as the remote port.
class LoopbackClient {
 public:
  LoopbackClient() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 1);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    client_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    length = sizeof(address);
    ::getsockname(client_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackClient() {
    ::close(client_);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int client_ = -1;
  int port_ = 0;
};

TEST(NotificationEndPointFilterTest, OnlyLoopbackClientsOfTrustedProcessesWithinTheSecond) {
  test::FakeTime time;
  LoopbackClient client;
  workflow::NotificationEndPointFilter filter;
  const double now = Time_GetCurrent();
  // Nobody trusted yet: held, not refused.
  EXPECT_EQ(filter.ValidateConnection(kLoopback, client.port(), now), workflow::NotificationEndPointFilter::kUndecided);
  // Privileged remote ports and other addresses are refused first.
  EXPECT_EQ(filter.ValidateConnection(kLoopback, 80, now), workflow::NotificationEndPointFilter::kRefuse);
  const unsigned char other[4] = {127, 0, 0, 2};
  EXPECT_EQ(filter.ValidateConnection(other, client.port(), now), workflow::NotificationEndPointFilter::kRefuse);

  filter.TrustPid(getpid());
  EXPECT_EQ(filter.ValidateConnection(kLoopback, client.port(), now + 0.5),
            workflow::NotificationEndPointFilter::kAccept);
  // Trusting another process keeps this one trusted.
  filter.TrustPid(1);
  EXPECT_EQ(filter.ValidateConnection(kLoopback, client.port(), now + 0.6),
            workflow::NotificationEndPointFilter::kAccept);
  // Past the second the entry is gone: refused, not held.
  EXPECT_EQ(filter.ValidateConnection(kLoopback, client.port(), now + 1.5),
            workflow::NotificationEndPointFilter::kRefuse);
  // Only another process trusted: this socket is refused.
  time.Advance(2);
  filter.TrustPid(1);
  EXPECT_EQ(filter.ValidateConnection(kLoopback, client.port(), Time_GetCurrent()),
            workflow::NotificationEndPointFilter::kRefuse);
}

}  // namespace
