// The CDN cache statistics of real transfers: nginx on 127.0.0.2 (not
// localhost to the request) answers with the cache headers of the three
// conventions; the trees, the events and the ".xcache.json" file follow.
#include "core/web/xcache-tracker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/notify/notification.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/log.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "core/web/webrequest.h"
#include "tests/support/core_environment.h"
#include "tests/support/main_thread.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/temp_dir.h"

namespace {

struct Recorder : core::WebRequest::Observer {
  int done = 0;
  void RequestDone(core::WebRequest*) override { ++done; }
};

class XCacheTrackerPeer : public ::testing::Test {
 protected:
  XCacheTrackerPeer() {
    NotificationCenter_Init();
    WebGet_Init();
    tracker_.Release();
  }
  ~XCacheTrackerPeer() override {
    requests_.clear();
    core::WebPool::Get().Shutdown();
    WebGet_Remove();
    NotificationCenter_Remove();
    tracker_.Release();
  }
  void SetUp() override {
    nginx_ = std::make_unique<test::NginxPeer>(test::NginxPeer::Options{
        .server = "location /akamai/ { rewrite ^/akamai/(.*)$ /$1 break; "
                  "add_header X-Cache \"TCP_MISS from edge1 (AkamaiGHost)\"; "
                  "add_header X-Cache-Remote \"TCP_HIT from parent1 (AkamaiGHost)\"; }\n"
                  "location /fastly/ { rewrite ^/fastly/(.*)$ /$1 break; "
                  "add_header X-Served-By \"cache-a, cache-b\"; add_header X-Cache \"MISS, HIT\"; }\n"
                  "location /limelight/ { rewrite ^/limelight/(.*)$ /$1 break; "
                  "add_header X-Cache \"HIT from ll1\"; add_header X-Cache \"MISS from ll2\"; }\n"
                  "location /chunked/ { rewrite ^/chunked/(.*)$ /$1 break; "
                  "gzip on; gzip_types text/plain; gzip_min_length 0; add_header X-Cache \"HIT from ll1\"; }",
        .address = "127.0.0.2"});
    ASSERT_TRUE(nginx_->ok()) << nginx_->failure();
    ASSERT_TRUE(test::WriteFile(nginx_->root() + "a.txt", std::string(1000, 'a')));
  }
  void Get(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      requests_.emplace_back(core::WebRequest::Create("xcache", &recorder_, nullptr));
      requests_.back()->SetUrl(nginx_->Url(path).c_str());
      ASSERT_TRUE(requests_.back()->Enqueue());
    }
    const int want = static_cast<int>(requests_.size());
    ASSERT_TRUE(main_.PumpUntil([&] { return recorder_.done == want; }));
  }

  test::MainThread main_;
  Recorder recorder_;
  std::unique_ptr<test::NginxPeer> nginx_;
  std::vector<std::unique_ptr<core::WebRequest>> requests_;
  core::XCacheTracker& tracker_ = core::XCacheTracker::Get();
};

TEST_F(XCacheTrackerPeer, NginxVerdictsFillTheTreesAndTheFile) {
  Get({"/akamai/a.txt", "/fastly/a.txt", "/limelight/a.txt", "/chunked/a.txt", "/a.txt"});
  const std::string json = tracker_.ToJson();
  EXPECT_EQ(json, R"({"127.0.0.2":{"edge1":{"TCP_MISS":{"parent1":{"TCP_HIT":)"
                  R"({"requests":1,"bytes":1000,"responsesWithBytes":1}}}},)"
                  R"("cache-a":{"MISS":{"cache-b":{"HIT":{"requests":1,"bytes":1000,"responsesWithBytes":1}}}},)"
                  R"("ll1":{"HIT":{"ll2":{"MISS":{"requests":1,"bytes":1000,"responsesWithBytes":1}},)"
                  R"("requests":1}}}})");

  // The file only with the switch.
  test::TempDir logs;
  test::ScopedCore core("--debug", (logs / "run.log").c_str());
  tracker_.Dump();
  EXPECT_FALSE(std::filesystem::exists(Log_GetFilename("xcache.json")));
  std::string program = "tarnex", xcache = "--xcache";
  char* argv[] = {program.data(), xcache.data(), nullptr};
  CommandLine_Init(2, argv);
  tracker_.Dump();
  CommandLine_Remove();
  EXPECT_EQ(test::ReadFile(Log_GetFilename("xcache.json")), json);
}

}  // namespace
