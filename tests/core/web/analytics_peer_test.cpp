// The analytics sender against a python3 HTTP receiver on 127.0.0.1: what
// a batch carries, order and bounds, the backoff through failures, redirects
// and the debug copy; python's own json and yaml readers check the texts.
#include "core/web/analytics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/notify/notification.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "tests/support/core_environment.h"
#include "tests/support/fake_time.h"
#include "tests/support/main_thread.h"
#include "tests/support/peer_command.h"
#include "tests/support/python_http_peer.h"
#include "tests/support/temp_dir.h"

namespace {

using Response = test::PythonHttpPeer::Response;

// Drives the process-wide analytics object against a local server that gives scripted answers and
// records each request. Start loads a configuration, key and endpoint, Send queues numbered
// events, Flush or Process triggers the sending, and Posts reads back what arrived. The running
// number in each event is what lets a test prove order, loss or resending. Since the analytics
// object outlives every test, the fixture shuts it down before the web layer it sends through.
void* Config(const std::string& json) {
  void* config = Dictionary_Create();
  core::JSON reader(config, true);
  EXPECT_TRUE(reader.Load(std::string_view(json))) << json;
  return config;
}

// python3's answer about one body: `check` is an expression over `batch`
// (the json.loads result).
std::string PythonAboutBody(const test::TempDir& dir, const std::string& body, const std::string& check) {
  // The check is pasted into the script as python source. Its print ends the answer with a
  // newline, which the expected texts therefore carry, and a command without a result turns into a
  // text that no test expects.
  test::WriteFile(dir / "body.json", body);
  test::WriteFile(dir / "check.py", "import json, sys\nbatch = json.load(open(sys.argv[1]))\nprint(" + check + ")\n");
  const std::string command = "/usr/bin/python3 " + (dir / "check.py") + " " + (dir / "body.json");
  return test::RunCommand(command).value_or("python failed");
}

class AnalyticsPeer : public ::testing::Test {
 protected:
  AnalyticsPeer() {
    NotificationCenter_Init();
    WebGet_Init();
  }
  // Teardown goes from the user of the web layer down to its base: analytics, the pool, WebGet,
  // then notifications. The members are destroyed after this body, so the server is still there
  // while the sender shuts down.
  ~AnalyticsPeer() override {
    analytics_.Shutdown();
    core::WebPool::Get().Shutdown();
    WebGet_Remove();
    NotificationCenter_Remove();
  }
  void SetUp() override { ASSERT_TRUE(peer_.ok()); }
  // May be called again without a Shutdown in between, as the redirect test does. The key and
  // endpoint come last, and without either of them nothing is sent.
  void Start(const std::string& config = "{}") {
    analytics_.Startup();
    void* dictionary = Config(config);
    analytics_.LoadConfigFromDictionary(dictionary);
    Dictionary_Release(&dictionary);
    analytics_.SetKey("k3y-s3cret");
    analytics_.SetEndpoint(peer_.Url("/track/").c_str());
  }
  // The number goes on across calls within one test: Send(2) and then Send(1) queue 0, 1 and 2. An
  // event that is refused fails the test, so the collector must be enabled here.
  void Send(int count, const char* name = "Seq") {
    for (int i = 0; i < count; ++i) {
      void* properties = Dictionary_Create();
      Dictionary_SetIntByKey(properties, "seq", sequence_++);
      ASSERT_TRUE(analytics_.SendEvent(name, properties));
      Dictionary_Release(&properties);
    }
  }
  // Selects by path alone, so a redirected request counts under each path it reached; the method
  // is left for the tests to check.
  std::vector<test::PythonHttpPeer::Request> Posts(const std::string& path = "/track/") const {
    std::vector<test::PythonHttpPeer::Request> posts;
    for (const auto& request : peer_.Requests()) {
      if (request.path == path) posts.push_back(request);
    }
    return posts;
  }

  test::MainThread main_;
  test::PythonHttpPeer peer_;
  test::TempDir dir_;
  core::Analytics& analytics_ = core::Analytics::Get();
  int sequence_ = 0;
};

TEST_F(AnalyticsPeer, EveryEventArrivesOnceInOrderInBoundedBatches) {
  peer_.Answer("/track/", {Response{200, {}, "ok"}});
  Start(R"({"analytics": {"maxSendEvents": 100}})");
  Send(250);
  EXPECT_TRUE(analytics_.Flush(true));
  const auto posts = Posts();
  // 250 events at no more than 100 a batch make posts of 100, 100 and 50, all from the one Flush.
  ASSERT_EQ(posts.size(), 3u);
  std::string seqs;
  for (const auto& post : posts) {
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.headers.at("x-api-key"), "k3y-s3cret");
    EXPECT_EQ(post.headers.at("content-type"), "application/json");
    EXPECT_EQ(PythonAboutBody(dir_, post.body,
                              "len(batch) <= 100 and all(isinstance(e, dict) and e['event'] == 'Seq' and "
                              "len(e['machine']) == 40 and len(e['session']) == 32 for e in batch)"),
              "True\n");
    seqs += PythonAboutBody(dir_, post.body, "','.join(str(e['seq']) for e in batch)");
  }
  std::string expected;
  // Python ends its line for each body with a newline, so the breaks fall after the last number of
  // each batch, 99, 199 and 249, and commas stand everywhere else.
  for (int i = 0; i < 250; ++i) expected += std::to_string(i) + ((i == 99 || i == 199 || i == 249) ? "\n" : ",");
  EXPECT_EQ(seqs, expected);
  EXPECT_EQ(analytics_.GetQueueSize(), 0u);
}

TEST_F(AnalyticsPeer, AFailedBatchIsResentUnchangedAfterTheBackoff) {
  // The clock moves just by Advance, so the waits below are exact however long the real requests
  // take.
  test::FakeTime time;
  peer_.Answer("/track/", {Response{500, {}, ""}, Response{500, {}, ""}, Response{200, {}, ""}});
  Start(R"({"analytics": {"sendInterval": 300}})");
  Send(3);
  EXPECT_FALSE(analytics_.Flush(true));
  EXPECT_EQ(analytics_.GetLastError(), 500);
  // The first failure in a row may be retried at once.
  Send(1);
  EXPECT_TRUE(analytics_.Process());
  analytics_.WaitSend();
  EXPECT_EQ(analytics_.GetFailures(), 2);
  // Then 15 s, and no pass sends before, however full the queue.
  Send(150);
  time.Advance(14.9);
  // Process returns true although it sends nothing yet, so the unchanged number of posts is what
  // proves that the wait was kept.
  EXPECT_TRUE(analytics_.Process());
  analytics_.WaitSend();
  EXPECT_EQ(Posts().size(), 2u);
  // 14.9 and 0.2 make 15.1 s, just past the 15 s wait.
  time.Advance(0.2);
  EXPECT_TRUE(analytics_.Process());
  analytics_.WaitSend();
  const auto posts = Posts();
  // At least three, because the 151 events queued after the first failure follow in further posts
  // once the third one succeeds.
  ASSERT_GE(posts.size(), 3u);
  // Event 3 was already queued at the second attempt, yet the body is the same: a failed batch is
  // kept as it was and takes in no newer events.
  EXPECT_EQ(posts[1].body, posts[0].body);
  EXPECT_EQ(posts[2].body, posts[0].body);
  EXPECT_EQ(PythonAboutBody(dir_, posts[0].body, "[e['seq'] for e in batch]"), "[0, 1, 2]\n");
  // The success sent the rest at once.
  EXPECT_EQ(analytics_.GetQueueSize(), 0u);
  EXPECT_EQ(analytics_.GetFailures(), 0);
}

TEST_F(AnalyticsPeer, RetryDelaysGrowAndAreCappedByTheSendInterval) {
  test::FakeTime time;
  peer_.Answer("/track/", {Response{503, {}, ""}});
  Start(R"({"analytics": {"sendInterval": 40}})");
  Send(1);
  // The clock stands still between the rounds, so a forced Flush sends even though the retry time
  // is still ahead. The wait grows by 15 s up to 30; the next step would pass the 40 s send
  // interval and is cut to it.
  for (const double delay : {0.0, 15.0, 30.0, 40.0, 40.0}) {
    EXPECT_FALSE(analytics_.Flush(true));
    EXPECT_DOUBLE_EQ(analytics_.GetRetryTime() - Time_GetCurrent(), delay);
  }
  EXPECT_EQ(analytics_.GetLastError(), 503);
}

TEST_F(AnalyticsPeer, RedirectsBut307FailTheSendAnd307KeepsTheBody) {
  peer_.Answer("/other/", {Response{200, {}, ""}});
  for (const int status : {301, 302, 303}) {
    peer_.Answer("/track/", {Response{status, {{"Location", "/other/"}}, ""}});
    Start();
    Send(1);
    EXPECT_FALSE(analytics_.Flush(true)) << status;
    EXPECT_EQ(analytics_.GetLastError(), status);
    EXPECT_EQ(analytics_.GetQueueSize(), 1u);
    // The failed event is still queued, so without this the next round would find two events and
    // not one.
    analytics_.Clear();
  }
  EXPECT_EQ(Posts("/other/").size(), 0u);
  // The configuration, key and endpoint of the last round still hold, so no new Start is needed.
  peer_.Answer("/track/", {Response{307, {{"Location", "/other/"}}, ""}});
  Send(1);
  EXPECT_TRUE(analytics_.Flush(true));
  const auto moved = Posts("/other/");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].method, "POST");
  EXPECT_EQ(PythonAboutBody(dir_, moved[0].body, "batch[0]['event']"), "Seq\n");
}

TEST_F(AnalyticsPeer, NothingGoesWithoutKeyEndpointOrEnabled) {
  peer_.Answer("/track/", {Response{200, {}, ""}});
  // Each round takes away one condition: 0 the key, 1 the endpoint, 2 the enabled state.
  for (int missing = 0; missing < 3; ++missing) {
    Start();
    if (missing == 0) analytics_.SetKey("");
    if (missing == 1) analytics_.SetEndpoint("");
    Send(1);
    // Switched off after Send, because a disabled collector refuses events and Send would fail the
    // test.
    if (missing == 2) analytics_.SetEnabled(false);
    EXPECT_FALSE(analytics_.Process()) << missing;
    analytics_.Flush(true);
    analytics_.Shutdown();
  }
  EXPECT_EQ(peer_.Requests().size(), 0u);
}

TEST_F(AnalyticsPeer, ClearDropsTheBatchInFlight) {
  peer_.Answer("/track/", {Response{500, {}, ""}, Response{200, {}, ""}});
  Start();
  Send(2);
  EXPECT_FALSE(analytics_.Flush(true));
  analytics_.Clear();
  Send(1);
  EXPECT_TRUE(analytics_.Flush(true));
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 2u);
  // The new event has number 2, after the 0 and 1 that were cleared. Had the failed batch been
  // kept, this post would carry [0, 1].
  EXPECT_EQ(PythonAboutBody(dir_, posts[1].body, "[e['seq'] for e in batch]"), "[2]\n");
}

// Run under ThreadSanitizer too (the "tsan" label).
class AnalyticsPeerConcurrency : public AnalyticsPeer {};

TEST_F(AnalyticsPeerConcurrency, ThreadsSendWhileTheSenderRunsAndMainProcessesDumpsAndClears) {
  peer_.Answer("/track/", {Response{200, {}, ""}});
  // The threads send 1600 events in all, far below the queue bound, so Clear is what can drop
  // events here. How many it drops depends on timing, so the test counts no arrivals.
  Start(R"({"analytics": {"maxSendEvents": 10, "maxEvents": 100000}})");
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The threads spin on the flag until all eight exist, so that they start sending together and
    // overlap with the main thread's passes.
    threads.emplace_back([&go] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) core::Analytics::Get().SendEvent("Thread", nullptr);
    });
  }
  go = true;
  for (int pass = 0; pass < 50; ++pass) {
    analytics_.Process();
    void* list = Dictionary_Create();
    analytics_.Dump(list);
    Dictionary_Release(&list);
    if (pass == 25) analytics_.Clear();
  }
  // The threads must be done before the last Flush; an event queued after it would leave the queue
  // above 0.
  for (std::thread& thread : threads) thread.join();
  analytics_.Flush(true);
  EXPECT_EQ(analytics_.GetQueueSize(), 0u);
}

TEST_F(AnalyticsPeer, TheDebugCopyHoldsOneYamlDocumentPerBatch) {
  test::TempDir logs;
  test::ScopedCore core("--debug", (logs / "run.log").c_str());
  std::string program = "tarnex", debug = "--debuganalytics";
  char* argv[] = {program.data(), debug.data(), nullptr};
  CommandLine_Init(2, argv);
  peer_.Answer("/track/", {Response{200, {}, ""}});
  Start(R"({"analytics": {"maxSendEvents": 2}})");
  Send(5);
  EXPECT_TRUE(analytics_.Flush(true));
  // Stops the sender before python opens the copy. The fixture's destructor calls Shutdown once
  // more, so a second call has to be harmless.
  analytics_.Shutdown();
  const std::string copy = Log_GetFilename("analytics.yaml");
  EXPECT_EQ(test::RunCommand("/usr/bin/python3 -c 'import yaml, sys; d = list(yaml.safe_load_all(open(sys.argv[1]))); "
                             "print([[e[\"seq\"] for e in b] for b in d])' " +
                             copy)
                .value_or("python failed"),
            "[[0, 1], [2, 3], [4]]\n");
  // The command line was set up from this test's local strings, so it is removed before they go.
  CommandLine_Remove();
}

}  // namespace
