// Notifications with printf-style JSON payloads.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/notify/notification.h"
#include "tests/support/death_cases.h"
#include "tests/support/fake_time.h"
#include "tests/support/main_thread.h"

namespace {

// Each payload as compact JSON, "none" without one.
bool Record(void* user, const char*, const char*, const char*, void* dictionary) {
  // The user pointer is the vector handed over at registration, so the recorder needs no global
  // state.
  auto* seen = static_cast<std::vector<std::string>*>(user);
  if (dictionary == nullptr) {
    seen->push_back("none");
  } else {
    std::ostringstream text;
    text << core::JSON(dictionary, true);
    seen->push_back(text.str());
  }
  return true;
}

// Provides a main thread, a notification center and one observer that records into seen_. Members
// are built before the constructor body and destroyed after the destructor body, so the center
// exists only while main_ and the vector its observer writes to are alive.
class NotificationJSONTest : public ::testing::Test {
 protected:
  NotificationJSONTest() {
    NotificationCenter_Init();
    NotificationCenter_AddObserver("Task", "Status", &seen_, Record);
  }
  ~NotificationJSONTest() override { NotificationCenter_Remove(); }

  test::MainThread main_;
  std::vector<std::string> seen_;
};

// %js turns a C string into a quoted, escaped JSON string and %jg writes a double, while %d keeps
// its printf meaning. The format therefore has no quotes around %js; the quotes and the newline
// inside the argument come out escaped.
TEST_F(NotificationJSONTest, TheFormattedTextBecomesThePayload) {
  EXPECT_TRUE(NotificationCenter_FireWithJSON("Task", "Status", "t1", R"({"name": "%js", "done": %d, "ratio": %jg})",
                                              "say \"hi\"\n", 3, 0.5));
  EXPECT_EQ(seen_, (std::vector<std::string>{R"({"name":"say \"hi\"\n","done":3,"ratio":0.5})"}));
}

TEST_F(NotificationJSONTest, ANullFormatFiresWithoutPayload) {
  EXPECT_TRUE(NotificationCenter_FireWithJSON("Task", "Status", nullptr, nullptr));
  EXPECT_EQ(seen_, (std::vector<std::string>{"none"}));
}

// A bare @, an unknown escape and an empty text each make both functions return false.
TEST_F(NotificationJSONTest, TextThatDoesNotParseFiresNothing) {
  for (const char* format : {R"({"a": @})", R"(["\q"])", ""}) {
    EXPECT_FALSE(NotificationCenter_FireWithJSON("Task", "Status", nullptr, format)) << format;
    EXPECT_FALSE(NotificationCenter_FireAfterDelayWithJSON("Task", "Status", nullptr, 0, format)) << format;
  }
  // A delayed fire that had been queued by mistake would show up only now, so the pass has to run
  // before seen_ is checked.
  main_.Pump();
  EXPECT_TRUE(seen_.empty());
}

TEST_F(NotificationJSONTest, DelayedFiresAreQueuedWithTheirPayload) {
  test::FakeTime time;
  // Queued first but due later: the zero-delay fire after it is delivered by the first pump, while
  // this one stays queued.
  EXPECT_TRUE(NotificationCenter_FireAfterDelayWithJSON("Task", "Status", nullptr, 200, R"({"n": %d})", 1));
  EXPECT_TRUE(NotificationCenter_FireAfterDelayWithJSON("Task", "Status", nullptr, 0, nullptr));
  main_.Pump();
  EXPECT_EQ(seen_, (std::vector<std::string>{"none"}));
  // The fake clock counts seconds and the delay is in milliseconds, so 0.2 makes the 200 ms fire
  // due.
  time.Advance(0.2);
  NotificationCenter_Process();
  EXPECT_EQ(seen_, (std::vector<std::string>{"none", R"({"n":1})"}));
}

TEST(NotificationJSONDeathTest, OffTheMainThreadOrWithoutACenterIsFatal) {
  // Static storage lets the captureless lambdas in the case list call it.
  static auto off_main = [](bool delayed) {
    test::MainThread main;
    NotificationCenter_Init();
    std::thread thread([delayed] {
      if (delayed) {
        NotificationCenter_FireAfterDelayWithJSON("a", "b", nullptr, 0, "{}");
      } else {
        NotificationCenter_FireWithJSON("a", "b", nullptr, "{}");
      }
    });
    // Waits until the worker has hit the assertion. Destroying a std::thread that was not joined
    // would end the process through std::terminate, without the expected message.
    thread.join();
  };
  // The last two cases create no center and expect the null pointer message, once with a text that
  // does not parse and once with none, so the outcome does not depend on the format.
  test::ExpectDeaths({
      {[] { off_main(false); }, "Assertion failed \\(Thread_GetMainId\\(\\) == Thread_GetCurrentId\\(\\)\\) Function not on main thread"},
      {[] { off_main(true); }, "Assertion failed \\(Thread_GetMainId\\(\\) == Thread_GetCurrentId\\(\\)\\) Function not on main thread"},
      {[] { NotificationCenter_FireWithJSON("a", "b", nullptr, "{bad"); }, "Pointer is NULL"},
      {[] { NotificationCenter_FireAfterDelayWithJSON("a", "b", nullptr, 0, nullptr); }, "Pointer is NULL"},
  });
}

}  // namespace
