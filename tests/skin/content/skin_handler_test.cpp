#include "skin/content/skin-handler.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "skin/files/skin-file.h"
#include "tests/skin/skin_fixture.h"

namespace {

// Records what the handler answers.
class Responder : public skin::SkinHandler {
 public:
  std::string GetRequestHeader(const char* name) override { return {}; }
  bool SetResponse(const char* path, int code, int64_t offset, int64_t length) override {
    this->path = path;
    this->code = code;
    this->length = length;
    return code < 400;
  }
  void SetResponseHeader(const char* name, const char* value) override { headers[name] = value; }

  std::string path;
  int code = 0;
  int64_t length = -1;
  std::map<std::string, std::string> headers;
};

class SkinHandlerTest : public test::SkinTest {
 protected:
  SkinHandlerTest() {
    Write("app.json", "{}");
    Write("workflows/update.yaml", "start:\n  type: Log\n");
    Write("empty.txt", "");
    std::filesystem::create_directories(skin_ / "../outside");
    test::WriteFile(skin_ / "../outside/secret", "x");
  }
  ~SkinHandlerTest() override { skin::SkinHandler::access_level_ = 0; }

  // The code of the answer; `body` gets the served bytes.
  int Get(const std::string& url, std::string* body = nullptr) {
    responder_ = Responder();
    SkinFile* file = reinterpret_cast<SkinFile*>(1);
    const bool served = responder_.GetResponse(url.c_str(), nullptr, true, &file);
    EXPECT_EQ(served, responder_.code < 400) << url;
    if (file != nullptr) {
      std::string bytes(static_cast<size_t>(SkinFile_GetFilesize(file)), '\0');
      int count = 0;
      SkinFile_Read(file, bytes.data(), static_cast<int>(bytes.size()), &count);
      bytes.resize(static_cast<size_t>(count));
      if (body != nullptr) *body = bytes;
      SkinFile_Delete(&file);
    }
    return responder_.code;
  }

  Responder responder_;
};

TEST_F(SkinHandlerTest, ServesSkinFilesWithNoCacheHeaders) {
  const std::string base = SkinApp_GetContentUrl();
  std::string body;
  EXPECT_EQ(Get(base + "workflows/update.yaml?x=1#top", &body), 200);
  EXPECT_EQ(body, "start:\n  type: Log\n");
  EXPECT_EQ(responder_.path, "workflows/update.yaml");
  EXPECT_EQ(responder_.length, 19);
  EXPECT_EQ(responder_.headers["Pragma"], "no-cache");
  EXPECT_EQ(responder_.headers["Cache-Control"], "no-cache");
  EXPECT_TRUE(responder_.headers["Expires"].ends_with(" GMT"));
  EXPECT_TRUE(responder_.headers["Last-Modified"].ends_with(" GMT"));

  EXPECT_EQ(Get("/empty.txt"), 200);
  EXPECT_EQ(responder_.length, 0);
  EXPECT_TRUE(responder_.headers.empty());
}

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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Get(c.url), c.code) << c.url;
    EXPECT_EQ(responder_.length, 0) << c.url;
  }
}

TEST_F(SkinHandlerTest, AccessLevelsDecideWhatIsServed) {
  skin::SkinHandler::access_level_ = skin::kSkinContentAccessFiles;
  EXPECT_EQ(Get("/empty.txt"), 200);
  skin::SkinHandler::access_level_ = skin::kSkinContentAccessDataStore;
  EXPECT_EQ(Get("/empty.txt"), 404);
  EXPECT_EQ(Get("/app.json"), 403);
}

}  // namespace
