#include "workflow/endpoint/endpoint-filter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/fake_time.h"
#include "tests/support/loopback_client.h"

namespace {

const unsigned char kLoopback[4] = {127, 0, 0, 1};

// A connected loopback client socket of this process; its local port is
// what the filter sees as the remote port.
class LoopbackClient {
 public:
  LoopbackClient() {
    int listen_port = 0;
    listener_ = test::ListenLoopback(&listen_port);
    client_ = test::ConnectLoopback(listen_port);
    sockaddr_in address{};
    socklen_t length = sizeof(address);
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

TEST(NotificationEndPointFilterTest, OnlyTheFirstLoopbackClientOfATrustedProcessWithinItsWindow) {
  using Filter = workflow::NotificationEndPointFilter;
  test::FakeTime time;
  LoopbackClient client;
  Filter filter;
  const double now = Time_GetCurrent();
  // Nobody trusted yet: held, not refused.
  EXPECT_EQ(filter.ValidateConnection(kLoopback, client.port(), now), Filter::kUndecided);
  // Privileged remote ports and other addresses are refused first.
  EXPECT_EQ(filter.ValidateConnection(kLoopback, 80, now), Filter::kRefuse);
  const unsigned char other[4] = {127, 0, 0, 2};
  EXPECT_EQ(filter.ValidateConnection(other, client.port(), now), Filter::kRefuse);

  // A slow starter (an elevator's prompt) is still trusted late in the
  // window; trusting another process keeps it trusted.
  filter.TrustPid(getpid());
  filter.TrustPid(1);
  EXPECT_EQ(filter.ValidateConnection(kLoopback, client.port(), now + Filter::kTrustSeconds - 1), Filter::kAccept);
  // The trust is spent by the accepted connection.
  EXPECT_EQ(filter.ValidateConnection(kLoopback, client.port(), now + Filter::kTrustSeconds - 1), Filter::kRefuse);

  // Past the window the entry is gone: refused, not held.
  filter.TrustPid(getpid());
  EXPECT_EQ(filter.ValidateConnection(kLoopback, client.port(), now + Filter::kTrustSeconds + 0.5), Filter::kRefuse);
  // A forgotten process (it ended) is refused at once.
  filter.TrustPid(getpid());
  filter.ForgetPid(getpid());
  EXPECT_EQ(filter.ValidateConnection(kLoopback, client.port(), now), Filter::kRefuse);
  // Only another process trusted: this socket is refused.
  time.Advance(2);
  filter.TrustPid(1);
  EXPECT_EQ(filter.ValidateConnection(kLoopback, client.port(), Time_GetCurrent()), Filter::kRefuse);
}

}  // namespace
