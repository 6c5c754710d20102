// Requests through a response cache against nginx (expires, Cache-Control,
// etag) and a python3 server that counts what reaches it.
#include "core/web/webcache.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/aio/asyncfile.h"
#include "core/notify/notification.h"
#include "core/web/webget-errors.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "core/web/webrequest.h"
#include "tests/support/fake_time.h"
#include "tests/support/main_thread.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/python_http_peer.h"
#include "tests/support/temp_dir.h"

namespace {

// Sends real requests through the pool with a cache store attached, and compares what the client
// reports with what the server saw. Each request is made by the fixture, queued, and completed by
// pumping the main thread until the shared recorder or the request itself says it is done. The
// nginx tests count access-log lines; the python tests script the answers per path and read back
// the request headers. Both rest on the same idea: a response served from the cache leaves the
// server's count unchanged, while a revalidation raises it.
struct Recorder : core::WebRequest::Observer {
  int done = 0;
  std::vector<int> statuses;  // as ResponseHeaderDone saw them
  bool ResponseHeaderDone(core::WebRequest*, int status) override {
    statuses.push_back(status);
    return true;
  }
  void RequestDone(core::WebRequest*) override { ++done; }
};

class WebCachePeer : public ::testing::Test {
 protected:
  WebCachePeer() {
    NotificationCenter_Init();
    WebGet_Init();
    AsyncFile_Init();
    store_ = core::WebCacheStore::Add("peer");
  }
  // Teardown runs from users to providers: requests go first, while the recorder, pool and store
  // they refer to still exist, then the pool, the stores, and last the services set up in the
  // constructor, in reverse order.
  ~WebCachePeer() override {
    requests_.clear();
    core::WebPool::Get().Shutdown();
    core::WebCacheStore::Shutdown();
    AsyncFile_Remove();
    WebGet_Remove();
    NotificationCenter_Remove();
  }

  // The fixture owns the request, so the returned pointer stays valid until teardown, even when
  // the vector grows: only the unique_ptr moves, not the request. Nothing is sent yet, which lets
  // a test set a range or queue several requests together.
  core::WebRequest* Make(const std::string& url, int type = kWebGetRequestGet) {
    requests_.emplace_back(core::WebRequest::Create("cache", &recorder_, nullptr));
    core::WebRequest* request = requests_.back().get();
    request->SetUrl(url.c_str());
    request->type_ = type;
    request->cache_store_ = store_;
    return request;
  }
  // Sends a fresh request and waits for it; the request.
  core::WebRequest* Fetch(const std::string& url, int type = kWebGetRequestGet) {
    core::WebRequest* request = Make(url, type);
    // The recorder counts over the whole test, so completion is measured from the count before
    // this request. It works when no other request is in flight; tests with several at once wait
    // on their own condition.
    const int before = recorder_.done;
    EXPECT_TRUE(request->Enqueue());
    EXPECT_TRUE(main_.PumpUntil([&] { return recorder_.done > before; }));
    return request;
  }
  // A request without a body stream reads as an empty string, so callers can compare directly.
  static std::string Body(const core::WebRequest* request) {
    const std::vector<uint8_t>* body = request->GetStream();
    return body == nullptr ? "" : std::string(body->begin(), body->end());
  }

  test::MainThread main_;
  Recorder recorder_;
  core::WebCacheStore* store_ = nullptr;
  std::vector<std::unique_ptr<core::WebRequest>> requests_;
};

// nginx writes one access-log line per request it answers.
class WebCacheNginxPeer : public WebCachePeer {
 protected:
  void SetUp() override {
    // The log path has to be known before nginx starts, because it is written into the server
    // configuration below.
    log_ = logs_ / "access.log";
    nginx_ = std::make_unique<test::NginxPeer>(test::NginxPeer::Options{
        .server = "access_log " + log_ + ";\n"
                  "location /expires/ { expires 60s; }\n"
                  "location /nostore/ { add_header Cache-Control no-store; }\n"
                  "location /nocache/ { add_header Cache-Control no-cache; }\n"});
    ASSERT_TRUE(nginx_->ok()) << nginx_->failure();
    // The documents can be written after the start, since nginx opens them when a request comes
    // in.
    for (const char* dir : {"expires", "nostore", "nocache"}) {
      ASSERT_EQ(system(("mkdir -p " + nginx_->root() + dir).c_str()), 0);
      ASSERT_TRUE(test::WriteFile(nginx_->root() + dir + "/doc.json", R"({"a": 1})"));
    }
  }
  // Counts from the start of the file each time, so the result covers the whole test. A log that
  // does not exist yet counts as 0.
  int Served() const {
    std::ifstream file(log_);
    std::string line;
    int count = 0;
    while (std::getline(file, line)) ++count;
    return count;
  }
  // nginx may write its line just after the client has the answer.
  int ServedAtLeast(int count) {
    // The wait ends as soon as enough lines are there, and the count is then read afresh. A
    // surplus line already written is returned too, so the callers' equality checks can catch a
    // request too many.
    main_.PumpUntil([&] { return Served() >= count; }, 3000);
    return Served();
  }

  test::TempDir logs_;
  std::string log_;
  std::unique_ptr<test::NginxPeer> nginx_;
};

TEST_F(WebCacheNginxPeer, AFetchWithinMaxAgeMakesNoRequest) {
  test::FakeTime time;
  const std::string url = nginx_->Url("/expires/doc.json");
  core::WebRequest* first = Fetch(url);
  EXPECT_TRUE(first->IsOk());
  EXPECT_FALSE(first->IsServedFromCache());
  core::WebRequest* second = Fetch(url);
  EXPECT_TRUE(second->IsOk());
  EXPECT_TRUE(second->IsServedFromCache());
  EXPECT_EQ(second->GetHttpCode(), 200);
  EXPECT_EQ(Body(second), R"({"a": 1})");
  EXPECT_EQ(second->GetResponseHeader("Cache-Control").value_or(""), "max-age=60");
  ASSERT_NE(second->GetCacheHit(), nullptr);
  // The second fetch is the first hit, and the record handed to it holds the count as it stood
  // before, hence 0.
  EXPECT_EQ(second->GetCacheHit()->hit_count, 0) << "hits before this one";
  EXPECT_FALSE(second->GetCacheHit()->etag.empty()) << "nginx's etag";
  EXPECT_EQ(ServedAtLeast(1), 1);

  // One second past the 60 s of max-age. The expiry pass then drops the item, so the next fetch
  // goes to nginx and adds the second log line.
  time.Advance(61);
  core::WebCacheStore::ExpireAll(false);
  EXPECT_FALSE(Fetch(url)->IsServedFromCache());
  EXPECT_EQ(ServedAtLeast(2), 2) << "expired after its 60 s";
}

TEST_F(WebCacheNginxPeer, NoStoreAlwaysFetchesAndNoCacheRevalidates) {
  const std::string no_store = nginx_->Url("/nostore/doc.json");
  Fetch(no_store);
  Fetch(no_store);
  // Both fetches reached nginx. These two lines stay in the log, so the no-cache part below starts
  // from 2.
  EXPECT_EQ(ServedAtLeast(2), 2);

  const std::string no_cache = nginx_->Url("/nocache/doc.json");
  EXPECT_TRUE(Fetch(no_cache)->IsOk());
  // Forgets the status of the filling fetch, so the list compared below comes from the second
  // request alone.
  recorder_.statuses.clear();
  core::WebRequest* again = Fetch(no_cache);
  // Two no-store fetches, the no-cache fill and its revalidation make 4. A no-cache copy is kept
  // but has to be confirmed by the server before use.
  EXPECT_EQ(ServedAtLeast(4), 4) << "a conditional request went out";
  EXPECT_TRUE(again->IsOk()) << "its 304 loads as the stored 200";
  EXPECT_EQ(again->GetHttpCode(), 200);
  EXPECT_TRUE(again->IsServedFromCache());
  EXPECT_EQ(Body(again), R"({"a": 1})");
  EXPECT_EQ((std::vector<int>{200, 304}), recorder_.statuses);
  EXPECT_NE(again->GetRequestHeaders().find("If-None-Match: \""), std::string::npos) << again->GetRequestHeaders();
}

TEST_F(WebCacheNginxPeer, TwoRequestsInOnePassMakeOne) {
  const std::string url = nginx_->Url("/expires/doc.json");
  core::WebRequest* first = Make(url);
  core::WebRequest* second = Make(url);
  // Both are queued before anything is pumped, so the second look-up finds the item still being
  // filled. It waits for the first request and then reads the stored copy, without a log line of
  // its own.
  ASSERT_TRUE(first->Enqueue());
  ASSERT_TRUE(second->Enqueue());
  ASSERT_TRUE(main_.PumpUntil([&] { return recorder_.done == 2; }));
  EXPECT_EQ(ServedAtLeast(1), 1);
  EXPECT_FALSE(first->IsServedFromCache());
  EXPECT_TRUE(second->IsServedFromCache());
  EXPECT_EQ(Body(second), R"({"a": 1})");
}

class WebCachePythonPeer : public WebCachePeer {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ok()); }
  test::PythonHttpPeer server_;
};

TEST_F(WebCachePythonPeer, AFailureIsNotStored) {
  // The answers are used in order: 500 first, then 200. Had the 500 been stored, the second fetch
  // would read "down" and the count would stay at 1.
  server_.Answer("/flaky", {{.status = 500, .body = "down"}, {.status = 200, .body = "up"}});
  core::WebRequest* failed = Fetch(server_.Url("/flaky"));
  EXPECT_EQ(failed->GetHttpCode(), 500);
  core::WebRequest* next = Fetch(server_.Url("/flaky"));
  EXPECT_TRUE(next->IsOk());
  EXPECT_EQ(Body(next), "up");
  EXPECT_EQ(server_.Count("/flaky"), 2);
  // The 200 carries no Cache-Control and is stored all the same, so the third fetch leaves the
  // count at 2.
  EXPECT_TRUE(Fetch(server_.Url("/flaky"))->IsServedFromCache());
  EXPECT_EQ(server_.Count("/flaky"), 2);
}

TEST_F(WebCachePythonPeer, RevalidationAsksWithWhatWasStored) {
  struct Case {
    const char* path;
    std::map<std::string, std::string> headers;
    const char* header;  // the condition the second request must carry
    const char* value;   // empty: any
  } cases[] = {
      {"/etag", {{"Cache-Control", "no-cache"}, {"ETag", "\"v7\""}}, "if-none-match", "\"v7\""},
      {"/modified",
       {{"Cache-Control", "no-cache"}, {"Last-Modified", "Mon, 14 Dec 2026 08:00:00 GMT"}},
       "if-modified-since",
       "Mon, 14 Dec 2026 08:00:00 GMT"},
      {"/bare", {{"Pragma", "no-cache"}}, "if-modified-since", ""},
  };
  for (const Case& c : cases) {
    // Every case marks its response no-cache, so the second fetch has to ask again. The 304 has no
    // body; "stored" can then come only from the cache.
    server_.Answer(c.path, {{.headers = c.headers, .body = "stored"}, {.status = 304, .headers = c.headers}});
    EXPECT_EQ(Body(Fetch(server_.Url(c.path))), "stored");
    core::WebRequest* again = Fetch(server_.Url(c.path));
    EXPECT_TRUE(again->IsOk()) << c.path;
    EXPECT_EQ(Body(again), "stored") << c.path;
    const std::vector<test::PythonHttpPeer::Request> requests = server_.Requests();
    ASSERT_FALSE(requests.empty());
    // The reference points into the local `requests` vector, which has to outlive it. The last
    // entry is the revalidation just sent.
    const auto& sent = requests.back().headers;
    ASSERT_TRUE(sent.contains(c.header)) << c.path;
    if (c.value[0] != '\0') {
      EXPECT_EQ(sent.at(c.header), c.value) << c.path;
    }
    EXPECT_FALSE(requests.front().headers.contains(c.header)) << "the first request is plain";
  }
  // A changed document answers 200: it replaces the copy.
  server_.Answer("/etag", {{.headers = {{"Cache-Control", "no-cache"}, {"ETag", "\"v8\""}}, .body = "changed"}});
  // The request still asks about "v7"; the 200 answer brings a new body and tag. The 304 that
  // follows confirms that new copy, and its condition carries "v8".
  EXPECT_EQ(Body(Fetch(server_.Url("/etag"))), "changed");
  server_.Answer("/etag", {{.status = 304}});
  EXPECT_EQ(Body(Fetch(server_.Url("/etag"))), "changed");
  EXPECT_EQ(server_.Requests().back().headers["if-none-match"], "\"v8\"");
}

TEST_F(WebCachePythonPeer, OnlyAWholeGetFills) {
  server_.Answer("/doc", {{.headers = {{"Cache-Control", "max-age=60"}}, .body = "whole"}});
  core::WebRequest* head = Fetch(server_.Url("/doc"), kWebGetRequestHead);
  EXPECT_TRUE(head->IsOk());
  core::WebRequest* ranged = Make(server_.Url("/doc"));
  // A partial body stored as the whole document would give later readers a truncated copy, so this
  // request must leave the item unfilled.
  ranged->SetByteRange(0, 1);
  ASSERT_TRUE(ranged->Enqueue());
  ASSERT_TRUE(main_.PumpUntil([&] { return ranged->IsDone(); }));
  EXPECT_EQ(Body(Fetch(server_.Url("/doc"))), "whole") << "neither the HEAD nor the range filled the item";
  // One each for the HEAD, the range and the full GET. The count stays at 3 below, as the second
  // HEAD is answered from the copy.
  EXPECT_EQ(server_.Count("/doc"), 3);
  // A HEAD may read a stored copy.
  core::WebRequest* cached_head = Fetch(server_.Url("/doc"), kWebGetRequestHead);
  EXPECT_TRUE(cached_head->IsServedFromCache());
  EXPECT_EQ(Body(cached_head), "");
  EXPECT_EQ(server_.Count("/doc"), 3);
}

TEST_F(WebCachePythonPeer, AStoredRedirectIsFollowed) {
  server_.Answer("/old", {{.status = 301, .headers = {{"Location", "/new"}, {"Cache-Control", "max-age=60"}}}});
  server_.Answer("/new", {{.headers = {{"Cache-Control", "max-age=60"}}, .body = "moved"}});
  // The first fetch takes two requests, /old and then /new, and stores both responses. The repeat
  // follows the redirect inside the cache, so each path stays at one request.
  EXPECT_EQ(Body(Fetch(server_.Url("/old"))), "moved");
  core::WebRequest* again = Fetch(server_.Url("/old"));
  EXPECT_EQ(Body(again), "moved");
  EXPECT_TRUE(again->IsServedFromCache());
  EXPECT_EQ(server_.Count("/old"), 1);
  EXPECT_EQ(server_.Count("/new"), 1);
}

TEST_F(WebCachePythonPeer, AWaiterFetchesWhenTheFillerIsWithdrawn) {
  server_.Answer("/doc", {{.headers = {{"Cache-Control", "max-age=60"}}, .body = "late"}});
  core::WebRequest* filler = Make(server_.Url("/doc"));
  core::WebRequest* waiter = Make(server_.Url("/doc"));
  ASSERT_TRUE(filler->Enqueue());
  ASSERT_TRUE(waiter->Enqueue());
  core::WebPool::Get().Process();  // both looked up: one fills, one waits
  // The filler leaves without committing anything. The waiter must then take over and fetch for
  // itself, or it would wait for a copy that never comes.
  filler->Dequeue();
  ASSERT_TRUE(main_.PumpUntil([&] { return waiter->IsDone(); }));
  EXPECT_EQ(Body(waiter), "late");
  EXPECT_FALSE(waiter->IsServedFromCache());
}

}  // namespace
