/*
 * Checks the life of an instance id: tracking writes it into the header, a look-up turns it back
 * into the header's address, and untracking clears it. The tracker and the replaceable g_ function
 * slots are global, so the tests untrack their stack headers and reset the slots they set;
 * otherwise later tests would meet stale state. Death tests cover misuse that ends the process.
 */
#include "core/runtime/core-class.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Objects tracked here are plain headers on the stack: the tracker only
// touches the id field.
struct TrackerFixture : ::testing::Test {
  ClassStruct header{0x7ac4ed00u, nullptr};
};

bool IsLowerHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); });
}

using InstanceTracker = TrackerFixture;

TEST_F(InstanceTracker, TrackedIdIsThirtyTwoLowercaseHexDigits) {
  ASSERT_TRUE(Class_TrackInstance(&header));
  const std::string id = header.id;
  EXPECT_EQ(id.size(), 32u);
  EXPECT_TRUE(IsLowerHex(id)) << id;
  Class_UntrackInstance(&header);
}

TEST_F(InstanceTracker, LookUps) {
  ASSERT_TRUE(Class_TrackInstance(&header));
  const std::string id = header.id;
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  ASSERT_NE(upper, id) << "an id of digits only cannot show the case rule";
  const std::string longer = id + "-and-more";
  const std::string prefix = id.substr(0, 31);

  // A look-up reads the first 32 characters and compares case: text after a full id is ignored,
  // while 31 characters, null and empty text find nothing.
  struct Case {
    const char* what;
    const char* text;
    void* expected;
  } const cases[] = {
      {"exact", id.c_str(), &header},
      {"upper case", upper.c_str(), nullptr},
      {"longer text", longer.c_str(), &header},
      {"prefix only", prefix.c_str(), nullptr},
      {"null", nullptr, nullptr},
      {"empty", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Class_ConvertFromInstanceId(c.text), c.expected);
  }
  Class_UntrackInstance(&header);
}

TEST_F(InstanceTracker, UntrackClearsTheIdAndForgetsIt) {
  Class_TrackInstance(&header);
  // Copied first, because untracking empties the header's own text.
  const std::string id = header.id;
  EXPECT_TRUE(Class_UntrackInstance(&header));
  EXPECT_STREQ(header.id, "");
  EXPECT_EQ(Class_ConvertFromInstanceId(id.c_str()), nullptr);
}

TEST_F(InstanceTracker, TrackingAgainIssuesANewIdAndForgetsTheOld) {
  Class_TrackInstance(&header);
  const std::string first = header.id;
  Class_TrackInstance(&header);
  EXPECT_NE(header.id, first);
  EXPECT_EQ(Class_ConvertFromInstanceId(header.id), &header);
  EXPECT_EQ(Class_ConvertFromInstanceId(first.c_str()), nullptr);
  Class_UntrackInstance(&header);
}

TEST_F(InstanceTracker, ConvertToInstanceIdIsTheHandleUnlessAConversionIsInstalled) {
  // Without a conversion the result is the header's address in the type of a string, so it is
  // compared as a pointer and must not be read as text.
  EXPECT_EQ(Class_ConvertToInstanceId(&header), reinterpret_cast<const char*>(&header));
  g_convert_to_instance_id = [](void*) { return "converted"; };
  EXPECT_STREQ(Class_ConvertToInstanceId(&header), "converted");
  g_convert_to_instance_id = nullptr;
}

TEST_F(InstanceTracker, RemoveRestoresTheSlotsAndKeepsTheMap) {
  Class_TrackInstance(&header);
  // All four slots now refuse or divert; the look-up below failing proves that they are in use
  // before they are removed.
  g_track_instance = [](void*) { return false; };
  g_untrack_instance = [](void*) { return false; };
  g_convert_from_instance_id = [](const char*) -> void* { return nullptr; };
  g_convert_to_instance_id = [](void*) { return "converted"; };
  EXPECT_EQ(Class_ConvertFromInstanceId(header.id), nullptr);

  Class_Remove();
  EXPECT_EQ(Class_ConvertFromInstanceId(header.id), &header);
  EXPECT_EQ(Class_ConvertToInstanceId(&header), reinterpret_cast<const char*>(&header));
  EXPECT_TRUE(Class_UntrackInstance(&header));
  // Tracking also works between Class_Remove and Class_Init, and the id issued here is still found
  // after the new Class_Init.
  EXPECT_TRUE(Class_TrackInstance(&header));
  Class_Init();
  EXPECT_EQ(Class_ConvertFromInstanceId(header.id), &header);
  Class_UntrackInstance(&header);
}

TEST(InstanceTrackerThreads, TrackLookUpAndUntrackFromSeveralThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> misses{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&misses] {
      // Each thread has its own header, so a miss can only come from the shared tracker. The eight
      // threads make 8 * 2000 = 16000 rounds in all.
      ClassStruct header(0x7ac4ed01u, nullptr);
      for (int i = 0; i < kRounds; ++i) {
        Class_TrackInstance(&header);
        if (Class_ConvertFromInstanceId(header.id) != &header) ++misses;
        Class_UntrackInstance(&header);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(misses.load(), 0);
}

using InstanceTrackerDeathTest = TrackerFixture;

// The first untracking runs in this process and the second in the child of the death test.
// Googletest runs suites whose names end in DeathTest before the others, hence the second alias
// for the fixture.
TEST_F(InstanceTrackerDeathTest, UntrackingTwice) {
  Class_TrackInstance(&header);
  Class_UntrackInstance(&header);
  EXPECT_DEATH(Class_UntrackInstance(&header),
               "Assertion failed \\(count != 0\\) Unable to remove instance from class instance hash table");
}

TEST(ClassInitDeathTest, SecondInit) {
  // The test environment may have initialised the module already; either
  // way the second call is one too many.
  EXPECT_DEATH(
      {
        Class_Init();
        Class_Init();
      },
      "Assertion failed \\(g_tracker == nullptr\\) Class already initialized");
}

}  // namespace
