// CEF's authentication questions through the credential broker: asked on
// the runtime's I/O thread, answered by "Challenge"/"Response" on the main
// thread, continued or cancelled per answer and per owning client.
#include "browser/cef/credential-prompt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "browser/cef/cef-library.h"
#include "browser/cef/cef-string.h"
#include "browser/cef/cef-web-browser.h"
#include "browser/cef/handler/task-handler.h"
#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/debug.h"
#include "tests/support/core_environment.h"
#include "tests/support/death_cases.h"
#include "tests/support/main_thread.h"
#include "tests/support/temp_dir.h"
#include "workflow/app/workflow-app.h"

namespace {

using browser::cef::CefLibrary_Api;
using browser::cef::ScopedCefString;

// CEF's side of one question: what the bridge answered, and its references.
struct FakeCallback {
  cef_auth_callback_t c{};
  std::atomic<int> references{1};
  std::string answer;
  FakeCallback() {
    c.base.size = sizeof(c);
    c.base.add_ref = [](cef_base_ref_counted_t* self) { ++Of(self)->references; };
    c.base.release = [](cef_base_ref_counted_t* self) { return --Of(self)->references == 0 ? 1 : 0; };
    c.cont = [](cef_auth_callback_t* self, const cef_string_t* user, const cef_string_t* password) {
      Of(self)->answer += "cont " + browser::cef::CefString_ToUtf8(user) + " " +
                          browser::cef::CefString_ToUtf8(password) + ";";
    };
    c.cancel = [](cef_auth_callback_t* self) { Of(self)->answer += "cancel;"; };
  }
  static FakeCallback* Of(void* self) { return static_cast<FakeCallback*>(self); }
};

class Task final : public browser::cef::handler::Counted<browser::cef::handler::TaskHandler> {
 public:
  explicit Task(std::function<void()> work) : work_(std::move(work)) {}
  void Execute() override { work_(); }

 private:
  std::function<void()> work_;
};

// The requests the broker received: sender id -> "filter type host realm".
std::map<std::string, std::string> g_requests;

bool OnRequest(void*, const char*, const char*, const char* sender, void* request) {
  int type = -1;
  Dictionary_GetInt32ByKey(request, "type", &type);
  g_requests[sender] = Dictionary_GetStringByKey(request, "filter").value_or("") + " " +
                       std::to_string(type) + " " +
                       Dictionary_GetStringByKey(request, "host").value_or("") + " " +
                       Dictionary_GetStringByKey(request, "realm").value_or("");
  return true;
}

class CefCredentialPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_requests.clear();
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    unsetenv("TARNEX_CEF_RUNTIME_CHILDREN");
    char program[] = "cef_credential_prompt_test";
    char* argv[] = {program, nullptr};
    CommandLine_Init(1, argv);
    NotificationCenter_Init();
    Interop_Init();
    WorkflowApp_InitMinimal("");
    Dictionary_SetStringByPath(WorkflowApp_GetConfigHandle(), "name", "Prompts");
    NotificationCenter_AddObserver("Challenge", "Request", nullptr, OnRequest);
    ASSERT_TRUE(browser::cef::CEFWebBrowser::Init());
  }
  void TearDown() override {
    browser::cef::CEFWebBrowser::Remove();  // the runtime checks the references here
    NotificationCenter_RemoveObserver("Challenge", "Request", nullptr, OnRequest);
    WorkflowApp_RemoveMinimal();
    Interop_Remove();
    NotificationCenter_Remove();
    CommandLine_Remove();
  }

  // Asks on CEF's I/O thread; the id the broker saw for it.
  std::string Ask(const void* owner, bool is_proxy, FakeCallback& callback, const char* realm = "Area") {
    std::promise<bool> asked;
    ++callback.references;  // CEF hands one reference over
    auto* task = new Task([&] {
      ScopedCefString host("h.example");
      ScopedCefString realm_text(realm);
      asked.set_value(browser::cef::GetAuthCredentials(owner, is_proxy, host.get(), 8080, realm_text.get(), &callback.c));
    });
    EXPECT_EQ(CefLibrary_Api().post_task(TID_IO, task->GetStruct()), 1);
    EXPECT_TRUE(asked.get_future().get());
    const std::map<std::string, std::string> before = g_requests;
    main_.PumpUntil([&] {
      NotificationCenter_Process();
      return g_requests.size() > before.size();
    });
    std::string id;
    for (const auto& [sender, text] : g_requests)
      if (before.count(sender) == 0) id = sender;
    return id;
  }

  static void Answer(const std::string& id, const char* json_username, const char* json_password, bool cancel) {
    void* answer = Dictionary_Create();
    if (json_username != nullptr) Dictionary_SetStringByKey(answer, "username", json_username);
    if (json_password != nullptr) Dictionary_SetStringByKey(answer, "password", json_password);
    if (cancel) Dictionary_SetBooleanByKey(answer, "cancel", true);
    NotificationCenter_Fire("Challenge", "Response", id.c_str(), answer);
    Dictionary_Release(&answer);
    while (NotificationCenter_Process()) {
    }
  }

  test::ScopedCore core_{kDebugFlagConsole};
  test::MainThread main_;
  test::TempDir dir_;
};

TEST_F(CefCredentialPromptTest, ServersAndProxiesAreAskedAsTheBrokerKnowsThem) {
  FakeCallback server;
  FakeCallback proxy;
  const int owner = 0;
  const std::string server_id = Ask(&owner, false, server);
  const std::string proxy_id = Ask(&owner, true, proxy, "");
  EXPECT_EQ(g_requests[server_id], "webgetserver 0 h.example:8080 Area");
  EXPECT_EQ(g_requests[proxy_id], "webgetproxy 1 h.example:8080 ");
  EXPECT_EQ(server_id.size(), 32u);
  EXPECT_NE(server_id, proxy_id);
  // Two at once are answered independently, in any order.
  Answer(proxy_id, "p", "q", false);
  EXPECT_EQ(proxy.answer, "cont p q;");
  EXPECT_EQ(server.answer, "");
  Answer(server_id, "u", "pw", false);
  EXPECT_EQ(server.answer, "cont u pw;");
  EXPECT_EQ(server.references, 1);
  EXPECT_EQ(proxy.references, 1);
}

TEST_F(CefCredentialPromptTest, IncompleteOrRefusedAnswersCancel) {
  const struct {
    const char* username;
    const char* password;
    bool cancel;
    const char* expected;
  } cases[] = {
      {"u", "pw", false, "cont u pw;"}, {"u", "", false, "cont u ;"}, {"u", nullptr, false, "cancel;"},
      {nullptr, "pw", false, "cancel;"}, {"u", "pw", true, "cancel;"},
  };
  const int owner = 0;
  for (const auto& c : cases) {
    FakeCallback callback;
    Answer(Ask(&owner, false, callback), c.username, c.password, c.cancel);
    EXPECT_EQ(callback.answer, c.expected);
    EXPECT_EQ(callback.references, 1);
  }
}

TEST_F(CefCredentialPromptTest, AClientsShutdownCancelsOnlyItsOwnQuestions) {
  const int first = 0;
  const int second = 0;
  FakeCallback mine;
  FakeCallback theirs;
  const std::string mine_id = Ask(&first, false, mine);
  const std::string theirs_id = Ask(&second, false, theirs);
  EXPECT_TRUE(browser::cef::CancelAuthCredentials(&first));
  EXPECT_EQ(mine.answer, "cancel;");
  EXPECT_EQ(theirs.answer, "");
  // A late answer to the cancelled question is ignored.
  Answer(mine_id, "u", "pw", false);
  EXPECT_EQ(mine.answer, "cancel;");
  Answer(theirs_id, "u", "pw", false);
  EXPECT_EQ(theirs.answer, "cont u pw;");
  EXPECT_EQ(mine.references, 1);
  EXPECT_EQ(theirs.references, 1);
}

TEST(CefCredentialPromptDeathTest, AQuestionOffTheIoThreadIsFatal) {
  ASSERT_TRUE(browser::cef::CefLibrary_Loader().Load());
  test::ExpectDeaths({{[] {
                         FakeCallback callback;
                         browser::cef::GetAuthCredentials(nullptr, false, nullptr, 80, nullptr, &callback.c);
                       },
                       "Assertion failed \\(cef_currently_on\\(TID_IO\\)\\) Must be called on the IO thread"}});
}

}  // namespace
