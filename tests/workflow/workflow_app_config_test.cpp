// The application configuration: defaults, what loading applies, and the
// change announcements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/runtime/log-internal.h"
#include "core/notify/notification.h"
#include "tests/support/core_environment.h"
#include "tests/support/main_thread.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/app_fixture.h"
#include "workflow/standin/trust-stores.h"
#include "workflow/standin/web-client.h"
#include "workflow/workflow-app.h"

namespace {


class WorkflowAppConfigTest : public test::AppTest {
 protected:
  WorkflowAppConfigTest() { Init(); }
  static std::string Web(const char* name) { return WebClientStandin_Get(name).value_or("<unset>"); }
};

TEST_F(WorkflowAppConfigTest, DefaultsAreInPlaceAtInitialisation) {
  struct {
    const char* path;
    const char* value;
  } const cases[] = {
      {"localStorage", "{userAppData}Korvane{pathSlash}"},
      {"credentialStorage", "{localStorage}"},
      {"requiresElevated", "false"},
      {"catalog.limitSize", "0"},
      {"storage.requests", "12"},
      {"storage.pieceFormat", "pieces/{subString:0,2,{targetDigest}}/{targetDigest}.kelvopiece"},
      {"storage.partialExtension", ".kelvopartial"},
      {"storage.lockDirectory", "{moduleDirectory}_lock{pathSlash}"},
      {"storage.deltaCacheSize", "33554432"},
      {"storage.selfUpdate", "false"},
      {"tls1.versionMin", "1.2"},
      {"workflow.webGetCacheMinAge", "60"},
      {"webGetPool.maxHostConnections", "6"},
  };
  for (const auto& c : cases) EXPECT_EQ(WorkflowApp_GetConfig(c.path), c.value) << c.path;
  double weight = 0;
  ASSERT_TRUE(Dictionary_GetFloatByPath(WorkflowApp_GetConfigHandle(), "repository.applyWeight", &weight));
  EXPECT_NEAR(weight, 0.12, 1e-6);
  EXPECT_EQ(WorkflowApp_GetConfig("missing.key", "fallback"), "fallback");
  EXPECT_EQ(WorkflowApp_GetConfigBoolean("storage.skipTimestamp"), std::optional<bool>(false));
  EXPECT_EQ(WorkflowApp_GetConfigBoolean("missing.key"), std::nullopt);
  EXPECT_EQ(WorkflowApp_GetConfigBoolean("storage.pieceFormat"), std::nullopt) << "not a boolean word";

}

TEST_F(WorkflowAppConfigTest, LoadingAppliesFoldersMacrosAndTheWebClient) {
  const std::string storage = temp_.path() + "store";
  LoadConfig((R"({"localStorage": ")" + storage + R"(", "macros": {"a.b": "caf&#233;", "plain": "p"},
                 "storage": {"lockDirectory": "/var/lock/tarnex"},
                 "webGet": {"userAgent": "agent/{appVersion}", "redirect": {"r1": "x"}},
                 "webGetPool": {"maxHosts": 9},
                 "alias": {"webGetCacheMinAge": 0}, "catalog": {"webGetCacheMaxSize": 100},
                 "workflow": {"webGetCacheMinAge": 0, "allowUnsecureWorkflows": true},
                 "feature": {"x": 1, "y": "two"}})")
                 .c_str());
  EXPECT_EQ(WorkflowApp_ExpandString("{localStorage}|{lockDirectory}"), storage + "/|/var/lock/tarnex/");
  EXPECT_EQ(WorkflowApp_ExpandString("{b}{plain}"), "caf\xc3\xa9p") << "a key 'a.b' names the macro 'b'";
  EXPECT_EQ(Web("userAgent"), "agent/8.0.43");
  EXPECT_EQ(Web("maxHosts"), "9");
  EXPECT_EQ(Web("maxHostConnections"), "6");
  EXPECT_EQ(Web("cache.alias.minAge"), "<unset>") << "0 leaves it uncreated";
  EXPECT_EQ(Web("cache.catalog.minAge"), "60");
  EXPECT_EQ(Web("cache.catalog.maxSize"), "100");
  EXPECT_EQ(Web("cache.workflow.minAge"), "0") << "the workflow store always exists";
  EXPECT_EQ(Web("tlsMin"), "12");
  EXPECT_TRUE(WorkflowApp_GetAllowUnsecureWorkflows());
  EXPECT_EQ(WorkflowApp_GetConfig("feature"), "x=1,y=two");

  // Redirect rules come from each loaded source and so add up.
  LoadConfig(R"({"webGet": {"redirect": {"r2": "y", "r3": "z"}}})");
  EXPECT_EQ(Web("redirects"), "3");
}

TEST_F(WorkflowAppConfigTest, AnEmptyLocalStorageIsAnEmptyMacro) {
  LoadConfig(R"({"localStorage": ""})");
  ASSERT_TRUE(Dictionary_ContainsKey(WorkflowApp_GetMacroDictionaryHandle(), "localStorage"));
  EXPECT_EQ(WorkflowApp_ExpandString("[{localStorage}]"), "[]");
}

TEST_F(WorkflowAppConfigTest, TheMinimumTlsVersionIsNeverBelowOnePointTwo) {
  struct {
    const char* text;
    const char* applied;
  } const cases[] = {{"1.3", "13"}, {"1.0", "12"}, {"1.1", "12"}, {"bogus", "12"}};
  for (const auto& c : cases) {
    TLS_VersionSetMin(12);
    LoadConfig((std::string(R"({"tls1": {"versionMin": ")") + c.text + R"("}})").c_str());
    EXPECT_EQ(Web("tlsMin"), c.applied) << c.text;
  }
  TLS_VersionSetMin(13);
  LoadConfig(R"({"tls1": {"versionMin": "9.9"}})");
  EXPECT_EQ(TLS_VersionGetMin(), 13) << "an unrecognised text leaves it unchanged";
}

TEST_F(WorkflowAppConfigTest, ChangesAreAnnouncedButOnlyLaterOnesReachInteropLibraries) {
  std::vector<std::string> seen;
  NotificationCenter_AddObserver("Config", "OptionChanged", &seen,
                                 [](void* user, const char*, const char*, const char*, void* d) {
                                   static_cast<std::vector<std::string>*>(user)->push_back(test::ToJSONText(d));
                                   return true;
                                 });
  ASSERT_TRUE(LoadPlugin());
  LoadConfig(R"({"storage": {"requests": 4}})");
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"key":"storage.requests","value":"4"})"}));
  EXPECT_EQ(Marks(), "load;") << "the merge is not dispatched";
  Dictionary_SetStringByPath(WorkflowApp_GetConfigHandle(), "storage.requests", "5");
  EXPECT_EQ(Marks(), "load;storage.requests=5;");
  NotificationCenter_RemoveObservers(&seen);
}

TEST_F(WorkflowAppConfigTest, InteropAndDataStoreStoresAreNeverNull) {
  LoadConfig(R"({"certificateStores": {"interop": ["vendor", "nowhere"]}})");
  CertStore* interop = WorkflowApp_InteropGetCertStore();
  ASSERT_NE(interop, nullptr);
  EXPECT_EQ(interop->names, (std::vector<std::string>{"vendor", "nowhere"}));
  CertStore_Release(&interop);
  WorkflowApp_InteropSetCertStores(nullptr);
  interop = WorkflowApp_InteropGetCertStore();
  ASSERT_NE(interop, nullptr) << "a null list leaves the null store";
  EXPECT_TRUE(interop->names.empty());
  CertStore_Release(&interop);
  CertStore* data = WorkflowApp_DataStoreGetCertStore();
  ASSERT_NE(data, nullptr);
  CertStore_Release(&data);
  WorkflowApp_RemoveMinimal();
  EXPECT_EQ(CertStoreStandin_Live(), 0);
  EXPECT_EQ(WorkflowApp_InteropGetCertStore(), nullptr);
}

TEST(WorkflowAppConfigLogTest, TheVerboseChangeLineEscapesValuesAndMasksSecrets) {
  test::TempDir temp;
  const std::string log = temp.path() + "app.log";
  {
    test::ScopedCore core("tarnex --debug", log.c_str());
    core::Log().Init("tarnex --debug --verbose=Config", log);
    test::MainThread main;
    NotificationCenter_Init();
    Interop_Init();
    WorkflowApp_InitMinimal("");
    void* config = WorkflowApp_GetConfigHandle();
    Dictionary_SetStringByPath(config, "account.password", "hunter2");
    Dictionary_SetStringByPath(config, "account.name", "bo\x01" "b\"");
    WorkflowApp_RemoveMinimal();
    Interop_Remove();
    NotificationCenter_Remove();
    core.Remove();
  }
  const std::string text = test::ReadFile(log);
  EXPECT_NE(text.find("Config Changed - ['account.password' = '********']"), std::string::npos) << text;
  EXPECT_NE(text.find("Config Changed - ['account.name' = 'bo\\u0001b\\\"']"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

}  // namespace
