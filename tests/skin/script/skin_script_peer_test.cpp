// The skin's script classes from outside: curl over the local web server's
// "instances/" and the method hashes of "QVR.SkinApp" from python's
// zlib.crc32.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/interop/interop.h"
#include "skin/app/skin-app.h"
#include "skin/script/skin-interop.h"
#include "tests/skin/skin_fixture.h"
#include "tests/skin/skin_serve.h"
#include "workflow/app/workflow-app.h"

namespace {

class SkinScriptPeerTest : public test::SkinTest {
 protected:
  SkinScriptPeerTest() {
    Write("app.json", R"({"name": "Script Peer"})");
    Write("main.json", R"({"loadTimeout": 0})");
    Write("locale/en.json", R"({"greeting": "Hello"})");
    WorkflowApp_InitMinimal("");
    Interop_Init();
    Interop_Add("skin", SkinInterop_Init, SkinInterop_Remove, SkinInterop_CreateInstance, nullptr, nullptr);
  }
  ~SkinScriptPeerTest() override {
    Interop_Remove();
    WorkflowApp_RemoveMinimal();
    Dictionary_Release(&config_);
  }

  void StartServer() {
    ASSERT_TRUE(skin::SkinApp::Get().LoadConfig(config_));
    SkinApp_WebServerSetEnableChildAccess(2);  // sh -c, then curl
    ASSERT_TRUE(SkinApp_StartWebServer(true));
    base_ = SkinApp_GetContentUrl();
  }
  std::string Curl(const std::string& arguments) {
    return test::ServeWhile(main_, "curl -s --http1.1 " + arguments);
  }
  std::string Status(const std::string& arguments) { return Curl("-o /dev/null -w '%{http_code}' " + arguments); }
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
  EXPECT_EQ(Create("QVR.SkinApp"), app);
  EXPECT_EQ(Create("QVR.SkinApp"), app);
  EXPECT_EQ(Curl("-w ' %{http_code}' -X POST --data-binary '{\"method\":\"localizeString\",\"expand\":\"greeting\"}' " +
                 base_ + "instances/" + app),
            "{\"returnValue\":\"Hello\"} 200");
  EXPECT_EQ(Curl("-X POST --data-binary '{\"method\":\"contentExists\",\"path\":\"main.json\"}' " + base_ +
                 "instances/" + app),
            "{\"returnValue\":true}");
  EXPECT_EQ(Status("-X POST --data-binary '{\"method\":\"contentExists\"}' " + base_ + "instances/" + app), "400");
  EXPECT_EQ(Status("-I " + base_ + "instances/" + app), "200");
  // Lower case is another class; a window that is not open is no requester.
  EXPECT_EQ(Status("-X POST --data-binary '{\"typename\":\"qvr.skinapp\",\"window\":\"\"}' " + base_ + "instances/"),
            "400");
  EXPECT_EQ(Status("-X POST --data-binary '{\"typename\":\"QVR.SkinApp\",\"window\":\"" + std::string(32, 'f') +
                   "\"}' " + base_ + "instances/"),
            "400");
  const std::string window = SkinApp_OpenWindow("main.json");
  EXPECT_EQ(Create("QVR.SkinApp", window), app);
  EXPECT_EQ(Status("-X DELETE " + base_ + "instances/" + app), "200");
}

TEST_F(SkinScriptPeerTest, MethodsAreFoundByTheZlibCrc32OfTheirNames) {
  const struct {
    const char* method;
    const char* arguments;
  } cases[] = {
      {"getDataStore", "{}"},
      {"openWindow", R"({"windowConfigPath":"main.json"})"},
      {"localizeString", R"({"expand":"greeting"})"},
      {"expandString", R"({"expand":"x"})"},
      {"closeAllWindows", "{}"},
      {"isMainWindow", R"({"instance":"x"})"},
      {"setRemoveLocalStorage", R"({"removeLocalStorage":false})"},
      {"getRemoveLocalStorage", "{}"},
      {"getLanguage", "{}"},
      {"setLanguage", R"({"language":"en"})"},
      {"getCountry", "{}"},
      {"setCountry", R"({"country":"US"})"},
      {"contentExists", R"({"path":"main.json"})"},
      {"isAttached", "{}"},
  };
  std::string names;
  for (const auto& c : cases) names += std::string(" ") + c.method;
  const std::optional<std::string> hashes = test::RunShell(
      "/usr/bin/python3 -c 'import sys, zlib; print(\" \".join(str(zlib.crc32(n.encode())) for n in sys.argv[1:]))'" +
      names);
  ASSERT_TRUE(hashes.has_value());
  std::istringstream list(*hashes);
  for (const auto& c : cases) {
    int64_t hash = 0;
    ASSERT_TRUE(list >> hash) << c.method;
    for (const int64_t asked : {hash, hash ^ 1}) {
      void* arguments = Dictionary_Create();
      ASSERT_TRUE(core::JSON(arguments).Load(std::string_view(c.arguments)));
      Dictionary_SetStringByKey(arguments, "method", c.method);
      Dictionary_SetIntByKey(arguments, "#methodHash", asked);
      void* result = Dictionary_Create();
      EXPECT_EQ(SkinApp_Invoke(nullptr, arguments, result), asked == hash) << c.method << " " << asked;
      void* item = nullptr;
      EXPECT_EQ(Dictionary_ItemFindByKey(result, "returnValue", nullptr, &item), asked == hash) << c.method;
      Dictionary_Release(&result);
      Dictionary_Release(&arguments);
    }
  }
}

}  // namespace
