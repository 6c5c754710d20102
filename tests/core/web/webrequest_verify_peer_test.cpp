// The server certificate check inside the TLS handshake, against nginx
// serving chains made with openssl: good chains pass on new, reused,
// multiplexed and resumed connections; every bad one is refused with 950/1
// before nginx sees a request line.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/desktop/certificate-trust.h"
#include "core/notify/notification.h"
#include "core/trust/authenticate.h"
#include "core/trust/cert-store-plain.h"
#include "core/trust/cert-store.h"
#include "core/web/webget-errors.h"
#include "core/web/webget-proxy.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "core/web/webrequest.h"
#include "tests/support/fake_time.h"
#include "tests/support/main_thread.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/peer_command.h"
#include "tests/support/proxy_peer.h"
#include "tests/support/temp_dir.h"

namespace {

// A root in the trusted store directory, intermediates under it, and the
// server certificates of the matrix (file <name>.crt: what nginx sends).
// Verified leaves stay in the process's thumbprint cache, so every case has
// a leaf of its own.
constexpr const char* kMakePki = R"SH(
set -e
cat > ca.cnf <<'EOF_'
[ca]
default_ca = d
[d]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = p
unique_subject = no
copy_extensions = none
[p]
commonName = supplied
EOF_
: > index.txt
echo 1000 > serial
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n' > ca.ext
printf 'basicConstraints=CA:FALSE\n' > notca.ext
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > leaf.ext
printf 'subjectAltName=DNS:other.test\nextendedKeyUsage=serverAuth\n' > wronghost.ext
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' > named.ext
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=clientAuth\n' > client.ext
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $1.key 2>/dev/null; }
root() { key $1; openssl req -x509 -new -key $1.key -out $1.pem -days 30 -subj "/CN=$1" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign 2>/dev/null; }
# sign NAME ISSUER EXT [DATES]
sign() { key $1; openssl req -new -key $1.key -out $1.csr -subj "/CN=$1" 2>/dev/null
  openssl ca -batch -notext -config ca.cnf -cert $2.pem -keyfile $2.key -in $1.csr -out $1.pem \
    -extfile $3 ${4:--days 30} 2>/dev/null; }
past="-startdate 20200101000000Z -enddate 20200201000000Z"
root root; root other
sign inter root ca.ext
sign inter-expired root ca.ext "$past"
sign notca root notca.ext
sign good inter leaf.ext
sign shuffled inter leaf.ext
sign alone inter leaf.ext
sign wronghost inter wronghost.ext
sign named inter named.ext
sign expired inter leaf.ext "$past"
sign under-expired inter-expired leaf.ext
sign under-notca notca leaf.ext
sign untrusted other leaf.ext
sign client inter client.ext
key self; openssl req -x509 -new -key self.key -out self.pem -days 30 -subj /CN=self \
  -addext subjectAltName=IP:127.0.0.1 2>/dev/null
cat good.pem inter.pem > good.crt
cat shuffled.pem root.pem inter.pem > shuffled.crt
cat alone.pem > alone.crt
cat untrusted.pem other.pem > untrusted.crt
cat wronghost.pem inter.pem > wronghost.crt
cat named.pem inter.pem > named.crt
cat expired.pem inter.pem > expired.crt
cat under-expired.pem inter-expired.pem > under-expired.crt
cat self.pem > self.crt
cat under-notca.pem notca.pem > under-notca.crt
cat client.pem inter.pem > client.crt
cat self.pem good.pem inter.pem > attacker.crt
cp self.key attacker.key
mkdir store && cp root.pem store/ && openssl rehash store
)SH";

// A proxy over TLS (argv: certificate chain, key, port) that opens CONNECT
// tunnels and prints each request line.
constexpr const char* kTlsProxy = R"PY(
import os, socket, ssl, sys, threading
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
listener = socket.create_server(("127.0.0.1", int(sys.argv[3])))
def pipe(source, sink):
    try:
        while data := source.recv(65536):
            sink.sendall(data)
    except OSError:
        pass
    for end in (source, sink):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
def serve(raw):
    try:
        client = context.wrap_socket(raw, server_side=True)
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = client.recv(4096)
            if not chunk:
                return
            head += chunk
    except OSError:
        return
    line = head.split(b"\r\n")[0].decode()
    print(line, flush=True)
    method, target = line.split()[:2]
    host, _, port = target.rpartition(":")
    upstream = socket.create_connection((host, int(port)))
    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    threading.Thread(target=pipe, args=(client, upstream), daemon=True).start()
    pipe(upstream, client)
print("ready", os.getpid(), flush=True)
while True:
    threading.Thread(target=serve, args=(listener.accept()[0],), daemon=True).start()
)PY";

// The search goes on one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct Recorder : core::WebRequest::Observer {
  int done = 0;
  void RequestDone(core::WebRequest*) override { ++done; }
};

// Serve starts nginx with one of the certificate chains, Run sends a request and pumps until it
// ends, and Error, Body and AccessLog tell how it went on both sides. The certificates are made
// once for the suite, while nginx and the library's state are set up anew.
class ServerCheckPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new test::TempDir();
    // The script names its files relative to the current directory, hence the cd. A failure is
    // only remembered here; SetUp then fails each test with a message.
    ready_ = test::HaveProgram("openssl") && test::RunCommand("cd " + pki_->path() + " && " + kMakePki);
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ready_) << "openssl could not make the test certificates";
    NotificationCenter_Init();
    core::Authenticate::Get()->Startup();
    // The store directory holds the root alone, so an intermediate has to come from the server's
    // chain.
    Platform_SetTrustStoreDirectory((*pki_ / "store").c_str());
    WebGet_Init();
  }
  void TearDown() override {
    // Requests go first, while the pool and WebGet still stand.
    requests_.clear();
    // The resolver is process-wide: left in place, it would send the next test's requests to a
    // proxy that is gone.
    WebGetProxy_SetResolver(nullptr);
    core::WebPool::Get().Shutdown();
    WebGet_Remove();
    Platform_SetTrustStoreDirectory(nullptr);
    NotificationCenter_Remove();
  }

  ::testing::AssertionResult Serve(const std::string& name, bool http2 = false, const std::string& extra = {}) {
    // The old server is stopped before the next one starts, as both write to the same access log.
    nginx_.reset();
    nginx_ = std::make_unique<test::NginxPeer>(test::NginxPeer::Options{
        .server = "access_log " + (*pki_ / "access.log") + " combined;\n" + extra,
        .certificate = *pki_ / (name + ".crt"),
        .key = *pki_ / (name + ".key"),
        .http2 = http2});
    // Empties the log, so that what a test reads comes from this server only. nginx opens its logs
    // for appending and therefore carries on at the new end.
    std::ofstream(*pki_ / "access.log", std::ios::trunc).flush();
    if (!nginx_->ok()) return ::testing::AssertionFailure() << nginx_->failure();
    return test::WriteFile(nginx_->root() + "a.txt", "secure") ? ::testing::AssertionSuccess()
                                                               : ::testing::AssertionFailure() << "a.txt";
  }
  // An empty result means that nginx logged no request, which is how the tests show that a refusal
  // came before any request was sent.
  std::string AccessLog() const {
    std::ifstream in(*pki_ / "access.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  core::WebRequest* Run(const std::string& path = "/a.txt") { return RunUrl(nginx_->Url(path)); }
  core::WebRequest* RunUrl(const std::string& url) {
    // The request stays in requests_ until TearDown, so the returned pointer can be read for the
    // rest of the test.
    requests_.emplace_back(core::WebRequest::Create("test", &recorder_, nullptr));
    core::WebRequest* request = requests_.back().get();
    request->SetUrl(url.c_str());
    // Taken before Enqueue, so a completion cannot slip in between and be missed.
    const int before = recorder_.done;
    EXPECT_TRUE(request->Enqueue());
    EXPECT_TRUE(main_.PumpUntil([&] { return recorder_.done > before; }, 30000)) << "no completion";
    return request;
  }
  // A pair of zeros is success; kWebGetErrorConnect with 1 is a refused certificate.
  static std::pair<int, int> Error(const core::WebRequest* request) {
    int code = 0;
    int sub_code = 0;
    request->GetErrorCode(&code, &sub_code);
    return {code, sub_code};
  }
  static std::string Body(const core::WebRequest* request) {
    const std::vector<uint8_t>* stream = request->GetStream();
    return stream == nullptr ? std::string() : std::string(stream->begin(), stream->end());
  }

  // Static because the suite hooks run without a fixture object, and a pointer so that the
  // directory is deleted in TearDownTestSuite.
  static test::TempDir* pki_;
  static bool ready_;
  test::MainThread main_;
  Recorder recorder_;
  // Declared after recorder_, whose address the requests hold, so they are destroyed before it.
  std::vector<std::unique_ptr<core::WebRequest>> requests_;
  std::unique_ptr<test::NginxPeer> nginx_;
};

test::TempDir* ServerCheckPeer::pki_ = nullptr;
bool ServerCheckPeer::ready_ = false;

// "shuffled" sends leaf, root, intermediate, so the check has to find each issuer itself and not
// rely on the order sent. It has its own leaf because a cached thumbprint of "good" would let it
// pass unchecked.
TEST_F(ServerCheckPeer, GoodChainsPass) {
  for (const char* name : {"good", "shuffled"}) {
    ASSERT_TRUE(Serve(name)) << name;
    core::WebRequest* request = Run();
    EXPECT_EQ(Error(request), std::make_pair(0, 0)) << name;
    EXPECT_EQ(Body(request), "secure") << name;
  }
}

TEST_F(ServerCheckPeer, BadChainsAreRefusedBeforeAnyRequestByte) {
  // The last entry sends self.pem with good.pem and inter.pem behind it. A check that accepted any
  // valid certificate in the chain, and not the leaf the server holds the key for, would let it
  // through.
  static constexpr const char* kRefused[] = {
      "alone",          // the intermediate is missing
      "untrusted",      // a root the store does not hold
      "wronghost",      // names another host
      "expired",        // the leaf's validity ended
      "under-expired",  // the intermediate's validity ended
      "self",           // self-signed
      "under-notca",    // signed by a certificate that is no authority
      "client",         // not for servers
      "attacker",       // a self-signed leaf with the genuine certificate sent behind it
  };
  for (const char* name : kRefused) {
    ASSERT_TRUE(Serve(name)) << name;
    core::WebRequest* request = Run();
    // Both checks are needed: the error shows the client's verdict, and the empty log shows that
    // no request had gone out by then.
    EXPECT_EQ(Error(request), std::make_pair(kWebGetErrorConnect, 1)) << name;
    EXPECT_EQ(AccessLog(), "") << name;
  }
}

TEST_F(ServerCheckPeer, KeepAliveAndHttp2StreamsRideOneCheckedHandshake) {
  for (bool http2 : {false, true}) {
    ASSERT_TRUE(Serve("good", http2, "location = /b.txt { return 200 b; }\n"));
    // Run waits for each answer, so the later requests find the first one's connection open.
    for (const char* path : {"/a.txt", "/b.txt", "/a.txt"}) {
      core::WebRequest* request = Run(path);
      EXPECT_TRUE(request->IsOk()) << path;
    }
    // The last path was /a.txt, so the body is the file's text and not the "b" of the other
    // location.
    EXPECT_EQ(Body(requests_.back().get()), "secure");
  }
}

// The first request leaves the thumbprint of "good" in the cache, the second passes on it although
// the store is empty by then, and the third comes after the entry has run out and is refused.
// Hence two lines in the log.
TEST_F(ServerCheckPeer, AReplacedStoreRefusesOnceTheCachedThumbprintExpired) {
  // Every answer closes its connection: each request makes a new one and
  // resumes the TLS session of the first.
  ASSERT_TRUE(Serve("good", false, "keepalive_timeout 0;\n"));
  EXPECT_TRUE(Run()->IsOk());
  CertStoreNull* nothing = CertStoreNull_Create();
  CertStoreInterface* none = CertStoreNull_GetInterfaceHandle(nothing);
  WebGet_CertStoreSetDefaultHandle(none);
  // The test gives up both of its handles as soon as the store is installed.
  CertStoreInterface_Release(&none);
  CertStoreNull_Release(&nothing);
  EXPECT_TRUE(Run()->IsOk()) << "the cached thumbprint skips the walk";
  // Only the running clock jumps ahead; the calendar time stays at the present. The certificates
  // are thus still within their dates, and the refusal comes from the empty store.
  test::FakeTime clock(Time_GetCurrent() + 1801, Time_GetCurrentEncodedGMT());
  EXPECT_EQ(Error(Run()), std::make_pair(kWebGetErrorConnect, 1)) << "a resumed session walks again";
  EXPECT_EQ(Count(AccessLog(), "GET /a.txt"), 2) << "the refused request never reached the server";
}

// Through a tunnel (CONNECT) the server's certificate must name the server:
// the proxy's address (127.0.0.1, which "good" names) lends it nothing.
TEST_F(ServerCheckPeer, ThroughATunnelTheServerAnswersForItsOwnName) {
  struct Case {
    const char* served;
    bool passes;
  };
  for (const Case& c : {Case{"named", true}, Case{"good", false}, Case{"wronghost", false}}) {
    ASSERT_TRUE(Serve(c.served)) << c.served;
    test::ProxyPeer proxy(test::ProxyPeer::Kind::kHttp, nginx_->port());
    ASSERT_TRUE(proxy.ok());
    test::UseOneProxy("http://" + proxy.address());
    WebGetProxy_SetResolver(&test::OneProxyResolver());
    core::WebRequest* request = RunUrl("https://localhost:" + std::to_string(nginx_->port()) + "/a.txt");
    // Without this, a request that went straight to nginx would give the same verdicts and the
    // test would prove nothing about tunnels.
    EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos) << c.served << ": through the proxy";
    if (c.passes) {
      EXPECT_EQ(Body(request), "secure") << c.served;
    } else {
      EXPECT_EQ(Error(request), std::make_pair(kWebGetErrorConnect, 1)) << c.served;
      EXPECT_EQ(AccessLog(), "") << c.served;
    }
  }
}

// An https:// proxy's own handshake answers for the proxy's address, the
// server's behind it for the server's name.
TEST_F(ServerCheckPeer, AnHttpsProxyAnswersForItsOwnAddress) {
  ASSERT_TRUE(test::HaveProgram("python3"));
  ASSERT_TRUE(test::WriteFile(*pki_ / "tls-proxy.py", kTlsProxy));
  ASSERT_TRUE(Serve("named"));
  for (const char* proxied : {"good", "wronghost"}) {
    const int port = test::FreeLoopbackPort();
    // One log for each round, or the second would find the CONNECT line of the first.
    const std::string log = *pki_ / (std::string(proxied) + "-proxy.log");
    // tee sends the proxy's output two ways: through the pipe, where the test waits for the first
    // line, and into the log, where it looks for CONNECT afterwards.
    FILE* proxy = popen(("exec 2>/dev/null; python3 " + (*pki_ / "tls-proxy.py") + " " + (*pki_ / (std::string(proxied) + ".crt")) +
                         " " + (*pki_ / (std::string(proxied) + ".key")) + " " + std::to_string(port) + " | tee " + log)
                            .c_str(),
                        "r");
    ASSERT_NE(proxy, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof line, proxy), nullptr) << proxied;  // returns once the proxy listens
    test::UseOneProxy("https://127.0.0.1:" + std::to_string(port));
    WebGetProxy_SetResolver(&test::OneProxyResolver());
    core::WebRequest* request = RunUrl("https://localhost:" + std::to_string(nginx_->port()) + "/a.txt");
    if (std::string(proxied) == "good") {
      EXPECT_EQ(Body(request), "secure") << proxied;
      EXPECT_NE(test::ReadFile(log).find("CONNECT localhost:"), std::string::npos) << proxied;
    } else {
      EXPECT_EQ(Error(request), std::make_pair(kWebGetErrorConnect, 1)) << proxied;
      EXPECT_EQ(test::ReadFile(log).find("CONNECT"), std::string::npos) << proxied << ": no byte to the proxy";
    }
    // The first line is "ready" and the process number, so the number starts at the seventh
    // character: "ready 4711" gives 4711. atoi returns 0 when there is none, and kill with 0 would
    // signal the test's own process group.
    if (const int pid = std::atoi(line + 6); pid > 0) kill(pid, SIGTERM);
    // Waits for the command to end. The proxy loops forever, so it has to be signalled first.
    pclose(proxy);
  }
  // Serve ran once, so the log spans both rounds: one request through "good", none through
  // "wronghost".
  EXPECT_EQ(Count(AccessLog(), "GET /a.txt"), 1);
}

}  // namespace
