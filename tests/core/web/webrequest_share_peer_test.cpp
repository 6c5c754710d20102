// The shared transfer state under two threads at once, against nginx over
// TLS (run under ThreadSanitizer by the "tsan" label). The main thread's
// pooled requests share connections, name resolution, TLS sessions and
// cookies through the share handle, and replace the default store, while a
// second thread drives transfers of its own the way senders off the main
// thread do (their own multi handle, use_share_ false: the transfer library
// does not share a connection cache between concurrent threads). Both go
// through the handshake check, the verified-certificate cache and the
// default store at the same time.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/desktop/certificate-trust.h"
#include "core/notify/notification.h"
#include "core/trust/authenticate.h"
#include "core/trust/cert-store.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "core/web/webrequest.h"
#include "tests/support/main_thread.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"

namespace {

constexpr int kRounds = 8;

struct Recorder : core::WebRequest::Observer {
  int done = 0;
  void RequestDone(core::WebRequest*) override { ++done; }
};

std::string Body(const core::WebRequest& request) {
  const std::vector<uint8_t>* stream = request.GetStream();
  return stream == nullptr ? std::string() : std::string(stream->begin(), stream->end());
}

// Drives one request to its end on the calling thread, over `multi`.
bool DriveOffMain(core::WebRequest* request, CURLM* multi) {
  if (!request->AddToMulti(multi)) return false;
  CURLcode result = CURLE_OK;
  for (bool done = false; !done;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    if (!done) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  request->RemoveFromMulti(multi);
  return result == CURLE_OK && request->GetHttpCode() == 200;
}

class WebRequestShareConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::HaveProgram("openssl"));
    ASSERT_TRUE(test::MakePki(pki_.path()));
    ASSERT_TRUE(test::MakeLeaf(pki_.path(), "server", "EC:P-256", "serverAuth", "inter", "IP:127.0.0.1"));
    ASSERT_TRUE(test::RunCommand("cd " + pki_.path() + " && cat server.pem inter.pem > server.crt && mkdir store && " +
                                 "cp root.pem store/ && openssl rehash store"));
    NotificationCenter_Init();
    core::Authenticate::Get()->Startup();
    Platform_SetTrustStoreDirectory((pki_ / "store").c_str());
    WebGet_Init();
    nginx_ = std::make_unique<test::NginxPeer>(test::NginxPeer::Options{
        .server = "location = /c { return 200 $connection; }\n"
                  "location = /close { keepalive_timeout 0; return 200 $connection; }\n"
                  "location = /set { add_header Set-Cookie \"k=shared; Path=/\"; return 200; }\n"
                  "location = /cookie { return 200 \"$http_cookie\"; }\n",
        .certificate = pki_ / "server.crt",
        .key = pki_ / "server.key"});
    ASSERT_TRUE(nginx_->ok()) << nginx_->failure();
  }
  void TearDown() override {
    requests_.clear();
    core::WebPool::Get().Shutdown();
    WebGet_Remove();
    Platform_SetTrustStoreDirectory(nullptr);
    NotificationCenter_Remove();
  }

  core::WebRequest* Make(const std::string& path, core::WebRequest::Observer* observer) {
    requests_.emplace_back(core::WebRequest::Create("test", observer, nullptr));
    requests_.back()->SetUrl(nginx_->Url(path).c_str());
    return requests_.back().get();
  }
  core::WebRequest* RunPooled(const std::string& path) {
    core::WebRequest* request = Make(path, &recorder_);
    const int before = recorder_.done;
    EXPECT_TRUE(request->Enqueue());
    EXPECT_TRUE(main_.PumpUntil([&] { return recorder_.done > before; }, 30000)) << "no completion";
    return request;
  }

  test::TempDir pki_;
  test::MainThread main_;
  Recorder recorder_;
  std::unique_ptr<test::NginxPeer> nginx_;
  std::vector<std::unique_ptr<core::WebRequest>> requests_;
};

TEST_F(WebRequestShareConcurrency, PooledAndOffMainRequestsRunTogether) {
  // Made here: requests are created and deleted on the main thread.
  std::vector<core::WebRequest*> own;
  for (int i = 0; i < 2 * kRounds; ++i) {
    own.push_back(Make("/c", nullptr));
    own.back()->use_share_ = false;
  }
  int own_passed = 0;
  std::thread sender([&] {
    CURLM* multi = curl_multi_init();
    for (core::WebRequest* request : own) own_passed += DriveOffMain(request, multi) ? 1 : 0;
    curl_multi_cleanup(multi);
  });
  for (int round = 0; round < kRounds; ++round) {
    // The same trust, replaced under the sender's checks.
    CertStoreInterface* store = core::webget::CertStoreGetDefault();
    WebGet_CertStoreSetDefaultHandle(round % 2 == 0 ? store : nullptr);
    CertStoreInterface_Release(&store);
    EXPECT_TRUE(RunPooled("/set")->IsOk()) << round;
    // Cookies live as long as the process: other tests of this program may
    // have left theirs for 127.0.0.1 beside the one set here.
    core::WebRequest* cookie = RunPooled("/cookie");
    EXPECT_NE(Body(*cookie).find("k=shared"), std::string::npos) << Body(*cookie) << " " << round;
    const std::string first = Body(*RunPooled("/c"));
    EXPECT_EQ(Body(*RunPooled("/c")), first) << round << ": one connection";
    // The answer closes its connection: the next one resumes the session.
    EXPECT_TRUE(RunPooled("/close")->IsOk()) << round;
  }
  sender.join();
  EXPECT_EQ(own_passed, 2 * kRounds);
  for (core::WebRequest* request : own) EXPECT_EQ(Body(*request).empty(), false);
}

}  // namespace
