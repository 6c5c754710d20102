#include "core/web/webget.h"

#include <gtest/gtest.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/web/webget-errors.h"
#include "tests/support/death_cases.h"
#include "tests/support/fake_time.h"

namespace {

class WebGetSettings : public ::testing::Test {
 protected:
  WebGetSettings() {
    NotificationCenter_Init();
    WebGet_Init();
  }
  ~WebGetSettings() override {
    WebGet_Remove();
    NotificationCenter_Remove();
  }
};

TEST(WebGetTables, StatusTextsAndRequestTypes) {
  EXPECT_STREQ(WebGet_TranslateHTTPCode(404), "Object not found");
  EXPECT_STREQ(WebGet_TranslateHTTPCode(990), "Request incomplete");
  EXPECT_STREQ(WebGet_TranslateHTTPCode(991), "Retry");
  EXPECT_STREQ(WebGet_TranslateHTTPCode(299), "Unknown");
  EXPECT_STREQ(WebGet_TranslateRequestType(kWebGetRequestOptions), "OPTIONS");
  EXPECT_STREQ(WebGet_TranslateRequestType(42), "UNKNOWN");
  EXPECT_EQ(WebGet_TranslateRequestTypeString("post"), kWebGetRequestPost);
  EXPECT_EQ(WebGet_TranslateRequestTypeString("PATCH"), kWebGetRequestUnknown);
}

TEST(WebGetTLS, VersionsTranslateAndClamp) {
  EXPECT_EQ(TLS1_VersionTranslate("1.0"), 4);
  EXPECT_EQ(TLS1_VersionTranslate("1.2"), 6);
  // TLS 1.3 is a minimum of its own, not "none" (which would mean 1.0).
  EXPECT_EQ(TLS1_VersionTranslate("1.3"), 7);
  EXPECT_EQ(TLS1_VersionTranslate("2"), 0);
  int level = 0;
  for (auto [set, stored] : {std::pair{2, 4}, {9, 7}, {6, 6}, {7, 7}}) {
    TLS_VersionSetMin(set);
    ASSERT_TRUE(TLS_VersionGetMin(&level));
    EXPECT_EQ(level, stored) << set;
  }
  TLS_VersionSetMin(kTLSVersion10);
}

TEST(WebGetSettingsBeforeInit, AreIgnored) {
  WebGet_SetUserAgent("agent");
  EXPECT_EQ(WebGet_GetUserAgent(), "");
  const unsigned char address[4] = {127, 0, 0, 1};
  EXPECT_FALSE(WebGet_ErrorFilter(address, 80));
  EXPECT_FALSE(WebGet_RedirectAdd("r", 0, true, "a", "b", 0, 0));
  std::string url = "http://a/";
  EXPECT_FALSE(WebGet_Redirect(1, url));
}

TEST_F(WebGetSettings, UserAgentAndSystemAgent) {
  WebGet_SetUserAgent("tarnex/1");
  EXPECT_EQ(WebGet_GetUserAgent(), "tarnex/1");
  EXPECT_EQ(WebGet_GetSystemAgent().rfind("(compatible; ", 0), 0u);
  EXPECT_TRUE(WebGet_GetConnectionReuse());
  EXPECT_NE(WebGet_GetInstanceId()[0], '\0');
}

TEST_F(WebGetSettings, ErrorFilterReportsEachPairOnceAnHour) {
  test::FakeTime time;
  const unsigned char address[4] = {10, 1, 2, 3};
  EXPECT_TRUE(WebGet_ErrorFilter(address, 443));
  EXPECT_FALSE(WebGet_ErrorFilter(address, 443));
  EXPECT_TRUE(WebGet_ErrorFilter(address, 80));
  time.Advance(3601);
  EXPECT_TRUE(WebGet_ErrorFilter(address, 443));
  EXPECT_FALSE(WebGet_ErrorFilter(address, 443));
}

TEST_F(WebGetSettings, RulesRewriteRequestsOrResourcesByType) {
  ASSERT_TRUE(WebGet_RedirectAdd("secure", 0, true, "^http:", "https:", 0, 0));
  EXPECT_EQ(WebGet_Redirect(1, "http://a/x"), "https://a/x");
  EXPECT_EQ(WebGet_Redirect(2, "http://a/x"), "http://a/x");
  ASSERT_TRUE(WebGet_RedirectAdd("res", kWebGetRedirectResource, true, "a", "b", 0, PCRE2_SUBSTITUTE_GLOBAL));
  EXPECT_EQ(WebGet_Redirect(2, "http://aaa/"), "http://bbb/");
  EXPECT_TRUE(WebGet_RedirectRemove("SECURE"));
  EXPECT_EQ(WebGet_Redirect(1, "http://a/x"), "http://a/x");
}

TEST_F(WebGetSettings, ALongResultGrowsTheOutputAndRetries) {
  const std::string long_host(5000, 'h');
  ASSERT_TRUE(WebGet_RedirectAdd("grow", 0, true, "^x$", ("http://" + long_host + "/").c_str(), 0, 0));
  EXPECT_EQ(WebGet_Redirect(1, "x"), "http://" + long_host + "/");
}

TEST_F(WebGetSettings, ImmutableRulesStayAndBadPatternsChangeNothing) {
  ASSERT_TRUE(WebGet_RedirectAdd("fixed", 0, false, "one", "two", 0, 0));
  EXPECT_FALSE(WebGet_RedirectAdd("FIXED", 0, true, "one", "three", 0, 0));
  EXPECT_FALSE(WebGet_RedirectRemove("fixed"));
  EXPECT_EQ(WebGet_Redirect(1, "one"), "two");
  ASSERT_TRUE(WebGet_RedirectAdd("open", 0, true, "x", "y", 0, 0));
  EXPECT_FALSE(WebGet_RedirectAdd("open", 0, true, "(", "z", 0, 0));
  EXPECT_EQ(WebGet_Redirect(1, "x"), "y");
  EXPECT_FALSE(WebGet_RedirectAdd("never", 0, true, "[", "z", 0, 0));
  EXPECT_FALSE(WebGet_RedirectRemove("never"));
  WebGet_RedirectClearAll();
  EXPECT_EQ(WebGet_Redirect(1, "one"), "one");
}

TEST_F(WebGetSettings, MacrosExpandWithoutRulesAndUrlAfterARule) {
  ASSERT_TRUE(WebGet_RedirectAddMacro("cdn", "cdn.example"));
  EXPECT_EQ(WebGet_Redirect(kWebGetRedirectExpand, "https://{cdn}/a"), "https://cdn.example/a");
  // Without the Expand flag macros stay.
  EXPECT_EQ(WebGet_Redirect(0, "https://{cdn}/a"), "https://{cdn}/a");
  // "{url}" in a rule's result names the URL the rules were given.
  ASSERT_TRUE(WebGet_RedirectAdd("wrap", 0, true, "^.*$", "http://relay/?u={url}", 0, 0));
  EXPECT_EQ(WebGet_Redirect(kWebGetRedirectExpand, "http://h/"), "http://relay/?u=http://h/");
  EXPECT_TRUE(WebGet_RedirectRemoveMacro("cdn"));
  EXPECT_FALSE(WebGet_RedirectRemoveMacro("cdn"));
}

TEST_F(WebGetSettings, OptionsFromADictionaryByName) {
  void* rules = Dictionary_Create();
  void* rule = Dictionary_AddDictionary(rules, "upper");
  Dictionary_AddString(rule, "pattern", "HOST");
  Dictionary_AddString(rule, "replacement", "guest");
  // Caseless from the compile list; DupNames among the substitute options
  // works as the compile option instead of failing every substitution.
  Dictionary_AddString(rule, "compileOptions", "caseless");
  Dictionary_AddString(rule, "substituteOptions", "Global, DupNames");
  ASSERT_TRUE(WebGet_RedirectAddFromDictionary(rules));
  EXPECT_EQ(WebGet_Redirect(1, "http://host/host"), "http://guest/guest");
  Dictionary_Release(&rules);
}

TEST_F(WebGetSettings, ScriptOptionSetsWithTheTopBitAreAccepted) {
  // "Anchored" handed over as a signed 32-bit number.
  ASSERT_TRUE(WebGet_RedirectAdd("anchored", 0, true, "b", "c", static_cast<int32_t>(PCRE2_ANCHORED), 0));
  EXPECT_EQ(WebGet_Redirect(1, "ab"), "ab");
  EXPECT_EQ(WebGet_Redirect(1, "ba"), "ca");
}

bool CountChange(void* user, const char*, const char*, const char*, void* dictionary) {
  void* redirect = nullptr;
  if (Dictionary_GetDictionaryByKey(dictionary, "redirect", &redirect)) ++*static_cast<int*>(user);
  return true;
}

TEST_F(WebGetSettings, ChangesAreAnnouncedAndRemoteOnesApplied) {
  int changes = 0;
  NotificationCenter_AddObserver("WebGet", "RedirectChanged", &changes, CountChange);
  ASSERT_TRUE(WebGet_RedirectAdd("a", 0, true, "a", "b", 0, 0));
  WebGet_RedirectRemove("a");
  EXPECT_EQ(changes, 1);

  void* remote = Dictionary_Create();
  Dictionary_AddBoolean(remote, "isRemote", true);
  Dictionary_AddString(Dictionary_AddDictionary(remote, "macros"), "m", "v");
  void* rule = Dictionary_AddDictionary(Dictionary_AddDictionary(remote, "redirect"), "r");
  Dictionary_AddString(rule, "pattern", "^x");
  Dictionary_AddString(rule, "replacement", "y");
  Dictionary_AddString(rule, "flags", "Expand");
  NotificationCenter_Fire("WebGet", "RedirectChanged", nullptr, remote);
  Dictionary_Release(&remote);
  EXPECT_EQ(changes, 2);  // the remote one only, nothing fired again
  EXPECT_EQ(WebGet_Redirect(1, "x{m}"), "yv");
  NotificationCenter_RemoveObserver("WebGet", "RedirectChanged", &changes, CountChange);
}

TEST(WebGetDeathTest, BrokenPreconditions) {
  test::ExpectDeaths({
      {[] { WebGet_Remove(); }, "WebGet not initialized"},
      {[] { WebGet_GetInstanceId(); }, "WebGet not initialized"},
      {[] { TLS_VersionGetMin(nullptr); }, "Pointer is NULL"},
      {[] {
         NotificationCenter_Init();
         WebGet_Init();
         WebGet_Init();
       },
       "WebGet already initialized"},
      {[] {
         NotificationCenter_Init();
         WebGet_Init();
         WebGet_RedirectAdd("r", 0, true, "a", "b", int64_t{1} << 33, 0);
       },
       "CompileOptions out of range"},
  });
}

}  // namespace
