// Proxy servers on 127.0.0.1 for one scope, for tests of proxy choice:
// tinyproxy (HTTP and CONNECT; it adds a "Via" header naming itself to what
// it forwards) and microsocks (SOCKS5; it logs each connection). Each runs
// as a child process with its output in its own directory and is stopped
// in the destructor. ok() is false when the program is missing.
#pragma once

#include <string>

#include "core/web/webget-proxy.h"
#include "tests/support/temp_dir.h"

namespace test {

class ProxyPeer {
 public:
  enum class Kind { kHttp, kSocks };
  // `connect_port`: the port tinyproxy lets CONNECT reach (0: none);
  // `basic_auth`: "user password" tinyproxy demands (407) when not empty.
  explicit ProxyPeer(Kind kind, int connect_port = 0, const std::string& basic_auth = {});
  ~ProxyPeer();
  ProxyPeer(const ProxyPeer&) = delete;
  ProxyPeer& operator=(const ProxyPeer&) = delete;

  bool ok() const { return pid_ > 0; }
  int port() const { return port_; }
  // "127.0.0.1:PORT".
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // What the server logged so far.
  std::string log() const;

 private:
  TempDir dir_;
  int port_ = 0;
  int pid_ = 0;
};

// A proxy resolver (core/web/webget-proxy.h) that answers every URL with
// the list last given to UseOneProxy ("http://127.0.0.1:PORT"); install it
// with WebGetProxy_SetResolver(&OneProxyResolver()).
void UseOneProxy(const std::string& list);
const WebGetProxyResolver& OneProxyResolver();

}  // namespace test
