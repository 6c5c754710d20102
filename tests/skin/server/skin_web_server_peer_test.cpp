// The local skin web server against curl and python's http.client: the
// fixture skin from a directory and from a zip, ranges, gzip pass-through,
// revalidation, Host and Origin checks, the script interface and the
// process-tree filter with real processes.
#include "skin/server/skin-web-server.h"
#include "tests/support/source_dir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "core/aio/asyncsocket.h"
#include "core/data/dictionary-abi.h"
#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/time.h"
#include "core/web/webserver.h"
#include "skin/app/skin-app.h"
#include "skin/content/skin-handler.h"
#include "skin/files/skin-file.h"
#include "skin/server/skin-web-server-filter.h"
#include "tests/skin/echo_class.h"
#include "tests/skin/skin_serve.h"
#include "tests/support/fake_time.h"
#include "tests/support/main_thread.h"
#include "tests/support/peer_command.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "workflow/app/workflow-app.h"

namespace {

namespace fs = std::filesystem;

// The body a slow reader takes, and how far past the linger time it stays away.
constexpr size_t kBigSize = size_t{1} << 20;
constexpr double kLingerPastSeconds = 6;

std::string Fixture(const std::string& name) { return test::ReadFile(TARNEX_SOURCE_DIR "/tests/skin/data/" + name); }

class SkinWebServerPeerTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    fs::copy(TARNEX_SOURCE_DIR "/tests/skin/data", *dir_ / "skin", fs::copy_options::recursive);
    fs::create_directories(*dir_ / "skin/public");
    test::WriteFile(*dir_ / "skin/public/a.txt", "public a\n");
    test::WriteFile(*dir_ / "skin/public/{x}.txt", "braces\n");
    std::string big(kBigSize, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    test::WriteFile(*dir_ / "skin/public/big.bin", big);
    zipped_ = test::RunShell("cd " + (*dir_ / "skin") + " && zip -q -r -X -n .png ../skin.zip . && echo ok").has_value();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(zipped_);
    NotificationCenter_Init();
    AsyncSocket_Init();
    Interop_Init();
    WorkflowApp_InitMinimal("");
    Interop_Add("test", nullptr, nullptr, test::EchoFactory, nullptr, nullptr);
    SkinFile_Init();
    ASSERT_TRUE(SkinFile_Attach((*dir_ / GetParam()).c_str()));
    SkinApp_Init();
    config_ = Dictionary_Create();
    // As the host does: the parsed document merged into the configuration.
    SkinApp_SetConfigLoadedCallback(config_, [](void* config, void* document) {
      return Dictionary_Merge(config, document, kDictionaryMergeOverwrite);
    });
    ASSERT_TRUE(skin::SkinApp::Get().LoadConfig(config_));
    SkinApp_WebServerSetEnableChildAccess(2);  // sh -c, then the tool
    ASSERT_TRUE(SkinApp_StartWebServer(true));
    base_ = SkinApp_GetContentUrl();
    ASSERT_TRUE(base_.starts_with("http://127.0.0.1:")) << base_;
    host_ = base_.substr(7, base_.size() - 8);
  }
  void TearDown() override {
    SkinApp_Remove();
    SkinFile_Remove();
    Dictionary_Release(&config_);
    WorkflowApp_RemoveMinimal();
    Interop_Remove();
    while (NotificationCenter_Process()) {
    }
    NotificationCenter_Remove();
    AsyncSocket_Remove();
  }

  // Runs `command` (through sh) while this thread serves; its output.
  std::string Serve(const std::string& command) { return test::ServeWhile(main_, command); }
  std::string Curl(const std::string& arguments) { return Serve("curl -s --http1.1 " + arguments); }
  std::string Status(const std::string& arguments) { return Curl("-o /dev/null -w '%{http_code}' " + arguments); }
  // The id of an open window, the requester of a page's objects.
  std::string Window() {
    if (window_.empty()) window_ = SkinApp_OpenWindow("main.json");
    EXPECT_FALSE(window_.empty());
    return window_;
  }
  // Starts `command` (through sh) as a process outside this one's tree: a
  // double fork, so that its parent is gone before it connects. Its output
  // appears in the file `out` once it has ended.
  void StartOutside(const std::string& command, const std::string& out) {
    std::remove(out.c_str());
    Serve("(sleep 0.1; " + command + " > " + out + ".part; mv " + out + ".part " + out + ") >/dev/null 2>&1 & echo started");
  }
  // The same, served until it has ended; its output.
  std::string Outside(const std::string& command) {
    const std::string out = *dir_ / "outside.txt";
    StartOutside(command, out);
    PumpUntil([&] { return fs::exists(out); });
    return test::ReadFile(out);
  }
  // Serves until `done`; false after 30 s.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      SkinApp_ProcessWebServer();
      main_.Pump();
      std::this_thread::yield();
    }
    return true;
  }

  test::MainThread main_;
  void* config_ = nullptr;
  std::string base_;
  std::string host_;
  std::string window_;
  static inline test::TempDir* dir_ = nullptr;
  static inline bool zipped_ = false;
};

TEST_P(SkinWebServerPeerTest, CurlGetsTheFixtureBytes) {
  for (const char* name : {"index.html", "style.css", "app.js", "logo.png", "locale/en.json", "locale/de.json"})
    EXPECT_TRUE(Curl(base_ + name) == Fixture(name)) << name;
  EXPECT_EQ(Status(base_ + "app.json"), "403");
  EXPECT_EQ(Status(base_ + "./app.json"), "403");
  EXPECT_EQ(Status("--path-as-is " + base_ + "app.json/"), "403");
  EXPECT_EQ(Status("--path-as-is " + base_ + "pages/%2e%2e/%2e%2e/skin.zip"), "404");
  EXPECT_EQ(Status(base_ + "missing.html"), "404");
  // curl --compressed inflates what a zip sends raw.
  EXPECT_TRUE(Curl("--compressed " + base_ + "style.css") == Fixture("style.css"));
  const std::string head = Curl("-D - -o /dev/null -H 'Accept-Encoding: gzip' " + base_ + "style.css");
  EXPECT_EQ(head.find("Content-Encoding: gzip") != std::string::npos, std::string(GetParam()) == "skin.zip") << head;
  EXPECT_EQ(Curl("-H 'Accept-Encoding: gzip;q=0' " + base_ + "style.css"), Fixture("style.css").substr(0, 0) + Fixture("style.css"));
}

TEST_P(SkinWebServerPeerTest, RangesAndRevalidationWithCurl) {
  const std::string css = Fixture("style.css");
  EXPECT_TRUE(Curl("-r 0-99 " + base_ + "style.css") == css.substr(0, 100));
  EXPECT_TRUE(Curl("-r 100- " + base_ + "style.css") == css.substr(100));
  EXPECT_TRUE(Curl("-r -50 " + base_ + "style.css") == css.substr(css.size() - 50));
  EXPECT_EQ(Curl("-r 0-0 " + base_ + "style.css"), css.substr(0, 1));
  EXPECT_EQ(Status("-r 99999999- " + base_ + "style.css"), "416");
  EXPECT_EQ(Status("-H 'Range: bytes=-0' " + base_ + "style.css"), "416");
  // A range of a deflated entry is served inflated, whatever is accepted.
  EXPECT_TRUE(Curl("-r 10-19 -H 'Accept-Encoding: gzip' " + base_ + "style.css") == css.substr(10, 10));
  // Its own date answers 304; an older one the file.
  const std::string head = Curl("-D - -o /dev/null " + base_ + "style.css");
  const size_t at = head.find("Last-Modified: ");
  ASSERT_NE(at, std::string::npos) << head;
  const std::string date = head.substr(at + 15, head.find('\r', at) - at - 15);
  EXPECT_EQ(Status("-z '" + date + "' " + base_ + "style.css"), "304");
  EXPECT_EQ(Status("-z 'Sat, 01 Jan 2000 00:00:00 GMT' " + base_ + "style.css"), "200");
  const size_t tag = head.find("ETag: ");
  ASSERT_NE(tag, std::string::npos);
  const std::string etag = head.substr(tag + 6, head.find('\r', tag) - tag - 6);
  EXPECT_EQ(Status("-H 'If-None-Match: " + etag + "' " + base_ + "style.css"), "304");
}

// One keep-alive connection: a one-byte range, then the whole entry, then a
// 304, stay in step; so does a big file (sent straight from a directory
// skin's file), the request after it and a revalidation of the big file,
// which sits below a folder.
TEST_P(SkinWebServerPeerTest, PythonKeepAliveStaysInStep) {
  const std::string script = R"PY(
import http.client, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]))
c.request("GET", "/style.css", headers={"Range": "bytes=0-0"}); r = c.getresponse(); one = r.read()
assert r.status == 206 and one == open(sys.argv[2], "rb").read()[:1], (r.status, one)
c.request("GET", "/style.css"); r = c.getresponse(); body = r.read()
assert r.status == 200 and body == open(sys.argv[2], "rb").read(), r.status
c.request("GET", "/style.css", headers={"If-Modified-Since": r.getheader("Last-Modified")}); r = c.getresponse()
assert r.status == 304 and r.read() == b"", r.status
c.request("HEAD", "/logo.png"); r = c.getresponse()
assert r.status == 200 and r.read() == b"" and int(r.getheader("Content-Length")) > 0
c.request("GET", "/logo.png"); r = c.getresponse()
assert r.read() == open(sys.argv[3], "rb").read()
c.request("GET", "/public/big.bin"); r = c.getresponse(); big = r.read()
assert r.status == 200 and big == open(sys.argv[4], "rb").read(), (r.status, len(big))
c.request("GET", "/public/a.txt"); r = c.getresponse()
assert r.status == 200 and r.read() == b"public a\n", r.status
c.request("GET", "/public/big.bin", headers={"If-None-Match": r.getheader("ETag") or "none"}); r = c.getresponse()
assert r.status == 200 and r.read() == big, r.status
c.request("GET", "/public/big.bin", headers={"Range": "bytes=1000-"}); r = c.getresponse(); tag = r.getheader("ETag")
assert r.status == 206 and r.read() == big[1000:], r.status
c.request("GET", "/public/big.bin", headers={"If-None-Match": tag}); r = c.getresponse()
assert r.status == 304 and r.read() == b"" and r.getheader("ETag") == tag, r.status
# Pipelined: the second request is there before the big file has gone.
import socket
s = socket.create_connection(("127.0.0.1", int(sys.argv[1]))); f = s.makefile("rb")
ask = "GET /public/%s HTTP/1.1\r\nHost: 127.0.0.1:" + sys.argv[1] + "\r\n\r\n"
s.sendall(((ask % "big.bin") + (ask % "a.txt")).encode())
def answer():
    status, length = f.readline().split()[1], 0
    for line in iter(f.readline, b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length": length = int(value)
    return status, f.read(length)
assert answer() == (b"200", big) and answer() == (b"200", b"public a\n")
print("ok")
)PY";
  ASSERT_TRUE(test::WriteFile(*dir_ / "keepalive.py", script));
  const std::string port = host_.substr(host_.find(':') + 1);
  EXPECT_EQ(Serve("/usr/bin/python3 " + (*dir_ / "keepalive.py") + " " + port + " " + TARNEX_SOURCE_DIR +
                  "/tests/skin/data/style.css " + TARNEX_SOURCE_DIR "/tests/skin/data/logo.png " +
                  (*dir_ / "skin/public/big.bin")),
            "ok\n");
}

TEST_P(SkinWebServerPeerTest, OtherHostsAndOriginsAreRefused) {
  const std::string port = host_.substr(host_.find(':') + 1);
  const std::pair<std::string, const char*> hosts[] = {
      {"evil.example:" + port, "403"}, {"127.0.0.1", "403"},          {"127.0.0.1:" + port + "0", "403"},
      {"127.0.0.1:0" + port, "403"},   {"x127.0.0.1:" + port, "403"}, {"localhost:" + port, "200"},
      {"LocalHost:" + port, "200"},
  };
  for (const auto& [host, status] : hosts) {
    EXPECT_EQ(Status("-H 'Host: " + host + "' " + base_ + "index.html"), status) << host;
  }
  const std::string create = "-X POST --data-binary '{\"typename\":\"Test.Echo\",\"window\":\"" + Window() + "\"}' ";
  EXPECT_EQ(Status("-H 'Origin: http://evil.example' " + create + base_ + "instances/"), "403");
  EXPECT_EQ(Status("-H 'Origin: http://" + host_ + "' " + create + base_ + "instances/"), "201");
  EXPECT_EQ(Status(create + base_ + "instances/"), "201");
}

TEST_P(SkinWebServerPeerTest, ScriptObjectsOverInstances) {
  const std::string create = "-X POST --data-binary '{\"typename\":\"Test.Echo\",\"window\":\"" + Window() + "\"}' ";
  const std::string id = Curl(create + base_ + "instances/");
  ASSERT_EQ(id.size(), 32u) << id;
  // An object of no window would outlive every window.
  EXPECT_EQ(Status("-X POST --data-binary '{\"typename\":\"Test.Echo\",\"window\":\"\"}' " + base_ + "instances/"),
            "400");
  EXPECT_EQ(Curl("-X POST --data-binary '{\"method\":\"echo\",\"text\":\"hi\"}' " + base_ + "instances/" + id), "{\"returnValue\":\"hi\"}");
  EXPECT_EQ(Status("-X POST --data-binary '{}' " + base_ + "instances/" + id), "400");
  EXPECT_EQ(Status("-I " + base_ + "instances/" + id), "200");
  EXPECT_EQ(Status("-X PUT --data-binary x " + base_ + "instances/" + id), "500");
  EXPECT_EQ(Status("-X POST --data-binary '{\"typename\":\"No.Such\",\"window\":\"\"}' " + base_ + "instances/"), "400");
  EXPECT_EQ(Status("-X POST --data-binary 'not json' " + base_ + "instances/"), "400");
  EXPECT_EQ(Status("-I " + base_ + "instances/" + std::string(32, 'f')), "404");
  EXPECT_EQ(Status("-X DELETE " + base_ + "instances/" + id), "200");
  Interop_Process();
  EXPECT_EQ(Status("-I " + base_ + "instances/" + id), "404");
  EXPECT_EQ(Status("-X POST " + base_ + "instances/"), "400");
  EXPECT_EQ(Status(base_ + "instances/"), "400");
}

TEST_P(SkinWebServerPeerTest, BodiesAreReadInPiecesAndCapped) {
  ASSERT_TRUE(test::WriteFile(*dir_ / "8193.bin", std::string(8193, 'x')));
  EXPECT_EQ(Status("--data-binary @" + (*dir_ / "8193.bin") + " " + base_ + "index.html"), "200");
  ASSERT_TRUE(test::RunShell("head -c 34603008 /dev/zero > " + (*dir_ / "33m.bin") + " && echo ok"));
  EXPECT_EQ(Status("--data-binary @" + (*dir_ / "33m.bin") + " " + base_ + "index.html"), "413");
}

TEST_P(SkinWebServerPeerTest, ClientsOutsideTheTreeReachOnlyExternalPaths) {
  // The path is judged as it is served: decoded and normalised once.
  const struct {
    const char* request;
    const char* outside;  // the answer to a process outside the tree
    const char* inside;   // the answer to this process's children
  } cases[] = {
      {"public/a.txt", "200", "200"},
      {"public", "404", "404"},
      {"public/./a.txt", "200", "200"},
      {"public//a.txt", "200", "200"},
      {"public/%61.txt", "200", "200"},
      {"index.html", "403", "200"},
      {"main.json", "403", "200"},
      {"public/../main.json", "403", "200"},
      {"public/%2e%2e/main.json", "403", "200"},
      {"public/..%2fmain.json", "400", "400"},
      {"public/..%2Fmain.json", "400", "400"},
      {"public/a.txt%00", "400", "400"},
      {"public/..%2finstances/", "400", "400"},
      {"public/../instances/", "403", "400"},
      {"public/%2e%2e/instances/", "403", "400"},
      {"instances/", "403", "400"},
      // A '\\' is a character to the filter and a separator to the skin's
      // files: such a path is served as nothing rather than as another name
      // than the one judged.
      {"public\\a.txt", "403", "404"},
      {"public/%5Ca.txt", "404", "404"},
      {"public%5Ca.txt", "403", "404"},
      {"public/..%5Cmain.json", "404", "404"},
      {"public/%2e%2e%5c..%5Capp.json", "404", "404"},
      {"public%5C..%5Cmain.json", "403", "404"},
      {".%5Capp.json", "403", "404"},
  };
  std::string commands;
  std::string outside;
  std::string inside;
  for (const auto& c : cases) {
    // A create as a page would post it: the body must not matter.
    const std::string arguments = "-o /dev/null -w '%{http_code} ' --path-as-is -X POST --data-binary "
                                  "'{\"typename\":\"Test.Echo\",\"window\":\"\"}' '" +
                                  base_ + c.request + "'";
    commands += "curl -s --http1.1 " + arguments + "; ";
    outside += std::string(c.outside) + " ";
    inside += std::string(c.inside) + " ";
  }
  EXPECT_EQ(Outside("{ " + commands + "}"), outside);
  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code} ' --path-as-is " + base_ + "public/a.txt"), "200 ");
  EXPECT_EQ(Serve(commands), inside);
}

// The OAuth redirect path through the server: its query, or a posted form in
// its place, reaches the handler with the path the filter judged.
TEST_P(SkinWebServerPeerTest, TheRedirectPathTakesTheQueryOrAPostedForm) {
  skin::SkinHandler::oauth_redirect_url_ = "oauth/done";
  const struct {
    const char* options;
    const char* target;
  } cases[] = {
      {"", "oauth/done?code=abc"},        {"", "oauth/./done/?code=abc"}, {"-d code=posted", "oauth/done"},
      {"-d code=posted", "oauth/done?x=1"}, {"", "oauth/done"},           {"", "oauth/done?"},
      {"", "oauth/done?state=1"},           {"", "oauth%5Cdone?code=abc"},
  };
  std::string commands;
  for (const auto& c : cases) {
    commands += std::string("curl -s --http1.1 --path-as-is -o /dev/null -w '%{http_code} ' ") + c.options + " '" +
                base_ + c.target + "'; ";
  }
  EXPECT_EQ(Serve(commands), "200 200 200 200 400 400 400 404 ");
  skin::SkinHandler::oauth_redirect_url_.clear();
}

// A request path expands no macro: the oracle through which a local user or
// a page of another site read the command line answers a right guess as it
// answers a wrong one, and a brace names a file like any other character.
TEST_P(SkinWebServerPeerTest, RequestPathsExpandNoMacro) {
  std::string arguments[] = {"tarnex", "--token=S3cr3t-T0ken_42"};
  char* argv[] = {arguments[0].data(), arguments[1].data()};
  CommandLine_Init(2, argv);
  // What the oracle would read.
  ASSERT_EQ(SkinApp_ExpandString("{commandLine:token}"), "S3cr3t-T0ken_42");
  const auto oracle = [&](const std::string& guess) {
    return base_ + "%7Bif:%7Bequals:%7BcommandLine:token%7D," + guess + "%7D,public/a.txt,nope%7D";
  };
  std::string commands;
  for (const std::string& url : {oracle("S3cr3t-T0ken_42"), oracle("wrong"), base_ + "public/%7Bx%7D.txt"})
    commands += "curl -s -g --http1.1 -o /dev/null -w '%{http_code} ' " + url + "; ";
  EXPECT_EQ(Outside("{ " + commands + "}"), "403 403 200 ");
  EXPECT_EQ(Serve(commands), "404 404 200 ");
  EXPECT_EQ(Curl("-g " + base_ + "public/%7Bx%7D.txt"), "braces\n");
  CommandLine_Remove();
}

// Path, Host and Origin are judged with the head: a refused request is
// answered before a byte of its announced body is sent, so 32 MiB bodies
// never reach memory.
TEST_P(SkinWebServerPeerTest, RefusedRequestsAreAnsweredBeforeTheirBody) {
  const std::string script = R"PY(
import socket, sys
port = int(sys.argv[1])
for case in sys.argv[2:]:
    path, host, origin = case.split("|")
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(20)
    head = "POST %s HTTP/1.1\r\nHost: %s\r\nContent-Length: 33554000\r\n" % (path, host)
    if origin: head += "Origin: %s\r\n" % origin
    s.sendall((head + "\r\n").encode())
    try:
        line = s.makefile("rb").readline().split()
        print(line[1].decode() if len(line) > 1 else "closed", end=" ")
    except socket.timeout:
        print("timeout", end=" ")
    s.close()
)PY";
  ASSERT_TRUE(test::WriteFile(*dir_ / "refused.py", script));
  const std::string port = host_.substr(host_.find(':') + 1);
  const std::string run = "/usr/bin/python3 " + (*dir_ / "refused.py") + " " + port + " ";
  EXPECT_EQ(Outside(run + "'/main.json|" + host_ + "|' '/public/../index.html|" + host_ + "|'"), "403 403 ");
  EXPECT_EQ(Serve(run + "'/index.html|evil.example:" + port + "|' '/instances/|" + host_ + "|http://evil.example'"),
            "403 403 ");
}

// The authority of an absolute-form target wins over "Host" and is judged
// as "Host" is.
TEST_P(SkinWebServerPeerTest, AnAbsoluteTargetIsJudgedByItsAuthority) {
  const std::string target = "-o /dev/null -w '%{http_code} ' --request-target ";
  EXPECT_EQ(Curl(target + "http://evil.example/index.html " + base_) +
                Curl(target + "http://" + host_ + "/index.html -H 'Host: evil.example' " + base_) +
                Curl(target + "http://" + host_ + "@evil.example/index.html " + base_) +
                Curl(target + "index.html " + base_),
            "403 200 403 403 ");
  EXPECT_EQ(Outside("curl -s --http1.1 " + target + "http://" + host_ + "/main.json " + base_), "403 ");
}

// A refusal names the connection's address and port together and ends with
// it: a client at 127.0.0.2 refused from a port leaves that port number to
// others, and a connection blocked for its errors takes its block along.
TEST_P(SkinWebServerPeerTest, ABlockNamesOneConnectionAndEndsWithIt) {
  const std::string script = R"PY(
import socket, sys, time
port = int(sys.argv[1])
host = "127.0.0.1:%d" % port
def status(s, path, close=False):
    s.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (path, host, "Connection: close\r\n" if close else "")).encode())
    reply = s.makefile("rb")
    line = reply.readline().split()
    length = 0
    while True:
        header = reply.readline()
        if header in (b"\r\n", b""): break
        if header.lower().startswith(b"content-length:"): length = int(header.split(b":")[1])
    reply.read(length)
    return line[1].decode() if len(line) > 1 else "closed"
# A connection from 127.0.0.1:`local`. The port of a connection just ended
# is free again only once its last acknowledgement is in, which a busy
# machine delays.
def connect_from(local):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    for attempt in range(200):
        try:
            s.bind(("127.0.0.1", local))
            break
        except OSError:
            time.sleep(0.01)
    s.connect(("127.0.0.1", port))
    s.settimeout(20)
    return s
a = socket.socket()
a.bind(("127.0.0.2", 0))
local = a.getsockname()[1]
a.connect(("127.0.0.1", port))
a.settimeout(20)
try:
    print("refused" if a.recv(1) == b"" else "served", end=" ")
except ConnectionResetError:
    print("refused", end=" ")
a.close()
b = connect_from(local)
print(status(b, "/index.html"), end=" ")
for _ in range(5): status(b, "/missing.html")
print(status(b, "/index.html"), status(b, "/index.html", True), end=" ")
# The server closes first; once its end is gone the port is free again.
while b.recv(1): pass
b.close()
c = connect_from(local)
print(status(c, "/index.html"))
)PY";
  ASSERT_TRUE(test::WriteFile(*dir_ / "block.py", script));
  const std::string port = host_.substr(host_.find(':') + 1);
  EXPECT_EQ(Serve("/usr/bin/python3 " + (*dir_ / "block.py") + " " + port), "refused 200 403 403 200\n");
}

// Clients outside the tree never take the tree's share of the server: a
// holder that reopens each connection the server closes, 400 at once, and
// one that holds 19,000 descriptors (as many as its limit allows) while it
// connects leave the tree
// served (each probe gets 5 s, as a page's request would).
TEST_P(SkinWebServerPeerTest, OutsideHoldersLeaveTheTreeItsShare) {
  const std::string script = R"PY(
import os, resource, selectors, socket, sys
port, count, descriptors, ready, stop = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
if descriptors:
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    if hard != resource.RLIM_INFINITY and hard < descriptors + 1024:
        descriptors = hard - 1024
    resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors + 1024, hard))
    null = os.open("/dev/null", os.O_RDONLY)
    held = [os.dup(null) for _ in range(descriptors)]
def connect():
    s = socket.socket()
    s.setblocking(False)
    try: s.connect(("127.0.0.1", port))
    except BlockingIOError: pass
    return s
watch = selectors.DefaultSelector()
for _ in range(count): watch.register(connect(), selectors.EVENT_READ)
open(ready, "w").close()
reopened = 0
while not os.path.exists(stop):
    for key, _ in watch.select(0.05):
        try: data = key.fileobj.recv(1)
        except OSError: data = b""
        if data == b"":
            watch.unregister(key.fileobj)
            key.fileobj.close()
            watch.register(connect(), selectors.EVENT_READ)
            reopened += 1
print("reopened" if reopened > 0 else "held")
)PY";
  ASSERT_TRUE(test::WriteFile(*dir_ / "holder.py", script));
  const std::string port = host_.substr(host_.find(':') + 1);
  for (const char* holder : {"400 0", "100 19000"}) {
    const std::string ready = *dir_ / "holder-ready";
    const std::string stop = *dir_ / "holder-stop";
    std::remove(ready.c_str());
    std::remove(stop.c_str());
    const std::string out = *dir_ / "holder.txt";
    StartOutside("/usr/bin/python3 " + (*dir_ / "holder.py") + " " + port + " " + holder + " " + ready + " " + stop,
                 out);
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(ready); })) << holder;
    std::string probes;
    // The bound only keeps a broken server from hanging the run; that the
    // tree's connection does not wait behind the outsiders' look-ups is
    // counted by OutsideClientsShareOneLookThroughTheTree.
    for (int probe = 0; probe < 10; ++probe) probes += Status("--max-time 30 " + base_ + "index.html") + " ";
    EXPECT_EQ(probes, "200 200 200 200 200 200 200 200 200 200 ") << holder;
    ASSERT_TRUE(test::WriteFile(stop, ""));
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(out); })) << holder;
    // The first holder was closed beyond the restricted share and came back.
    EXPECT_EQ(test::ReadFile(out), std::string(holder) == "400 0" ? "reopened\n" : "held\n") << holder;
  }
}

// A reader that takes a "Connection: close" response slowly gets all of it:
// once the send side is shut the connection lingers, and when the linger
// time is over it is closed gracefully, never reset with bytes unsent.
TEST_P(SkinWebServerPeerTest, ASlowReaderOfAClosingResponseGetsItAll) {
  test::FakeTime clock(Time_GetCurrent());
  const std::string script = R"PY(
import os, socket, subprocess, sys, time
port, size, lingering, go = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
s = socket.create_connection(("127.0.0.1", port))
s.settimeout(20)
s.sendall(("GET /public/big.bin HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port).encode())
got = b""
while len(got) < 262144:
    got += s.recv(65536)
# The server has sent all it will and shut its side: it lingers.
for _ in range(400):
    if subprocess.run(["ss", "-Htn", "state", "fin-wait-1", "( sport = :%d )" % port],
                      capture_output=True, text=True).stdout.strip():
        break
    time.sleep(0.05)
else:
    print("never lingered")
    sys.exit(0)
open(lingering, "w").close()
while not os.path.exists(go):
    time.sleep(0.02)
try:
    while True:
        piece = s.recv(65536)
        if not piece: break
        got += piece
    body = got.split(b"\r\n\r\n", 1)[1]
    print(len(body) == size and body == open(sys.argv[5], "rb").read())
except ConnectionResetError:
    print("reset after", len(got))
)PY";
  ASSERT_TRUE(test::WriteFile(*dir_ / "slow.py", script));
  const std::string port = host_.substr(host_.find(':') + 1);
  const std::string lingering = *dir_ / "slow-lingering";
  const std::string go = *dir_ / "slow-go";
  std::remove(lingering.c_str());
  std::remove(go.c_str());
  const std::string out = *dir_ / "slow.txt";
  StartOutside("/usr/bin/python3 " + (*dir_ / "slow.py") + " " + port + " " + std::to_string(kBigSize) + " " +
                   lingering + " " + go + " " + (*dir_ / "skin/public/big.bin"),
               out);
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(lingering) || fs::exists(out); }));
  // Well past the linger time, with the reader still away.
  clock.Advance(kLingerPastSeconds);
  for (int pass = 0; pass < 20; ++pass) {
    SkinApp_ProcessWebServer();
    main_.Pump();
  }
  ASSERT_TRUE(test::WriteFile(go, ""));
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(out); }));
  EXPECT_EQ(test::ReadFile(out), "True\n");
}

// A client outside the tree that opens connections and sends nothing holds
// at most half of the server's, each for at most 10 s: the tree is served
// meanwhile.
TEST_P(SkinWebServerPeerTest, IdleOutsideClientsCannotLockTheTreeOut) {
  test::FakeTime clock(Time_GetCurrent());
  const std::string script = R"PY(
import select, socket, sys
port, count, held = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
open(sys.argv[4] + ".part", "w").close()
closed = set()
def wait(until):
    while len(closed) < until:
        ready, _, _ = select.select([s for s in socks if s not in closed], [], [], 60)
        if not ready: break
        for s in ready:
            if s.recv(1) == b"": closed.add(s)
wait(count - held)
refused = len(closed)
import os; os.rename(sys.argv[4] + ".part", sys.argv[4])
wait(count)
print(refused, len(closed))
)PY";
  ASSERT_TRUE(test::WriteFile(*dir_ / "idle.py", script));
  const std::string port = host_.substr(host_.find(':') + 1);
  const int held = core::kWebServerMaxConnections / 2;
  const std::string marker = *dir_ / "idle-held";
  std::remove(marker.c_str());
  const std::string out = *dir_ / "idle.txt";
  StartOutside("/usr/bin/python3 " + (*dir_ / "idle.py") + " " + port + " 200 " + std::to_string(held) + " " + marker,
               out);
  // The refused ones are closed at once; the held ones stay.
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(marker); }));
  EXPECT_EQ(Status(base_ + "index.html"), "200");
  // Not yet idle for 10 s: still held.
  clock.Advance(9);
  for (int pass = 0; pass < 10; ++pass) SkinApp_ProcessWebServer();
  EXPECT_FALSE(fs::exists(out));
  clock.Advance(1.5);
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(out); }));
  EXPECT_EQ(test::ReadFile(out), std::to_string(200 - held) + " 200\n");
}

INSTANTIATE_TEST_SUITE_P(Sources, SkinWebServerPeerTest, ::testing::Values("skin", "skin.zip"),
                         [](const auto& info) { return std::string(info.param) == "skin" ? "Directory" : "Zip"; });

TEST(SkinWebServerFilterTest, TheTreeIsWalkedAtMostTheGivenSteps) {
  const auto in_tree = [](int pid, int steps) {
    const std::vector<int> tree = skin::SkinWebServerFilter::TreeProcesses(steps);
    return std::find(tree.begin(), tree.end(), pid) != tree.end();
  };
  EXPECT_EQ(skin::SkinWebServerFilter::TreeProcesses(0), std::vector<int>{getpid()});
  EXPECT_FALSE(in_tree(1, 5));
  // A child shell (one step) that starts a grandchild (two steps).
  test::TempDir dir;
  const std::string file = dir / "grandchild";
  const std::string script = "sleep 30 & echo $! > " + file + ".part && mv " + file + ".part " + file + "; wait";
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  for (int i = 0; i < 2000 && !fs::exists(file); ++i) usleep(5000);
  const pid_t grandchild = std::atoi(test::ReadFile(file).c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(in_tree(child, 1));
  EXPECT_FALSE(in_tree(child, 0));
  EXPECT_TRUE(in_tree(grandchild, 2));
  EXPECT_FALSE(in_tree(grandchild, 1));
  kill(grandchild, SIGKILL);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// 300 clients of a process outside the tree wait in the accept queue ahead
// of the tree's own connection: the filter judges all of them with one look
// through the tree, so the tree's connection waits behind no look-up of
// theirs, and only it is accepted.
TEST(SkinWebServerFilterTest, OutsideClientsShareOneLookThroughTheTree) {
  ASSERT_TRUE(test::HaveProgram("python3"));
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1024), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  constexpr int kOutside = 300;

  // The outsider: a grandchild whose parent is gone, so no longer of the
  // tree. It says "ready" once its clients are connected and ends when its
  // input closes.
  int ready[2];
  int stop[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
  const std::string script = "import socket, sys\n"
                             "held = [socket.create_connection(('127.0.0.1', " + std::to_string(port) +
                             ")) for _ in range(" + std::to_string(kOutside) + ")]\n"
                             "print('ready', flush=True)\n"
                             "sys.stdin.read()\n";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (fork() != 0) _exit(0);
    dup2(stop[0], 0);
    dup2(ready[1], 1);
    execl("/usr/bin/python3", "python3", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  close(ready[1]);
  close(stop[0]);
  char said[6] = {};
  ASSERT_EQ(read(ready[0], said, 5), 5);
  ASSERT_STREQ(said, "ready");

  const int own = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(own, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  sockaddr_in own_end = {};
  length = sizeof own_end;
  ASSERT_EQ(getsockname(own, reinterpret_cast<sockaddr*>(&own_end), &length), 0);

  skin::SkinWebServerFilter filter(false, 0, nullptr);
  const uint8_t server[4] = {127, 0, 0, 1};
  filter.SetServerEnd(server, port);
  std::vector<int> accepted_ports;
  std::vector<int> judged;
  for (int i = 0; i < kOutside + 1; ++i) {
    sockaddr_in peer = {};
    length = sizeof peer;
    const int connection = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
    ASSERT_GE(connection, 0);
    const unsigned char ip[4] = {127, 0, 0, 1};
    if (filter.ValidateConnection(ip, ntohs(peer.sin_port), 0) == core::WebServerFilter::kAccept)
      accepted_ports.push_back(ntohs(peer.sin_port));
    judged.push_back(connection);
  }
  EXPECT_EQ(accepted_ports, std::vector<int>{ntohs(own_end.sin_port)});
  EXPECT_EQ(filter.GetTreeLookups(), 1);

  // A client the look did not list (it connected after it) is looked for anew.
  const int late = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(late, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  sockaddr_in peer = {};
  length = sizeof peer;
  const int late_connection = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
  ASSERT_GE(late_connection, 0);
  const unsigned char ip[4] = {127, 0, 0, 1};
  EXPECT_EQ(filter.ValidateConnection(ip, ntohs(peer.sin_port), 0), core::WebServerFilter::kAccept);
  EXPECT_EQ(filter.GetTreeLookups(), 2);

  close(stop[1]);
  close(ready[0]);
  for (const int connection : judged) close(connection);
  close(late_connection);
  close(late);
  close(own);
  close(listener);
}

}  // namespace
