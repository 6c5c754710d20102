// Challenge headers read into credential requests, and the scheme a
// transfer answers with.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/trust/challenge.h"
#include "core/web/webauthenticate.h"
#include "core/web/webget-errors.h"

namespace {

// Feeds raw response header blocks to a credential holder and checks the result two ways: the code
// it returns at once, and the prompt that arrives through the notification center once queued
// events are pumped. The fixture registers itself as the prompt observer and keeps the last
// filter, realm and type it was sent. The notification center has to exist before the challenge
// broker starts and is removed after it. Scheme choice and host naming are plain functions, tested
// without the fixture.
class WebAuthenticateTest : public ::testing::Test {
 protected:
  WebAuthenticateTest() {
    NotificationCenter_Init();
    NotificationCenter_AddObserver("Challenge", "PromptRequest", this, Prompted);
    Challenge_Init(false);
  }
  ~WebAuthenticateTest() override {
    Challenge_Remove();
    NotificationCenter_Remove();
  }
  // Static so that it can be registered as a plain callback; `user` is the fixture passed at
  // registration, which is how the values get back to the running test.
  static bool Prompted(void* user, const char*, const char*, const char*, void* request) {
    auto* self = static_cast<WebAuthenticateTest*>(user);
    const char* text = nullptr;
    int64_t type = -1;
    Dictionary_GetStringPtrByKey(request, "filter", &text);
    self->filter_ = text != nullptr ? text : "";
    Dictionary_GetStringPtrByKey(request, "realm", &text);
    self->realm_ = text != nullptr ? text : "";
    Dictionary_GetInt64ByKey(request, "type", &type);
    self->type_ = type;
    return true;
  }
  // Processes until nothing is left, so a prompt raised by an earlier event is delivered before
  // the expectations run.
  void Pump() {
    while (NotificationCenter_Process()) {
    }
  }
  std::string filter_, realm_;
  int64_t type_ = -1;
};

TEST_F(WebAuthenticateTest, ChallengesRaiseRequestsOrAnswerTheirCodes) {
  struct Row {
    bool proxy;
    const char* block;
    int code;
    const char* realm;
  } rows[] = {
      {false, "HTTP/1.1 401 x\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n", 0, "x"},
      {false, "HTTP/1.1 401 x\r\nWWW-Authenticate: Digest qop=\"auth\", realm=\"d r\", nonce=\"n\"\r\n\r\n", 0, "d r"},
      {false, "HTTP/1.1 401 x\r\nWWW-Authenticate: Basic\r\n\r\n", 0, ""},
      {false, "HTTP/1.1 401 x\r\nWWW-Authenticate: Digest\r\n\r\n", 0, ""},
      {false, "HTTP/1.1 401 x\r\nWWW-Authenticate: NTLM\r\n\r\n", 0, ""},
      {false, "HTTP/1.1 401 x\r\nWWW-Authenticate: Negotiate abc\r\n\r\n", 0, ""},
      {false, "HTTP/1.1 401 x\r\nWWW-Authenticate: Bearer abc\r\n\r\n", kWebGetErrorAuthNotSupported, nullptr},
      {false, "HTTP/1.1 401 x\r\nWWW-Authenticate: Bas\r\n\r\n", kWebGetErrorAuthNotSupported, nullptr},
      {false, "HTTP/1.1 401 x\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n", kWebGetErrorAuthHeaderNotFound,
       nullptr},
      {true, "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n", 0, "p"},
  };
  for (const Row& row : rows) {
    // One prompt at a time: each row gets a broker of its own.
    Challenge_Remove();
    Challenge_Init(false);
    core::WebAuthenticate holder(row.proxy);
    holder.SetHost("h:80");
    // An empty realm is a valid result, as for a bare "Basic", so the marker tells an empty prompt
    // from one that never came.
    realm_ = "unset";
    EXPECT_EQ(holder.Authenticate(row.block), row.code) << row.block;
    Pump();
    // Rows with a null realm expect only the error code; there is no prompt to compare.
    if (row.realm == nullptr) continue;
    EXPECT_EQ(realm_, row.realm) << row.block;
    EXPECT_EQ(filter_, row.proxy ? "webgetproxy" : "webgetserver");
    EXPECT_EQ(type_, row.proxy ? 1 : 0);
  }
}

TEST_F(WebAuthenticateTest, AnotherHostClearsRealmAndPasswordButNotTheUser) {
  core::WebAuthenticate holder(false);
  holder.SetHost("a:443");
  holder.Authenticate("WWW-Authenticate: Basic realm=\"r\"\r\n");
  holder.SetCredentials("u", "p");
  // Host names compare without case, so "A:443" is still "a:443" and the password stays. The port
  // counts: "a:80" below is another host.
  holder.SetHost("A:443");
  EXPECT_EQ(holder.password(), "p") << "letter case only";
  holder.SetHost("a:80");
  EXPECT_EQ(holder.realm(), "");
  EXPECT_EQ(holder.password(), "");
  EXPECT_EQ(holder.user(), "u");
  Pump();
}

TEST(WebAuthenticateScheme, OnlyOfferedSchemesStrongestFirst) {
  EXPECT_EQ(core::webget::AuthSchemeChoose(CURLAUTH_BASIC | CURLAUTH_DIGEST), CURLAUTH_DIGEST);
  EXPECT_EQ(core::webget::AuthSchemeChoose(CURLAUTH_BASIC | CURLAUTH_NTLM | CURLAUTH_NEGOTIATE), CURLAUTH_NTLM);
  // Bits outside the supported schemes give 0 alone and are ignored beside a supported one: 16 |
  // CURLAUTH_BASIC gives CURLAUTH_BASIC.
  for (long above : {16L, 32L, 64L}) {
    EXPECT_EQ(core::webget::AuthSchemeChoose(above), 0) << above;
    EXPECT_EQ(core::webget::AuthSchemeChoose(above | CURLAUTH_BASIC), CURLAUTH_BASIC) << above;
  }
  // The port is always part of the result, filled in from the scheme when the URL has none, so the
  // same host on two ports stays distinct.
  EXPECT_EQ(core::webget::AuthHostOf("https://a.example/x"), "a.example:443");
  EXPECT_EQ(core::webget::AuthHostOf("http://a.example/x"), "a.example:80");
  EXPECT_EQ(core::webget::AuthHostOf("http://a.example:8080/x"), "a.example:8080");
}

}  // namespace
