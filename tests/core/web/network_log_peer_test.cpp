// The network log against nginx on 127.0.0.2: GETs, form and JSON posts, a
// redirect, a 304, file: URLs and a refused host; every state of the file
// passes tests/support/har_check.py (HAR 1.2, python's json) with none of
// the secrets the requests carried, across batches, processes (the append
// flag) and cut or foreign files.
#include "core/web/network-log.h"
#include "tests/support/source_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/notify/notification.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "core/web/webget-errors.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "core/web/webrequest.h"
#include "tests/support/core_environment.h"
#include "tests/support/fake_time.h"
#include "tests/support/numeric_locale.h"
#include "tests/support/main_thread.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

const std::vector<std::string> kSecrets = {"pw-s3cret", "t0k3n", "b3arer", "c00kie-s3cret", "p4ss", "s3t-c00kie",
                                           "k3y-s3cret", "f0rm-1", "f0rm-2", "f0rm-3", "f0rm-4", "ur1-5",
                                           "r3f-6", "l0c-6", "c0nt-6"};

struct Recorder : core::WebRequest::Observer {
  int done = 0;
  void RequestDone(core::WebRequest*) override { ++done; }
};

class NetworkLogPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    nginx_ = std::make_unique<test::NginxPeer>(test::NginxPeer::Options{
        .server = "if_modified_since before;\n"
                  "location /redirect { return 302 /a.txt; }\n"
                  "location /secret-redirect { add_header Content-Location \"/a.txt?password=c0nt-6\"; "
                  "return 302 \"http://user:l0c-6@127.0.0.2:1/a.txt?token=l0c-6\"; }\n"
                  "location /post { return 200 \"posted\"; }\n"
                  "location /cookie { add_header Set-Cookie "
                  "\"sid=s3t-c00kie; Path=/; Max-Age=60; SameSite=Lax; Secure; HttpOnly\"; return 200 \"c\"; }",
        .address = "127.0.0.2"});
    ASSERT_TRUE(nginx_->ok()) << nginx_->failure();
    ASSERT_TRUE(test::WriteFile(nginx_->root() + "a.txt", "hello"));
    ASSERT_TRUE(test::WriteFile(files_ / "local.txt", "local"));
  }
  ~NetworkLogPeer() override { Stop(); }
  // Starts the core with the log at `log` and the given switches.
  void Start(const std::vector<std::string>& switches, int flags = kDebugFlagLog) {
    Stop();
    core_ = std::make_unique<test::ScopedCore>(flags, log_.c_str());
    arguments_ = {"tarnex"};
    arguments_.insert(arguments_.end(), switches.begin(), switches.end());
    pointers_.clear();
    for (std::string& argument : arguments_) pointers_.push_back(argument.data());
    pointers_.push_back(nullptr);
    CommandLine_Init(static_cast<int>(arguments_.size()), pointers_.data());
    NotificationCenter_Init();
    WebGet_Init();
    core::NetworkLog::Get().Reset();
    core::NetworkLog::Get().SetCreatorName("Test \"Host\"");
    core::NetworkLog::Get().SetCreatorVersion("1.0");
  }
  void Stop() {
    if (!core_) return;
    requests_.clear();
    core::WebPool::Get().Shutdown();
    core::NetworkLog::Get().Flush();
    WebGet_Remove();
    NotificationCenter_Remove();
    CommandLine_Remove();
    core_.reset();
  }
  core::WebRequest* Make(const std::string& url) {
    requests_.emplace_back(core::WebRequest::Create("har", &recorder_, nullptr));
    requests_.back()->SetUrl(url.c_str());
    return requests_.back().get();
  }
  void RunAll() {
    int want = recorder_.done;
    for (auto& request : requests_) {
      if (!request->IsDone()) {
        ASSERT_TRUE(request->Enqueue());
        ++want;
      }
    }
    ASSERT_TRUE(main_.PumpUntil([&] { return recorder_.done >= want; }));
  }
  // Every kind of request the log must take, secrets included.
  void MakeTheMix() {
    std::string url = nginx_->Url("/a.txt?token=t0k3n&x=1");
    url.insert(url.find("//") + 2, "user:pw-s3cret@");
    core::WebRequest* get = Make(url);
    get->SetHeaderValue("Authorization", "Bearer b3arer", true);
    get->CookieSet("sid", "c00kie-s3cret", "");
    core::WebRequest* form = Make(nginx_->Url("/post"));
    form->type_ = kWebGetRequestPost;
    const std::string form_body = "user=u%20v&password=p4ss";
    form->SetPostData(form_body.data(), static_cast<int>(form_body.size()));
    form->SetHeaderValue("Content-Type", "application/x-www-form-urlencoded", true);
    form->SetHeaderValue("X-Api-Key", "k3y-s3cret", true);
    core::WebRequest* json = Make(nginx_->Url("/post"));
    json->type_ = kWebGetRequestPost;
    const std::string json_body = R"({"a":1})";
    json->SetPostData(json_body.data(), static_cast<int>(json_body.size()));
    json->SetHeaderValue("Content-Type", "application/json", true);
    Make(nginx_->Url("/redirect"));
    Make(nginx_->Url("/a.txt"))->SetHeaderValue("If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT", true);
    Make(nginx_->Url("/cookie"));
    Make("file://" + (files_ / "local.txt"));
    Make("http://127.0.0.2:1/refused");
  }
  std::string HarPath() const { return Log_GetFilename("har"); }
  // har_check.py's verdict on the file.
  std::string Check() const {
    std::string command = "/usr/bin/python3 " TARNEX_SOURCE_DIR "/tests/support/har_check.py " + HarPath();
    for (const std::string& secret : kSecrets) command += " " + secret;
    return test::RunCommand(command + " || true").value_or("no answer");
  }
  // python's reading of the file: `expression` over `log`.
  std::string Python(const std::string& expression) const {
    test::WriteFile(files_ / "read.py", "import json, sys\nlog = json.load(open(sys.argv[1]))['log']\nprint(" +
                                            expression + ")\n");
    return test::RunCommand("/usr/bin/python3 " + (files_ / "read.py") + " " + HarPath()).value_or("no answer");
  }

  test::TempDir files_;
  std::string log_ = files_ / "run.log";
  std::unique_ptr<test::ScopedCore> core_;
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;
  test::MainThread main_;
  Recorder recorder_;
  std::unique_ptr<test::NginxPeer> nginx_;
  std::vector<std::unique_ptr<core::WebRequest>> requests_;
};

TEST_F(NetworkLogPeer, EveryKindOfRequestGivesAValidEntryWithoutSecrets) {
  Start({"--har"});
  MakeTheMix();
  RunAll();
  core::NetworkLog::Get().Flush();
  EXPECT_EQ(Check(), "ok 9\n") << "8 requests and the redirect's 302";
  EXPECT_EQ(Python("sorted(e['request']['method'] + ' ' + str(e['response']['status']) for e in log['entries'])"),
            "['GET 0', 'GET 200', 'GET 200', 'GET 200', 'GET 200', 'GET 302', 'GET 304', 'POST 200', 'POST 200']\n");
  EXPECT_EQ(Python("log['creator']"), "{'name': 'Test \"Host\"', 'version': '1.0'}\n");
  EXPECT_EQ(Python("[e['request']['postData'] for e in log['entries'] if 'postData' in e['request']]"),
            "[{'mimeType': 'application/x-www-form-urlencoded', 'params': [{'name': 'user', 'value': 'u%20v'}, "
            "{'name': 'password', 'value': '***'}]}, {'mimeType': 'application/json', 'text': '{\"a\":1}'}]\n");
  EXPECT_EQ(Python("[e['response']['cookies'] for e in log['entries'] if e['response']['cookies']]"),
            "[[{'name': 'sid', 'value': '***', 'path': '/', 'secure': True, 'httpOnly': True}]]\n");
  EXPECT_EQ(Python("[(e['response']['status'], e['response']['bodySize']) for e in log['entries'] "
                   "if e['response']['status'] == 304]"),
            "[(304, 0)]\n");
  EXPECT_EQ(Python("[e['request']['queryString'] for e in log['entries'] if e['request']['queryString']][0]"),
            "[{'name': 'token', 'value': '***'}, {'name': 'x', 'value': '1'}]\n");
  EXPECT_EQ(Python("[e['response']['redirectURL'][-6:] for e in log['entries'] if e['response']['status'] == 302]"),
            "['/a.txt']\n");
  EXPECT_EQ(Python("all(e['request']['bodySize'] == 0 and 'postData' not in e['request'] for e in log['entries'] "
                   "if e['request']['method'] == 'GET')"),
            "True\n");
  // One line per entry without a number.
  EXPECT_EQ(Python("len(open(sys.argv[1]).read().splitlines())"), "12\n")
      << "the 9 header lines, the entries on the last, the footer";
  Stop();
}

// Requests whose secrets hide behind how a form's media type is written,
// percent-encoding or a URL-valued header; each entry is found by the
// "row" its URL ends with.
struct SecretRow {
  const char* name;
  int method;
  const char* path;
  const char* content_type;  // null: none
  const char* body;          // null: none
  const char* referer;       // null: none
  const char* expression;    // python, over the row's entry `e`
  const char* expected;
};

const SecretRow kSecretRows[] = {
    {"form type with a parameter", kWebGetRequestPost, "/post?row=1", "application/x-www-form-urlencoded; charset=UTF-8",
     "user=a&password=f0rm-1", nullptr, "e['request']['postData']",
     "{'mimeType': 'application/x-www-form-urlencoded; charset=UTF-8', 'params': [{'name': 'user', 'value': 'a'}, "
     "{'name': 'password', 'value': '***'}]}"},
    {"form type in mixed case", kWebGetRequestPost, "/post?row=2", "Application/X-WWW-Form-Urlencoded",
     "password=f0rm-2", nullptr, "e['request']['postData']",
     "{'mimeType': 'Application/X-WWW-Form-Urlencoded', 'params': [{'name': 'password', 'value': '***'}]}"},
    {"percent-encoded form name", kWebGetRequestPost, "/post?row=3", "application/x-www-form-urlencoded",
     "pass%77ord=f0rm-3", nullptr, "e['request']['postData']",
     "{'mimeType': 'application/x-www-form-urlencoded', 'params': [{'name': 'pass%77ord', 'value': '***'}]}"},
    {"body without a type", kWebGetRequestPut, "/post?row=4", nullptr, "password=f0rm-4", nullptr,
     "(e['request']['bodySize'], e['request']['postData'])", "(15, {})"},
    {"percent-encoded query name", kWebGetRequestGet, "/a.txt?pass%77ord=ur1-5&row=5", nullptr, nullptr, nullptr,
     "(e['request']['url'].split('?')[1], e['request']['queryString'][0])",
     "('pass%77ord=***&row=5', {'name': 'password', 'value': '***'})"},
    {"URL-valued headers", kWebGetRequestGet, "/secret-redirect?row=6", nullptr, nullptr,
     "http://u:r3f-6@127.0.0.2/?token=r3f-6",
     "(sorted((h['name'], h['value']) for h in e['request']['headers'] + e['response']['headers'] "
     "if h['name'] in ('Referer', 'Location', 'Content-Location')), e['response']['redirectURL'])",
     "([('Content-Location', '/a.txt?password=***'), ('Location', 'http://user:***@127.0.0.2:1/a.txt?token=***'), "
     "('Referer', 'http://u:***@127.0.0.2/?token=***')], 'http://user:***@127.0.0.2:1/a.txt?token=***')"},
};

TEST_F(NetworkLogPeer, SecretsInFormsEncodedNamesAndUrlHeadersAreMasked) {
  Start({"--har"});
  for (const SecretRow& row : kSecretRows) {
    core::WebRequest* request = Make(nginx_->Url(row.path));
    request->type_ = row.method;
    if (row.body != nullptr) request->SetPostData(row.body, static_cast<int>(std::strlen(row.body)));
    if (row.content_type != nullptr) request->SetHeaderValue("Content-Type", row.content_type, true);
    if (row.referer != nullptr) request->SetHeaderValue("Referer", row.referer, true);
  }
  RunAll();
  core::NetworkLog::Get().Flush();
  EXPECT_EQ(Check().rfind("ok ", 0), 0u) << Check();
  for (size_t i = 0; i < std::size(kSecretRows); ++i) {
    const SecretRow& row = kSecretRows[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Python(std::string("[") + row.expression + " for e in log['entries'] if e['request']['url'].endswith('row=" +
                     std::to_string(i + 1) + "')]"),
              std::string("[") + row.expected + "]\n");
  }
  Stop();
}

TEST_F(NetworkLogPeer, BatchesAppendAcrossProcessesAndACutFileBeginsAnew) {
  {
    test::FakeTime time;
    Start({"--har=2"});
    Make(nginx_->Url("/a.txt"));
    RunAll();
    // The batch is due 3 s after the first entry.
    EXPECT_FALSE(std::filesystem::exists(HarPath()));
    time.Advance(3.1);
    main_.Pump();
    core::NetworkLog::Get().Flush();
    EXPECT_EQ(Check(), "ok 1\n");
    EXPECT_EQ(Python("open(sys.argv[1]).read().count(chr(10) + ' ' * 8 + '\"request\":')"), "1\n")
        << "members of the entry at depth 4";
    Make(nginx_->Url("/cookie"));
    RunAll();
    core::NetworkLog::Get().Flush();
    EXPECT_EQ(Check(), "ok 2\n");
  }
  // Another process with the append flag continues the file.
  Start({"--har"}, kDebugFlagLog | kDebugFlagAppend);
  Make(nginx_->Url("/a.txt"));
  RunAll();
  core::NetworkLog::Get().Flush();
  EXPECT_EQ(Check(), "ok 3\n");
  // A file cut at exit or a foreign one begins anew.
  for (const char* damaged : {"{\"log\":{\"entries\":[{\"x\":1}", "not json at all, but long enough"}) {
    Stop();
    ASSERT_TRUE(test::WriteFile(files_ / "run.har", damaged));
    Start({"--har"}, kDebugFlagLog | kDebugFlagAppend);
    ASSERT_EQ(HarPath(), files_ / "run.har");
    Make(nginx_->Url("/a.txt"));
    RunAll();
    core::NetworkLog::Get().Flush();
    EXPECT_EQ(Check(), "ok 1\n") << damaged;
  }
  Stop();
}

// The times stay JSON numbers ("0.25", never "0,25") under a desktop
// locale whose decimal point is a comma.
TEST_F(NetworkLogPeer, UnderACommaLocaleTheFileStaysJson) {
  test::ScopedCommaLocale comma;
  Start({"--har"});
  MakeTheMix();
  RunAll();
  core::NetworkLog::Get().Flush();
  EXPECT_EQ(Check(), "ok 9\n");
  EXPECT_EQ(Python("any(e['time'] % 1 for e in log['entries'])"), "True\n") << "times with a fraction";
  Stop();
}

TEST_F(NetworkLogPeer, WithoutTheSwitchNothingIsWritten) {
  Start({});
  Make(nginx_->Url("/a.txt"));
  RunAll();
  core::NetworkLog::Get().Flush();
  EXPECT_FALSE(std::filesystem::exists(HarPath()));
  Stop();
}

}  // namespace
