// Requests through the web pool take the proxy the settings or a PAC script
// chose: nginx on 127.0.0.2 (127.0.0.1 is loopback and always goes direct)
// reached through tinyproxy, which names itself in a Via header, or through
// microsocks, which logs its connections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/aio/asyncfile.h"
#include "core/notify/notification.h"
#include "core/platform/platform-info.h"
#include "core/web/webget-proxy.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "core/web/webrequest.h"
#include "quorvex/proxy-config.h"
#include "quorvex/proxy-resolver.h"
#include "quorvex/quorvex.h"
#include "tests/support/main_thread.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/peer_command.h"
#include "tests/support/proxy_peer.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts finished requests and notes when the latest response header arrived. One recorder serves
// all requests of a test, so waiting code compares the count with an earlier value.
struct Recorder : core::WebRequest::Observer {
  int done = 0;
  Clock::time_point header_time;
  bool ResponseHeaderDone(core::WebRequest*, int) override {
    header_time = Clock::now();
    return true;
  }
  void RequestDone(core::WebRequest*) override { ++done; }
};

// Globals because the fetcher is a plain function pointer without a user argument. They outlive a
// test, so a test that uses them sets both first.
std::atomic<int> g_fetches{0};
std::string g_script;
int CountingFetch(const char*, std::string* script) {
  ++g_fetches;
  *script = g_script;
  return 0;
}

class ProxyPoolPeer : public ::testing::Test {
 protected:
  // The libraries are started in this order and ended in the reverse order by the destructor.
  ProxyPoolPeer() {
    NotificationCenter_Init();
    WebGet_Init();
    AsyncFile_Init();
    quorvex_global_init();
  }
  ~ProxyPoolPeer() override {
    // Requests are destroyed while the pool still exists, and the pool is shut down before the
    // libraries end. The overrides and the fetcher are process-wide, so they are reset here to
    // keep them out of the next test.
    requests_.clear();
    core::WebPool::Get().Shutdown();
    proxy_config_set_auto_config_url_override(nullptr);
    proxy_config_set_proxy_override(nullptr);
    proxy_resolver_set_fetcher(nullptr);
    quorvex_global_cleanup();
    AsyncFile_Remove();
    WebGet_Remove();
    NotificationCenter_Remove();
  }
  void SetUp() override {
    // nginx comes first because the HTTP proxy peer is given its port. The location echoes the
    // request's Via header, so the body itself tells which way the request came.
    nginx_ = std::make_unique<test::NginxPeer>(test::NginxPeer::Options{
        .server = "location /via { return 200 \"via=$http_via\"; }", .address = "127.0.0.2"});
    if (!nginx_->ok()) GTEST_SKIP() << "nginx on 127.0.0.2: " << nginx_->failure();
    http_ = std::make_unique<test::ProxyPeer>(test::ProxyPeer::Kind::kHttp, nginx_->port());
    socks_ = std::make_unique<test::ProxyPeer>(test::ProxyPeer::Kind::kSocks);
    if (!http_->ok() || !socks_->ok()) GTEST_SKIP() << "tinyproxy or microsocks not available";
  }

  // Serves `script` as the PAC file over http from nginx.
  std::string PacOverHttp(const std::string& script) {
    // The file name is the same on each call, so a later script replaces an earlier one under the
    // same URL.
    EXPECT_TRUE(test::WriteFile(nginx_->root() + "proxy.pac", script));
    return nginx_->Url("/proxy.pac");
  }

  // The body of GET `url` through the pool, or "failed".
  std::string Get(const std::string& url, bool allow_proxy = true) {
    // The request stays in the vector after this function returns and is freed only when the
    // fixture ends.
    requests_.emplace_back(core::WebRequest::Create("proxy", &recorder_, nullptr));
    core::WebRequest* request = requests_.back().get();
    request->allow_proxy_ = allow_proxy;
    request->SetUrl(url.c_str());
    // Read before queuing, so that a request which finishes quickly is still seen as new: with 2
    // done before, the wait ends at 3.
    const int before = recorder_.done;
    if (!request->Enqueue()) return "not queued";
    // The observer's callbacks are awaited by pumping the main thread. A timeout gets its own
    // text, which keeps it apart from a request that ended in failure.
    if (!main_.PumpUntil([&] { return recorder_.done > before; })) return "timed out";
    if (!request->IsOk()) return "failed";
    return request->GetBodyPrintable(1000);
  }

  test::MainThread main_;
  Recorder recorder_;
  std::unique_ptr<test::NginxPeer> nginx_;
  std::unique_ptr<test::ProxyPeer> http_;
  std::unique_ptr<test::ProxyPeer> socks_;
  std::vector<std::unique_ptr<core::WebRequest>> requests_;
  test::TempDir dir_;
};

// Looked for in the echoed Via header. A request that went direct or through SOCKS gives exactly
// "via=", as neither adds the header.
constexpr const char* kProxied = "tarnex-test-proxy";

TEST_F(ProxyPoolPeer, PacScriptsOverHttpAndFilePickTheProxy) {
  // Only the nginx address is sent to the proxy. The DIRECT after it would let the request succeed
  // without the proxy, so the checks look for the proxy's name and not just for a reply.
  const std::string script = "function FindProxyForURL(url, host) {\n"
                             "  if (host == '127.0.0.2') return 'PROXY " + http_->address() + "; DIRECT';\n"
                             "  return 'DIRECT';\n}\n";
  proxy_config_set_auto_config_url_override(PacOverHttp(script).c_str());
  EXPECT_NE(Get(nginx_->Url("/via")).find(kProxied), std::string::npos);

  ASSERT_TRUE(test::WriteFile(dir_ / "file.pac", script));
  // The same script is now read from disk, which covers the file scheme with an otherwise equal
  // setup.
  proxy_config_set_auto_config_url_override(("file://" + dir_ / "file.pac").c_str());
  EXPECT_NE(Get(nginx_->Url("/via")).find(kProxied), std::string::npos);
}

TEST_F(ProxyPoolPeer, HttpsGoesThroughConnect) {
  proxy_config_set_auto_config_url_override(
      PacOverHttp("function FindProxyForURL(u, h) { return 'PROXY " + http_->address() + "'; }").c_str());
  // The server speaks plain HTTP, so the handshake fails after the tunnel.
  std::string https = nginx_->Url("/via");
  // Replaces the four letters of "http", leaving the address, port and path as they were.
  https.replace(0, 4, "https");
  // The result is ignored because the request cannot succeed. The proxy's log is the evidence that
  // a tunnel was asked for.
  Get(https);
  EXPECT_NE(http_->log().find("CONNECT"), std::string::npos) << http_->log();
}

TEST_F(ProxyPoolPeer, AClosedProxyFallsBackToDirect) {
  // A port without a listener, so the first entry is refused and the second one has to carry the
  // request.
  const int closed = test::FreeLoopbackPort();
  proxy_config_set_auto_config_url_override(
      PacOverHttp("function FindProxyForURL(u, h) { return 'PROXY 127.0.0.1:" + std::to_string(closed) +
                  "; DIRECT'; }").c_str());
  EXPECT_EQ(Get(nginx_->Url("/via")), "via=");
}

TEST_F(ProxyPoolPeer, SocksEntriesGoThroughTheSocksServer) {
  proxy_config_set_auto_config_url_override(
      PacOverHttp("function FindProxyForURL(u, h) { return 'SOCKS " + socks_->address() + "'; }").c_str());
  // SOCKS relays bytes and leaves the headers alone, so this body looks like a direct one. The
  // server's log has to prove the route.
  EXPECT_EQ(Get(nginx_->Url("/via")), "via=");
  EXPECT_NE(socks_->log().find("127.0.0.2"), std::string::npos) << socks_->log();
}

TEST_F(ProxyPoolPeer, TheHostsOverrides) {
  // Takes the sources in turn: a fixed proxy, then none after the null reset, then a PAC script.
  // The middle step shows that the first override is really gone before the third is tried.
  proxy_config_set_proxy_override(http_->address().c_str());
  EXPECT_NE(Get(nginx_->Url("/via")).find(kProxied), std::string::npos);
  proxy_config_set_proxy_override(nullptr);
  EXPECT_EQ(Get(nginx_->Url("/via")), "via=");
  proxy_config_set_auto_config_url_override(
      PacOverHttp("function FindProxyForURL(u, h) { return 'PROXY " + http_->address() + "'; }").c_str());
  EXPECT_NE(Get(nginx_->Url("/via")).find(kProxied), std::string::npos);
}

TEST_F(ProxyPoolPeer, WithoutProxiesAllowedTheResolverIsNotAsked) {
  g_fetches = 0;
  g_script = "function FindProxyForURL(u, h) { return 'PROXY 127.0.0.1:1'; }";
  proxy_resolver_set_fetcher(CountingFetch);
  // The URL need not lead anywhere, as CountingFetch ignores it and serves g_script.
  proxy_config_set_auto_config_url_override("http://pac.invalid/proxy.pac");
  // Success here already means the proxy was skipped, since the script names only a closed port
  // with no DIRECT to fall back on. The count of zero adds that the script was not even fetched.
  EXPECT_EQ(Get(nginx_->Url("/via"), false), "via=");
  EXPECT_EQ(g_fetches, 0);
  EXPECT_EQ(Get(nginx_->Url("/via")), "failed");  // the only proxy is closed
  // The second request does ask, which proves that the zero above was not caused by a fetcher that
  // is never called.
  EXPECT_EQ(g_fetches, 1);
}

Clock::time_point g_answer;
void RecordAnswer(void*) { g_answer = Clock::now(); }

TEST_F(ProxyPoolPeer, TheTransferStartsSoonAfterTheAnswer) {
  // Registered before the request is queued, so the answer cannot arrive unrecorded. The time from
  // this callback to the response header then covers only the start of the transfer and the
  // loopback exchange.
  WebGetProxy_AddWaiter(RecordAnswer, nullptr);
  proxy_config_set_auto_config_url_override(PacOverHttp("function FindProxyForURL(u, h) { return 'DIRECT'; }").c_str());
  EXPECT_EQ(Get(nginx_->Url("/via")), "via=");
  // Removed with the same function and argument pair it was added with.
  WebGetProxy_RemoveWaiter(RecordAnswer, nullptr);
  // Without the wake-up the poll thread would sleep out its long wait.
  EXPECT_LT(recorder_.header_time - g_answer, std::chrono::milliseconds(100));
}

}  // namespace

namespace {

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Each row runs the same request through curl and through the pool and requires the same choice of
// route. No expected result is written down, so the installed curl is the reference.
TEST_F(ProxyPoolPeer, EnvironmentRowsAsTheCurlToolDecides) {
  if (!test::HaveProgram("curl")) GTEST_SKIP() << "curl not available";
  const std::string proxy = "http://" + http_->address();
  struct {
    const char* variable;
    std::string value;
    const char* no_proxy;
  } rows[] = {
      {"http_proxy", proxy, ""},
      {"http_proxy", http_->address(), ""},  // no scheme: http
      {"http_proxy", proxy, "127.0.0.2"},
      {"http_proxy", proxy, "127.0.0.3"},
      {"http_proxy", proxy, "127.0.0.0/8"},
      {"http_proxy", proxy, "*"},
      {"http_proxy", proxy, "example.com, 127.0.0.2"},
      {"all_proxy", proxy, ""},
      {"ALL_PROXY", proxy, ""},
      {"https_proxy", proxy, ""},  // not for http
  };
  const std::string url = nginx_->Url("/via");
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.variable) + "=" + row.value + " no_proxy=" + row.no_proxy);
    // Clears all eight variables for the child, so that settings of the machine running the test
    // cannot change curl's decision.
    std::string command = "env -u http_proxy -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY"
                          " -u no_proxy -u NO_PROXY " + std::string(row.variable) + "=" + row.value;
    // Quoted because the values include "*", which a shell could expand, and a list with a space,
    // which would split into two words.
    if (*row.no_proxy != '\0') command += " no_proxy='" + std::string(row.no_proxy) + "'";
    const auto theirs = test::RunCommand(command + " curl -s --max-time 10 " + url);
    // Comes before this process's own variables are set, so an early return here leaves none
    // behind.
    ASSERT_TRUE(theirs.has_value());
    Platform_SetEnvironmentVariable(row.variable, row.value.c_str());
    if (*row.no_proxy != '\0') Platform_SetEnvironmentVariable("no_proxy", row.no_proxy);
    const std::string ours = Get(url);
    // Cleared right after the request, before the comparison, so the next row starts from an empty
    // environment.
    for (const char* name : kProxyVariables) Platform_UnsetEnvironmentVariable(name);
    EXPECT_EQ(ours.find(kProxied) != std::string::npos, theirs->find(kProxied) != std::string::npos)
        << "ours: " << ours << " curl: " << *theirs;
  }
}

}  // namespace
