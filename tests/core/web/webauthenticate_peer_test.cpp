// Server and proxy authentication against nginx's auth_basic, a python3
// Digest server and tinyproxy's BasicAuth (plain and CONNECT): the credential
// broker's prompt answers a 401 or 407, a cancelled prompt ends in 972, and
// refused credentials stop after three round trips with the challenge
// standing.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/data/dictionary.h"
#include "core/desktop/certificate-trust.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/trust/challenge.h"
#include "core/web/webget-errors.h"
#include "core/web/webget-proxy.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "core/web/webrequest.h"
#include "tests/support/core_environment.h"
#include "tests/support/main_thread.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/peer_command.h"
#include "tests/support/proxy_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"

namespace {

// Digest (RFC 7616, qop auth) for user "user", password "secret", realm
// "dig": /md5 and /sha256 name the algorithm.
constexpr const char* kDigestServer = R"PY(
import hashlib, http.server, os, re, sys
USER, PASSWORD, REALM, NONCE = "user", "secret", "dig", "7b3c41"
ALGORITHMS = {"/md5": ("MD5", hashlib.md5), "/sha256": ("SHA-256", hashlib.sha256)}
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        name, digest = ALGORITHMS.get(self.path, ALGORITHMS["/md5"])
        h = lambda text: digest(text.encode()).hexdigest()
        auth = self.headers.get("Authorization", "")
        if auth.startswith("Digest "):
            p = {k: a or b for k, a, b in re.findall(r'(\w+)=(?:"([^"]*)"|([^\s,]*))', auth[7:])}
            ha1, ha2 = h(f"{USER}:{REALM}:{PASSWORD}"), h(f"GET:{p.get('uri')}")
            want = h(f"{ha1}:{NONCE}:{p.get('nc')}:{p.get('cnonce')}:{p.get('qop')}:{ha2}")
            if p.get("username") == USER and p.get("response") == want:
                self.send_response(200)
                self.send_header("Content-Length", "9")
                self.end_headers()
                self.wfile.write(b"digest ok")
                return
        self.send_response(401)
        self.send_header("WWW-Authenticate", f'Digest realm="{REALM}", qop="auth", nonce="{NONCE}", algorithm={name}')
        self.send_header("Content-Length", "0")
        self.end_headers()
server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
print("ready", os.getpid(), flush=True)
server.serve_forever()
)PY";

// Counts completions. RunUrl notes the count before it starts a request and waits until it has
// grown.
struct Recorder : core::WebRequest::Observer {
  int done = 0;
  void RequestDone(core::WebRequest*) override { ++done; }
};

// A test fills answers_ and then runs a request. While the main thread is pumped, the broker's
// prompt reaches Prompted, which replies from answers_ and records what was asked, so that the
// test can check it afterwards.
class WebAuthenticatePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The notification centre comes first, because the observer below is registered with it and
    // prompts arrive through it. TearDown takes things down with the centre last.
    NotificationCenter_Init();
    WebGet_Init();
    Challenge_Init(false);
    NotificationCenter_AddObserver("Challenge", "PromptRequest", this, Prompted);
    // Makes the password entry in the apr1 format, which auth_basic can read. If openssl cannot be
    // run the text is empty and the check below stops the setup.
    std::string hash = test::RunCommand("openssl passwd -apr1 -salt ab secret").value_or("");
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    ASSERT_FALSE(hash.empty());
    // /echo returns the Authorization header it received between brackets, so "[]" means that none
    // was sent.
    nginx_ = std::make_unique<test::NginxPeer>(test::NginxPeer::Options{
        .server = "location /p/ { auth_basic \"area\"; auth_basic_user_file " + (users_ / "users") + "; }\n" +
                  // A redirect out of the protected area to another host name.
                  "location = /p/away { auth_basic \"area\"; auth_basic_user_file " + (users_ / "users") +
                  // (return runs before the access check; try_files after it)
                  "; try_files /none @away; }\n"
                  "location @away { return 302 http://localhost:$server_port/echo; }\n"
                  "location = /echo { default_type text/plain; return 200 \"[$http_authorization]\"; }\n"});
    ASSERT_TRUE(nginx_->ok()) << nginx_->failure();
    // Written after the server has started; nginx opens the user file when a request needs it, not
    // at startup.
    ASSERT_TRUE(test::WriteFile(users_ / "users", "user:" + hash + "\n"));
    ASSERT_TRUE(test::RunCommand("mkdir -p " + nginx_->root() + "p"));
    ASSERT_TRUE(test::WriteFile(nginx_->root() + "p/a.txt", "inside"));
  }
  void TearDown() override {
    // The requests go first, while the pool and the modules they work with are still running. They
    // also hold a pointer to recorder_.
    requests_.clear();
    // Undoes the resolver that the proxy tests install, so that a later test does not go through a
    // proxy that is gone.
    WebGetProxy_SetResolver(nullptr);
    core::WebPool::Get().Shutdown();
    Challenge_Remove();
    WebGet_Remove();
    NotificationCenter_Remove();
  }

  // Answers each prompt with the next of `answers_` (the last repeats);
  // an empty password cancels.
  static bool Prompted(void* user, const char*, const char*, const char*, void* request) {
    auto* self = static_cast<WebAuthenticatePeer*>(user);
    // answers_ must hold at least one entry, or size() - 1 wraps around and the index is out of
    // range. With a single answer the third prompt gives min(2, 0) = 0, so that answer repeats.
    const std::string password = self->answers_[std::min(self->prompts_, self->answers_.size() - 1)];
    ++self->prompts_;
    const char* host = nullptr;
    const char* realm = nullptr;
    Dictionary_GetStringPtrByKey(request, "host", &host);
    Dictionary_GetStringPtrByKey(request, "realm", &realm);
    self->host_ = host != nullptr ? host : "";
    self->realm_ = realm != nullptr ? realm : "";
    void* answer = Dictionary_Create();
    const char* filter = nullptr;
    int64_t type = 0;
    Dictionary_GetStringPtrByKey(request, "filter", &filter);
    Dictionary_GetInt64ByKey(request, "type", &type);
    self->filter_ = filter != nullptr ? filter : "";
    // The filter, type, host and realm go back as they came, so the response names the same
    // challenge as the prompt.
    Dictionary_SetStringByKey(answer, "filter", self->filter_.c_str());
    Dictionary_SetIntByKey(answer, "type", type);
    Dictionary_SetStringByKey(answer, "host", self->host_.c_str());
    Dictionary_SetStringByKey(answer, "realm", self->realm_.c_str());
    // A cancel carries no user name or password.
    if (password.empty()) {
      Dictionary_SetBooleanByKey(answer, "cancel", true);
    } else {
      Dictionary_SetStringByKey(answer, "username", "user");
      Dictionary_SetStringByKey(answer, "password", password.c_str());
    }
    NotificationCenter_FireAfterDelay("Challenge", "PromptResponse", "skin", 0, answer);
    Dictionary_Release(&answer);
    return true;
  }

  core::WebRequest* Run(const std::string& path) { return RunUrl(nginx_->Url(path)); }
  core::WebRequest* RunUrl(const std::string& url) {
    // The fixture keeps each request until TearDown, so the returned pointer stays valid while the
    // test looks at the result. Growth of the vector moves the owning pointers, not the requests.
    requests_.emplace_back(core::WebRequest::Create("test", &recorder_, nullptr));
    core::WebRequest* request = requests_.back().get();
    request->SetUrl(url.c_str());
    // Read before the request is queued, so a completion cannot be missed and a test may run
    // several requests in turn.
    const int before = recorder_.done;
    EXPECT_TRUE(request->Enqueue());
    EXPECT_TRUE(main_.PumpUntil([&] { return recorder_.done > before; }, 30000)) << "no completion";
    return request;
  }
  // The code starts at 0, which the tests read as no error.
  static int Error(const core::WebRequest* request) {
    int code = 0;
    request->GetErrorCode(&code, nullptr);
    return code;
  }

  // Members are destroyed in reverse order, so this one outlives the rest: the recorder outlives
  // the requests, and the directory with the user file outlives the server that reads it.
  test::MainThread main_;
  Recorder recorder_;
  std::vector<std::unique_ptr<core::WebRequest>> requests_;
  test::TempDir users_;
  std::unique_ptr<test::NginxPeer> nginx_;
  std::vector<std::string> answers_;
  // Both the number of prompts seen and the index of the next answer, so setting it to 0 also
  // starts answers_ over.
  size_t prompts_ = 0;
  // Taken from the latest prompt; each new one overwrites them.
  std::string host_, realm_, filter_;
};

TEST_F(WebAuthenticatePeer, APromptedPasswordAnswersTheChallenge) {
  answers_ = {"secret"};
  core::WebRequest* request = Run("/p/a.txt");
  EXPECT_TRUE(request->IsOk()) << request->GetHttpCode();
  const std::vector<uint8_t>* body = request->GetStream();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(std::string(body->begin(), body->end()), "inside");
  EXPECT_EQ(prompts_, 1u);
  // The host in a prompt includes the port.
  EXPECT_EQ(host_, "127.0.0.1:" + std::to_string(nginx_->port()));
  EXPECT_EQ(realm_, "area");
}

TEST_F(WebAuthenticatePeer, ACancelledPromptEndsIn972) {
  answers_ = {""};
  EXPECT_EQ(Error(Run("/p/a.txt")), kWebGetErrorAuthRequestCancel);
}

// The one wrong answer is repeated for each prompt. The final 401 is reported as an HTTP status
// with error code 0, so a caller has to look at the status to notice the refusal.
TEST_F(WebAuthenticatePeer, RefusedCredentialsStopAfterThreeRoundTrips) {
  answers_ = {"wrong"};
  core::WebRequest* request = Run("/p/a.txt");
  EXPECT_EQ(request->GetHttpCode(), 401);
  EXPECT_EQ(Error(request), 0);
  EXPECT_EQ(prompts_, 3u);
}

TEST_F(WebAuthenticatePeer, DigestRoundTripsEndIn200) {
  ASSERT_TRUE(test::HaveProgram("python3"));
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "digest.py", kDigestServer));
  // The port is chosen here because the script binds the number it gets as its argument.
  const int port = test::FreeLoopbackPort();
  // exec replaces the shell with python3, so no shell is left between this process and the server.
  FILE* server = popen(("exec python3 " + dir / "digest.py" + " " + std::to_string(port)).c_str(), "r");
  ASSERT_NE(server, nullptr);
  char line[64] = {};
  ASSERT_NE(fgets(line, sizeof line, server), nullptr);  // returns once the server listens
  // The script prints "ready " and its process id; the number starts after those six characters.
  const int pid = std::atoi(line + 6);
  answers_ = {"secret"};
  for (const char* path : {"/md5", "/sha256"}) {
    // Reset for each path, so the count below is for one request only.
    prompts_ = 0;
    core::WebRequest* request = RunUrl("http://127.0.0.1:" + std::to_string(port) + path);
    EXPECT_TRUE(request->IsOk()) << path << " " << request->GetHttpCode();
    EXPECT_EQ(realm_, "dig");
    // Both paths share one host and realm, so the second request may need no prompt at all.
    EXPECT_LE(prompts_, 1u) << "the second answers from the broker's cache";
  }
  // atoi gives 0 when the line holds no number, and kill with 0 would signal the whole process
  // group of the test. The signal must come before pclose, which waits for a server that does not
  // end by itself.
  if (pid > 0) kill(pid, SIGTERM);
  pclose(server);
}

TEST_F(WebAuthenticatePeer, AProxyChallengeIsAnswered) {
  test::ProxyPeer proxy(test::ProxyPeer::Kind::kHttp, nginx_->port(), "user secret");
  ASSERT_TRUE(proxy.ok());
  test::UseOneProxy("http://" + proxy.address());
  // Set before the request runs, so that it goes through the proxy; TearDown takes it out again.
  WebGetProxy_SetResolver(&test::OneProxyResolver());
  answers_ = {"secret"};
  // The file lies outside /p/, so nginx asks for nothing and a prompt can only come from the
  // proxy.
  ASSERT_TRUE(test::WriteFile(nginx_->root() + "open.txt", "open"));
  core::WebRequest* request = Run("/open.txt");
  EXPECT_TRUE(request->IsOk()) << request->GetHttpCode();
  EXPECT_EQ(filter_, "webgetproxy");
  // The prompt names the proxy, not the server behind it.
  EXPECT_EQ(host_, proxy.address());
  // Without this the test could not tell a proxied request from a direct one by its result.
  EXPECT_NE(proxy.log().find("open.txt"), std::string::npos) << "through the proxy";
}

// A tunnel (CONNECT) answered 407 goes through the broker like any proxy
// challenge: the prompted password opens it and a cancel ends in 972.
// tinyproxy answers a wrong password with 401: that refuses the tunnel and
// is no challenge of the server behind it (nothing is asked for the server).
TEST_F(WebAuthenticatePeer, AChallengedTunnelIsAnswered) {
  test::TempDir pki;
  ASSERT_TRUE(test::MakePki(pki.path()));
  ASSERT_TRUE(test::MakeLeaf(pki.path(), "server", "EC:P-256", "serverAuth", "inter", "IP:127.0.0.1"));
  // The trust store holds only the root, so the server has to send the intermediate itself, behind
  // its own certificate in server.crt. The rehash adds the hash-named links by which OpenSSL finds
  // a certificate in a directory.
  ASSERT_TRUE(test::RunCommand("cd " + pki.path() + " && cat server.pem inter.pem > server.crt && mkdir store && " +
                               "cp root.pem store/ && openssl rehash store"));
  // Set before the first request, since the handshake inside the tunnel needs the test root. The
  // last line of the test sets it back.
  Platform_SetTrustStoreDirectory((pki / "store").c_str());
  test::NginxPeer tls({.certificate = pki / "server.crt", .key = pki / "server.key"});
  ASSERT_TRUE(tls.ok()) << tls.failure();
  ASSERT_TRUE(test::WriteFile(tls.root() + "tls.txt", "tunnelled"));
  test::ProxyPeer proxy(test::ProxyPeer::Kind::kHttp, tls.port(), "user secret");
  ASSERT_TRUE(proxy.ok());
  test::UseOneProxy("http://" + proxy.address());
  WebGetProxy_SetResolver(&test::OneProxyResolver());
  // The error pair holds the code and the sub code. A wrong password shows up as a network error
  // with curl's receive error, because no tunnel was opened and there is no server response to
  // report.
  struct Case {
    const char* answer;
    std::pair<int, int> error;
    const char* body;
  };
  for (const Case& c : {Case{"secret", {0, 0}, "tunnelled"}, Case{"", {kWebGetErrorAuthRequestCancel, 0}, ""},
                        Case{"wrong", {kWebGetErrorNetwork, CURLE_RECV_ERROR}, ""}}) {
    // A broker of its own for each case: nothing answers from an earlier one.
    Challenge_Remove();
    // The prompt observer from SetUp is registered with the notification centre and not with the
    // broker, so it is not added again.
    Challenge_Init(false);
    answers_ = {c.answer};
    prompts_ = 0;
    core::WebRequest* request = RunUrl(tls.Url("/tls.txt"));
    int code = 0;
    int sub_code = 0;
    request->GetErrorCode(&code, &sub_code);
    EXPECT_EQ(std::make_pair(code, sub_code), c.error) << c.answer;
    // One prompt in each case, the wrong password included, whereas a refusal by nginx itself
    // leads to three.
    EXPECT_EQ(prompts_, 1u) << c.answer;
    EXPECT_EQ(filter_, "webgetproxy") << c.answer;
    EXPECT_EQ(host_, proxy.address()) << c.answer;
    const std::vector<uint8_t>* body = request->GetStream();
    // A missing stream and an empty one are treated alike.
    EXPECT_EQ(body != nullptr ? std::string(body->begin(), body->end()) : "", c.body) << c.answer;
  }
  // The proxy's log shows the tunnel request, so the body did not arrive over a direct connection.
  EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos) << "through a tunnel";
  Platform_SetTrustStoreDirectory(nullptr);
}

// Credentials answer one origin: a redirect from the protected area to
// another host name carries no Authorization.
TEST_F(WebAuthenticatePeer, ARedirectToAnotherHostCarriesNoAuthorization) {
  answers_ = {"secret"};
  core::WebRequest* request = Run("/p/away");
  ASSERT_TRUE(request->IsOk()) << request->GetHttpCode();
  // The one prompt belongs to the protected area; the redirect target asks for nothing.
  EXPECT_EQ(prompts_, 1u);
  const std::vector<uint8_t>* body = request->GetStream();
  ASSERT_NE(body, nullptr);
  // The empty brackets come from /echo and show that the header was not sent along.
  EXPECT_EQ(std::string(body->begin(), body->end()), "[]");
}

// A verbose log of the whole round trip (headers included) shows neither
// the answered password nor the Authorization it became.
TEST_F(WebAuthenticatePeer, TheAnsweredPasswordStaysOutOfTheVerboseLog) {
  const std::string log_path = users_ / "web.log";
  {
    test::ScopedCore core(kDebugFlagCmdLine | kDebugFlagLog, log_path.c_str());
    answers_ = {"secret"};
    // Built by hand and not through Run, because the verbose level has to be set before the
    // request is queued.
    requests_.emplace_back(core::WebRequest::Create("test", &recorder_, nullptr));
    core::WebRequest* request = requests_.back().get();
    request->printable().SetVerboseLevel(11);
    request->SetUrl(nginx_->Url("/p/a.txt").c_str());
    ASSERT_TRUE(request->Enqueue());
    ASSERT_TRUE(main_.PumpUntil([&] { return recorder_.done == 1; }, 30000));
    EXPECT_TRUE(request->IsOk()) << request->GetHttpCode();
    // The request is destroyed and the core removed before the file is read, so whatever they log
    // on the way out is checked too.
    requests_.clear();
    core.Remove();
  }
  const std::string log = test::ReadFile(log_path);
  // Guards the checks below, which an empty log would also pass.
  EXPECT_NE(log.find("401"), std::string::npos) << "the challenge is in the log";
  // "user:secret" in Basic's base64.
  for (const char* secret : {"secret", "dXNlcjpzZWNyZXQ"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
