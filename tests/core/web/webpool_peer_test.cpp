// The request pool against nginx on 127.0.0.1: limits, queue edges, the
// bandwidth hold-off, a body paused while its observer has no room, a
// download of 1 GiB cut and resumed, connections the server closes after
// every answer, and wakes from other threads while transfers run.
#include "core/web/webpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/aio/asyncfile.h"
#include "core/aio/meter.h"
#include "core/files/path-fs.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/web/webget-errors.h"
#include "core/web/webget.h"
#include "core/web/webrequest.h"
#include "tests/support/core_environment.h"
#include "tests/support/fake_time.h"
#include "tests/support/main_thread.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

struct Recorder : core::WebRequest::Observer {
  int done = 0;
  void RequestDone(core::WebRequest*) override { ++done; }
};

class WebPoolPeer : public ::testing::Test {
 protected:
  WebPoolPeer() {
    NotificationCenter_Init();
    WebGet_Init();
    AsyncFile_Init();
  }
  ~WebPoolPeer() override {
    requests_.clear();
    core::WebPool::Get().Shutdown();
    AsyncFile_Remove();
    WebGet_Remove();
    NotificationCenter_Remove();
  }
  void SetUp() override {
    nginx_ = std::make_unique<test::NginxPeer>(
        test::NginxPeer::Options{.server = "location /slow/ { limit_rate 20k; rewrite ^/slow/(.*)$ /$1 break; }\n"
                                        "location /cookie/ { add_header Set-Cookie \"sid=s3t-c00kie\"; "
                                        "rewrite ^/cookie/(.*)$ /$1 break; }\n"
                                        "location /close/ { keepalive_requests 1; rewrite ^/close/(.*)$ /$1 break; }"});
    ASSERT_TRUE(nginx_->ok()) << nginx_->failure();
    ASSERT_TRUE(test::WriteFile(nginx_->root() + "a.txt", "hello"));
    ASSERT_TRUE(test::WriteFile(nginx_->root() + "big.bin", std::string(4 << 20, 'b')));
  }
  core::WebRequest* Make(const std::string& path) {
    requests_.emplace_back(core::WebRequest::Create("pool", &recorder_, nullptr));
    requests_.back()->SetUrl(nginx_->Url(path).c_str());
    return requests_.back().get();
  }

  test::MainThread main_;
  Recorder recorder_;
  std::unique_ptr<test::NginxPeer> nginx_;
  std::vector<std::unique_ptr<core::WebRequest>> requests_;
};

TEST_F(WebPoolPeer, LimitsChangeOnlyThroughTheirSetters) {
  core::WebPool& pool = core::WebPool::Get();
  EXPECT_FALSE(pool.SetMaxHosts(0));
  EXPECT_FALSE(pool.SetMaxConnectionsPerHost(0));
  EXPECT_EQ(pool.GetMaxHosts(), 5);
  EXPECT_EQ(pool.GetMaxConnectionsPerHost(), 6);
  EXPECT_TRUE(pool.SetMaxConnectionsPerHost(2));
  EXPECT_EQ(pool.GetMaxConnectionsPerHost(), 2);
  // Many transfers under a limit of one connection still all finish.
  EXPECT_TRUE(pool.SetMaxHosts(1));
  EXPECT_TRUE(pool.SetMaxConnectionsPerHost(1));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Make("/a.txt")->Enqueue());
  ASSERT_TRUE(main_.PumpUntil([&] { return recorder_.done == 20; }));
  for (const auto& request : requests_) EXPECT_TRUE(request->IsOk());
  // With nothing left to do the poll thread soon waits out its idle
  // second: the setters never wait for it.
  EXPECT_FALSE(main_.PumpUntil([] { return false; }, 50));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(pool.SetMaxHosts(5));
  EXPECT_TRUE(pool.SetMaxConnectionsPerHost(6));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(WebPoolPeer, QueueEdges) {
  core::WebRequest* twice = Make("/a.txt");
  ASSERT_TRUE(twice->Enqueue());
  EXPECT_FALSE(core::WebPool::Get().RequestAdd(twice));

  core::WebRequest* withdrawn = Make("/a.txt");
  ASSERT_TRUE(withdrawn->Enqueue());
  withdrawn->Dequeue();
  ASSERT_TRUE(main_.PumpUntil([&] { return recorder_.done == 1; }));
  EXPECT_TRUE(twice->IsOk());
  EXPECT_FALSE(withdrawn->IsDone());

  // Withdrawn while running: out of the multi handle, and it can be sent again.
  core::WebRequest* running = Make("/slow/big.bin");
  ASSERT_TRUE(running->Enqueue());
  ASSERT_TRUE(main_.PumpUntil([&] { return running->GetBytesReceived() > 0; }));
  running->Dequeue();
  EXPECT_FALSE(running->IsDone());
  running->SetUrl(nginx_->Url("/a.txt").c_str());
  ASSERT_TRUE(running->Enqueue());
  ASSERT_TRUE(main_.PumpUntil([&] { return recorder_.done == 2; }));
  EXPECT_TRUE(running->IsOk());
}

TEST_F(WebPoolPeer, TheReadMeterLimitHoldsTransferWorkOff) {
  test::FakeTime time;
  core::Meter::Init();
  {
    core::Meter meter;
    meter.SetLimitBandwidth(2048);
    time.Advance(0.5);
    meter.Report(20480);
    core::WebPool& pool = core::WebPool::Get();
    pool.SetReadMeter(&meter);
    EXPECT_EQ(pool.GetReadMeter(), &meter);
    pool.Process();  // the first pass finds 10 s of data within half a second
    EXPECT_NEAR(pool.GetHoldOff() - Time_GetCurrent(), 9.5, 0.01);
    core::WebRequest* request = Make("/a.txt");
    ASSERT_TRUE(request->Enqueue());
    EXPECT_FALSE(main_.PumpUntil([&] { return recorder_.done == 1; }, 300));
    time.Advance(10);
    ASSERT_TRUE(main_.PumpUntil([&] { return recorder_.done == 1; }));
    EXPECT_TRUE(request->IsOk());
    pool.SetReadMeter(nullptr);
  }
  core::Meter::Remove();
}

// An observer without room pauses the body; woken, the pool resumes it and
// the chunk turned away comes again: every byte arrives once, in order.
TEST_F(WebPoolPeer, ABodyWaitsWhileItsObserverHasNoRoom) {
  std::string pattern(3 << 20, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = char(i % 251);
  ASSERT_TRUE(test::WriteFile(nginx_->root() + "pattern.bin", pattern));
  struct Taker : core::WebRequest::Observer {
    std::string body;
    bool room = true;
    int refused = 0;
    size_t next_stop = 256 * 1024;
    int done = 0;
    std::optional<bool> ResponseBodyFill(core::WebRequest*, const void* data, int length) override {
      EXPECT_TRUE(room) << "a chunk arrived while there was no room";
      body.append(static_cast<const char*>(data), size_t(length));
      // Full again every 256 KiB, until the loop below makes room.
      if (body.size() >= next_stop) {
        room = false;
        next_stop = body.size() + 256 * 1024;
      }
      return true;
    }
    bool ResponseBodyRoom(core::WebRequest*) override {
      refused += room ? 0 : 1;
      return room;
    }
    void RequestDone(core::WebRequest*) override { ++done; }
  } taker;
  std::unique_ptr<core::WebRequest> request(core::WebRequest::Create("pool", &taker, nullptr));
  request->SetUrl(nginx_->Url("/pattern.bin").c_str());
  ASSERT_TRUE(request->Enqueue());
  // Room is made only once the pool has been turned away since the last
  // time: every stop of the observer is a pause of the body, however the
  // passes fall.
  int refusals_answered = 0;
  ASSERT_TRUE(main_.PumpUntil([&] {
    if (!taker.room && taker.refused > refusals_answered) {
      refusals_answered = taker.refused;
      taker.room = true;
      core::WebPool::Get().Wake();
    }
    return taker.done == 1;
  }));
  int code = 0;
  request->GetErrorCode(&code, nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_GE(taker.refused, 5);
  EXPECT_TRUE(taker.body == pattern) << "received " << taker.body.size() << " of " << pattern.size();
}

TEST_F(WebPoolPeer, AGibibyteCutAndResumedIsIdentical) {
  const std::string source = nginx_->root() + "g.bin";
  ASSERT_TRUE(test::RunCommand("head -c 1073741824 /dev/urandom > " + source));
  test::TempDir local;
  const std::string target = local / "g.bin";
  core::WebRequest* cut = Make("/g.bin");
  cut->SetOutputFileName(target.c_str());
  cut->limit_body_size_ = (600 << 20) + 12345;
  ASSERT_TRUE(cut->Enqueue());
  ASSERT_TRUE(main_.PumpUntil([&] { return recorder_.done == 1; }, 120000));
  int code = 0;
  cut->GetErrorCode(&code, nullptr);
  EXPECT_EQ(code, kWebGetErrorSizeLimit);
  const int64_t have = Path_GetFileSize(target.c_str());
  ASSERT_EQ(have, (600 << 20) + 12345);

  core::WebRequest* resume = Make("/g.bin");
  resume->SetOutputFileName(target.c_str());
  resume->SetAllowResume(true);
  resume->SetByteRange(have, 0);
  ASSERT_TRUE(resume->Enqueue());
  ASSERT_TRUE(main_.PumpUntil([&] { return recorder_.done == 2; }, 120000));
  EXPECT_TRUE(resume->IsOk());
  EXPECT_EQ(resume->GetHttpCode(), 206);
  EXPECT_EQ(resume->GetFilePosition().value_or(-1), int64_t{1} << 30);
  EXPECT_TRUE(test::RunCommand("cmp -s " + source + " " + target));
}

// Every answer closes its connection: each transfer opens a socket, and
// the numbers of closed ones are soon taken by new ones. A socket event
// from before must never stand for its successor, nor a closed socket stay
// armed: every request ends with its body, none waits for the idle wait.
TEST_F(WebPoolPeer, ConnectionsClosedAfterEveryAnswer) {
  core::WebPool& pool = core::WebPool::Get();
  ASSERT_TRUE(pool.SetMaxConnectionsPerHost(2));
  std::vector<core::WebRequest*> made;
  for (int i = 0; i < 40; ++i) {
    made.push_back(Make("/close/a.txt"));
    // No speed check, whose timer would carry a socket left unwatched.
    made.back()->low_speed_time_ = 0;
    ASSERT_TRUE(made.back()->Enqueue());
  }
  ASSERT_TRUE(main_.PumpUntil([&] { return recorder_.done == 40; }));
  for (core::WebRequest* request : made) {
    EXPECT_TRUE(request->IsOk());
    ASSERT_NE(request->GetStream(), nullptr);
    EXPECT_EQ(std::string(request->GetStream()->begin(), request->GetStream()->end()), "hello");
  }
  // A done request sent again takes yet another socket.
  ASSERT_TRUE(made[0]->Enqueue());
  ASSERT_TRUE(main_.PumpUntil([&] { return recorder_.done == 41; }));
  EXPECT_TRUE(made[0]->IsOk());
  EXPECT_TRUE(pool.SetMaxConnectionsPerHost(6));
}

TEST_F(WebPoolPeer, SecretsStayOutOfTheVerboseLog) {
  test::TempDir logs;
  const std::string log_path = logs / "web.log";
  {
    test::ScopedCore core(kDebugFlagCmdLine | kDebugFlagLog, log_path.c_str());
    core::WebRequest* request = Make("/a.txt");
    request->printable().SetVerboseLevel(11);
    request->SetUrl(("http://user:pa55word@127.0.0.1:" + std::to_string(nginx_->port()) + "/cookie/a.txt").c_str());
    request->SetHeaderValue("Authorization", "Bearer s3cr3t-token", true);
    request->SetHeaderValue("X-API-Key", "k3y-value", true);
    request->CookieSet("session", "c00kie-value", "");
    ASSERT_TRUE(request->Enqueue());
    ASSERT_TRUE(main_.PumpUntil([&] { return recorder_.done == 1; }));
    EXPECT_TRUE(request->IsOk());
    requests_.clear();
    core.Remove();
  }
  const std::string log = test::ReadFile(log_path);
  EXPECT_NE(log.find("Header Request Begin"), std::string::npos);
  EXPECT_NE(log.find("Set-Cookie: ***"), std::string::npos);
  for (const char* secret :
       {"s3cr3t-token", "k3y-value", "c00kie-value", "s3t-c00kie", "pa55word", "dXNlcjpwYTU1d29yZA"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// Wake and CacheChanged come from any thread (a stream's worker asks for
// the next body chunk, a cache store commits): other threads wake the pool
// without pause while transfers of every kind run on the main thread.
using WebPoolPeerConcurrency = WebPoolPeer;

TEST_F(WebPoolPeerConcurrency, WakesFromOtherThreadsWhileTransfersRun) {
  ASSERT_TRUE(core::WebPool::Get().SetMaxConnectionsPerHost(3));
  std::atomic<bool> stop{false};
  std::vector<std::thread> wakers;
  for (int i = 0; i < 3; ++i) {
    wakers.emplace_back([&stop, i] {
      while (!stop) {
        if (i == 0) {
          core::WebPool::Get().CacheChanged();
        } else {
          core::WebPool::Get().Wake();
        }
        std::this_thread::yield();
      }
    });
  }
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(Make(i % 3 == 0 ? "/big.bin" : i % 3 == 1 ? "/a.txt" : "/close/a.txt")->Enqueue());
  const bool finished = main_.PumpUntil([&] { return recorder_.done == 30; });
  stop = true;
  for (std::thread& waker : wakers) waker.join();
  ASSERT_TRUE(finished);
  for (const auto& request : requests_) EXPECT_TRUE(request->IsOk());
  EXPECT_TRUE(core::WebPool::Get().SetMaxConnectionsPerHost(6));
}

}  // namespace
