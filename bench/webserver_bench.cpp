// The embedded HTTP server beside nginx under wrk (-t2 -c50, 127.0.0.1):
// a 1 KiB and a 64 KiB body from memory, with keep-alive and with
// "Connection: close". Each benchmark is one wrk run; the counter
// "requests_per_second" is wrk's figure. The server runs on the benchmark
// thread as its owner, driven by its sockets' events, not by a tick.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/aio/asyncsocket.h"
#include "core/web/webserver.h"
#include "tests/support/main_thread.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/temp_dir.h"

namespace {

// Measures request rates by starting wrk as a child process and reading its printed result, once
// against the in-process server and once against nginx. For the embedded server, wrk is launched
// from a second thread, while the benchmark thread pumps events and calls Process, since that same
// thread has to produce the answers. MemoryObserver supplies these answers: ResponseHeader picks a
// body and rewinds the cursor, then ResponseBody sends pieces from the cursor on. Both sides pass
// their rate through Report, which turns a rate of 0 into a benchmark error.
constexpr const char* kDuration = "5s";

class MemoryObserver : public core::WebServer::Observer {
 public:
  // The sizes and fill letters match the two files BM_Nginx writes, so both servers send the same
  // bytes.
  MemoryObserver() : small_(1024, 's'), large_(64 * 1024, 'l') {}
  bool ResponseHeader(core::WebServer* server, core::WebServerConnection* connection) override {
    const std::string path = WebServer_ConnectionGetFilename(server, connection);
    // Any path other than "/large.bin" gets the small body, so a misspelt path would be measured
    // as 1 KiB instead of failing.
    body_ = path == "/large.bin" ? &large_ : &small_;
    cursor_ = 0;
    WebServer_ConnectionSetResponse(server, connection, 200, static_cast<int64_t>(body_->size()));
    return true;
  }
  // Sends at most what fits in room and what is left of the body: with 65536 bytes, the cursor at
  // 60000 and a room of 16384, count is 5536. The result is true only while bytes remain, so both
  // a failed write and the end of the body return false. ResponseHeader has to run first, because
  // body_ is null until then.
  bool ResponseBody(core::WebServer* server, core::WebServerConnection* connection, int64_t room) override {
    const int count = static_cast<int>(std::min<int64_t>(room, static_cast<int64_t>(body_->size() - cursor_)));
    int written = 0;
    if (!WebServer_ConnectionResponseWrite(server, connection, body_->data() + cursor_, count, &written)) return false;
    // Advances by what was written, not by count, so the next call resumes after a short write.
    cursor_ += static_cast<size_t>(written);
    return cursor_ < body_->size();
  }

 private:
  std::string small_;
  std::string large_;
  const std::string* body_ = nullptr;
  size_t cursor_ = 0;
};

// wrk's "Requests/sec" for one run, 0 when it could not run.
double RunWrk(const std::string& url, bool close) {
  const std::string command = std::string("wrk -t2 -c50 -d") + kDuration + (close ? " -H 'Connection: close' " : " ") +
                              url + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  double rate = 0;
  char line[512];
  while (fgets(line, sizeof(line), pipe) != nullptr) std::sscanf(line, "Requests/sec: %lf", &rate);
  pclose(pipe);
  return rate;
}

void Report(benchmark::State& state, double rate) {
  if (rate <= 0) state.SkipWithError("wrk did not run");
  state.counters["requests_per_second"] = rate;
}

void BM_EmbeddedServer(benchmark::State& state, const char* path, bool close) {
  test::MainThread main;
  AsyncSocket_Init();
  {
    // The inner scope destroys the server, then the observer it points to, before
    // AsyncSocket_Remove.
    MemoryObserver observer;
    core::WebServer server(nullptr, &observer);
    server.SetListenPort(0);
    server.SetPersistentConnections(true);
    server.Start();
    server.Process();
    // Port 0 asks for any free port, so the URL can be built only after the server has started.
    const std::string url = "http://127.0.0.1:" + std::to_string(server.GetActiveListenPort()) + path;
    for (auto _ : state) {
      std::future<double> rate = std::async(std::launch::async, [&] { return RunWrk(url, close); });
      while (rate.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        main.PumpUntil([&] { return rate.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 100);
        server.Process();
      }
      Report(state, rate.get());
    }
  }
  AsyncSocket_Remove();
}

void BM_Nginx(benchmark::State& state, const char* path, bool close) {
  // The raised limit keeps nginx from closing keep-alive connections after its default number of
  // requests, which would add reconnects to the keep-alive rows.
  test::NginxPeer nginx(test::NginxPeer::Options{.server = "keepalive_requests 1000000;"});
  if (!nginx.ok()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  test::WriteFile(nginx.root() + "small.txt", std::string(1024, 's'));
  test::WriteFile(nginx.root() + "large.bin", std::string(64 * 1024, 'l'));
  for (auto _ : state) Report(state, RunWrk(nginx.Url(path), close));
}

BENCHMARK_CAPTURE(BM_EmbeddedServer, small_keepalive, "/small.txt", false)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Nginx, small_keepalive, "/small.txt", false)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_EmbeddedServer, large_keepalive, "/large.bin", false)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Nginx, large_keepalive, "/large.bin", false)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_EmbeddedServer, small_close, "/small.txt", true)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Nginx, small_close, "/small.txt", true)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_EmbeddedServer, large_close, "/large.bin", true)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Nginx, large_close, "/large.bin", true)->Iterations(1)->UseRealTime();

}  // namespace
