// The script interface under CEF: "instances/" requests of a skin page
// create, invoke, test and release objects on the main thread while CEF
// waits on its I/O thread; foreign origins, bad bodies and other methods
// never reach an object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "skin/app/skin-app.h"
#include "tests/browser/cef/content_fixture.h"
#include "tests/skin/echo_class.h"

namespace {

// Brings up the runtime with one skin window and the Test.Echo class. The window's id in window_
// is what a create request must name, since an object belongs to a window.
class CefInteropTest : public test::CefContentTest {
 protected:
  void SetUp() override {
    Start("skin");
    // Registered before the window opens and any request arrives, so a create can find the type.
    Interop_Add("test", nullptr, nullptr, test::EchoFactory, nullptr, nullptr);
    void* config = Dictionary_Create();
    Dictionary_SetIntByPath(config, "loadTimeout", 0);
    window_ = SkinApp_OpenWindowWithConfig(config);
    // The configuration is created and released here; the window is already open by then.
    Dictionary_Release(&config);
    ASSERT_FALSE(window_.empty());
  }

  // Sets the body even when it is empty. Request alone leaves it unset, and the last test relies
  // on that difference.
  cef_runtime::FetchRequest Post(const std::string& path, const std::string& body) {
    cef_runtime::FetchRequest request = Request(path, "POST");
    request.body = body;
    return request;
  }
  // `extra` is pasted in as it is, so it has to begin with a comma, as in ,"instanceId":"...".
  // Nothing is escaped.
  std::string CreateBody(const std::string& window, const std::string& extra = "") {
    return "{\"typename\":\"Test.Echo\",\"window\":\"" + window + "\"" + extra + "}";
  }
  // A new object's id.
  std::string Create() {
    const cef_runtime::FetchAnswer answer = Fetch(Post("instances/", CreateBody(window_)));
    // A fatal assertion cannot be used in a function that returns a value, so after a failure the
    // caller still gets the body.
    EXPECT_EQ(answer.status, 201);
    return answer.body;
  }

  // Members are constructed before SetUp runs, so both variables are dealt with before Start.
  test::ScopedEnv x11_{"DISPLAY", nullptr};
  test::ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
  std::string window_;
};

TEST_F(CefInteropTest, AnObjectIsCreatedCalledTestedAndReleasedOnTheMainThread) {
  // The query does not change the route: the path still means a create here, and a call on the
  // object further down.
  const cef_runtime::FetchAnswer created = Fetch(Post("instances/?cache=1", CreateBody(window_)));
  ASSERT_EQ(created.status, 201);
  EXPECT_EQ(created.mime, "text/plain");
  EXPECT_EQ(created.length, int64_t(created.body.size()));
  EXPECT_EQ(Header(created, "Access-Control-Allow-Origin"), "*");
  const std::string id = created.body;
  ASSERT_FALSE(id.empty());
  // Asking for a live object's id gives that same object.
  EXPECT_EQ(Fetch(Post("instances/", CreateBody(window_, ",\"instanceId\":\"" + id + "\""))).body, id);

  const cef_runtime::FetchAnswer invoked = Fetch(Post("instances/" + id + "?x=1", R"({"method":"echo","text":"hi"})"));
  EXPECT_EQ(invoked.status, 200);
  EXPECT_EQ(invoked.mime, "application/json");
  EXPECT_EQ(invoked.body, R"({"returnValue":"hi"})");
  // The order shows the handover: the request opens on the I/O thread, is continued from the main
  // thread once the call has run, and is answered on the I/O thread again.
  EXPECT_EQ(invoked.calls, (std::vector<std::string>{"create@io", "open@io", "open-cont@ui", "get_response_headers@io",
                                                     "read@io", "read@io"}));

  // The steps depend on their order: the object answers 204 while it lives, the first DELETE
  // releases it, and the same two requests then give 404. The last id has the usual form but was
  // never given out.
  const struct {
    const char* method;
    std::string id;
    int status;
  } steps[] = {{"HEAD", id, 204}, {"DELETE", id, 204}, {"HEAD", id, 404}, {"DELETE", id, 404},
               {"HEAD", std::string(32, 'f'), 404}};
  for (const auto& step : steps) {
    const cef_runtime::FetchAnswer answer = Fetch(Request("instances/" + step.id, step.method));
    EXPECT_EQ(answer.status, step.status) << step.method;
    EXPECT_EQ(answer.body, "") << step.method;
    EXPECT_EQ(Header(answer, "Access-Control-Allow-Origin"), "*") << step.method;
    // Releases and tests wait for the main thread too.
    EXPECT_EQ(answer.calls[2], "open-cont@ui") << step.method;
  }
}

TEST_F(CefInteropTest, AGetCreatesForTheWindowOfItsPathFromQueryParameters) {
  // The window comes from the path, the type from b and the wanted id from c. No object has that
  // id yet, so the new one takes it.
  const cef_runtime::FetchAnswer answer = Fetch(Request("instances/" + window_ + "?b=Test.Echo&c=" + std::string(32, 'a')));
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, std::string(32, 'a'));
}

TEST_F(CefInteropTest, FailedCreatesAndCallsCancelTheRequest) {
  // A live object is needed so that the "{}" request fails in the call itself and not for want of
  // an object.
  const std::string id = Create();
  const std::vector<cef_runtime::FetchRequest> cancelled = {
      Post("instances/", CreateBody(std::string(32, 'e'))),  // no such window
      Post("instances/", CreateBody("")),                    // no window at all
      Post("instances/", "{\"typename\":\"No.Such\",\"window\":\"" + window_ + "\"}"),
      Post("instances/" + id, "{}"),  // the call fails
      Post("instances/" + std::string(32, 'f'), R"({"method":"echo","text":"hi"})"),
  };
  for (const cef_runtime::FetchRequest& request : cancelled) {
    const cef_runtime::FetchAnswer answer = Fetch(request);
    // Handled and failed together mean that the handler took the request and cancelled it
    // afterwards from the main thread, unlike the requests left to CEF in the next test.
    EXPECT_TRUE(answer.handled) << *request.body;
    EXPECT_TRUE(answer.failed) << *request.body;
    EXPECT_EQ(answer.calls.back(), "open-cancel@ui") << *request.body;
  }
}

TEST_F(CefInteropTest, ForeignOriginsAreRefusedAndUnusableRequestsLeftToCef) {
  cef_runtime::FetchRequest foreign = Post("instances/", CreateBody(window_));
  foreign.headers.emplace_back("Origin", "https://evil.example");
  const cef_runtime::FetchAnswer refused = Fetch(foreign);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "");
  // Status 403 alone would not prove that nothing was created. The count has to be read before the
  // page's own request below creates an object.
  EXPECT_EQ(Interop_InstancesActiveInRequester(SkinApp_FindWindow(window_.c_str())), 0);
  cef_runtime::FetchRequest own = Post("instances/", CreateBody(window_));
  // The content URL without its last slash is the page's own origin.
  own.headers.emplace_back("Origin", content_.substr(0, content_.size() - 1));
  EXPECT_EQ(Fetch(own).status, 201);

  cef_runtime::FetchRequest no_body = Request("instances/", "POST");
  cef_runtime::FetchRequest empty_body = Post("instances/", "");
  // Each lacks something needed to start: a supported method, a body, a body with content, valid
  // JSON, or an object at the top of the JSON. The handler declines these at once instead of
  // failing them.
  const std::vector<cef_runtime::FetchRequest> left_to_cef = {
      Request("instances/abc", "PUT"), no_body, empty_body, Post("instances/", "not json"),
      Post("instances/", "[1,2]")};
  for (const cef_runtime::FetchRequest& request : left_to_cef)
    EXPECT_FALSE(Fetch(request).handled) << request.method << " " << request.body.value_or("<none>");
}

}  // namespace
