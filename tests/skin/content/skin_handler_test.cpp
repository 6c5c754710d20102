/*
 * Puts requests to a skin handler and checks its answers: status, served path, byte window,
 * validators and the OAuth callback. A recording subclass supplies the request headers and catches
 * the answer. The fixture's Get starts with a fresh recorder, passes a URL, reads the announced
 * bytes from the entry and returns the code, and the test then inspects the recorder. The access
 * level and the web server configuration are static in the handler, so the fixtures' destructors
 * reset them for the next test.
 */
#include "skin/content/skin-handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <string>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/time.h"
#include "skin/files/skin-file.h"
#include "tests/skin/skin_fixture.h"

namespace {

// Records what the handler answers.
class Responder : public skin::SkinHandler {
 public:
  // The name must match in case too, and a header the test did not supply reads as empty.
  std::string GetRequestHeader(const char* name) override {
    const auto found = request.find(name);
    return found != request.end() ? found->second : std::string();
  }
  // Accepts codes below 400 and turns down the rest. The tests expect GetResponse to return the
  // same split, so a 304 counts as served and a 403 does not.
  bool SetResponse(const char* path, int code, int64_t offset, int64_t length) override {
    this->path = path;
    this->code = code;
    this->offset = offset;
    this->length = length;
    return code < 400;
  }
  void SetResponseHeader(const char* name, const char* value) override { headers[name] = value; }

  std::map<std::string, std::string> request;
  std::string path;
  int code = 0;
  // -1 tells an answer that never came from the 0 that a refusal or an empty file gives.
  int64_t offset = -1;
  int64_t length = -1;
  std::map<std::string, std::string> headers;
};

// The skin has an app.json to be refused, an empty file, a 19-byte YAML file and a 1000-byte text.
// The text runs through the alphabet every 26 bytes, so a range that starts one byte off is seen
// in its content.
class SkinHandlerTest : public test::SkinTest {
 protected:
  SkinHandlerTest() {
    Write("app.json", "{}");
    Write("workflows/update.yaml", "start:\n  type: Log\n");
    Write("empty.txt", "");
    std::string thousand;
    for (int i = 0; i < 1000; ++i) thousand.push_back(char('a' + i % 26));
    Write("k.txt", thousand);
    thousand_ = thousand;
    // The file outside exists, so a 404 for a path that climbs out cannot be put down to a missing
    // target.
    std::filesystem::create_directories(skin_ / "../outside");
    test::WriteFile(skin_ / "../outside/secret", "x");
  }
  // The level is shared by all handlers, so one left over from a test would change what the next
  // test is served.
  ~SkinHandlerTest() override { skin::SkinHandler::access_level_ = 0; }

  // The code of the answer; `body` gets the served bytes.
  int Get(const std::string& url, std::string* body = nullptr, std::map<std::string, std::string> request = {}) {
    responder_ = Responder();
    responder_.request = std::move(request);
    // A non-null pointer that is no file: if the handler left it alone on a refusal, the code
    // below would read through address 1. A refusal must therefore store null.
    SkinFile* file = reinterpret_cast<SkinFile*>(1);
    const bool served = responder_.GetResponse(url.c_str(), nullptr, true, &file);
    EXPECT_EQ(served, responder_.code < 400) << url;
    if (file != nullptr) {
      // The body is the announced length from where the handler left the entry.
      std::string bytes(static_cast<size_t>(responder_.length), '\0');
      int count = 0;
      size_t done = 0;
      while (done < bytes.size() && SkinFile_Read(file, bytes.data() + done, int(bytes.size() - done), &count))
        done += size_t(count);
      // A read that comes up short returns false but still sets count, which the loop has not
      // added. If 1000 bytes were announced and such a read gave 600, done would become 600 and
      // the body would shrink to that, so the comparison fails.
      done += done < bytes.size() ? size_t(count) : 0;
      bytes.resize(std::min(done, bytes.size()));
      if (body != nullptr) *body = bytes;
      SkinFile_Delete(&file);
    }
    return responder_.code;
  }

  Responder responder_;
  std::string thousand_;
};

TEST_F(SkinHandlerTest, ServesSkinFilesWithNoCacheHeaders) {
  const std::string base = SkinApp_GetContentUrl();
  std::string body;
  // Query and fragment are cut off before the lookup, and the answer carries the bare relative
  // path.
  EXPECT_EQ(Get(base + "workflows/update.yaml?x=1#top", &body), 200);
  EXPECT_EQ(body, "start:\n  type: Log\n");
  EXPECT_EQ(responder_.path, "workflows/update.yaml");
  // 7 bytes for the first line with its newline and 12 for the second.
  EXPECT_EQ(responder_.length, 19);
  EXPECT_EQ(responder_.headers["Pragma"], "no-cache");
  EXPECT_EQ(responder_.headers["Cache-Control"], "no-cache");
  EXPECT_TRUE(responder_.headers["Expires"].ends_with(" GMT"));
  EXPECT_TRUE(responder_.headers["Last-Modified"].ends_with(" GMT"));

  // An empty file is still a 200, but it gets none of the caching headers expected above.
  EXPECT_EQ(Get("/empty.txt"), 200);
  EXPECT_EQ(responder_.length, 0);
  EXPECT_TRUE(responder_.headers.empty());
}

// The rule on names comes before the lookup: app.yaml gets 403 although this fixture writes only
// app.json. A path that leads out of the skin gets the same 404 as a missing file.
TEST_F(SkinHandlerTest, RefusalsCarryTheirStatusAndNoBody) {
  const struct {
    const char* url;
    int code;
  } cases[] = {
      {"/", 404},
      {"http://x.skin/", 404},
      {"/APP.JSON", 403},
      {"/app.yaml", 403},
      {"/datastore", 404},
      {"/missing.html", 404},
      {"/workflows", 404},
      {"/../outside/secret", 404},
      {"/workflows/../../outside/secret", 404},
      {"/workflows/%2e%2e/%2e%2e/outside/secret", 404},
      {"//etc/passwd", 404},
      // Names are normalised before the rules.
      {"/./app.json", 403},
      {"/app.json/", 403},
      {"/.//App.Json//", 403},
      {"/.\\app.json", 403},
      {"/workflows\\..\\..\\outside\\secret", 404},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Get(c.url), c.code) << c.url;
    EXPECT_EQ(responder_.length, 0) << c.url;
  }
}

// The server's parsed request is served under the path its filter judged:
// nothing is normalised again, and a '\\' the file layer would split names
// nothing.
TEST_F(SkinHandlerTest, AServerRequestIsServedUnderTheJudgedPath) {
  // Outer slashes go and the rest stays as given, so '/APP.JSON/' becomes 'APP.JSON' and is still
  // a 403. '/.\app.json' keeps its backslash, misses the name rule and is a 404, where the URL
  // form of the call answers 403. A lone '/' keeps its slash.
  const struct {
    const char* path;
    int code;
    const char* name;
  } cases[] = {
      {"/workflows/update.yaml", 200, "workflows/update.yaml"},
      {"/workflows/update.yaml/", 200, "workflows/update.yaml"},
      {"/", 404, "/"},
      {"/APP.JSON/", 403, "APP.JSON"},
      {"/.\\app.json", 404, ".\\app.json"},
      {"/workflows\\update.yaml", 404, "workflows\\update.yaml"},
      {"/workflows/..\\..\\outside/secret", 404, "workflows/..\\..\\outside/secret"},
      {"/k:.txt", 404, "k:.txt"},
  };
  for (const auto& c : cases) {
    responder_ = Responder();
    SkinFile* file = nullptr;
    const bool served = responder_.GetResponse(skin::SkinHandlerRequest{c.path, "?x=1", {}}, true, &file);
    EXPECT_EQ(served, c.code < 400) << c.path;
    EXPECT_EQ(responder_.code, c.code) << c.path;
    EXPECT_EQ(responder_.path, c.name) << c.path;
    SkinFile_Delete(&file);
  }
}

TEST_F(SkinHandlerTest, AccessLevelsDecideWhatIsServed) {
  skin::SkinHandler::access_level_ = skin::kSkinContentAccessFiles;
  EXPECT_EQ(Get("/empty.txt"), 200);
  // With only this level files are no longer served, yet app.json stays a 403 and does not become
  // a 404: the name rule does not depend on the level.
  skin::SkinHandler::access_level_ = skin::kSkinContentAccessDataStore;
  EXPECT_EQ(Get("/empty.txt"), 404);
  EXPECT_EQ(Get("/app.json"), 403);
}

TEST_F(SkinHandlerTest, RangesAreClippedOrRefusedAndTheBodyKeepsItsLength) {
  // The valid offsets are 0 to 999. A suffix counts back from the end, so -100 starts at 900 and
  // -5000 is clipped to 0. An end past the file is cut, so 990-2000 gives 1000 - 990 = 10 bytes. A
  // start at 1000 is refused with the size in Content-Range, and a reversed or unreadable range is
  // refused without that header.
  const struct {
    const char* range;
    int code;
    int64_t first;
    int64_t length;
    const char* content_range;
  } cases[] = {
      {"bytes=0-", 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=-100", 206, 900, 100, "bytes 900-999/1000"},
      {"bytes=0-0", 206, 0, 1, "bytes 0-0/1000"},
      {"bytes=990-2000", 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=999-999", 206, 999, 1, "bytes 999-999/1000"},
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},
      {"bytes=5-1", 416, 0, 0, ""},
      {"bytes=x", 416, 0, 0, ""},
  };
  for (const auto& c : cases) {
    std::string body;
    EXPECT_EQ(Get("/k.txt", &body, {{"Range", c.range}}), c.code) << c.range;
    EXPECT_EQ(responder_.length, c.length) << c.range;
    // operator[] gives an empty string for a header that was not set, which is what the last two
    // rows expect.
    EXPECT_EQ(responder_.headers["Content-Range"], c.content_range) << c.range;
    if (c.code == 206) {
      EXPECT_EQ(responder_.offset, c.first) << c.range;
      EXPECT_EQ(body, thousand_.substr(size_t(c.first), size_t(c.length))) << c.range;
    }
  }
}

TEST_F(SkinHandlerTest, RevalidationAnswers304WithBothValidators) {
  ASSERT_EQ(Get("/k.txt"), 200);
  const std::string modified = responder_.headers["Last-Modified"];
  const std::string etag = responder_.headers["ETag"];
  // The size and the whole seconds of the date, in hexadecimal.
  char seconds[24];
  const auto written = std::to_chars(seconds, seconds + sizeof(seconds),
                                     static_cast<int64_t>(Time_ParseStringEncoded(modified.c_str())), 16);
  // 1000 bytes are 3e8 in hexadecimal: 3 * 256 + 14 * 16 + 8. The seconds come from the
  // Last-Modified text, so the tag and the date must describe the same second.
  ASSERT_EQ(etag, "W/\"3e8-" + std::string(seconds, written.ptr) + "\"");
  // The file stays unchanged throughout. Its own date gives 304, one from 2000 is older than the
  // file and gives 200, and text that is no date is passed over. substr(2) takes the W/ prefix off
  // the tag.
  const struct {
    std::map<std::string, std::string> request;
    int code;
  } cases[] = {
      {{{"If-Modified-Since", modified}}, 304},  // its own date, in whole seconds
      {{{"If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"}}, 200},
      {{{"If-Modified-Since", "not a date"}}, 200},
      {{{"If-None-Match", etag}}, 304},
      {{{"If-None-Match", "\"other\", " + etag}}, 304},
      {{{"If-None-Match", etag.substr(2)}}, 304},  // weak comparison
      {{{"If-None-Match", "*"}}, 304},
      // A tag that does not match wins over a matching date.
      {{{"If-None-Match", "W/\"other\""}, {"If-Modified-Since", modified}}, 200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Get("/k.txt", nullptr, c.request), c.code);
    if (c.code == 304) {
      EXPECT_EQ(responder_.length, 0);
      EXPECT_EQ(responder_.headers["ETag"], etag);
      EXPECT_EQ(responder_.headers["Last-Modified"], modified);
    }
  }
}

TEST(SkinHandlerGzipTest, AcceptEncodingIsReadByItsQualities) {
  // A quality of zero refuses, however many decimals it has, and a named gzip entry outranks '*',
  // so '*, gzip;q=0' is false. Names are compared whole and without regard to case: 'gzipped' is
  // no match, while 'x-gzip' counts as gzip.
  const struct {
    const char* value;
    bool gzip;
  } cases[] = {
      {"gzip", true},        {"deflate, gzip", true}, {"GZIP;q=0.5", true}, {"gzip;q=0", false},
      {"gzip; q=0.000", false}, {"br", false},         {"*", true},          {"*, gzip;q=0", false},
      {"", false},           {"x-gzip", true},        {"gzipped", false},
  };
  for (const auto& c : cases) EXPECT_EQ(skin::SkinHandler_AcceptsGzip(c.value), c.gzip) << c.value;
}

// Adds a configuration with a redirect URL and an observer that keeps the last code announced.
// Tests hand the configuration to the handler, request the redirect path, call Deliver and then
// read the fields.
class SkinHandlerOAuthTest : public SkinHandlerTest {
 protected:
  SkinHandlerOAuthTest() {
    web_server_ = Dictionary_Create();
    Dictionary_SetStringByPath(web_server_, "oauth.redirectUrl", "http://127.0.0.1:1/oauth/done");
    NotificationCenter_AddObserver("SkinApp", "NewAuthCode", this, Observe);
  }
  // The observer carries this object's address and the handler has been given the dictionary, so
  // both ties are cut before the dictionary is released.
  ~SkinHandlerOAuthTest() override {
    NotificationCenter_RemoveObserver("SkinApp", "NewAuthCode", this, Observe);
    skin::SkinHandler::SetSkinWebServerConfigHandle(nullptr);
    Dictionary_Release(&web_server_);
  }
  // Copies the values out because the tests read them after the call. Missing keys become false
  // and an empty code.
  static bool Observe(void* user, const char*, const char*, const char*, void* arguments) {
    auto* self = static_cast<SkinHandlerOAuthTest*>(user);
    self->successful_ = Dictionary_GetBooleanByKey(arguments, "successful").value_or(false);
    self->code_ = Dictionary_GetStringByKey(arguments, "code").value_or("");
    ++self->fired_;
    return true;
  }
  // Runs the notification centre until it has nothing left. What Observe stores is looked at only
  // after this.
  void Deliver() {
    while (NotificationCenter_Process()) {
    }
  }

  void* web_server_ = nullptr;
  int fired_ = 0;
  bool successful_ = false;
  std::string code_;
};

TEST_F(SkinHandlerOAuthTest, TheRedirectPathFiresTheCodeAndRedirects) {
  skin::SkinHandler::SetSkinWebServerConfigHandle(web_server_);
  // Only the path of the configured URL is kept, without its leading slash.
  EXPECT_EQ(skin::SkinHandler::oauth_redirect_url_, "oauth/done");
  // The path is made reachable from outside the process tree.
  void* paths = nullptr;
  ASSERT_TRUE(Dictionary_GetListByKey(web_server_, "externalPaths", &paths));
  EXPECT_EQ(Dictionary_ItemGetCount(paths), 1);

  // No success page is configured yet, so the callback is answered with a plain 200.
  EXPECT_EQ(Get("/oauth/done?code=abc&state=1"), 200);
  Deliver();
  EXPECT_EQ(fired_, 1);
  EXPECT_TRUE(successful_);
  EXPECT_EQ(code_, "abc");

  // These are added after the dictionary was handed over, so the 302 below needs a handler that
  // looks them up at the time of the request.
  Dictionary_SetStringByPath(web_server_, "oauth.successUrl", "http://example.invalid/ok");
  Dictionary_SetStringByPath(web_server_, "oauth.errorUrl", "http://example.invalid/failed");
  EXPECT_EQ(Get("/OAUTH/done?code=xyz"), 302);
  EXPECT_EQ(responder_.headers["location"], "http://example.invalid/ok");
  EXPECT_EQ(Get("/oauth/done?error=denied"), 302);
  EXPECT_EQ(responder_.headers["location"], "http://example.invalid/failed");
  // Two callbacks have come in since the last delivery, and the later, denied one decides the
  // flag.
  Deliver();
  EXPECT_FALSE(successful_);
  EXPECT_EQ(Get("/oauth/done"), 400);
  // A posted form is the query.
  responder_ = Responder();
  SkinFile* file = nullptr;
  responder_.GetResponse("/oauth/done", "code=posted", true, &file);
  EXPECT_EQ(responder_.code, 302);
  Deliver();
  EXPECT_EQ(code_, "posted");
  // So for the server's parsed request.
  responder_ = Responder();
  // With both a query and a form the form wins, so the code is 'form'. The last request has no
  // form and falls back to its query.
  responder_.GetResponse(skin::SkinHandlerRequest{"/oauth/done/", "?code=query", "code=form"}, true, &file);
  EXPECT_EQ(responder_.code, 302);
  Deliver();
  EXPECT_EQ(code_, "form");
  responder_.GetResponse(skin::SkinHandlerRequest{"/oauth/done", "?code=query", {}}, true, &file);
  Deliver();
  EXPECT_EQ(code_, "query");
}

}  // namespace
