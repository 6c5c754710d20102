// HttpRequest without the network: the binding's methods and arguments
// through the bridge, refused starts, requests to the content address
// (answered by the skin request pool) and abort.
#include "skin/script/http-request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/web/webget-errors.h"
#include "skin/app/skin-app.h"
#include "skin/script/skin-interop.h"
#include "tests/skin/skin_fixture.h"
#include "workflow/app/workflow-app.h"

namespace {

// Holds one request under two handles: id_ for calls through the bridge, as a script makes them,
// and request_ for direct calls. Both reach the same object, so a test can set it up one way and
// check it the other.
class HttpRequestTest : public test::SkinTest {
 protected:
  HttpRequestTest() {
    Write("app.json", "{}");
    // 14 bytes, with "content" at offset 3; the offsets and the Content-Length in the content
    // request test depend on this exact text.
    Write("index.html", "<p>content</p>");
    WorkflowApp_InitMinimal("");
    Interop_Init();
    Interop_Add("skin", SkinInterop_Init, SkinInterop_Remove, SkinInterop_CreateInstance, nullptr, nullptr);
    char id[40] = {};
    EXPECT_TRUE(Interop_DispatchCreateInstance("QVR.HttpRequest", id, nullptr, nullptr, nullptr));
    id_ = id;
    // Borrowed from the bridge: the fixture never releases it, and it must not be used once the
    // instance has been released by its id.
    request_ = static_cast<HttpRequest*>(Class_ConvertFromInstanceId(id));
    // Filtered by this instance's id and these three names, so the expected event lists say
    // nothing about other notifications.
    for (const char* name : {"Start", "HeaderDone", "Complete"})
      NotificationCenter_AddInstanceObserver("HttpRequest", name, id, this, Observed);
  }
  ~HttpRequestTest() override {
    Interop_Remove();
    WorkflowApp_RemoveMinimal();
  }

  // Turns a notification into its name plus the codes its payload holds, HTTP code first:
  // "Complete 400 0" is httpCode 400 with errorCode 0. A key that is absent adds nothing, which is
  // why a start reads just "Start".
  static bool Observed(void* user, const char*, const char* name, const char*, void* payload) {
    auto* self = static_cast<HttpRequestTest*>(user);
    std::string line = name;
    int64_t value = 0;
    for (const char* key : {"httpCode", "errorCode"}) {
      if (payload != nullptr && Dictionary_GetInt64ByKey(payload, key, &value)) line += " " + std::to_string(value);
    }
    self->events_.push_back(line);
    return true;
  }
  // Delivers everything queued, then hands over the record and leaves it empty, so each call
  // returns only what came since the last one.
  std::vector<std::string> Events() {
    while (NotificationCenter_Process()) {
    }
    std::vector<std::string> events;
    events.swap(events_);
    return events;
  }
  // Passes of the bridge and the main queue until the request completes;
  // the completion's line.
  std::string RunToCompletion() {
    // Lines other than the completion are dropped. If the pumping ends without one, the result is
    // empty and the caller's comparison fails.
    std::string complete;
    main_.PumpUntil([&] {
      // The bridge's pass has to be run by hand here, since the main queue alone is not relied on
      // to move the request on.
      Interop_Process();
      for (const std::string& event : Events()) {
        if (event.starts_with("Complete")) complete = event;
      }
      return !complete.empty();
    });
    return complete;
  }
  std::string Call(const std::string& json) {
    std::ostringstream output;
    // Keeps a call that failed apart from one that ran and answered false: setType with 7 gives a
    // returnValue of false, with the string "5" it gives "<failed>".
    if (!Interop_DispatchInvokeJSON(id_.c_str(), json.c_str(), &output)) return "<failed>";
    return output.str();
  }

  std::string id_;
  HttpRequest* request_ = nullptr;
  std::vector<std::string> events_;
};

TEST_F(HttpRequestTest, SettersAndGettersAnswerThroughTheBridge) {
  // The rows run in order on one request and build on each other: getType gives 1 before setType
  // and 5 after it, and the second value set for X-A replaces the first. Inserting or moving a row
  // can change the answers below it.
  const struct {
    // Arguments are strict about their JSON type: 1 does not pass for true. The body limit of
    // 5000000000 lies above 4294967295, so it would not survive a 32-bit field. Method names are
    // matched with their case, so "Start" is unknown, while header names are not: "range" finds
    // "Range".
    std::string request;
    // An end of 0 leaves the range open: 100 and 0 give "bytes=100-", while 1 and 5 give
    // "bytes=1-5". A file name loses its ".." and trailing slash, and the partial name adds
    // ".partial" unless the name is empty. A header value with a line break is answered false, as
    // it could add a header line of its own. Post data may be empty, but text that is not Base64
    // fails the call.
    std::string result;
  } cases[] = {
      {R"({"method":"getType"})", R"({"returnValue":1})"},
      {R"({"method":"setType","type":5})", R"({"returnValue":true})"},
      {R"({"method":"getType"})", R"({"returnValue":5})"},
      {R"({"method":"setType","type":7})", R"({"returnValue":false})"},
      {R"({"method":"setType","type":"5"})", "<failed>"},
      {R"({"method":"setType"})", "<failed>"},
      {R"({"method":"setTimeout","timeout":12})", R"({"returnValue":true})"},
      {R"({"method":"getTimeout"})", R"({"returnValue":12})"},
      {R"({"method":"setLimitBodySize","limitBodySize":5000000000})", R"({"returnValue":true})"},
      {R"({"method":"getLimitBodySize"})", R"({"returnValue":5000000000})"},
      {R"({"method":"setLimitRedirects","limitRedirects":2})", R"({"returnValue":true})"},
      {R"({"method":"getLimitRedirects"})", R"({"returnValue":2})"},
      {R"({"method":"setAllowProxy","allowProxy":false})", R"({"returnValue":true})"},
      {R"({"method":"getAllowProxy"})", R"({"returnValue":false})"},
      {R"({"method":"setAllowProxy","allowProxy":1})", "<failed>"},
      {R"({"method":"getAllowAuthentication"})", R"({"returnValue":false})"},
      {R"({"method":"setAllowAuthentication","allowAuthentication":true})", R"({"returnValue":true})"},
      {R"({"method":"getAllowAuthentication"})", R"({"returnValue":true})"},
      {R"({"method":"setUseCache","useCache":true})", R"({"returnValue":true})"},
      {R"({"method":"getUseCache"})", R"({"returnValue":true})"},
      {R"({"method":"setCleanup","cleanup":true})", R"({"returnValue":true})"},
      {R"({"method":"getCleanup"})", R"({"returnValue":true})"},
      {R"({"method":"setLogging","logging":false})", R"({"returnValue":true})"},
      {R"({"method":"setUrl","url":"http://127.0.0.1:1/a"})", R"({"returnValue":true})"},
      {R"({"method":"getUrl"})", R"({"returnValue":"http://127.0.0.1:1/a"})"},
      {R"({"method":"setUrl","url":7})", "<failed>"},
      {R"({"method":"setFileName","fileName":"/tmp/x/../y/file.bin/"})", R"({"returnValue":true})"},
      {R"({"method":"getFileName"})", R"({"returnValue":"/tmp/y/file.bin"})"},
      {R"({"method":"getPartialFileName"})", R"({"returnValue":"/tmp/y/file.bin.partial"})"},
      {R"({"method":"setFileName","fileName":""})", R"({"returnValue":true})"},
      {R"({"method":"getPartialFileName"})", R"({"returnValue":""})"},
      {R"({"method":"getHeaderValue","name":"Range"})", R"({"returnValue":""})"},
      {R"({"method":"setByteRange","start":100,"end":0})", R"({"returnValue":true})"},
      {R"({"method":"getHeaderValue","name":"Range"})", R"({"returnValue":"bytes=100-"})"},
      {R"({"method":"setByteRange","start":1,"end":5})", R"({"returnValue":true})"},
      {R"({"method":"getHeaderValue","name":"range"})", R"({"returnValue":"bytes=1-5"})"},
      {R"({"method":"setByteRange","start":1})", "<failed>"},
      {R"({"method":"setHeaderValue","name":"X-A","value":"1"})", R"({"returnValue":true})"},
      {R"({"method":"setHeaderValue","name":"X-A","value":"2"})", R"({"returnValue":true})"},
      {R"({"method":"getHeaderValue","name":"X-A"})", R"({"returnValue":"2"})"},
      {R"({"method":"setHeaderValue","name":"X-B","value":"a\r\nInjected: 1"})", R"({"returnValue":false})"},
      {R"({"method":"appendPostData","postData":"aGVsbG8="})", R"({"returnValue":true})"},
      {R"({"method":"appendPostData","postData":""})", R"({"returnValue":true})"},
      {R"({"method":"appendPostData","postData":"!!!"})", "<failed>"},
      {R"({"method":"clearPostData"})", R"({"returnValue":true})"},
      {R"({"method":"getHttpCode"})", R"({"returnValue":0})"},
      {R"({"method":"getHttpStatus"})", R"({"returnValue":""})"},
      {R"({"method":"getBodySize"})", R"({"returnValue":0})"},
      {R"({"method":"getFilePosition"})", R"({"returnValue":0})"},
      {R"({"method":"getBody","offset":0,"length":4})", R"({"returnValue":null})"},
      {R"({"method":"getBody","offset":0})", "<failed>"},
      {R"({"method":"hasResponseHeader","name":"Server"})", R"({"returnValue":false})"},
      {R"({"method":"getResponseHeaderValue","name":"Server"})", R"({"returnValue":""})"},
      {R"({"method":"waitForRequest"})", R"({"returnValue":true})"},
      {R"({"method":"abort"})", R"({"returnValue":true})"},
      {R"({"method":"reset"})", R"({"returnValue":true})"},
      {R"({"method":"Start"})", "<failed>"},
      {R"({"method":"noSuchMethod"})", "<failed>"},
      {R"({"url":"no method"})", "<failed>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Call(c.request), c.result) << c.request;
  // Nothing ran: an idle abort and reset announce nothing.
  EXPECT_TRUE(Events().empty());
}

TEST_F(HttpRequestTest, AFileNamesItsRealFolder) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  // The temporary folder may itself lie behind a link, so the expected path is resolved as well.
  const std::string real = std::filesystem::canonical(dir / "real").string();
  // Only the folder has to exist for its link to be resolved; f.bin itself is never created.
  ASSERT_TRUE(HttpRequest_SetFileName(request_, (dir / "link/f.bin").c_str()));
  EXPECT_EQ(HttpRequest_GetFileName(request_), real + "/f.bin");
  // A folder that does not exist yet stays as written.
  ASSERT_TRUE(HttpRequest_SetFileName(request_, (dir / "new/f.bin").c_str()));
  // With no "new" folder on disk there is nothing to resolve, and the name is still accepted.
  EXPECT_EQ(HttpRequest_GetFileName(request_), dir / "new/f.bin");
}

TEST_F(HttpRequestTest, RefusedStartsCompleteWith400) {
  // Only web addresses: a file: URL would read local files into the page.
  for (const char* url : {"", "file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    // The same request is used for each URL, so a refusal must leave it ready for the next start.
    HttpRequest_SetUrl(request_, url);
    // A refusal is not visible in the return value, which is true as for a good start; callers
    // learn of it only from the completion.
    EXPECT_TRUE(HttpRequest_Start(request_)) << url;
    // There is no "Start" line, because the request is turned down before it is announced. The
    // error code stays 0.
    EXPECT_EQ(Events(), std::vector<std::string>{"Complete 400 0"}) << url;
  }
}

TEST_F(HttpRequestTest, AContentRequestIsAnsweredByThePoolWithoutAMultiHandle) {
  const std::string url = SkinApp_GetContentUrl() + "index.html";
  HttpRequest_SetUrl(request_, url.c_str());
  ASSERT_TRUE(HttpRequest_Start(request_));
  // Running: a second start is refused, the first one goes on.
  ASSERT_TRUE(HttpRequest_Start(request_));
  // It moves on only in later passes: waiting returns at once.
  EXPECT_TRUE(HttpRequest_WaitForRequest(request_));
  // "Start" belongs to the first call and the 400 to the refused second one. Both carry the same
  // instance id, so an observer can see a completion while the first request is still running.
  EXPECT_EQ(Events(), (std::vector<std::string>{"Start", "Complete 400 0"}));
  EXPECT_EQ(RunToCompletion(), "Complete 200 0");
  // Skips the 3 bytes of "<p>" and takes the 7 of "content", which is "Y29udGVudA==" in Base64.
  EXPECT_EQ(Call(R"({"method":"getBody","offset":3,"length":7})"), R"({"returnValue":"Y29udGVudA=="})");
  // The body has 14 bytes, so offset 14 is already past the end and gives null, while offset 13
  // still holds the closing ">", "Pg==" in Base64.
  EXPECT_EQ(Call(R"({"method":"getBody","offset":14,"length":1})"), R"({"returnValue":null})");
  EXPECT_EQ(Call(R"({"method":"getBody","offset":13,"length":1})"), R"({"returnValue":"Pg=="})");
  // Plain text until the size is asked, Base64 afterwards.
  const std::string plain = HttpRequest_GetResponseHeader(request_);
  EXPECT_NE(plain.find("Content-Length: 14"), std::string::npos) << plain;
  EXPECT_NE(plain.front(), '\r');
  // This call switches the header to Base64, so the plain text has to be fetched before it. The
  // size counts the plain characters, not the encoded ones.
  EXPECT_EQ(HttpRequest_GetResponseHeaderSize(request_), int(plain.size()));
  EXPECT_NE(HttpRequest_GetResponseHeader(request_), plain);
  // The plain header has a line break after each line; the encoded form must come as one unbroken
  // line.
  EXPECT_EQ(HttpRequest_GetResponseHeader(request_).find('\n'), std::string::npos);
}

TEST_F(HttpRequestTest, AbortWhileRunningCompletesOnceWith956) {
  const std::string url = SkinApp_GetContentUrl() + "index.html";
  HttpRequest_SetUrl(request_, url.c_str());
  ASSERT_TRUE(HttpRequest_Start(request_));
  ASSERT_TRUE(HttpRequest_Abort(request_));
  // The request is idle by now, so this abort still returns true but must not add a second
  // completion.
  ASSERT_TRUE(HttpRequest_Abort(request_));
  // Gives any step left over from the aborted request the chance to run, so that a late second
  // completion would show up in the list below.
  for (int i = 0; i < 5; ++i) main_.Pump();
  EXPECT_EQ(Events(), (std::vector<std::string>{"Start", "Complete 0 " + std::to_string(kWebGetErrorUserAbort)}));
  // Idle again: a new start runs to its end.
  ASSERT_TRUE(HttpRequest_Start(request_));
  // The URL was not set again: an abort keeps the request's settings, unlike its progress.
  EXPECT_EQ(RunToCompletion(), "Complete 200 0");
}

TEST_F(HttpRequestTest, ReleasingTheScriptObjectEndsARunningRequest) {
  const std::string url = SkinApp_GetContentUrl() + "index.html";
  HttpRequest_SetUrl(request_, url.c_str());
  ASSERT_TRUE(HttpRequest_Start(request_));
  // Releases the object in the middle of its request. From here on request_ must not be touched.
  EXPECT_TRUE(Interop_DispatchReleaseInstance(id_.c_str()));
  Interop_Process();
  // A step still queued for the released request would run in these passes and reach freed memory.
  for (int i = 0; i < 5; ++i) main_.Pump();
  EXPECT_FALSE(Interop_DispatchHasInstance(id_.c_str()));
  // The release is silent: a page that drops a running request gets no completion for it.
  EXPECT_EQ(Events(), std::vector<std::string>{"Start"});
}

using HttpRequestDeathTest = HttpRequestTest;

TEST_F(HttpRequestDeathTest, NullAndForeignHandlesStopTheProcess) {
  // EXPECT_DEATH runs the call in a child process and looks for the text in its error output, so
  // the test itself lives on.
  EXPECT_DEATH(HttpRequest_Start(nullptr), "Pointer is NULL");
  // Readable memory that carries no class mark, large enough for the check to look at without
  // running past its end.
  int foreign[16] = {};
  EXPECT_DEATH(HttpRequest_Start(reinterpret_cast<HttpRequest*>(foreign)), "Class mismatch pointer");
}

}  // namespace
