/*
 * Checks that web requests to the skin's content address are answered within the process by
 * SkinRequestPool and that other addresses go to the network. Make creates a request and keeps it
 * in requests_, Enqueue hands it to the pool, and each Pass runs one round of the pool on the
 * calling thread, so a test can watch an answer arrive step by step. A Recorder notes the status,
 * the body pieces and the end of the request. The pool is shared, so the fixture empties it after
 * each test.
 */
#include "skin/content/skin-request.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/eventqueue.h"
#include "core/web/webget-errors.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "tests/skin/skin_fixture.h"

namespace {

// Records what a request's observer is told; may delete the request when
// it is done, as owners do.
class Recorder : public core::WebRequest::Observer {
 public:
  // The lengths are kept apart from the joined body, so a test can check how the body was split as
  // well as what it holds.
  std::optional<bool> ResponseBodyFill(core::WebRequest*, const void* data, int length) override {
    pushes.push_back(length);
    body.append(static_cast<const char*>(data), size_t(length));
    return true;
  }
  bool ResponseHeaderDone(core::WebRequest*, int status) override {
    this->status = status;
    return true;
  }
  // The delete runs inside the pool's own pass, so the pool must not touch the request after this
  // call.
  void RequestDone(core::WebRequest* request) override {
    ++done;
    if (delete_when_done) delete request;
  }

  int status = 0;
  int done = 0;
  std::vector<int> pushes;
  std::string body;
  bool delete_when_done = false;
};

// big.txt needs several chunks at 40000 bytes, the 12-byte page fits in one, and app.json is there
// to be refused.
class SkinRequestTest : public test::SkinTest {
 protected:
  SkinRequestTest() {
    Write("app.json", "{}");
    for (int i = 0; i < 40000; ++i) big_.push_back(char('a' + i % 26));
    Write("big.txt", big_);
    Write("page.html", "<p>hello</p>");
  }
  // The requests go first, so the last round of the pool finds none of this test's requests to
  // answer.
  ~SkinRequestTest() override {
    requests_.clear();
    EventQueue_RemoveInstance(nullptr, &skin::SkinRequestPool::Get());
    skin::SkinRequestPool::Get().Process();
  }

  // A request for `name` at the content address, not yet enqueued.
  core::WebRequest* Make(const std::string& name, Recorder* recorder) {
    // requests_ owns the request and the returned pointer is only borrowed: clear or pop_back ends
    // it.
    requests_.emplace_back(core::WebRequest::Create("test", recorder, nullptr));
    requests_.back()->SetUrlAsGiven(SkinApp_GetContentUrl() + name);
    return requests_.back().get();
  }

  // True means the round had a request to work on, including the round that finished it. False
  // means there was none, so tests loop until then.
  bool Pass() { return skin::SkinRequestPool::Get().Process(); }

  std::string big_;
  std::vector<std::unique_ptr<core::WebRequest>> requests_;
};

TEST_F(SkinRequestTest, EveryRequestIsASkinRequest) {
  // No address is set yet, so the class cannot depend on it. Who answers is decided later.
  std::unique_ptr<core::WebRequest> request(core::WebRequest::Create("test", nullptr, nullptr));
  EXPECT_NE(dynamic_cast<skin::SkinRequest*>(request.get()), nullptr);
}

TEST_F(SkinRequestTest, ALargeFileArrivesInChunksOnePerPass) {
  Recorder recorder;
  core::WebRequest* request = Make("big.txt", &recorder);
  ASSERT_TRUE(request->Enqueue());
  // The first round already brings the status, the headers and the first chunk.
  EXPECT_TRUE(Pass());
  EXPECT_EQ(recorder.status, 200);
  EXPECT_EQ(request->GetResponseHeader("Content-Type").value_or(""), "text/plain");
  EXPECT_EQ(request->GetResponseHeader("Content-Length").value_or(""), "40000");
  EXPECT_EQ(request->GetContentLength(), 40000);
  EXPECT_EQ(recorder.pushes, (std::vector<int>{15360}));
  EXPECT_TRUE(Pass());
  EXPECT_EQ(recorder.done, 0);
  EXPECT_TRUE(Pass());
  // Each pass pushes at most 15360 bytes, and 40000 - 2 * 15360 = 9280 are left for the third,
  // which also ends the request.
  EXPECT_EQ(recorder.pushes, (std::vector<int>{15360, 15360, 9280}));
  EXPECT_EQ(recorder.done, 1);
  EXPECT_EQ(recorder.body, big_);
  EXPECT_TRUE(request->IsOk());
  EXPECT_FALSE(Pass());
}

TEST_F(SkinRequestTest, RefusalsAndHeadRequestsEndAtOnceWithoutBody) {
  // HEAD gets the status and type that a GET would, without a push. A refusal has no Content-Type
  // at all, which is different from an empty one.
  const struct {
    const char* name;
    int type;
    int status;
    const char* content_type;
  } cases[] = {
      {"app.json", kWebGetRequestGet, 403, nullptr},
      {"./app.json", kWebGetRequestGet, 403, nullptr},
      {"missing.txt", kWebGetRequestGet, 404, nullptr},
      {"big.txt", kWebGetRequestHead, 200, "text/plain"},
      {"page.html", kWebGetRequestHead, 200, "text/html"},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    core::WebRequest* request = Make(c.name, &recorder);
    request->type_ = c.type;
    ASSERT_TRUE(request->Enqueue()) << c.name;
    Pass();
    EXPECT_EQ(recorder.status, c.status) << c.name;
    EXPECT_EQ(recorder.done, 1) << c.name;
    EXPECT_TRUE(recorder.pushes.empty()) << c.name;
    EXPECT_EQ(request->GetHttpCode(), c.status) << c.name;
    EXPECT_EQ(request->GetResponseHeader("Content-Type"),
              c.content_type ? std::optional<std::string>(c.content_type) : std::nullopt)
        << c.name;
    EXPECT_FALSE(Pass()) << c.name;
    // The recorder ends with this turn of the loop while requests_ keeps the request, so the
    // observer is taken off.
    request->SetObserver(nullptr);
  }
}

TEST_F(SkinRequestTest, TheByteRangeBecomesTheRangeHeader) {
  // A last of 0 leaves the end open, and 0 for both asks for no range. In the 12-byte page bytes 3
  // to 7 are 'hello', and a start at 50 lies past the end and gives 416.
  const struct {
    int64_t first;
    int64_t last;
    const char* range;
    int status;
    std::string body;
  } cases[] = {
      {0, 0, "", 200, "<p>hello</p>"},
      {3, 0, "bytes=3-", 206, "hello</p>"},
      {3, 7, "bytes=3-7", 206, "hello"},
      {0, 2, "bytes=0-2", 206, "<p>"},
      {50, 60, "bytes=50-60", 416, ""},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    core::WebRequest* request = Make("page.html", &recorder);
    request->SetByteRange(c.first, c.last);
    // Asked for in lower case, so the lookup of this header must ignore case.
    EXPECT_EQ(dynamic_cast<skin::SkinRequest*>(request)->GetRequestHeader("range"), c.range);
    ASSERT_TRUE(request->Enqueue());
    while (Pass()) {
    }
    EXPECT_EQ(recorder.status, c.status) << c.range;
    EXPECT_EQ(recorder.body, c.body) << c.range;
    EXPECT_EQ(recorder.done, 1) << c.range;
    request->SetObserver(nullptr);
  }
}

TEST_F(SkinRequestTest, OtherHeadersAreTheAssignedOnes) {
  Recorder recorder;
  core::WebRequest* request = Make("page.html", &recorder);
  request->SetHeaderValue("If-None-Match", "W/\"x\"", true);
  auto* skin_request = dynamic_cast<skin::SkinRequest*>(request);
  EXPECT_EQ(skin_request->GetRequestHeader("If-None-Match"), "W/\"x\"");
  // A header that nobody assigned reads as empty.
  EXPECT_EQ(skin_request->GetRequestHeader("Accept-Encoding"), "");
}

TEST_F(SkinRequestTest, TenRequestsArePassedAtOnceTheEleventhNext) {
  // A round serves ten requests, so the eleventh still has status 0 after the first and is reached
  // by the second. The vector has its full size from the start because the requests point at its
  // elements.
  std::vector<Recorder> recorders(11);
  for (Recorder& recorder : recorders) ASSERT_TRUE(Make("page.html", &recorder)->Enqueue());
  EXPECT_TRUE(Pass());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(recorders[size_t(i)].status, 200) << i;
  EXPECT_EQ(recorders[10].status, 0);
  EXPECT_TRUE(Pass());
  EXPECT_EQ(recorders[10].status, 200);
  while (Pass()) {
  }
  for (const Recorder& recorder : recorders) {
    EXPECT_EQ(recorder.body, "<p>hello</p>");
    EXPECT_EQ(recorder.done, 1);
  }
}

TEST_F(SkinRequestTest, ARequestLeavesTheContentAddressUndecided) {
  WebGet_Init();
  Recorder recorder;
  requests_.emplace_back(core::WebRequest::Create("test", &recorder, nullptr));
  requests_.back()->SetUrlAsGiven("http://127.0.0.1:9/page.html");
  requests_.back()->report_error_ = false;
  ASSERT_TRUE(requests_.back()->Enqueue());
  // Enqueue has to tell an outside address from the content address without settling the latter.
  // Otherwise the server started below would come too late to provide it.
  EXPECT_EQ(SkinApp_GetKnownContentUrl(), "");
  requests_.clear();
  core::WebPool::Get().Shutdown();
  WebGet_Remove();
  // So the server's address can still become the content address.
  ASSERT_TRUE(SkinApp_StartWebServer(true));
  EXPECT_TRUE(SkinApp_GetContentUrl().starts_with("http://127.0.0.1:"));
}

TEST_F(SkinRequestTest, TheListeningServersAddressIsAnsweredInProcess) {
  ASSERT_TRUE(SkinApp_StartWebServer(true));
  ASSERT_TRUE(SkinApp_GetContentUrl().starts_with("http://127.0.0.1:"));
  // Answered within the pass itself: no transfer could finish there.
  for (const char* name : {"app.json", "page.html"}) {
    Recorder recorder;
    ASSERT_TRUE(Make(name, &recorder)->Enqueue());
    // Had the pool not taken the request, Pass would return false at once and done would stay 0.
    while (Pass()) {
    }
    EXPECT_EQ(recorder.done, 1) << name;
    EXPECT_EQ(recorder.status, std::string_view(name) == "app.json" ? 403 : 200) << name;
  }
}

TEST_F(SkinRequestTest, OtherAddressesGoToTheNetwork) {
  WebGet_Init();
  Recorder recorder;
  requests_.emplace_back(core::WebRequest::Create("test", &recorder, nullptr));
  core::WebRequest* request = requests_.back().get();
  // Nothing listens on the discard port: the transfer itself fails.
  request->SetUrlAsGiven("http://127.0.0.1:9/page.html");
  request->report_error_ = false;
  ASSERT_TRUE(request->Enqueue());
  // The skin pool has nothing to do here. The end of the transfer arrives through the main queue,
  // which PumpUntil runs.
  EXPECT_FALSE(Pass());
  EXPECT_TRUE(main_.PumpUntil([&] { return recorder.done == 1; }));
  int code = 0;
  int sub_code = 0;
  EXPECT_TRUE(request->GetErrorCode(&code, &sub_code));
  EXPECT_EQ(code, kWebGetErrorNetwork);
  // The request is deleted while the network pool it was given to still stands, and only then is
  // the pool shut down.
  requests_.clear();
  core::WebPool::Get().Shutdown();
  WebGet_Remove();
}

TEST_F(SkinRequestTest, ARequestDequeuedOrDeletedBeforeItsPassIsNeverAnswered) {
  Recorder dequeued;
  core::WebRequest* request = Make("page.html", &dequeued);
  ASSERT_TRUE(request->Enqueue());
  request->Dequeue();
  Recorder deleted;
  ASSERT_TRUE(Make("big.txt", &deleted)->Enqueue());
  // Deleting the request must take it out of the pool as Dequeue does, or the next pass would
  // reach a freed object.
  requests_.pop_back();
  EXPECT_FALSE(Pass());
  EXPECT_EQ(dequeued.status, 0);
  EXPECT_EQ(dequeued.done, 0);
  EXPECT_EQ(deleted.status, 0);
}

TEST_F(SkinRequestTest, AnOwnerMayDeleteItsRequestWhenItIsDone) {
  for (const int type : {kWebGetRequestGet, kWebGetRequestHead}) {
    for (const char* name : {"page.html", "app.json", "big.txt"}) {
      Recorder recorder;
      recorder.delete_when_done = true;
      // Made without Make, whose unique_ptr would delete the request a second time. Between them
      // the cases end without a body, after one chunk and after several.
      core::WebRequest* request = core::WebRequest::Create("test", &recorder, nullptr);
      request->SetUrlAsGiven(SkinApp_GetContentUrl() + name);
      request->type_ = type;
      ASSERT_TRUE(request->Enqueue());
      while (Pass()) {
      }
      EXPECT_EQ(recorder.done, 1) << name;
    }
  }
}

TEST_F(SkinRequestTest, TheMainQueueRunsPassesUntilEveryRequestIsDone) {
  Recorder recorder;
  ASSERT_TRUE(Make("big.txt", &recorder)->Enqueue());
  // Nothing calls Pass here, so enqueuing must have put the pool on the main event queue. Three
  // chunks are needed, and ten turns leave room while still ending the loop if nothing arrives.
  for (int turn = 0; turn < 10 && recorder.done == 0; ++turn) main_.Pump();
  EXPECT_EQ(recorder.done, 1);
  EXPECT_EQ(recorder.body, big_);
}

using SkinRequestDeathTest = SkinRequestTest;

// googletest runs suites whose names end in DeathTest before the others, which is what the alias
// is for. The statement runs in a child process, so the abort does not end the test program.
TEST_F(SkinRequestDeathTest, ThePoolIsForTheMainThreadOnly) {
  Recorder recorder;
  core::WebRequest* request = Make("page.html", &recorder);
  EXPECT_DEATH(std::thread([&] { request->Enqueue(); }).join(), "Function not on main thread");
}

}  // namespace
