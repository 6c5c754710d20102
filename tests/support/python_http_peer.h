// A python3 HTTP server on a free 127.0.0.1 port for one scope, answering
// scripted responses and logging every request it receives, for tests of
// what the web client sends (how often, with which conditions).
//
// Each path answers the responses given to Answer in turn; the last one
// repeats. A path without answers gets 404. The server re-reads its script
// at every request, so a test can change answers between requests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace test {

class PythonHttpPeer {
 public:
  struct Response {
    int status = 200;
    std::map<std::string, std::string> headers;
    std::string body;
  };
  // One request as the server saw it.
  struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
  };

  PythonHttpPeer();
  ~PythonHttpPeer();
  PythonHttpPeer(const PythonHttpPeer&) = delete;
  PythonHttpPeer& operator=(const PythonHttpPeer&) = delete;

  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  std::string Url(const std::string& path) const;
  // Replaces the answers of `path` and forgets how many it gave.
  void Answer(const std::string& path, const std::vector<Response>& responses);
  // Every request so far, in order; those for one path.
  std::vector<Request> Requests() const;
  int Count(const std::string& path) const;

 private:
  void WriteScript() const;

  TempDir dir_;
  std::map<std::string, std::vector<Response>> answers_;
  int port_ = 0;
  int pid_ = 0;
};

}  // namespace test
