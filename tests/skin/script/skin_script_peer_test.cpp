// The skin's script classes from outside: curl over the local web server's
// "instances/" and the method hashes of "QVR.SkinApp" from python's
// zlib.crc32.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/interop/coreinterop.h"
#include "core/interop/interop.h"
#include "skin/app/skin-app.h"
#include "skin/script/skin-interop.h"
#include "tests/skin/skin_fixture.h"
#include "tests/skin/script/method_hash_check.h"
#include "tests/skin/skin_serve.h"
#include "workflow/app/workflow-app.h"

namespace {

class SkinScriptPeerTest : public test::SkinTest {
 protected:
  // Only the files and the bridge are set up here. The web server is left to StartServer, because
  // the method hash test calls the application directly and needs none.
  SkinScriptPeerTest() {
    Write("app.json", R"({"name": "Script Peer"})");
    Write("main.json", R"({"loadTimeout": 0})");
    Write("locale/en.json", R"({"greeting": "Hello"})");
    WorkflowApp_InitMinimal("");
    Interop_Init();
    Interop_Add("skin", SkinInterop_Init, SkinInterop_Remove, SkinInterop_CreateInstance, nullptr, nullptr);
  }
  // The bridge goes before the workflow application that was started ahead of it; the
  // configuration is released last.
  ~SkinScriptPeerTest() override {
    Interop_Remove();
    WorkflowApp_RemoveMinimal();
    Dictionary_Release(&config_);
  }

  // Has to run before any request, since base_ is empty until the server is up. A failed ASSERT
  // leaves only this helper, so the test itself goes on.
  void StartServer() {
    ASSERT_TRUE(skin::SkinApp::Get().LoadConfig(config_));
    SkinApp_WebServerSetEnableChildAccess(2);  // sh -c, then curl
    ASSERT_TRUE(SkinApp_StartWebServer(true));
    base_ = SkinApp_GetContentUrl();
  }
  // Returns the body alone; tests that want the status too add their own -w format.
  std::string Curl(const std::string& arguments) {
    return test::ServeWhile(main_, "curl -s --http1.1 " + arguments);
  }
  // Drops the body and prints only the code, so the whole output is a string such as "400".
  std::string Status(const std::string& arguments) { return Curl("-o /dev/null -w '%{http_code}' " + arguments); }
  // Returns the new object's id. A refused create shows as an empty string, and the default window
  // sends an empty name, which is one way to be refused.
  std::string Create(const std::string& type_name, const std::string& window = "") {
    return Curl("-X POST --data-binary '{\"typename\":\"" + type_name + "\",\"window\":\"" + window + "\"}' " +
                base_ + "instances/");
  }

  void* config_ = Dictionary_Create();
  std::string base_;
};

TEST_F(SkinScriptPeerTest, PagesReachTheSkinApplicationOverInstances) {
  StartServer();
  SkinApp_SetLanguage("en");
  const std::string app = SkinApp_GetInstanceId();
  const std::string window = SkinApp_OpenWindow("main.json");
  // Both creates return the id the application already has, since pages share the one object.
  EXPECT_EQ(Create("QVR.SkinApp", window), app);
  EXPECT_EQ(Create("QVR.SkinApp", window), app);
  // An object of no window would outlive every window.
  EXPECT_EQ(Create("QVR.SkinApp"), "");
  // The answer comes from locale/en.json, which is why the language was set to "en" first instead
  // of relying on the system's.
  EXPECT_EQ(Curl("-w ' %{http_code}' -X POST --data-binary '{\"method\":\"localizeString\",\"expand\":\"greeting\"}' " +
                 base_ + "instances/" + app),
            "{\"returnValue\":\"Hello\"} 200");
  EXPECT_EQ(Curl("-X POST --data-binary '{\"method\":\"contentExists\",\"path\":\"main.json\"}' " + base_ +
                 "instances/" + app),
            "{\"returnValue\":true}");
  EXPECT_EQ(Status("-X POST --data-binary '{\"method\":\"contentExists\"}' " + base_ + "instances/" + app), "400");
  // -I sends a HEAD request, which asks whether the id exists without calling a method.
  EXPECT_EQ(Status("-I " + base_ + "instances/" + app), "200");
  // Lower case is another class; a window that is not open is no requester.
  EXPECT_EQ(Status("-X POST --data-binary '{\"typename\":\"qvr.skinapp\",\"window\":\"" + window + "\"}' " + base_ + "instances/"),
            "400");
  EXPECT_EQ(Status("-X POST --data-binary '{\"typename\":\"QVR.SkinApp\",\"window\":\"" + std::string(32, 'f') +
                   "\"}' " + base_ + "instances/"),
            "400");
  // The refused creates before this must not have disturbed the application: it is still handed
  // out under the same id.
  EXPECT_EQ(Create("QVR.SkinApp", window), app);
  EXPECT_EQ(Status("-X DELETE " + base_ + "instances/" + app), "200");
}

// A page may fire any notification; a credential request without a filter
// names nothing the broker could ask for and is dropped, the host goes on.
TEST_F(SkinScriptPeerTest, ACredentialRequestFromAPageWithoutAFilterIsDropped) {
  // The workflow application has started the broker.
  Interop_Add("host", nullptr, nullptr, CoreInterop_CreateInstance, nullptr, nullptr);
  StartServer();
  const std::string center = Create("QVR.NotificationCenter", SkinApp_OpenWindow("main.json"));
  ASSERT_FALSE(center.empty());
  // One request has no filter at all, the other has one that is not meant for the broker.
  for (const char* info : {R"({"host":"x"})", R"({"filter":"other","host":"x"})"}) {
    SCOPED_TRACE(info);
    // Firing succeeds even though the request is dropped: true only says that the notification was
    // sent. The HEAD request after the loop then shows that the server and the object still
    // answer.
    EXPECT_EQ(Curl("-w ' %{http_code}' -X POST --data-binary "
                   "'{\"method\":\"fire\",\"type\":\"Challenge\",\"notification\":\"Request\",\"sender\":"
                   "\"page\",\"info\":" + std::string(info) + "}' " + base_ + "instances/" + center),
              "{\"returnValue\":true} 200");
  }
  EXPECT_EQ(Status("-I " + base_ + "instances/" + center), "200");
}

TEST_F(SkinScriptPeerTest, MethodsAreFoundByTheZlibCrc32OfTheirNames) {
  // The object is null in every row because SkinApp_Invoke works on the one application, just as
  // the factory hands it out without an object.
  test::ExpectMethodsByZlibCrc32({
      {SkinApp_Invoke, nullptr, "getDataStore", "{}"},
      {SkinApp_Invoke, nullptr, "openWindow", R"({"windowConfigPath":"main.json"})"},
      {SkinApp_Invoke, nullptr, "localizeString", R"({"expand":"greeting"})"},
      {SkinApp_Invoke, nullptr, "expandString", R"({"expand":"x"})"},
      {SkinApp_Invoke, nullptr, "closeAllWindows", "{}"},
      {SkinApp_Invoke, nullptr, "isMainWindow", R"({"instance":"x"})"},
      {SkinApp_Invoke, nullptr, "setRemoveLocalStorage", R"({"removeLocalStorage":false})"},
      {SkinApp_Invoke, nullptr, "getRemoveLocalStorage", "{}"},
      {SkinApp_Invoke, nullptr, "getLanguage", "{}"},
      {SkinApp_Invoke, nullptr, "setLanguage", R"({"language":"en"})"},
      {SkinApp_Invoke, nullptr, "getCountry", "{}"},
      {SkinApp_Invoke, nullptr, "setCountry", R"({"country":"US"})"},
      {SkinApp_Invoke, nullptr, "contentExists", R"({"path":"main.json"})"},
      {SkinApp_Invoke, nullptr, "isAttached", "{}"},
  });
}

}  // namespace
