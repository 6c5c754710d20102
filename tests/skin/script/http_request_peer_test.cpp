// HttpRequest against real servers: python's http.server (scripted answers,
// a cut body, a wrong Content-Range), nginx (auth_basic, large bodies) and
// tinyproxy's BasicAuth (407), with the credential broker answering the
// challenges.
#include "skin/script/http-request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/aio/asyncfile.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/trust/challenge.h"
#include "core/web/webget-errors.h"
#include "core/web/webget-proxy.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "tests/skin/skin_fixture.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/peer_command.h"
#include "tests/support/proxy_peer.h"
#include "tests/support/python_http_peer.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

// Answers the python peer cannot script: /cut announces 100 bytes and sends
// 10, /range answers a range with another range.
constexpr const char* kOddServer = R"PY(
import http.server, os, sys
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        if self.path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
            return
        self.send_response(206)
        self.send_header("Content-Range", "bytes 50-59/100")
        self.send_header("Content-Length", "10")
        self.end_headers()
        self.wfile.write(b"abcdefghij")
server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
print("ready", os.getpid(), flush=True)
server.serve_forever()
)PY";

// The -1 defaults tell a field missing from the payload apart from one reported as 0, which is a
// real value for both the error and the HTTP code.
struct Completion {
  int code = -1;
  std::string status;
  int error = -1;
  int sub_code = -1;
};

// Owns one request and the services it needs, and plays the user's part in authentication.
// Prompted answers the broker's questions from password_ and counts them, Completed records each
// result, and Run ties both to a single transfer. Tests change password_ and the request's
// settings between runs; the request itself is reused, so settings carry over until they are
// changed.
class HttpRequestPeer : public test::SkinTest {
 protected:
  HttpRequestPeer() {
    Write("app.json", "{}");
    // The destructor takes these three services down in the reverse order.
    AsyncFile_Init();
    WebGet_Init();
    Challenge_Init(false);
    NotificationCenter_AddObserver("Challenge", "PromptRequest", this, Prompted);
    request_ = HttpRequest_Create();
    // Bound to this request's instance id, so completions of other requests are not recorded here.
    NotificationCenter_AddInstanceObserver("HttpRequest", "Complete", HttpRequest_GetInstanceId(request_), this,
                                           Completed);
    HttpRequest_SetTimeout(request_, 20);
  }
  ~HttpRequestPeer() override {
    // A test may have released the request itself, which leaves the pointer null.
    if (request_ != nullptr) HttpRequest_Release(&request_);
    // The proxy test installs a resolver that applies beyond its own request; it must not reach
    // the next test. The connection pool is then shut down while the web layer it belongs to is
    // still up.
    WebGetProxy_SetResolver(nullptr);
    core::WebPool::Get().Shutdown();
    Challenge_Remove();
    WebGet_Remove();
    AsyncFile_Remove();
  }

  // An empty password cancels the prompt.
  static bool Prompted(void* user, const char*, const char*, const char*, void* request) {
    auto* self = static_cast<HttpRequestPeer*>(user);
    // Counted before the answer is chosen, so cancelled prompts are included.
    ++self->prompts_;
    void* answer = Dictionary_Create();
    // The answer repeats what identifies the challenge: filter, host, realm and type. A string the
    // request lacks is left out, while a missing type goes back as 0.
    for (const char* key : {"filter", "host", "realm"}) {
      const char* value = nullptr;
      if (Dictionary_GetStringPtrByKey(request, key, &value)) Dictionary_SetStringByKey(answer, key, value);
    }
    int64_t type = 0;
    Dictionary_GetInt64ByKey(request, "type", &type);
    Dictionary_SetIntByKey(answer, "type", type);
    if (self->password_.empty()) {
      Dictionary_SetBooleanByKey(answer, "cancel", true);
    } else {
      Dictionary_SetStringByKey(answer, "username", "user");
      Dictionary_SetStringByKey(answer, "password", self->password_.c_str());
    }
    // The answer goes through the notification queue with no delay instead of being handled inside
    // this callback. It therefore takes effect when the queue is next processed, which Run does in
    // its loop.
    NotificationCenter_FireAfterDelay("Challenge", "PromptResponse", "skin", 0, answer);
    Dictionary_Release(&answer);
    return true;
  }
  static bool Completed(void* user, const char*, const char*, const char*, void* payload) {
    auto* self = static_cast<HttpRequestPeer*>(user);
    Completion c;
    int64_t value = 0;
    // Each field is stored only if the lookup succeeds; otherwise the value of the previous lookup
    // would be taken for it.
    if (Dictionary_GetInt64ByKey(payload, "httpCode", &value)) c.code = static_cast<int>(value);
    if (Dictionary_GetInt64ByKey(payload, "errorCode", &value)) c.error = static_cast<int>(value);
    if (Dictionary_GetInt64ByKey(payload, "errorCodeEx", &value)) c.sub_code = static_cast<int>(value);
    const char* status = nullptr;
    if (Dictionary_GetStringPtrByKey(payload, "httpStatus", &status)) c.status = status;
    self->completions_.push_back(c);
    return true;
  }

  // Starts the request and drives it (and the broker) until it completes.
  Completion Run(const std::string& url) {
    HttpRequest_SetUrl(request_, url.c_str());
    // Completions pile up over a test's runs, so this run's result is recognised by the list
    // growing past this count.
    const size_t before = completions_.size();
    EXPECT_TRUE(HttpRequest_Start(request_));
    // Each round moves the transfer on, then delivers queued notifications, among them prompts,
    // answers and completions, and then pumps the main loop. An authenticated request needs
    // several rounds, since the answer to a prompt is delivered between two waits. The cap of 200
    // turns a request that never completes into a test failure instead of a hang.
    for (int i = 0; i < 200 && completions_.size() == before; ++i) {
      HttpRequest_WaitForRequest(request_);
      while (NotificationCenter_Process()) {
      }
      main_.Pump();
    }
    // Exactly one completion per run: none means the rounds ran out, two would mean the request
    // reported twice. EXPECT is used because gtest's ASSERT cannot return from a function with a
    // result.
    EXPECT_EQ(completions_.size(), before + 1) << url;
    // Without a completion the caller gets the -1 defaults, which match no code or error a test
    // expects.
    return completions_.size() > before ? completions_.back() : Completion{};
  }
  std::string Body() {
    const uint8_t* bytes = nullptr;
    int count = 0;
    // The length is only an upper bound; the call cuts it to the body and returns the real number
    // in count. A failed call reads as an empty body.
    if (!HttpRequest_GetBody(request_, 0, 1 << 30, &bytes, &count)) return {};
    return std::string(reinterpret_cast<const char*>(bytes), size_t(count));
  }
  static double ModifiedTime(const std::string& path) {
    struct stat status = {};
    // Whole seconds are enough, as HTTP dates carry no fractions. A missing file gives -1, which
    // cannot equal a server time used here.
    return stat(path.c_str(), &status) == 0 ? double(status.st_mtim.tv_sec) : -1;
  }
  static bool Exists(const std::string& path) {
    struct stat status = {};
    // stat follows links, so a link whose target is gone counts as not existing.
    return stat(path.c_str(), &status) == 0;
  }

  HttpRequest* request_ = nullptr;
  std::vector<Completion> completions_;
  std::string password_;
  int prompts_ = 0;
  test::TempDir files_;
};

constexpr const char* kLastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
// The same moment as kLastModified, in seconds since 1970, for comparing with a file's
// modification time.
constexpr double kLastModifiedTime = 1445412480;

TEST_F(HttpRequestPeer, AFileDownloadMovesThePartialFileWithTheServersTime) {
  test::PythonHttpPeer server;
  ASSERT_TRUE(server.ok());
  // The answers are used up in order, one per request: the download gets 200, the revalidation 304
  // and the last run 500. Adding a run of /f in between would shift them.
  server.Answer("/f", {{200, {{"Last-Modified", kLastModified}}, "file body"},
                       {304, {}, ""},
                       {500, {}, "broken"}});
  server.Answer("/g", {{200, {{"Last-Modified", kLastModified}}, "new body"}});
  const std::string target = files_ / "out.bin";
  HttpRequest_SetFileName(request_, target.c_str());
  EXPECT_EQ(HttpRequest_GetPartialFileName(request_), target + ".partial");
  Completion done = Run(server.Url("/f"));
  EXPECT_EQ(done.code, 200);
  EXPECT_EQ(done.status, "OK");
  EXPECT_EQ(done.error, 0) << done.sub_code;
  EXPECT_EQ(test::ReadFile(target), "file body");
  // The body is collected under the partial name and moved to the target at the end, so after a
  // success only the target remains.
  EXPECT_FALSE(Exists(target + ".partial"));
  // The file carries the time from Last-Modified, not the time of the download. The revalidation
  // below depends on it.
  EXPECT_EQ(ModifiedTime(target), kLastModifiedTime);

  // Revalidation: the file's time goes out, a 304 keeps the file.
  HttpRequest_SetUseCache(request_, true);
  done = Run(server.Url("/f"));
  EXPECT_EQ(done.code, 304);
  EXPECT_EQ(done.error, 0);
  const std::vector<test::PythonHttpPeer::Request> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first request had no reason to send the header; the second has it because the cache is on
  // and the target exists.
  EXPECT_EQ(requests[1].headers.count("if-modified-since"), 1u);
  EXPECT_EQ(test::ReadFile(target), "file body");
  EXPECT_EQ(ModifiedTime(target), kLastModifiedTime);

  // A target that is a link is replaced, never written through.
  ASSERT_TRUE(test::WriteFile(files_ / "elsewhere", "kept"));
  const std::string link = files_ / "link.bin";
  std::filesystem::create_symlink(files_ / "elsewhere", link);
  HttpRequest_SetUseCache(request_, false);
  HttpRequest_SetFileName(request_, link.c_str());
  EXPECT_EQ(Run(server.Url("/g")).code, 200);
  // Checked on the link itself: the path must now be a regular file holding the new body, while
  // the file it pointed to keeps its old text.
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(test::ReadFile(link), "new body");
  EXPECT_EQ(test::ReadFile(files_ / "elsewhere"), "kept");
  // Back to the good file, so that the 500 below has something it could damage.
  HttpRequest_SetFileName(request_, target.c_str());

  // A failed download leaves the good file and no partial one.
  done = Run(server.Url("/f"));
  EXPECT_EQ(done.code, 500);
  EXPECT_EQ(test::ReadFile(target), "file body");
  EXPECT_FALSE(Exists(target + ".partial"));
}

TEST_F(HttpRequestPeer, CutBodiesAndWrongRangesFailAndKeepTheTarget) {
  ASSERT_TRUE(test::HaveProgram("python3"));
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "odd.py", kOddServer));
  const int port = test::FreeLoopbackPort();
  FILE* server = popen(("exec python3 " + dir / "odd.py" + " " + std::to_string(port)).c_str(), "r");
  ASSERT_NE(server, nullptr);
  char line[64] = {};
  // The script prints its line after the listening socket is open, so reading it here makes sure
  // the first request finds a server.
  ASSERT_NE(fgets(line, sizeof line, server), nullptr);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string target = files_ / "keep.txt";
  // The target exists beforehand, so a failed transfer that touched it would show as changed
  // content.
  ASSERT_TRUE(test::WriteFile(target, "good"));
  HttpRequest_SetFileName(request_, target.c_str());

  // The server announces 100 bytes, sends 10 and closes. The status is 200, so only the missing 90
  // bytes reveal the failure.
  Completion done = Run(base + "/cut");
  EXPECT_EQ(done.error, kWebGetErrorNetwork);
  EXPECT_EQ(test::ReadFile(target), "good");
  EXPECT_FALSE(Exists(target + ".partial"));

  // Asks for bytes 10 to 19 and gets "bytes 50-59/100". The status is 206 and the length of 10
  // fits the request, so the error has to come from comparing the Content-Range.
  HttpRequest_SetByteRange(request_, 10, 19);
  EXPECT_EQ(HttpRequest_GetHeaderValue(request_, "Range"), "bytes=10-19");
  done = Run(base + "/range");
  EXPECT_EQ(done.error, kWebGetErrorBadByteRange);
  EXPECT_EQ(test::ReadFile(target), "good");
  int pid = 0;
  // The server loops forever and pclose waits for it to exit, so it has to be ended first, by the
  // pid from its ready line.
  if (sscanf(line, "ready %d", &pid) == 1) kill(pid, SIGTERM);
  pclose(server);
}

TEST_F(HttpRequestPeer, RedirectsAreFollowedUpToTheLimit) {
  test::PythonHttpPeer server;
  ASSERT_TRUE(server.ok());
  // Three hops lead from /a to /d, with a different redirect status for each: 301, 302 and 307.
  server.Answer("/a", {{301, {{"Location", "/b"}}, ""}});
  server.Answer("/b", {{302, {{"Location", "/c"}}, ""}});
  server.Answer("/c", {{307, {{"Location", "/d"}}, ""}});
  server.Answer("/d", {{200, {}, "arrived"}});
  Completion done = Run(server.Url("/a"));
  EXPECT_EQ(done.code, 200);
  EXPECT_EQ(Body(), "arrived");
  // With a limit of 2 the hops to /b and /c are still followed; the third, to /d, ends the request
  // with the error.
  HttpRequest_SetLimitRedirects(request_, 2);
  done = Run(server.Url("/a"));
  EXPECT_EQ(done.error, kWebGetErrorRedirectLimit);
}

class HttpRequestNginx : public HttpRequestPeer {
 protected:
  HttpRequestNginx() {
    // Makes the password entry in the apr1 format that auth_basic_user_file accepts. The newline
    // openssl prints is stripped below, since the entry is written with one of its own.
    std::string hash = test::RunCommand("openssl passwd -apr1 -salt ab secret").value_or("");
    while (!hash.empty() && hash.back() == '\n') hash.pop_back();
    EXPECT_TRUE(test::WriteFile(users_ / "users", "user:" + hash + "\n"));
    nginx_ = std::make_unique<test::NginxPeer>(test::NginxPeer::Options{
        .server = "location /p/ { auth_basic \"area\"; auth_basic_user_file " + (users_ / "users") + "; }\n"});
    EXPECT_TRUE(nginx_->ok()) << nginx_->failure();
    // The folder has to exist before the protected file is written into it. Only paths under /p/
    // ask for a password; hello.txt is open.
    EXPECT_TRUE(test::RunCommand("mkdir -p " + nginx_->root() + "p"));
    EXPECT_TRUE(test::WriteFile(nginx_->root() + "p/a.txt", "inside"));
    EXPECT_TRUE(test::WriteFile(nginx_->root() + "hello.txt", "hello world"));
  }
  test::TempDir users_;
  std::unique_ptr<test::NginxPeer> nginx_;
};

TEST_F(HttpRequestNginx, AuthenticationIsAnsweredByTheBrokerOnlyWhenAllowed) {
  // Off: 972 at once, nobody asked.
  Completion done = Run(nginx_->Url("/p/a.txt"));
  // The server's 401 is still reported beside the error, so a page can tell what was refused.
  EXPECT_EQ(done.code, 401);
  EXPECT_EQ(done.error, kWebGetErrorAuthRequestCancel);
  EXPECT_EQ(prompts_, 0);
  // On: the broker's answer reaches the server.
  HttpRequest_SetAllowAuthentication(request_, true);
  // Has to match the password hashed in the fixture's constructor. Being non-empty, it also makes
  // Prompted answer instead of cancel.
  password_ = "secret";
  done = Run(nginx_->Url("/p/a.txt"));
  EXPECT_EQ(done.code, 200);
  EXPECT_EQ(done.error, 0);
  EXPECT_EQ(Body(), "inside");
  // One prompt in total: the first run raised none, and the second was accepted at the first
  // answer.
  EXPECT_EQ(prompts_, 1);
}

TEST_F(HttpRequestNginx, ACancelledPromptEndsIn972AndLeavesTheObjectIdle) {
  // password_ is left empty, so Prompted cancels. Authentication is allowed here, which is why the
  // prompt count is 1 although the error is the same as when it is off.
  HttpRequest_SetAllowAuthentication(request_, true);
  Completion done = Run(nginx_->Url("/p/a.txt"));
  EXPECT_EQ(done.error, kWebGetErrorAuthRequestCancel);
  EXPECT_EQ(prompts_, 1);
  // Idle: the next start runs.
  done = Run(nginx_->Url("/hello.txt"));
  EXPECT_EQ(done.code, 200);
  EXPECT_EQ(Body(), "hello world");
}

TEST_F(HttpRequestNginx, BodyViewsAndHeadersAsThePageReadsThem) {
  Completion done = Run(nginx_->Url("/hello.txt"));
  ASSERT_EQ(done.code, 200);
  EXPECT_EQ(HttpRequest_GetBodySize(request_), 11);
  EXPECT_EQ(HttpRequest_GetContentLength(request_), 11);
  // The body "hello world" has 11 bytes, so offsets 0 to 10 are valid. A length past the end is
  // cut: offset 6 with length 100 gives the 5 bytes "world". Offset 11, just past the end, and a
  // negative offset fail, while a length of 0 at offset 0 succeeds with nothing.
  const struct {
    int64_t offset;
    int length;
    bool ok;
    std::string bytes;
  } cases[] = {{0, 5, true, "hello"}, {6, 100, true, "world"}, {10, 1, true, "d"},
               {11, 1, false, ""},    {-1, 1, false, ""},      {0, 0, true, ""}};
  for (const auto& c : cases) {
    const uint8_t* bytes = nullptr;
    int count = -1;
    EXPECT_EQ(HttpRequest_GetBody(request_, c.offset, c.length, &bytes, &count), c.ok) << c.offset;
    if (c.ok) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size_t(count)), c.bytes) << c.offset;
    }
  }
  const std::string plain = HttpRequest_GetResponseHeader(request_);
  EXPECT_TRUE(plain.starts_with("HTTP/1.1 200")) << plain;
  EXPECT_TRUE(HttpRequest_HasResponseHeader(request_, "Content-Length"));
  // Header names are matched without regard to case.
  EXPECT_EQ(HttpRequest_GetResponseHeaderValue(request_, "content-length"), "11");
  EXPECT_EQ(HttpRequest_GetResponseHeaderSize(request_), int(plain.size()));
  const std::optional<std::string> decoded =
      test::RunShell("printf %s '" + HttpRequest_GetResponseHeader(request_) + "' | base64 -d");
  EXPECT_EQ(decoded.value_or(""), plain);
}

TEST_F(HttpRequestNginx, ReleasingMidTransferLeavesNothingRunning) {
  // Large enough that the few steps below cannot finish it.
  ASSERT_TRUE(test::RunCommand("head -c 50000000 /dev/zero > " + nginx_->root() + "big.bin"));
  const std::string target = files_ / "big.bin";
  HttpRequest_SetFileName(request_, target.c_str());
  HttpRequest_SetCleanup(request_, true);
  // Started by hand because Run would wait for the completion, and this test needs the transfer
  // unfinished.
  HttpRequest_SetUrl(request_, nginx_->Url("/big.bin").c_str());
  ASSERT_TRUE(HttpRequest_Start(request_));
  // Two steps: connected, perhaps with the first bytes, never the whole body.
  for (int i = 0; i < 2; ++i) HttpRequest_Process(request_);
  // Sets request_ to null, so the fixture's destructor does not release it again.
  HttpRequest_Release(&request_);
  // Empties the queue first, so a completion still waiting there would be caught by the check
  // below.
  while (NotificationCenter_Process()) {
  }
  EXPECT_TRUE(completions_.empty());
  EXPECT_FALSE(Exists(target + ".partial"));
  EXPECT_FALSE(Exists(target));
}

TEST_F(HttpRequestNginx, AbortEndsATransferOnceAndASizeLimitKeepsTheCutBody) {
  ASSERT_TRUE(test::RunCommand("head -c 50000000 /dev/zero > " + nginx_->root() + "big.bin"));
  HttpRequest_SetUrl(request_, nginx_->Url("/big.bin").c_str());
  ASSERT_TRUE(HttpRequest_Start(request_));
  // Two steps: connected, perhaps with the first bytes, never the whole body.
  for (int i = 0; i < 2; ++i) HttpRequest_Process(request_);
  ASSERT_TRUE(HttpRequest_Abort(request_));
  // A repeated abort also succeeds but must not add a second completion.
  ASSERT_TRUE(HttpRequest_Abort(request_));
  // Extra steps after the abort give a duplicate completion the chance to appear before the count
  // is checked.
  for (int i = 0; i < 5; ++i) HttpRequest_Process(request_);
  while (NotificationCenter_Process()) {
  }
  ASSERT_EQ(completions_.size(), 1u);
  EXPECT_EQ(completions_[0].error, kWebGetErrorUserAbort);
  // 0 is a reported value here, as a field missing from the payload would have left -1.
  EXPECT_EQ(completions_[0].code, 0);

  // The limit cuts the body: what arrived up to it is the file, with 959.
  const std::string target = files_ / "cut.txt";
  HttpRequest_SetFileName(request_, target.c_str());
  // The body has 11 bytes and the first 5 are "hello". Unlike a broken transfer, this error still
  // moves the partial file to the target.
  HttpRequest_SetLimitBodySize(request_, 5);
  Completion done = Run(nginx_->Url("/hello.txt"));
  EXPECT_EQ(done.error, kWebGetErrorSizeLimit);
  EXPECT_EQ(test::ReadFile(target), "hello");
  EXPECT_FALSE(Exists(target + ".partial"));
}

TEST_F(HttpRequestNginx, AProxyAsking407IsAnsweredByTheBroker) {
  test::ProxyPeer proxy(test::ProxyPeer::Kind::kHttp, 0, "user secret");
  if (!proxy.ok()) GTEST_SKIP() << "tinyproxy missing";
  // The resolver is installed after the proxy's address is known, and the fixture's destructor
  // clears it again.
  test::UseOneProxy("http://" + proxy.address());
  WebGetProxy_SetResolver(&test::OneProxyResolver());
  password_ = "secret";
  Completion done = Run(nginx_->Url("/hello.txt"));
  EXPECT_EQ(done.code, 200);
  EXPECT_EQ(done.error, 0);
  EXPECT_EQ(Body(), "hello world");
  // The one prompt comes from the proxy's 407, since hello.txt itself needs no password. The
  // allow-authentication setting is not switched on in this test.
  EXPECT_EQ(prompts_, 1);
  // Proxies not allowed: a direct request, no prompt.
  HttpRequest_SetAllowProxy(request_, false);
  done = Run(nginx_->Url("/hello.txt"));
  EXPECT_EQ(done.code, 200);
  // The count is unchanged from the first run: the direct request meets no proxy and so no
  // challenge.
  EXPECT_EQ(prompts_, 1);
}

}  // namespace
