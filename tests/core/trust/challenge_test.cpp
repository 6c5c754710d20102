// The credential broker: one prompt at a time, answers from the cache,
// invalidation, cancellation, filters and the worker side. A test observer
// of "PromptRequest" and "Response" stands in for the user interface and
// the requesters.
#include "core/trust/challenge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/notify/notification.h"
#include "tests/support/death_cases.h"

namespace {

// Keeps one notification as text, so a test can examine the payload without depending on how long
// the sender's dictionary lives.
struct Notice {
  std::string event;
  std::string sender;
  std::string payload;  // compact JSON
};

// Builds the string from the returned byte count, so the buffer needs no terminating NUL. The
// tests search the result for text such as "attempt":0, which matches only while the output has no
// space after the colon.
std::string Compact(void* dictionary) {
  core::JSON json(dictionary, true);
  char buffer[2048];
  const size_t written = json.SaveBuffer(buffer, sizeof buffer);
  return std::string(buffer, written);
}

// The caller owns the returned dictionary and must pass it to Dictionary_Release. Text that fails
// to load is reported but does not stop the test, and the dictionary is returned even then.
void* Parse(const std::string& text) {
  void* dictionary = Dictionary_Create();
  core::JSON json(dictionary);
  EXPECT_TRUE(json.Load(text)) << text;
  return dictionary;
}

class ChallengeTest : public ::testing::Test {
 protected:
  // The notification centre comes up first because the observers are registered with it, and they
  // are in place before the broker starts. PromptResponse has no observer here, so the answers a
  // test fires never show up among the notices. The argument false selects the side that may look
  // up answers; true selects the worker.
  ChallengeTest() {
    NotificationCenter_Init();
    for (const char* event : {"PromptRequest", "Response"})
      NotificationCenter_AddObserver("Challenge", event, this, Record);
    Challenge_Init(false);
  }
  // Takes things down in reverse order. The centre goes while the members still exist, because
  // Record was registered with a pointer to this object.
  ~ChallengeTest() override {
    Challenge_Remove();
    NotificationCenter_Remove();
  }

  static bool Record(void* user, const char*, const char* event, const char* sender, void* dictionary) {
    auto* self = static_cast<ChallengeTest*>(user);
    self->notices_.push_back({event, sender, dictionary != nullptr ? Compact(dictionary) : ""});
    // The hook gets the live dictionary rather than the text copy, and runs inside the delivery,
    // so a test can call back into the broker at that moment.
    if (self->on_response_ && std::string(event) == "Response") self->on_response_(dictionary);
    return true;
  }

  // Runs until the centre reports nothing more to do, so notifications fired while others are
  // being handled are also delivered before the test looks at the result.
  void Pump() {
    while (NotificationCenter_Process()) {
    }
  }
  // The dictionary is released before the queue is pumped, so every test also relies on the broker
  // needing nothing from it once Challenge_Request has returned.
  void Request(const std::string& json, const char* requester) {
    void* request = Parse(json);
    Challenge_Request(request, requester);
    Dictionary_Release(&request);
    Pump();
  }
  // Plays the user interface by firing PromptResponse. The JSON travels as an argument of "%s", so
  // a percent sign in it would not be read as a format.
  void Respond(const std::string& json) {
    NotificationCenter_FireWithJSON("Challenge", "PromptResponse", "skin", "%s", json.c_str());
    Pump();
  }
  // The notices since the last call, as "event sender".
  std::vector<std::string> Take() {
    // Empties notices_ but keeps its content in last_, so LastPayload speaks of the batch returned
    // by the latest Take and has to be called after it.
    std::vector<std::string> out;
    for (const Notice& notice : notices_) out.push_back(notice.event + " " + notice.sender);
    last_ = notices_;
    notices_.clear();
    return out;
  }
  std::string LastPayload() const { return last_.empty() ? "" : last_.back().payload; }

  std::vector<Notice> notices_;
  std::vector<Notice> last_;
  std::function<void(void*)> on_response_;
};

// Holds members without the enclosing braces, so that a test can append further members before
// closing the object.
const std::string kServer = R"("filter": "webgetserver", "type": 0, "host": "h:443", "realm": "r")";

// The second request arrives while the first prompt is open, so it joins the wait instead of
// prompting; a single answer then serves both in the order they asked.
TEST_F(ChallengeTest, OnePromptAnswersBothRequests) {
  Request("{" + kServer + "}", "q1");
  Request("{" + kServer + "}", "q2");
  EXPECT_EQ(Take(), (std::vector<std::string>{"PromptRequest q1"}));
  EXPECT_NE(LastPayload().find(R"("attempt":0)"), std::string::npos) << LastPayload();
  Respond("{" + kServer + R"(, "username": "u", "password": "p", "isRemote": true})");
  EXPECT_EQ(Take(), (std::vector<std::string>{"Response q1", "Response q2"}));
  // The answer carried isRemote, and that member must not reach the requesters.
  EXPECT_EQ(LastPayload().find("isRemote"), std::string::npos);
  // A new request is answered from the cache.
  Request("{" + kServer + R"(, "username": "old"})", "q3");
  // The user name "old" differs from the cached "u", so the request does not count as a refusal of
  // the cached answer and needs no prompt.
  EXPECT_EQ(Take(), (std::vector<std::string>{"Response q3"}));
  void* out = Dictionary_Create();
  void* request = Parse("{" + kServer + "}");
  EXPECT_TRUE(Challenge_ResponseFind(request, out));
  EXPECT_EQ(Dictionary_GetStringByKey(out, "password"), "p");
  Dictionary_Release(&request);
  Dictionary_Release(&out);
}

// A requester reports refused credentials by sending its request again with the pair it tried.
// Only a match with the cached pair leads to a new prompt.
TEST_F(ChallengeTest, RefusedCredentialsPromptAgain) {
  Request("{" + kServer + "}", "q1");
  Respond("{" + kServer + R"(, "username": "u", "password": "p"})");
  Take();
  // The requester tried exactly the cached credentials.
  Request("{" + kServer + R"(, "username": "u", "password": "p"})", "q1");
  EXPECT_EQ(Take(), (std::vector<std::string>{"PromptRequest q1"}));
  // The first prompt carried attempt 0; the refusal raises it to 1.
  EXPECT_NE(LastPayload().find(R"("attempt":1)"), std::string::npos) << LastPayload();
}

// Covers invalidation in two states: with no prompt open, where the next request must prompt, and
// with a prompt open, where that prompt must stay the only one.
TEST_F(ChallengeTest, InvalidatedAnswerPromptsWithoutEndingTheOutstandingPrompt) {
  Request("{" + kServer + "}", "q1");
  Respond("{" + kServer + R"(, "username": "u", "password": "p"})");
  void* request = Parse("{" + kServer + "}");
  EXPECT_TRUE(Challenge_ResponseInvalidate(request));
  Take();
  Request("{" + kServer + "}", "q2");
  EXPECT_EQ(Take(), (std::vector<std::string>{"PromptRequest q2"}));
  // While that prompt is shown, neither look-up lets a second prompt out.
  void* out = Dictionary_Create();
  // True does not mean that a fresh answer exists: u2 and p2 are sent only further down.
  EXPECT_TRUE(Challenge_ResponseFind(request, out));
  EXPECT_TRUE(Challenge_ResponseInvalidate(request));
  Request("{" + kServer + "}", "q3");
  EXPECT_EQ(Take(), std::vector<std::string>{});
  Respond("{" + kServer + R"(, "username": "u2", "password": "p2"})");
  EXPECT_EQ(Take(), (std::vector<std::string>{"Response q2", "Response q3"}));
  Dictionary_Release(&out);
  Dictionary_Release(&request);
}

// A cancellation reaches each waiting requester as a Response but is not cached, so the next
// request prompts again and starts from attempt 0.
TEST_F(ChallengeTest, CancelAnswersAllAndIsForgotten) {
  Request("{" + kServer + "}", "q1");
  Request("{" + kServer + "}", "q2");
  Respond("{" + kServer + R"(, "cancel": true})");
  EXPECT_EQ(Take(), (std::vector<std::string>{"PromptRequest q1", "Response q1", "Response q2"}));
  EXPECT_NE(LastPayload().find(R"("cancel":true)"), std::string::npos);
  Request("{" + kServer + "}", "q1");
  EXPECT_EQ(Take(), (std::vector<std::string>{"PromptRequest q1"}));
  EXPECT_NE(LastPayload().find(R"("attempt":0)"), std::string::npos) << LastPayload();
}

// The proxy request has the same host and realm as the server request, yet must not receive its
// answer.
TEST_F(ChallengeTest, FiltersKeepTheirAnswersApart) {
  const std::string proxy = R"("filter": "webgetproxy", "type": 1, "host": "h:443", "realm": "r")";
  const std::string storage = R"("filter": "storagedecrypt", "host": "/data/piece")";
  Request("{" + kServer + "}", "q1");
  Respond("{" + kServer + R"(, "username": "u", "password": "p"})");
  Take();
  Request("{" + proxy + "}", "q2");
  EXPECT_EQ(Take(), (std::vector<std::string>{"PromptRequest q2"}));
  Respond("{" + proxy + R"(, "username": "pu", "password": "pp"})");
  // For this filter the realm plays no part in matching: the answer below leaves it out and still
  // reaches q3.
  Request("{" + storage + R"(, "realm": "ignored"})", "q3");
  Respond("{" + storage + R"(, "password": "secret"})");
  EXPECT_EQ(Take(), (std::vector<std::string>{"Response q2", "PromptRequest q3", "Response q3"}));
  // The filter's rule is chosen without regard to case; values match exactly.
  void* out = Dictionary_Create();
  void* request = Parse(R"({"filter": "WEBGETSERVER", "type": 0, "host": "h:443", "realm": "r"})");
  EXPECT_FALSE(Challenge_ResponseFind(request, out));  // "filter" itself differs
  Dictionary_Release(&request);
  request = Parse(R"({"filter": "webgetserver", "type": 0, "host": "H:443", "realm": "r"})");
  EXPECT_FALSE(Challenge_ResponseFind(request, out));
  Dictionary_Release(&request);
  // Leaving out "type" is not the same as the value 0 that the cached entry has.
  request = Parse(R"({"filter": "webgetserver", "host": "h:443", "realm": "r"})");
  EXPECT_FALSE(Challenge_ResponseFind(request, out));  // no "type"
  Dictionary_Release(&request);
  Dictionary_Release(&out);
}

// Unknown or absent filters that come in by notification cause no prompt, response or abort. The
// same filter passed directly to Challenge_Request ends the process, as the death test shows.
TEST_F(ChallengeTest, UnknownFiltersFromOutsideAreDropped) {
  // Requests the end point brings from the other process, and what a page's
  // script fires through the notification center.
  for (const char* request : {R"({"host": "h", "isRemote": true})", R"({"filter": "other", "isRemote": true})",
                              R"({"host": "x"})", R"({"filter": "other", "host": "x"})"}) {
    NotificationCenter_FireWithJSON("Challenge", "Request", "page", "%s", request);
    Pump();
  }
  Respond(R"({"host": "h", "password": "p"})");
  Respond(R"({"filter": "nope", "password": "p"})");
  EXPECT_EQ(Take(), std::vector<std::string>{});
}

// The observer invalidates the answer while that answer is being delivered. A broker that held a
// non-recursive lock during delivery would hang here.
TEST_F(ChallengeTest, RequesterMayCallBackFromItsObserver) {
  Request("{" + kServer + "}", "q1");
  on_response_ = [](void* answer) { Challenge_ResponseInvalidate(answer); };
  Respond("{" + kServer + R"(, "username": "u", "password": "p"})");
  on_response_ = nullptr;
  Take();
  Request("{" + kServer + "}", "q2");  // invalid: prompts
  EXPECT_EQ(Take(), (std::vector<std::string>{"PromptRequest q2"}));
}

// Adds nothing to the fixture; the separate suite name lets a test filter select the threaded test
// alone.
class ChallengeConcurrency : public ChallengeTest {};

TEST_F(ChallengeConcurrency, ResponseFindDuringAResponse) {
  Request("{" + kServer + "}", "q1");
  std::atomic<bool> stop{false};
  std::atomic<int> found{0};
  // The thread has its own request and output dictionaries, so the broker's state is what the two
  // threads share.
  std::thread finder([&] {
    void* request = Parse("{" + kServer + "}");
    void* out = Dictionary_Create();
    while (!stop) found += Challenge_ResponseFind(request, out);
    Dictionary_Release(&out);
    Dictionary_Release(&request);
  });
  Respond("{" + kServer + R"(, "username": "u", "password": "p"})");
  for (int i = 0; i < 20; ++i) Request("{" + kServer + R"(, "username": "x"})", "q2");
  while (found == 0) std::this_thread::yield();
  // Stopping only after one successful look-up keeps the test from passing when the thread started
  // too late to find anything.
  stop = true;
  finder.join();
  // One prompt and one response for q1, plus twenty cached responses for q2, make 22.
  EXPECT_EQ(Take().size(), 22u);
}

// Uses no fixture, since each case must start without an initialised broker. The expected messages
// are patterns, hence the escaped parentheses in the last one.
TEST(ChallengeDeathTest, BrokenPreconditions) {
  test::ExpectDeaths({
      {[] {
         NotificationCenter_Init();
         Challenge_Init(false);
         Challenge_Init(false);
       },
       "Challenge already initialized"},
      {[] { Challenge_Remove(); }, "Challenge not initialized"},
      {[] {
         void* request = Dictionary_Create();
         Challenge_Request(request, "q");
       },
       "Challenge not initialized"},
      {[] {
         Challenge_Init(true);
         void* request = Dictionary_Create();
         void* out = Dictionary_Create();
         Challenge_ResponseFind(request, out);
       },
       "Unable to find response in worker process"},
      {[] {
         NotificationCenter_Init();
         Challenge_Init(false);
         void* request = Dictionary_Create();
         Challenge_ResponseInvalidate(request);
       },
       "Dictionary missing filter key"},
      // A request of the system's own requesters without a known filter.
      {[] {
         NotificationCenter_Init();
         Challenge_Init(false);
         void* request = Dictionary_Create();
         Dictionary_SetStringByKey(request, "filter", "other");
         Challenge_Request(request, "q");
       },
       "Unknown filter value \\(other\\)"},
  });
}

}  // namespace
