// Web requests against real servers on 127.0.0.1: nginx for files, ranges,
// redirects, compression and TLS; python3 for answers nginx will not give.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/aio/asyncfile.h"
#include "core/aio/meter.h"
#include "core/data/dictionary.h"
#include "core/desktop/certificate-trust.h"
#include "core/files/path-fs.h"
#include "core/notify/notification.h"
#include "core/trust/authenticate.h"
#include "core/web/webget-errors.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "core/web/webrequest.h"
#include "tests/support/main_thread.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

struct Recorder : core::WebRequest::Observer {
  int done = 0;
  int header_status = 0;
  void RequestDone(core::WebRequest*) override { ++done; }
  bool ResponseHeaderDone(core::WebRequest*, int status) override {
    header_status = status;
    return true;
  }
};

std::string Body(const core::WebRequest& request) {
  const std::vector<uint8_t>* stream = request.GetStream();
  return stream == nullptr ? std::string() : std::string(stream->begin(), stream->end());
}

std::string Pattern(size_t size, unsigned seed = 1) {
  std::string text(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    text[i] = static_cast<char>(state >> 24);
  }
  return text;
}

class WebGetPeer : public ::testing::Test {
 protected:
  WebGetPeer() {
    NotificationCenter_Init();
    WebGet_Init();
    AsyncFile_Init();
  }
  ~WebGetPeer() override {
    core::WebPool::Get().Shutdown();
    AsyncFile_Remove();
    WebGet_Remove();
    NotificationCenter_Remove();
  }

  core::WebRequest* Make(const std::string& url) {
    requests_.emplace_back(core::WebRequest::Create("test", &recorder_, nullptr));
    requests_.back()->SetUrl(url.c_str());
    return requests_.back().get();
  }

  // Sends the request and pumps the main thread until it is done.
  void Run(core::WebRequest* request) {
    const int before = recorder_.done;
    ASSERT_TRUE(request->Enqueue());
    ASSERT_TRUE(main_.PumpUntil([&] { return recorder_.done > before; }, 30000)) << "no completion";
  }

  int Error(const core::WebRequest* request, int* sub_code = nullptr) const {
    int code = 0;
    request->GetErrorCode(&code, sub_code);
    return code;
  }

  test::MainThread main_;
  Recorder recorder_;
  std::vector<std::unique_ptr<core::WebRequest>> requests_;
};

class WebGetPeerNginx : public WebGetPeer {
 protected:
  ::testing::AssertionResult Serve(const test::NginxPeer::Options& options) {
    nginx_ = std::make_unique<test::NginxPeer>(options);
    if (nginx_->ok()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << nginx_->failure();
  }
  void Put(const std::string& name, const std::string& content) {
    ASSERT_TRUE(test::WriteFile(nginx_->root() + name, content));
  }
  std::unique_ptr<test::NginxPeer> nginx_;
  test::TempDir local_;
};

TEST_F(WebGetPeerNginx, FilesToMemoryAndToDisk) {
  ASSERT_TRUE(Serve({}));
  const std::string content = Pattern(3 * core::kWebFileBlockSize + 12345);
  Put("data.bin", content);
  core::WebRequest* memory = Make(nginx_->Url("/data.bin"));
  Run(memory);
  EXPECT_TRUE(memory->IsOk());
  EXPECT_EQ(memory->GetHttpCode(), 200);
  EXPECT_EQ(Body(*memory), content);
  EXPECT_EQ(memory->GetStatusLine(), "HTTP/1.1 200 OK");
  const core::WebRequest::Timings timings = memory->GetTimings();
  EXPECT_GT(timings.start, 0);
  EXPECT_GT(timings.total, 0);
  EXPECT_GE(timings.receive, 0);

  core::WebRequest* disk = Make(nginx_->Url("/data.bin"));
  disk->SetOutputFileName(local_.path().c_str());  // the name comes from the URL
  Run(disk);
  EXPECT_TRUE(disk->IsOk());
  EXPECT_EQ(test::ReadFile(local_ / "data.bin"), content);
  EXPECT_EQ(disk->GetFilePosition().value_or(-1), static_cast<int64_t>(content.size()));

  core::WebRequest* missing = Make(nginx_->Url("/none"));
  Run(missing);
  EXPECT_FALSE(missing->IsOk());
  EXPECT_EQ(missing->GetHttpCode(), 404);
  EXPECT_EQ(Error(missing), 0);
}

bool KeepReport(void* user, const char*, const char*, const char*, void* dictionary) {
  Dictionary_Merge(user, dictionary, kDictionaryMergeOverwrite);
  return true;
}

TEST_F(WebGetPeerNginx, FailuresAreAnnouncedWithoutTheUrlPassword) {
  ASSERT_TRUE(Serve({.server = "location = /gone { add_header x-amz-request-id r-1 always; return 404; }"}));
  void* report = Dictionary_Create();
  NotificationCenter_AddObserver("WebGetConnection", "Error", report, KeepReport);
  core::WebRequest* request = Make("http://u:hidden@127.0.0.1:" + std::to_string(nginx_->port()) + "/gone");
  Run(request);
  while (NotificationCenter_Process()) {
  }
  EXPECT_EQ(Dictionary_GetStringByKey(report, "method").value_or(""), "GET");
  int64_t code = 0;
  EXPECT_TRUE(Dictionary_GetInt64ByKey(report, "errorCode", &code));
  EXPECT_EQ(code, 404);
  EXPECT_EQ(Dictionary_GetStringByKey(report, "remoteIp").value_or(""), "127.0.0.1");
  EXPECT_EQ(Dictionary_GetStringByKey(report, "url").value_or("").find("hidden"), std::string::npos);
  void* ids = nullptr;
  ASSERT_TRUE(Dictionary_GetDictionaryByKey(report, "ids", &ids));
  EXPECT_EQ(Dictionary_GetStringByKey(ids, "x_amz_request_id").value_or(""), "r-1");
  NotificationCenter_RemoveObserver("WebGetConnection", "Error", report, KeepReport);
  Dictionary_Release(&report);
}

TEST_F(WebGetPeerNginx, EmptyBodyCreatesAnEmptyFile) {
  ASSERT_TRUE(Serve({}));
  Put("empty.txt", "");
  core::WebRequest* request = Make(nginx_->Url("/empty.txt"));
  request->SetOutputFileName((local_ / "out.txt").c_str());
  Run(request);
  EXPECT_TRUE(request->IsOk());
  EXPECT_EQ(Path_GetFileSize((local_ / "out.txt").c_str()), 0);
}

TEST_F(WebGetPeerNginx, RangesAndServersThatIgnoreThem) {
  ASSERT_TRUE(Serve({.server = "location /whole/ { max_ranges 0; rewrite ^/whole/(.*)$ /$1 break; }"}));
  const std::string content = Pattern(1000);
  Put("r.bin", content);
  struct Row {
    const char* path;
    int64_t first, last;
    int status, error;
    size_t offset, length;
  } rows[] = {
      {"/r.bin", 100, 199, 206, 0, 100, 100},
      {"/r.bin", 900, 0, 206, 0, 900, 100},
      {"/r.bin", 5000, 0, 416, kWebGetErrorBadByteRange, 0, 0},
      {"/whole/r.bin", 100, 0, 200, kWebGetErrorRangeNotSupported, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " " + std::to_string(row.first));
    core::WebRequest* request = Make(nginx_->Url(row.path));
    request->SetByteRange(row.first, row.last);
    Run(request);
    EXPECT_EQ(request->GetHttpCode(), row.status);
    EXPECT_EQ(Error(request), row.error);
    if (row.error == 0) {
      EXPECT_EQ(Body(*request), content.substr(row.offset, row.length));
    }
  }
}

// Requests with the shared state ride one connection and share cookies; one
// without it opens its own connection.
TEST_F(WebGetPeerNginx, SharedRequestsShareConnectionsAndCookies) {
  ASSERT_TRUE(Serve({.server = "location = /c { return 200 $connection; }\n"
                               "location = /set { add_header Set-Cookie \"k=shared; Path=/\"; return 200; }\n"
                               "location = /cookie { return 200 \"$http_cookie\"; }\n"}));
  core::WebRequest* first = Make(nginx_->Url("/c"));
  Run(first);
  core::WebRequest* second = Make(nginx_->Url("/c"));
  Run(second);
  EXPECT_EQ(Body(*first), Body(*second)) << "one connection";
  core::WebRequest* own = Make(nginx_->Url("/c"));
  own->use_share_ = false;
  Run(own);
  EXPECT_NE(Body(*own), Body(*first));

  Run(Make(nginx_->Url("/set")));
  core::WebRequest* next = Make(nginx_->Url("/cookie"));
  Run(next);
  EXPECT_EQ(Body(*next), "k=shared");
}

TEST_F(WebGetPeerNginx, RedirectsByHand) {
  ASSERT_TRUE(Serve({.server =
             "location = /echo { return 200 \"$request_method $http_authorization $http_x_api_key\"; }\n"
             "location = /s/301 { return 301 /echo; }\n"
             "location = /s/302 { return 302 /echo; }\n"
             "location = /s/303 { return 303 /echo; }\n"
             "location = /s/307 { return 307 /echo; }\n"
             "location = /s/308 { return 308 /echo; }\n"
             "location ~ ^/chain/(\\d+)$ { set $n $1; return 302 /chain/$n$n; }\n"
             "location = /other-host { return 302 http://localhost:$server_port/echo; }\n"
             "location = /to-file { return 302 file:///etc/hostname; }\n"
             "location = /to-gopher { return 302 gopher://127.0.0.1/; }\n"}));
  struct Row {
    int status;
    int type;
    const char* body;  // after the redirects; null: not followed
  } rows[] = {
      {301, kWebGetRequestGet, "GET  "},  {302, kWebGetRequestPost, "GET  "}, {303, kWebGetRequestPost, "GET  "},
      {307, kWebGetRequestPost, "POST  "}, {308, kWebGetRequestGet, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    core::WebRequest* request = Make(nginx_->Url("/s/" + std::to_string(row.status)));
    request->type_ = row.type;
    request->SetPostData("a=1", 3);
    Run(request);
    EXPECT_EQ(recorder_.done, static_cast<int>(requests_.size()));
    if (row.body != nullptr) {
      EXPECT_EQ(request->GetHttpCode(), 200);
      EXPECT_EQ(Body(*request), row.body);
    } else {
      EXPECT_EQ(request->GetHttpCode(), row.status);
    }
  }

  // A HEAD is not turned into a GET.
  core::WebRequest* head = Make(nginx_->Url("/s/302"));
  head->type_ = kWebGetRequestHead;
  Run(head);
  EXPECT_EQ(head->GetHttpCode(), 200);
  EXPECT_EQ(head->GetType(), kWebGetRequestHead);
  EXPECT_EQ(Body(*head), "");

  // Credentials stay with their origin.
  core::WebRequest* same = Make(nginx_->Url("/s/302"));
  same->SetHeaderValue("Authorization", "Bearer t", true);
  same->SetHeaderValue("X-API-Key", "k", true);
  Run(same);
  EXPECT_EQ(Body(*same), "GET Bearer t k");
  core::WebRequest* other = Make(nginx_->Url("/other-host"));
  other->SetHeaderValue("Authorization", "Bearer t", true);
  other->SetHeaderValue("X-API-Key", "k", true);
  Run(other);
  EXPECT_EQ(other->GetHttpCode(), 200);
  EXPECT_EQ(Body(*other), "GET  ");

  // Four redirects are allowed; the fifth fails.
  core::WebRequest* chain = Make(nginx_->Url("/chain/1"));
  Run(chain);
  EXPECT_EQ(Error(chain), kWebGetErrorRedirectLimit);

  for (const char* path : {"/to-file", "/to-gopher"}) {
    SCOPED_TRACE(path);
    core::WebRequest* request = Make(nginx_->Url(path));
    Run(request);
    EXPECT_EQ(request->GetHttpCode(), 302);
    EXPECT_NE(request->GetUrl().rfind("http://127.0.0.1", 0), std::string::npos);
  }
}

TEST_F(WebGetPeerNginx, CompressedBodiesArriveDecoded) {
  ASSERT_TRUE(Serve({.server = "gzip on; gzip_min_length 1; gzip_types text/plain;"}));
  const std::string text(100000, 'z');
  Put("t.txt", text);
  core::WebRequest* request = Make(nginx_->Url("/t.txt"));
  request->limit_body_size_ = static_cast<int64_t>(text.size());
  Run(request);
  EXPECT_EQ(request->GetResponseHeader("Content-Encoding").value_or(""), "gzip");
  EXPECT_EQ(Body(*request), text);
  EXPECT_EQ(Error(request), 0);
  // The limit counts the decoded bytes.
  core::WebRequest* limited = Make(nginx_->Url("/t.txt"));
  limited->limit_body_size_ = 10;
  Run(limited);
  EXPECT_EQ(Error(limited), kWebGetErrorSizeLimit);
  EXPECT_EQ(Body(*limited).size(), 10u);
}

TEST_F(WebGetPeerNginx, ServerFileNamesStayInTheTargetDirectory) {
  ASSERT_TRUE(Serve({.server = "location /d { add_header Content-Disposition 'attachment; filename=\"../../evil.txt\"'; }"}));
  Put("d", "payload");
  core::WebRequest* request = Make(nginx_->Url("/d"));
  request->SetOutputFileName(local_.path().c_str());
  Run(request);
  EXPECT_TRUE(request->IsOk());
  EXPECT_EQ(test::ReadFile(local_ / "evil.txt"), "payload");
}

TEST_F(WebGetPeerNginx, ResumedDownloadIsIdenticalAndAChangedDocumentRestarts) {
  ASSERT_TRUE(Serve({}));
  const std::string content = Pattern(5 * core::kWebFileBlockSize + 777, 7);
  Put("big.bin", content);
  const std::string target = local_ / "big.bin";
  core::WebRequest* cut = Make(nginx_->Url("/big.bin"));
  cut->SetOutputFileName(target.c_str());
  cut->limit_body_size_ = 2 * core::kWebFileBlockSize + 5;  // interrupted
  Run(cut);
  EXPECT_EQ(Error(cut), kWebGetErrorSizeLimit);
  const int64_t have = Path_GetFileSize(target.c_str());
  ASSERT_EQ(have, 2 * core::kWebFileBlockSize + 5);

  core::WebRequest* resume = Make(nginx_->Url("/big.bin"));
  resume->SetOutputFileName(target.c_str());
  resume->SetAllowResume(true);
  resume->SetByteRange(have, 0);
  Run(resume);
  EXPECT_EQ(Error(resume), 0);
  EXPECT_EQ(resume->GetHttpCode(), 206);
  EXPECT_EQ(resume->GetHeaderValue("If-Range").empty(), false);
  EXPECT_EQ(test::ReadFile(target), content);

  // The server's document changed after the first part was fetched: the
  // server answers the whole new document, which is refused as a resume.
  ASSERT_TRUE(test::WriteFile(target, content.substr(0, 1000)));
  Put("big.bin", Pattern(content.size(), 8));
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (nginx_->root() + "big.bin").c_str(), times, 0), 0);
  core::WebRequest* changed = Make(nginx_->Url("/big.bin"));
  changed->SetOutputFileName(target.c_str());
  changed->SetAllowResume(true);
  changed->SetByteRange(1000, 0);
  Run(changed);
  EXPECT_EQ(changed->GetHttpCode(), 200);
  EXPECT_EQ(Error(changed), kWebGetErrorRangeNotSupported);
}

TEST_F(WebGetPeer, FileUrls) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "f.txt", Pattern(100)));
  core::WebRequest* whole = Make("file://" + dir / "f.txt");
  Run(whole);
  EXPECT_EQ(Error(whole), 0);
  EXPECT_EQ(Body(*whole), Pattern(100));

  core::WebRequest* part = Make("file://" + dir / "f.txt");
  part->SetByteRange(10, 0);
  Run(part);
  EXPECT_EQ(part->GetHttpCode(), 206);
  EXPECT_EQ(part->GetResponseHeader("Content-Range").value_or(""), "bytes 10-99/100");
  EXPECT_EQ(part->GetResponseHeader("Content-Length").value_or(""), "90");
  EXPECT_EQ(Body(*part), Pattern(100).substr(10));

  core::WebRequest* beyond = Make("file://" + dir / "f.txt");
  beyond->SetByteRange(200, 0);
  Run(beyond);
  EXPECT_EQ(beyond->GetHttpCode(), 416);
  EXPECT_EQ(Error(beyond), kWebGetErrorBadByteRange);

  core::WebRequest* missing = Make("file://" + dir / "none.txt");
  Run(missing);
  int sub_code = 0;
  EXPECT_EQ(Error(missing, &sub_code), kWebGetErrorNetwork);
  EXPECT_EQ(sub_code, CURLE_FILE_COULDNT_READ_FILE);
  EXPECT_EQ(missing->GetHttpCode(), 404);
}

}  // namespace

namespace {

// A test authority and server certificates made with openssl.
class WebGetPeerTLS : public WebGetPeerNginx {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::HaveProgram("openssl"));
    const std::string d = pki_.path();
    const std::string config = d + "ext.cnf";
    ASSERT_TRUE(test::WriteFile(config, "[good]\nsubjectAltName=IP:127.0.0.1\n[bad]\nsubjectAltName=DNS:other.test\n"));
    const std::string command =
        "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=TestCA 2>/dev/null && "
        "for n in good bad; do openssl req -newkey rsa:2048 -nodes -keyout $n.key -out $n.csr -subj /CN=$n "
        "2>/dev/null && openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $n.pem "
        "-days 2 -extfile ext.cnf -extensions $n 2>/dev/null || exit 1; done && "
        "mkdir store && cp ca.pem store/ && openssl rehash store";
    ASSERT_TRUE(test::RunCommand(command));
    core::Authenticate::Get()->Startup();
  }
  void TearDown() override { Platform_SetTrustStoreDirectory(nullptr); }
  // The test authority joins the system's store that "app" stands on.
  void TrustCA() { Platform_SetTrustStoreDirectory((pki_ / "store").c_str()); }
  test::NginxPeer::Options Tls(const char* name, std::string server = {}, bool http2 = false) {
    return {.server = std::move(server), .certificate = pki_ / (std::string(name) + ".pem"),
            .key = pki_ / (std::string(name) + ".key"), .http2 = http2};
  }
  test::TempDir pki_;
};

TEST_F(WebGetPeerTLS, ServerCertificatesAreChecked) {
  ASSERT_TRUE(Serve(Tls("good")));
  Put("a.txt", "secure");
  core::WebRequest* unknown = Make(nginx_->Url("/a.txt"));
  Run(unknown);
  int sub_code = 0;
  EXPECT_EQ(Error(unknown, &sub_code), kWebGetErrorConnect);
  EXPECT_EQ(sub_code, 1);

  TrustCA();
  core::WebRequest* trusted = Make(nginx_->Url("/a.txt"));
  Run(trusted);
  EXPECT_TRUE(trusted->IsOk());
  EXPECT_EQ(Body(*trusted), "secure");
}

TEST_F(WebGetPeerTLS, AWrongNameFails) {
  ASSERT_TRUE(Serve(Tls("bad")));
  TrustCA();
  core::WebRequest* request = Make(nginx_->Url("/"));
  Run(request);
  int sub_code = 0;
  EXPECT_EQ(Error(request, &sub_code), kWebGetErrorConnect);
  EXPECT_EQ(sub_code, 1);
}

TEST_F(WebGetPeerTLS, AMinimumAboveTheServersVersionFails) {
  ASSERT_TRUE(Serve(Tls("good", "ssl_protocols TLSv1.2;")));
  TrustCA();
  Put("a.txt", "x");
  TLS_VersionSetMin(TLS1_VersionTranslate("1.3"));
  core::WebRequest* request = Make(nginx_->Url("/a.txt"));
  Run(request);
  TLS_VersionSetMin(kTLSVersion10);
  int sub_code = 0;
  EXPECT_EQ(Error(request, &sub_code), kWebGetErrorNetwork);
  EXPECT_EQ(sub_code, CURLE_SSL_CONNECT_ERROR);
  core::WebRequest* again = Make(nginx_->Url("/a.txt"));
  Run(again);
  EXPECT_TRUE(again->IsOk());
}

TEST_F(WebGetPeerTLS, Http2RedirectChainEndsInOneCompletionAndTrailersStayOut) {
  ASSERT_TRUE(Serve(Tls("good",
                        "location = /h/1 { return 302 /h/2; }\n"
                        "location = /h/2 { return 307 /h/3; }\n"
                        "location = /h/3 { return 301 /end.txt; }\n"
                        "location = /end.txt { add_trailer X-Trailer done; }\n",
                        true)));
  TrustCA();
  Put("end.txt", "the end");
  core::WebRequest* request = Make(nginx_->Url("/h/1"));
  Run(request);
  EXPECT_EQ(recorder_.done, 1);
  EXPECT_TRUE(request->IsOk());
  EXPECT_EQ(request->GetHttpVersion(), CURL_HTTP_VERSION_2_0);
  EXPECT_EQ(request->GetStatusLine().rfind("HTTP/2 200", 0), 0u) << request->GetStatusLine();
  EXPECT_EQ(Body(*request), "the end");
  EXPECT_FALSE(request->HasResponseHeader("X-Trailer"));
  EXPECT_EQ(request->GetHeaderValue(":method"), "GET");
  EXPECT_EQ(request->GetUrl(), nginx_->Url("/end.txt"));
}

// Transfers started together against a host that agreed on HTTP/2 wait
// for its first connection and run on it as streams, however many
// connections the host may have.
TEST_F(WebGetPeerTLS, Http2TransfersStartedTogetherShareOneConnection) {
  ASSERT_TRUE(Serve(Tls("good", "location = /c { return 200 $connection; }\n", true)));
  TrustCA();
  // The pool is the process's own: its default limit comes back for the
  // tests that follow in this program.
  const int limit = core::WebPool::Get().GetMaxConnectionsPerHost();
  ASSERT_TRUE(core::WebPool::Get().SetMaxConnectionsPerHost(8));
  struct Restore {
    int limit;
    ~Restore() { core::WebPool::Get().SetMaxConnectionsPerHost(limit); }
  } restore{limit};
  std::vector<core::WebRequest*> started;
  for (int i = 0; i < 8; ++i) started.push_back(Make(nginx_->Url("/c")));
  const int before = recorder_.done;
  for (core::WebRequest* request : started) ASSERT_TRUE(request->Enqueue());
  ASSERT_TRUE(main_.PumpUntil([&] { return recorder_.done >= before + 8; }, 30000)) << "no completion";
  std::set<std::string> connections;
  for (core::WebRequest* request : started) {
    EXPECT_TRUE(request->IsOk());
    EXPECT_EQ(request->GetHttpVersion(), CURL_HTTP_VERSION_2_0);
    connections.insert(Body(*request));
  }
  EXPECT_EQ(connections.size(), 1u);
}

}  // namespace

namespace {

// Answers nginx will not give, from a small python3 server.
constexpr const char* kBrokenServer = R"PY(
import gzip, os, socket, socketserver, sys, time
GONE = gzip.compress(b"a" * (8 << 20))
ANSWERS = {
    # No length to hold the body to: only the range's end says it is cut.
    b"/cutrange": b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-99999/100000\r\n"
                  b"Connection: close\r\n\r\n" + b"x" * 4000,
    b"/gone": b"HTTP/1.1 404 Not Found\r\nContent-Encoding: gzip\r\nContent-Type: text/plain\r\n"
              b"Content-Length: " + str(len(GONE)).encode() + b"\r\n\r\n" + GONE,
    b"/early": b"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
               b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Final: 1\r\n\r\nfinal",
    b"/badrange": b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4/10\r\nContent-Length: 5\r\n\r\nabcde",
    b"/truncated": b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789",
    b"/stall": b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
}
class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            data = self.request.recv(4096)
            if not data:
                return
            head += data
        path = head.split(b" ")[1]
        self.request.sendall(ANSWERS.get(path, b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"))
        if path == b"/stall":
            time.sleep(10)
class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
server = Server(("127.0.0.1", int(sys.argv[1])), Handler)
print("ready", os.getpid(), flush=True)
server.serve_forever()
)PY";

class WebGetPeerBroken : public WebGetPeer {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::HaveProgram("python3"));
    ASSERT_TRUE(test::WriteFile(dir_ / "server.py", kBrokenServer));
    port_ = test::FreeLoopbackPort();
    server_ = popen(("exec python3 " + dir_ / "server.py" + " " + std::to_string(port_)).c_str(), "r");
    ASSERT_NE(server_, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof line, server_), nullptr);  // returns once the server listens
    pid_ = std::atoi(line + 6);
    ASSERT_GT(pid_, 0);
  }
  void TearDown() override {
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (server_ != nullptr) pclose(server_);
  }
  std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  test::TempDir dir_;
  FILE* server_ = nullptr;
  int pid_ = 0;
  int port_ = 0;
};

TEST_F(WebGetPeerBroken, AnInterimAnswerLeavesOnlyTheFinalOne) {
  core::WebRequest* request = Make(Url("/early"));
  Run(request);
  EXPECT_TRUE(request->IsOk());
  EXPECT_EQ(Body(*request), "final");
  EXPECT_TRUE(request->HasResponseHeader("X-Final"));
  EXPECT_FALSE(request->HasResponseHeader("Link"));
  EXPECT_EQ(recorder_.header_status, 200);
}

TEST_F(WebGetPeerBroken, BrokenAnswersEndWithTheirCodes) {
  struct Row {
    const char* path;
    int64_t first;
    int low_speed_time;
    int error, sub_code;
  } rows[] = {
      {"/badrange", 5, 30, kWebGetErrorBadByteRange, 0},
      {"/truncated", 0, 30, kWebGetErrorNetwork, CURLE_PARTIAL_FILE},
      {"/stall", 0, 1, kWebGetErrorNetwork, CURLE_OPERATION_TIMEDOUT},
      {"/cutrange", 1000, 30, kWebGetErrorNetwork, CURLE_PARTIAL_FILE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    core::WebRequest* request = Make(Url(row.path));
    request->SetByteRange(row.first, 0);
    request->low_speed_time_ = row.low_speed_time;
    Run(request);
    int sub_code = 0;
    EXPECT_EQ(Error(request, &sub_code), row.error);
    EXPECT_EQ(sub_code, row.sub_code);
    EXPECT_FALSE(request->IsOk());
  }
}

// A resumed download whose 206 body stops short fails as cut, and the file
// keeps what arrived (1000 + 4000 bytes) for the next resume.
TEST_F(WebGetPeerBroken, AResumedBodyCutBeforeItsRangeEndFails) {
  const std::string target = dir_ / "part.bin";
  ASSERT_TRUE(test::WriteFile(target, std::string(1000, 'o')));
  core::WebRequest* request = Make(Url("/cutrange"));
  request->SetOutputFileName(target.c_str());
  request->SetAllowResume(true);
  request->SetByteRange(1000, 0);
  Run(request);
  int sub_code = 0;
  EXPECT_EQ(Error(request, &sub_code), kWebGetErrorNetwork);
  EXPECT_EQ(sub_code, CURLE_PARTIAL_FILE);
  EXPECT_FALSE(request->IsOk());
  EXPECT_EQ(test::ReadFile(target), std::string(1000, 'o') + std::string(4000, 'x'));
}

// An error answer to a download to a file is kept only as far as a report
// needs it, however large it inflates.
TEST_F(WebGetPeerBroken, AnErrorBodyOfAFileDownloadIsKeptBounded) {
  core::WebRequest* request = Make(Url("/gone"));
  request->SetOutputFileName((dir_ / "gone.bin").c_str());
  Run(request);
  EXPECT_EQ(request->GetHttpCode(), 404);
  EXPECT_EQ(request->GetBytesReceived(), int64_t{8} << 20);
  EXPECT_EQ(request->GetBodyPrintable(1 << 30), std::string(64 * 1024, 'a'));
  EXPECT_FALSE(Path_Exists((dir_ / "gone.bin").c_str()));
}

}  // namespace
