// "QVR.HttpRequest" as pages reach it: the method hashes from python's
// zlib.crc32, and a page's whole request over "instances/" with curl
// against nginx.
#include <gtest/gtest.h>

#include <string>

#include "core/aio/asyncfile.h"
#include "core/data/dictionary.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "skin/app/skin-app.h"
#include "skin/script/http-request.h"
#include "tests/skin/script/method_hash_check.h"
#include "tests/skin/script/script_object_fixture.h"
#include "tests/skin/skin_serve.h"
#include "tests/support/nginx_peer.h"

namespace {

// Adds the file and web libraries and an optional web server to the script fixture. Only tests
// that call StartServer get a server; the hash test calls the binding directly and needs none.
class HttpRequestScriptPeer : public test::ScriptObjectTest {
 protected:
  HttpRequestScriptPeer() {
    AsyncFile_Init();
    WebGet_Init();
  }
  // Undoes the constructor in reverse, with the pool shut down before the web and file libraries
  // go. This body runs before the base destructor, whose own Settle comes too late for requests
  // that still need these libraries, so each test settles its own work.
  ~HttpRequestScriptPeer() override {
    core::WebPool::Get().Shutdown();
    WebGet_Remove();
    AsyncFile_Remove();
    Dictionary_Release(&config_);
  }

  // Both JSON files must be on disk before the config is loaded and the window opened. A failed
  // ASSERT leaves only this function, not the calling test, which would then go on with an empty
  // base_ or window_.
  void StartServer() {
    Write("app.json", R"({"name": "Script Peer"})");
    Write("main.json", R"({"loadTimeout": 0})");
    ASSERT_TRUE(skin::SkinApp::Get().LoadConfig(config_));
    // Two generations have to be let in: the shell is this process's child and curl is the
    // shell's.
    SkinApp_WebServerSetEnableChildAccess(2);  // sh -c, then curl
    ASSERT_TRUE(SkinApp_StartWebServer(true));
    base_ = SkinApp_GetContentUrl();
    // Objects a page creates belong to its window.
    window_ = SkinApp_OpenWindow("main.json");
    ASSERT_FALSE(window_.empty());
  }
  // The answer is the body, a space and the status code, so a reply without a body reads " 400",
  // with its leading space.
  std::string Curl(const std::string& arguments) {
    return test::ServeWhile(main_, "curl -s --http1.1 -w ' %{http_code}' " + arguments);
  }
  // The JSON stands between single quotes in a shell command, so it must not contain an apostrophe
  // itself.
  std::string CurlCall(const std::string& id, const std::string& json) {
    return Curl("-X POST --data-binary '" + json + "' " + base_ + "instances/" + id);
  }

  void* config_ = Dictionary_Create();
  std::string base_;
  std::string window_;
};

TEST_F(HttpRequestScriptPeer, MethodsAreFoundByTheZlibCrc32OfTheirNames) {
  // One object serves all rows, in order. "start" comes last, when the URL is still empty, so it
  // is refused at once and no other row meets a running request.
  HttpRequest* request = HttpRequest_Create();
  test::ExpectMethodsByZlibCrc32({
      {HttpRequest_Invoke, request, "setUrl", R"({"url":""})"},
      {HttpRequest_Invoke, request, "getUrl", "{}"},
      {HttpRequest_Invoke, request, "setType", R"({"type":1})"},
      {HttpRequest_Invoke, request, "getType", "{}"},
      {HttpRequest_Invoke, request, "setTimeout", R"({"timeout":0})"},
      {HttpRequest_Invoke, request, "getTimeout", "{}"},
      {HttpRequest_Invoke, request, "setLimitBodySize", R"({"limitBodySize":0})"},
      {HttpRequest_Invoke, request, "getLimitBodySize", "{}"},
      {HttpRequest_Invoke, request, "setLimitRedirects", R"({"limitRedirects":4})"},
      {HttpRequest_Invoke, request, "getLimitRedirects", "{}"},
      {HttpRequest_Invoke, request, "setAllowProxy", R"({"allowProxy":true})"},
      {HttpRequest_Invoke, request, "getAllowProxy", "{}"},
      {HttpRequest_Invoke, request, "setAllowAuthentication", R"({"allowAuthentication":false})"},
      {HttpRequest_Invoke, request, "getAllowAuthentication", "{}"},
      {HttpRequest_Invoke, request, "setUseCache", R"({"useCache":false})"},
      {HttpRequest_Invoke, request, "getUseCache", "{}"},
      {HttpRequest_Invoke, request, "setCleanup", R"({"cleanup":false})"},
      {HttpRequest_Invoke, request, "getCleanup", "{}"},
      {HttpRequest_Invoke, request, "setLogging", R"({"logging":false})"},
      {HttpRequest_Invoke, request, "setFileName", R"({"fileName":""})"},
      {HttpRequest_Invoke, request, "getFileName", "{}"},
      {HttpRequest_Invoke, request, "getPartialFileName", "{}"},
      {HttpRequest_Invoke, request, "setByteRange", R"({"start":0,"end":0})"},
      {HttpRequest_Invoke, request, "setHeaderValue", R"({"name":"X-A","value":"1"})"},
      {HttpRequest_Invoke, request, "getHeaderValue", R"({"name":"X-A"})"},
      {HttpRequest_Invoke, request, "getHeader", "{}"},
      {HttpRequest_Invoke, request, "hasResponseHeader", R"({"name":"X-A"})"},
      {HttpRequest_Invoke, request, "getResponseHeaderValue", R"({"name":"X-A"})"},
      {HttpRequest_Invoke, request, "getResponseHeader", "{}"},
      {HttpRequest_Invoke, request, "getResponseHeaderSize", "{}"},
      {HttpRequest_Invoke, request, "getHttpCode", "{}"},
      {HttpRequest_Invoke, request, "getHttpStatus", "{}"},
      {HttpRequest_Invoke, request, "getContentLength", "{}"},
      {HttpRequest_Invoke, request, "getBodySize", "{}"},
      {HttpRequest_Invoke, request, "getFilePosition", "{}"},
      {HttpRequest_Invoke, request, "appendPostData", R"({"postData":"YQ=="})"},
      {HttpRequest_Invoke, request, "clearPostData", "{}"},
      {HttpRequest_Invoke, request, "getBody", R"({"offset":0,"length":1})"},
      {HttpRequest_Invoke, request, "waitForRequest", "{}"},
      {HttpRequest_Invoke, request, "abort", "{}"},
      {HttpRequest_Invoke, request, "reset", "{}"},
      {HttpRequest_Invoke, request, "start", "{}"},
  });
  // Delivers what "start" has queued while the request still exists.
  Settle();
  HttpRequest_Release(&request);
}

TEST_F(HttpRequestScriptPeer, APageRunsARequestOverInstances) {
  test::NginxPeer nginx({});
  ASSERT_TRUE(nginx.ok()) << nginx.failure();
  ASSERT_TRUE(test::WriteFile(nginx.root() + "hello.txt", "hello world"));
  StartServer();
  const std::string created = Curl("-X POST --data-binary '{\"typename\":\"QVR.HttpRequest\",\"window\":\"" + window_ + "\"}' " +
                                   base_ + "instances/");
  // 32 characters of id plus the four of " 201"; the id is cut out by these positions below.
  ASSERT_EQ(created.size(), 32u + 4) << created;
  EXPECT_EQ(created.substr(32), " 201");
  const std::string id = created.substr(0, 32);
  EXPECT_EQ(CurlCall(id, R"({"method":"setUrl","url":")" + nginx.Url("/hello.txt") + "\"}"),
            R"({"returnValue":true} 200)");
  // A number given as a string is not converted, and a missing argument has no default: both calls
  // fail with an empty body.
  EXPECT_EQ(CurlCall(id, R"({"method":"setTimeout","timeout":"10"})"), " 400");
  EXPECT_EQ(CurlCall(id, R"({"method":"setTimeout"})"), " 400");
  EXPECT_EQ(CurlCall(id, R"({"method":"setTimeout","timeout":10})"), R"({"returnValue":true} 200)");
  EXPECT_EQ(CurlCall(id, R"({"method":"start"})"), R"({"returnValue":true} 200)");
  // The reads below do not poll, so they rely on the transfer having ended once this call is
  // answered.
  EXPECT_EQ(CurlCall(id, R"({"method":"waitForRequest"})"), R"({"returnValue":true} 200)");
  // The first 200 is nginx's answer to the request, the second this server's answer to curl.
  EXPECT_EQ(CurlCall(id, R"({"method":"getHttpCode"})"), R"({"returnValue":200} 200)");
  // Offset 6 of "hello world" starts "world", which is "d29ybGQ=" in Base64. Offset 11 equals the
  // body's size, so nothing is left and the next call answers null instead of an empty string.
  EXPECT_EQ(CurlCall(id, R"({"method":"getBody","offset":6,"length":5})"), R"({"returnValue":"d29ybGQ="} 200)");
  EXPECT_EQ(CurlCall(id, R"({"method":"getBody","offset":11,"length":5})"), R"({"returnValue":null} 200)");
  EXPECT_EQ(CurlCall(id, R"({"method":"getBody","offset":"6","length":5})"), " 400");
  Settle();
  EXPECT_EQ(Curl("-X DELETE " + base_ + "instances/" + id), " 200");
  // The first DELETE removed the id, so the second finds no such instance.
  EXPECT_EQ(Curl("-X DELETE " + base_ + "instances/" + id), " 404");
}

}  // namespace
