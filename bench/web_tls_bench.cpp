// New HTTPS connections to one nginx server (127.0.0.1, leaf + intermediate
// under a test root; session cache and tickets off, so no handshake
// resumes), each closed after its answer (FORBID_REUSE), in one run:
//  - libcurl's own verification of the chain against the root (CAINFO);
//  - the system's own check run from the handshake, as every web request
//    installs it, with the verified-certificate cache warm (the leaf is
//    remembered: no chain walk) and cold (emptied before each connection);
//  - whole web requests through the request pool, cache warm, for what the
//    rest of a request adds.
// Every row makes 1,000 connections one after the other.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/web_bench_core.h"
#include "core/web/webget.h"
#include "core/web/webrequest-share.h"
#include "core/web/webrequest-verify.h"
#include "core/web/webrequest.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"

namespace {

constexpr int kConnections = 1000;

// The server lives until the program exits.
struct Server {
  Server() {
    const std::string d = pki.path();
    if (!test::MakePki(d) || !test::MakeLeaf(d, "server", "RSA:2048", "serverAuth", "inter", "IP:127.0.0.1") ||
        std::system(("cd " + d + " && cat server.pem inter.pem > server.crt && mkdir store && cp root.pem store/ && " +
                     "openssl rehash store >/dev/null 2>&1")
                        .c_str()) != 0) {
      std::abort();
    }
    nginx = std::make_unique<test::NginxPeer>(test::NginxPeer::Options{
        .server = "ssl_session_cache off;\nssl_session_tickets off;\nkeepalive_timeout 0;\naccess_log off;\n",
        .certificate = d + "/server.crt",
        .key = d + "/server.key"});
    if (!nginx->ok() || !test::WriteFile(nginx->root() + "small.txt", "small")) std::abort();
  }
  test::TempDir pki;
  std::unique_ptr<test::NginxPeer> nginx;
};

Server& Peer() {
  static Server server;
  return server;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// One easy handle, every transfer on a new connection with a full handshake.
CURL* NewConnectionsHandle(const std::string& url) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  return easy;
}

void Connect(benchmark::State& state, CURL* easy, bool forget_verified) {
  for (auto _ : state) {
    for (int i = 0; i < kConnections; ++i) {
      if (forget_verified) core::WebRequestShare::Get().ForgetVerified();
      if (curl_easy_perform(easy) != CURLE_OK) {
        state.SkipWithError("transfer failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}

void BM_CurlOwnVerification(benchmark::State& state) {
  CURL* easy = NewConnectionsHandle(Peer().nginx->Url("/small.txt"));
  const std::string root = Peer().pki / "root.pem";
  curl_easy_setopt(easy, CURLOPT_CAINFO, root.c_str());
  Connect(state, easy, false);
  curl_easy_cleanup(easy);
}
BENCHMARK(BM_CurlOwnVerification)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

CURLcode InstallCheck(CURL*, void* ssl_context, void*) {
  core::webget::VerifyRemoteCertificateInstall(ssl_context, "127.0.0.1",
                                               std::make_shared<core::webget::ServerCheckReport>());
  return CURLE_OK;
}

// 0: the cache is emptied before each connection, 1: warm.
void BM_HandshakeCheck(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  bench::WebCore core(Peer().pki / "store");
  CURL* easy = NewConnectionsHandle(Peer().nginx->Url("/small.txt"));
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, InstallCheck);
  if (warm && curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("transfer failed");
  Connect(state, easy, !warm);
  curl_easy_cleanup(easy);
}
BENCHMARK(BM_HandshakeCheck)->Arg(0)->Arg(1)->ArgName("warm")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

struct Counter : core::WebRequest::Observer {
  int done = 0;
  void RequestDone(core::WebRequest*) override { ++done; }
};

void BM_PoolRequests(benchmark::State& state) {
  bench::WebCore core(Peer().pki / "store");
  const std::string url = Peer().nginx->Url("/small.txt");
  Counter counter;
  const auto run = [&] {
    std::unique_ptr<core::WebRequest> request(core::WebRequest::Create("bench", &counter, nullptr));
    request->SetUrl(url.c_str());
    const int before = counter.done;
    request->Enqueue();
    core.main.PumpUntil([&] { return counter.done > before; }, 30000);
    return request->IsOk();
  };
  if (!run()) state.SkipWithError("request failed");
  for (auto _ : state) {
    for (int i = 0; i < kConnections; ++i) {
      if (!run()) {
        state.SkipWithError("request failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}
BENCHMARK(BM_PoolRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
