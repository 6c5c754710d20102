// An nginx server on a free loopback port (127.0.0.1 unless asked) for one scope, serving files
// from its own test::TempDir, for tests and benchmarks of the web client.
// The server is started as a daemon (it listens before the start command
// returns) and stopped in the destructor.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace test {

class NginxPeer {
 public:
  struct Options {
    // Directives added to the server block ("location /a { ... }").
    std::string server;
    // Directives added to the http block.
    std::string http;
    // PEM files for a TLS listener; empty: plain HTTP.
    std::string certificate;
    std::string key;
    bool http2 = false;
    // The loopback address it listens on.
    std::string address = "127.0.0.1";
  };

  explicit NginxPeer(const Options& options);
  ~NginxPeer();
  NginxPeer(const NginxPeer&) = delete;
  NginxPeer& operator=(const NginxPeer&) = delete;

  // Whether the server is running; the error log's text when it is not.
  bool ok() const { return running_; }
  const std::string& failure() const { return failure_; }
  int port() const { return port_; }
  // "http://ADDRESS:PORT" + path (https with a certificate).
  std::string Url(const std::string& path) const;
  // The document root, with a trailing "/".
  std::string root() const { return dir_ / "www/"; }
  const TempDir& dir() const { return dir_; }

 private:
  bool Start(const Options& options);

  TempDir dir_;
  int port_ = 0;
  bool tls_ = false;
  std::string address_;
  bool running_ = false;
  std::string failure_;
};

// The lines of an nginx access log once it holds at least `count` of them
// (or after 10 s, whatever it holds then). nginx writes a request's line
// after its answer has gone, so a client holding the answer may look
// before the line is there.
std::vector<std::string> AccessLogLines(const std::string& file, size_t count);
// The same, waiting until `complete` holds for the lines.
std::vector<std::string> AccessLogLines(const std::string& file,
                                        const std::function<bool(const std::vector<std::string>&)>& complete);

// A port on 127.0.0.1 nobody listens on at the moment of the call.
int FreeLoopbackPort();

}  // namespace test
