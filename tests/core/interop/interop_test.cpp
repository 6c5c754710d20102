/*
 * Exercises the interop registry through its public functions: objects come from the fixture's
 * fake library, are looked up, invoked and released, and the counters in objects_ and the captured
 * log show what happened to them. A release only marks a record as dead and the next pass removes
 * it, so tests run a pass before they expect an object to be gone. Further tests cover invokes
 * through JSON, what a new library is handed, verbose reports and full teardown. The last ones
 * release objects from several threads and check which misuses end the process.
 */
#include "core/interop/interop.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "tests/core/interop/interop_fixture.h"
#include "tests/support/death_cases.h"
#include "tests/support/fake_time.h"

namespace {

using test::InteropTest;

// An id in this form is 32 lower-case hex digits without dashes or braces, so upper-case digits or
// the usual dashed spelling count as a failure.
bool IsGuid(const std::string& id) {
  return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The answer of an invoke of `method` on the object, or "false".
std::string Invoke(const std::string& id, const char* method) {
  // The "stale" item is planted before the call and must be gone afterwards on every path,
  // failures included, so a caller who reuses a result dictionary cannot take an old answer for a
  // new one. A null method leaves the item out of the arguments, which is how the missing method
  // case is made. A successful call is expected to leave a string under "returnValue".
  void* arguments = Dictionary_Create();
  void* result = Dictionary_Create();
  Dictionary_SetStringByKey(result, "stale", "value");
  if (method != nullptr) Dictionary_SetStringByKey(arguments, "method", method);
  std::string answer = "false";
  if (Interop_DispatchInvoke(id.c_str(), arguments, result)) answer = *Dictionary_GetStringByKey(result, "returnValue");
  EXPECT_FALSE(Dictionary_ContainsKey(result, "stale"));
  Dictionary_Release(&arguments);
  Dictionary_Release(&result);
  return answer;
}

TEST_F(InteropTest, UndefinedInAnyCaseCreatesUnderANewId) {
  // Each of the four spellings must make its own object under a generated id. The word has to
  // match as a whole: "undefinedx" is an ordinary id and is kept, which brings the count of
  // created objects to five.
  for (const char* given : {"undefined", "Undefined", "UNDEFINED", ""}) {
    SCOPED_TRACE(given);
    const std::string id = Create("Test.Object", given);
    EXPECT_TRUE(IsGuid(id)) << id;
    EXPECT_TRUE(Interop_DispatchHasInstance(id.c_str()));
  }
  EXPECT_EQ(Create("Test.Object", "undefinedx"), "undefinedx");
  EXPECT_EQ(objects_.created, 5);
}

TEST_F(InteropTest, ALiveIdAnswersAtOnceWithoutAReference) {
  ASSERT_EQ(Create("Test.Object", "page.object"), "page.object");
  // The lookup ignores case, so this finds the live object, yet the caller gets back the spelling
  // it passed in. No second object is made and no reference is added, which is why the single
  // release below is enough to end it.
  EXPECT_EQ(Create("Test.Object", "PAGE.OBJECT"), "PAGE.OBJECT");
  EXPECT_EQ(objects_.created, 1);
  EXPECT_TRUE(Interop_DispatchHasInstance("Page.Object"));
  EXPECT_TRUE(Interop_DispatchReleaseInstance("page.object"));
  Pump();
  EXPECT_EQ(objects_.released, 1);
  EXPECT_FALSE(Interop_DispatchHasInstance("page.object"));
}

TEST_F(InteropTest, ASingletonCreatedTwiceNeedsOneRelease) {
  // The id comes from the library, which hands out the same object both times. The host must see
  // that it already holds this very object: releasing it as a surplus one would destroy the live
  // singleton, and counting it again would make one release too few.
  EXPECT_EQ(Create("Test.Singleton"), "singleton");
  EXPECT_EQ(Create("Test.Singleton"), "singleton");
  EXPECT_EQ(objects_.released, 0) << "the same object is not released";
  EXPECT_TRUE(Interop_DispatchReleaseInstance("singleton"));
  Pump();
  EXPECT_FALSE(Interop_DispatchHasInstance("singleton"));
  EXPECT_EQ(objects_.released, 1);
}

TEST_F(InteropTest, RequesterIsRecordedOnlyForNamedObjectsWithARelease) {
  // Only the address of `page` matters, as the key of the requester. Of the three objects just
  // "named" is recorded under it: the anonymous one is given a generated id in place of "given",
  // and the bare one has no release function.
  int page = 0;
  const std::string named = Create("Test.Object", "named", &page);
  const std::string anonymous = Create("Test.Anonymous", "given", &page);
  const std::string bare = Create("Test.Bare", "bare", &page);
  EXPECT_TRUE(IsGuid(anonymous)) << anonymous;
  EXPECT_EQ(Interop_InstancesActiveInRequester(&page), 1);
  Interop_RemoveInstancesActiveInRequester(&page);
  EXPECT_FALSE(Interop_DispatchHasInstance(named.c_str()));
  EXPECT_TRUE(Interop_DispatchHasInstance(anonymous.c_str()));
  EXPECT_TRUE(Interop_DispatchHasInstance(bare.c_str()));
  // Null stands for all requesters, so this also removes the two objects that were never recorded
  // under the page. The release count ends at 2 and not 3, because the bare object has no release
  // function to call.
  Interop_RemoveInstancesActiveInRequester(nullptr);
  EXPECT_FALSE(Interop_DispatchHasInstance(anonymous.c_str()));
  EXPECT_FALSE(Interop_DispatchHasInstance(bare.c_str()));
  EXPECT_EQ(objects_.released, 2);
}

TEST_F(InteropTest, AFailedCreateLeavesTheIdAndRegistersNothing) {
  CaptureLog();
  // The buffer is both input and output. After a failure it must still hold the caller's text, so
  // that no one takes it for the id of an object.
  char id[kClassIdSize] = "undefined";
  EXPECT_FALSE(Interop_DispatchCreateInstance("Other.Class", id, nullptr, nullptr, nullptr));
  EXPECT_STREQ(id, "undefined");
  EXPECT_NE(LogText().find("Unhandled create instance (Other.Class:)"), std::string::npos);
  EXPECT_EQ(Interop_InstancesActiveInRequester(nullptr), 0);
}

TEST_F(InteropTest, ReleasingTwiceIsReportedAndRemovesOnce) {
  const std::string id = Create("Test.Object", "twice");
  CaptureLog();
  // The first release takes the count from 1 to 0. The second takes it to -1, which is logged and
  // answered with false, while the record still waits for its pass. After the passes the record is
  // gone, so the third release gets the "not found" message instead.
  EXPECT_TRUE(Interop_DispatchReleaseInstance(id.c_str()));
  EXPECT_FALSE(Interop_DispatchReleaseInstance(id.c_str()));
  EXPECT_FALSE(Interop_DispatchHasInstance(id.c_str()));
  Pump();
  Pump();
  EXPECT_FALSE(Interop_DispatchReleaseInstance(id.c_str()));
  const std::string log = LogText();
  EXPECT_NE(log.find("Unable to release instance. (twice not found)"), std::string::npos) << log;
  const size_t invalid = log.find("Invalid reference count -1 on twice");
  ASSERT_NE(invalid, std::string::npos) << log;
  // Searching on from just behind the first match shows that the bad count is reported once only,
  // and not again by the passes that remove the record.
  EXPECT_EQ(log.find("Invalid reference count", invalid + 1), std::string::npos) << log;
  EXPECT_EQ(objects_.released, 1);
}

// A script that releases an object and creates it again under the same id
// before the next pass gets a working object, and neither object leaks.
TEST_F(InteropTest, CreatingOverADeadRecordReplacesIt) {
  ASSERT_EQ(Create("Test.Object", "reused"), "reused");
  ASSERT_TRUE(Interop_DispatchReleaseInstance("reused"));
  // The id still belongs to a dead record here, as no pass has run. The create must release object
  // 1 at once and put object 2 in its place, so the invoke below is answered by serial 2.
  ASSERT_EQ(Create("Test.Object", "reused"), "reused");
  EXPECT_EQ(objects_.released_serials, (std::vector<std::string>{"1"}));
  EXPECT_EQ(Invoke("reused", "fire"), "fired 2");
  // The pass must not act on the earlier release any more. If the dead mark outlived the
  // replacement, this would remove object 2.
  Pump();
  EXPECT_TRUE(Interop_DispatchHasInstance("reused"));
  ASSERT_TRUE(Interop_DispatchReleaseInstance("reused"));
  Pump();
  EXPECT_EQ(objects_.released_serials, (std::vector<std::string>{"1", "2"}));
}

TEST_F(InteropTest, ASecondObjectForALiveIdIsReleasedAtOnce) {
  // An ordinary object takes the id that the singleton class answers with, so the next create
  // brings a different object for a live id. The newcomer, serial 0, is released at once and the
  // older object, serial 1, stays in place and answers the invoke. Only the object pointers
  // differ, so the log must not complain about the invoke pointer.
  ASSERT_EQ(Create("Test.Object", "singleton"), "singleton");
  CaptureLog();
  EXPECT_EQ(Create("Test.Singleton"), "singleton");
  const std::string log = LogText();
  EXPECT_NE(log.find("User context pointer doesn't match last instance (singleton)"), std::string::npos) << log;
  EXPECT_EQ(log.find("Invoke pointer doesn't match"), std::string::npos) << log;
  EXPECT_EQ(objects_.released_serials, (std::vector<std::string>{"0"}));
  EXPECT_EQ(Invoke("singleton", "fire"), "fired 1");
}

TEST_F(InteropTest, InvokeCarriesTheMethodHashOfPythonsCrc32) {
  const std::string id = Create("Test.Object");
  // The names cover a pair that differs only in case, an empty name and one with bytes outside
  // ASCII, which shows that the hash runs over the raw bytes.
  const std::vector<std::string> methods = {"fire", "Fire", "releaseInteropReference", "", "\xc3\xa9t\xc3\xa9"};
  EXPECT_EQ(Invoke(id, "fire"), "fired 1");
  EXPECT_EQ(Invoke(id, "Fire"), "false") << "the binding knows the lower-case name only";
  // The loop starts at 2 because the first two names were invoked above. Each name must be invoked
  // exactly once and in list order, or hashes[i] would no longer belong to methods[i].
  for (size_t i = 2; i < methods.size(); ++i) Invoke(id, methods[i].c_str());
  std::vector<std::vector<uint8_t>> names;
  for (const std::string& method : methods) names.emplace_back(method.begin(), method.end());
  // The expected values come from Python's zlib, so a mistake in our own CRC code cannot hide by
  // appearing on both sides of the comparison.
  const std::vector<std::string> expected = Python("__import__(\"zlib\").crc32(d)", names);
  ASSERT_EQ(objects_.hashes.size(), methods.size());
  ASSERT_EQ(expected.size(), methods.size());
  for (size_t i = 0; i < methods.size(); ++i) EXPECT_EQ(std::to_string(objects_.hashes[i]), expected[i]) << methods[i];
  EXPECT_NE(objects_.hashes[0], objects_.hashes[1]);
}

TEST_F(InteropTest, TheMethodHashIsAPrivateItem) {
  const std::string id = Create("Test.Object");
  void* arguments = Dictionary_Create();
  void* result = Dictionary_Create();
  Dictionary_SetStringByKey(arguments, "method", "fire");
  // The invoke adds the hash to the caller's own arguments dictionary, so it can be looked up
  // there afterwards. It has to carry the private flag that sets it apart from the items the
  // caller passed.
  ASSERT_TRUE(Interop_DispatchInvoke(id.c_str(), arguments, result));
  void* item = nullptr;
  ASSERT_TRUE(Dictionary_ItemFindByKey(arguments, "methodHash", nullptr, &item));
  EXPECT_TRUE(Dictionary_ItemIsPrivate(arguments, item));
  Dictionary_Release(&arguments);
  Dictionary_Release(&result);
}

TEST_F(InteropTest, InvokeFailuresAnswerFalse) {
  const std::string bare = Create("Test.Bare", "bare");
  const std::string id = Create("Test.Object", "object");
  // No pass follows this release, so "object" is still registered but dead. An invoke must treat
  // it like an unknown id and not reach the object.
  Interop_DispatchReleaseInstance("object");
  CaptureLog();
  EXPECT_EQ(Invoke("bare", "fire"), "false");
  EXPECT_EQ(Invoke("object", "fire"), "false") << "released, not yet removed";
  EXPECT_EQ(Invoke("unknown", "fire"), "false");
  EXPECT_EQ(Invoke("bare", nullptr), "false");
  const std::string log = LogText();
  for (const char* line : {"bare does not contain invoke callback. (fire)",
                           "Unable to dispatch invoke. (object not found) (fire)",
                           "Unable to dispatch invoke. (unknown not found) (fire)",
                           "Unable to dispatch invoke. (missing method)"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // None of the four calls may get as far as the library; each has to be turned down by the host.
  EXPECT_TRUE(objects_.hashes.empty());
}

// Answers of Interop_DispatchInvokeJSON, read back by python3's strict json.
TEST_F(InteropTest, InvokeJSONWritesCompactJSONOnlyOnSuccess) {
  const std::string id = Create("Test.Object");
  // These are raw strings, so the backslashes belong to the JSON text. The second request sends
  // escapes, a control character, a surrogate pair and a closing script tag through the parser and
  // back out through the writer.
  const std::vector<std::string> requests = {
      R"({"method": "fire"})",
      R"({"method": "fire", "echo": "quote \" backslash \\ tab \t control \u0001 \u00e9 \ud83d\ude00 </script>"})",
  };
  std::vector<std::string> answers;
  for (const std::string& request : requests) {
    std::ostringstream output;
    EXPECT_TRUE(Interop_DispatchInvokeJSON(id.c_str(), request.c_str(), &output)) << request;
    answers.push_back(output.str());
  }
  EXPECT_EQ(answers[0], R"({"returnValue":"fired 1"})");
  const std::vector<std::string> parsed = StrictJSON(answers);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0], R"({"returnValue":"fired 1"})");
  // With "echo" the fake object also reports the hash it received, which shows that a request
  // given as JSON gets its method hash in the same way as one given as a dictionary.
  EXPECT_EQ(parsed[1], "{\".hash\":" + std::to_string(test::MethodHash("fire")) +
                           R"(,"returnValue":"quote \" backslash \\ tab \t control \u0001 \u00e9 \ud83d\ude00 </script>"})");

  // In order: a method the object does not know, text that is not valid JSON, a request without a
  // method, and empty text. The stream must stay untouched in each case, so a caller can never
  // send on half an answer.
  for (const char* failing : {R"({"method": "Fire"})", R"({"method": "fire", "x": @})", R"({"echo": "x"})", ""}) {
    std::ostringstream output;
    EXPECT_FALSE(Interop_DispatchInvokeJSON(id.c_str(), failing, &output)) << failing;
    EXPECT_EQ(output.str(), "") << failing;
  }
  std::ostringstream output;
  EXPECT_FALSE(Interop_DispatchInvokeJSON("unknown", requests[0].c_str(), &output));
  EXPECT_EQ(output.str(), "");
}

TEST_F(InteropTest, AnObjectRemovedDuringItsOwnCallIsReleasedAfterIt) {
  const std::string id = Create("Test.Object", "doomed", this);
  // The object is removed while its own invoke is still running. The host must hold back the
  // release until the call returns, or the rest of the call would work on a released object. The
  // answer still arrives, and the release is counted without waiting for a pass.
  objects_.on_invoke = [] { Interop_RemoveInstancesActiveInRequester(nullptr); };
  EXPECT_EQ(Invoke(id, "fire"), "fired 1");
  EXPECT_EQ(objects_.released, 1);
  EXPECT_FALSE(Interop_DispatchHasInstance("doomed"));
}

TEST_F(InteropTest, OptionsAndHostFunctionsReachANewLibrary) {
  // The functions given to Interop_Add are lambdas without captures, so they reach the local list
  // through this static pointer.
  static std::vector<std::string>* seen = nullptr;
  std::vector<std::string> calls;
  seen = &calls;
  void* config = Dictionary_Create();
  Dictionary_SetStringByPath(config, "skin.name", "dark");
  Dictionary_SetIntByPath(config, "skin.size", 12);
  void* list = nullptr;
  Dictionary_AddList(config, "paths", &list);
  Dictionary_AddString(list, nullptr, "/a");
  Dictionary_AddBoolean(list, nullptr, true);
  // A key of 5000 characters is too long to pass on as an option name. It must be skipped whole,
  // not cut short, and must not stop the other options, so four options are expected from five
  // entries.
  Dictionary_SetStringByKey(config, std::string(5000, 'k').c_str(), "too long");
  Interop_SetConfigHandle(config);
  auto set_override = [](const char* name, void* function) {
    seen->push_back(std::string("override ") + name + (function != nullptr ? "" : " null"));
    return true;
  };
  auto load = [] {
    seen->push_back("load");
    return true;
  };
  auto set_option = [](const char* name, void* value) {
    seen->push_back(std::string(name) + "=" + static_cast<const char*>(value));
    return true;
  };
  // Without a factory the library is refused. The list of calls is not cleared afterwards, so the
  // exact count below also proves that the refused attempt called neither set_override nor
  // set_option.
  EXPECT_EQ(Interop_Add("other", nullptr, nullptr, nullptr, set_override, set_option), nullptr);
  InteropLibrary* library = Interop_Add("other", load, nullptr, test::FakeFactory, set_override, set_option);
  ASSERT_NE(library, nullptr);
  // A library handle carries its class tag as a 32-bit number, kClassIdSize bytes from its start.
  // The offset is part of what this test pins down.
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(library) + kClassIdSize),
            kInteropLibraryClassTag);
  // The order is fixed: 20 host functions, then the load, then the options. A library can
  // therefore use the host functions in its load but does not have its options yet.
  ASSERT_EQ(calls.size(), 20u + 1u + 4u);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(calls[i].find(" null"), std::string::npos) << calls[i];
  EXPECT_EQ(calls[0], "override Debug_Print");
  EXPECT_EQ(calls[8], "override Dictionary_Delete");
  EXPECT_EQ(calls[19], "override Interop_GenerateInstanceId");
  EXPECT_EQ(calls[20], "load");
  // Nested names are joined by dots and list entries get their index in brackets. All values
  // arrive as text, so the number 12 becomes "12" and the boolean becomes "true".
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 21, calls.end()),
            (std::vector<std::string>{"skin.name=dark", "skin.size=12", "paths[0]=/a", "paths[1]=true"}));
  // The config is detached before its release, so interop is not left with a handle to a
  // dictionary that is gone.
  Interop_SetConfigHandle(nullptr);
  Dictionary_Release(&config);
}

TEST_F(InteropTest, GeneratedIdsAreGuidsThatNeedRoomForTheirEnd) {
  char buffer[kClassIdSize];
  // The id has 32 digits and a terminating zero, so 33 bytes are the smallest buffer that works
  // and 32 must be refused.
  EXPECT_TRUE(Interop_GenerateInstanceId(buffer, 33));
  EXPECT_TRUE(IsGuid(buffer));
  EXPECT_FALSE(Interop_GenerateInstanceId(buffer, 32));
}

TEST_F(InteropTest, VerboseBookkeepingReportsAgeAndForcedRemovals) {
  // The fake clock has to exist before the objects are created, as their ages count from creation.
  test::FakeTime time;
  Interop_SetVerbose(true);
  int page = 0;
  Create("Test.Object", "kept", &page);
  Create("Test.Object", "gone");
  CaptureLog();
  // At 15 s the first query reports "kept" with an age of 15.00. At 16 s the second stays silent,
  // as less than 15 s have passed since that report. "gone" is released at 16 s but removed by the
  // pass at 16.5 s, and its logged age is that of the removal.
  time.Advance(15);
  EXPECT_EQ(Interop_InstancesActiveInRequester(&page), 1);
  time.Advance(1);
  EXPECT_EQ(Interop_InstancesActiveInRequester(&page), 1) << "reported once per 15 s";
  Interop_DispatchReleaseInstance("gone");
  time.Advance(0.5);
  Interop_Process();
  // "kept" was never released by its owner, so this removal is logged as forced, unlike that of
  // "gone".
  Interop_RemoveInstancesActiveInRequester(&page);
  const std::string log = LogText();
  const size_t report = log.find("Interop instance (kept) active for 15.00 second(s)");
  ASSERT_NE(report, std::string::npos) << log;
  EXPECT_EQ(log.find("Interop instance (kept) active", report + 1), std::string::npos) << log;
  EXPECT_NE(log.find("Interop remove instance (gone) after 16.50 second(s)"), std::string::npos) << log;
  EXPECT_NE(log.find("kept forcibly removed"), std::string::npos) << log;
}

TEST_F(InteropTest, TearDownReleasesWhatIsLeftAndStartsEmpty) {
  Create("Test.Object", "left");
  // The same id is added twice, so its count is 2, and teardown has to report the callback with
  // that number.
  Interop_AddCallback("held", nullptr, nullptr);
  Interop_AddCallback("held", nullptr, nullptr);
  void* event = Dictionary_Create();
  // The event stays in the queue because no pass runs before the teardown. The test keeps its own
  // reference and can so see below that the queue's reference was dropped: its release must be the
  // last one and return 0.
  Interop_Execute(nullptr, event);
  int unloads = 0;
  static int* unloaded = &unloads;
  Interop_Add("unloading", nullptr, [] { return ++*unloaded > 0; }, test::FakeFactory, nullptr, nullptr);
  CaptureLog();
  Interop_Remove();
  const std::string log = LogText();
  EXPECT_NE(log.find("Interop - Callback not removed - Id held (2)"), std::string::npos) << log;
  EXPECT_EQ(objects_.released, 1);
  EXPECT_EQ(unloads, 1);
  EXPECT_EQ(Dictionary_Release(&event), 0) << "the queued reference was dropped";
  // From here on every table must be empty. The fixture's library is gone as well, so a create can
  // only fail, and Create answers that with an empty string.
  EXPECT_EQ(Interop_GetCallbackById("held"), nullptr);
  EXPECT_EQ(Interop_GetExecuteCallbackCount(), 0);
  EXPECT_FALSE(Interop_DispatchHasInstance("left"));
  EXPECT_EQ(Create("Test.Object"), "") << "no library is left";
}

using InteropConcurrencyTest = InteropTest;

// Releases and checks may come from any thread while the main thread creates
// objects and runs passes.
TEST_F(InteropConcurrencyTest, ReleasesFromOtherThreadsAreCountedOnce) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::vector<std::string> ids;
  // All ids are created on the main thread before any other thread starts, because creating is
  // allowed only there. Afterwards the vector is only read.
  for (int i = 0; i < kThreads * kPerThread; ++i) ids.push_back(Create("Test.Object"));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      // Each thread has its own block of ids, for instance 50 to 99 for t = 1, so no object is
      // released twice and every release must answer true.
      for (int i = t * kPerThread; i < (t + 1) * kPerThread; ++i) {
        EXPECT_TRUE(Interop_DispatchHasInstance(ids[static_cast<size_t>(i)].c_str()));
        EXPECT_TRUE(Interop_DispatchReleaseInstance(ids[static_cast<size_t>(i)].c_str()));
      }
    });
  }
  // At least 100 rounds run, so that creates and passes overlap with the releases. After that the
  // loop goes on until all 200 released objects are gone, and the upper limit turns a lost release
  // into a failed check in place of an endless loop.
  for (int round = 0; (round < 100 || objects_.released < kThreads * kPerThread) && round < 100000; ++round) {
    if (round < 100) Create("Test.Object", ("main-" + std::to_string(round)).c_str());
    Interop_Process();
  }
  for (std::thread& thread : threads) thread.join();
  // One more pass after the joins picks up any object that was released after the last round had
  // passed it.
  Interop_Process();
  EXPECT_EQ(objects_.released, kThreads * kPerThread);
  // The 100 "main-" objects were never released and must still be alive: 300 created less 200
  // released.
  EXPECT_EQ(objects_.created - objects_.released, 100);
}

// The checks every caller must pass; outside input never reaches them.
TEST(InteropDeathTest, OffMainThreadCallsAndBadHandlesAreFatal) {
  auto off_main = [](void (*call)()) {
    std::thread thread(call);
    thread.join();
  };
  // Being static, the pointer can be used in the lambdas below without a capture. The unary plus
  // turns the closure into a plain function pointer.
  static void (*run_off_main)(void (*)()) = +off_main;
  // Every entry pairs a call with a pattern for the message it must die with. Several calls off
  // the main thread also pass null pointers and must still report the thread, so the thread check
  // comes before the pointer check.
  test::ExpectDeaths({
      {[] { run_off_main([] { Interop_Process(); }); }, "Function not on main thread"},
      {[] {
         run_off_main([] {
           char id[kClassIdSize] = {};
           Interop_DispatchCreateInstance("Test.Object", id, nullptr, nullptr, nullptr);
         });
       },
       "Function not on main thread"},
      {[] { run_off_main([] { Interop_DispatchInvoke("x", nullptr, nullptr); }); }, "Function not on main thread"},
      {[] { run_off_main([] { Interop_InstancesActiveInRequester(nullptr); }); }, "Function not on main thread"},
      {[] { run_off_main([] { Interop_RemoveInstancesActiveInRequester(nullptr); }); },
       "Function not on main thread"},
      {[] {
         run_off_main([] {
           InteropExecuteCallback* receiver = nullptr;
           Interop_AddExecuteCallback(&receiver, nullptr, nullptr);
         });
       },
       "Function not on main thread"},
      {[] { run_off_main([] { Interop_RemoveExecuteCallback(nullptr); }); }, "Function not on main thread"},
      {[] { run_off_main([] { Interop_Execute(nullptr, nullptr); }); }, "Function not on main thread"},
      {[] { run_off_main([] { Interop_Remove(); }); }, "Function not on main thread"},
      {[] { Interop_RaiseCallback(nullptr, nullptr); }, "Pointer is NULL"},
      {[] { Interop_ReleaseCallback(nullptr); }, "Pointer is NULL"},
      {[] {
         // Here the address is valid but the handle stored there is null. That is a check of its
         // own, next to the one for a null address above.
         InteropCallback* callback = nullptr;
         Interop_ReleaseCallback(&callback);
       },
       "Pointer is NULL"},
      {[] { Interop_GetCallbackId(nullptr); }, "Pointer is NULL"},
      {[] { Interop_AddExecuteCallback(nullptr, nullptr, nullptr); }, "Pointer is NULL"},
      {[] { Interop_RemoveExecuteCallback(nullptr); }, "Pointer is NULL"},
      {[] {
         InteropExecuteCallback* receiver = nullptr;
         Interop_RemoveExecuteCallback(&receiver);
       },
       "Pointer is NULL"},
      {[] {
         // A receiver is passed off as a callback. The check compares the class tag inside the
         // object, so the message names the tag of a callback as expected and that of a receiver
         // as found.
         InteropExecuteCallback* receiver = nullptr;
         Interop_AddExecuteCallback(&receiver, nullptr, test::ReceiveBatch);
         Interop_GetCallbackId(reinterpret_cast<InteropCallback*>(receiver));
       },
       "Class mismatch pointer \\(0x[0-9A-Fa-f]+: expected 0x76d1abff but was 0x021f58fa\\)"},
      {[] {
         // The reverse mix-up: a callback is given where a receiver is wanted, so the two tags
         // change places in the message.
         InteropCallback* callback = Interop_AddCallback("page", nullptr, nullptr);
         auto* receiver = reinterpret_cast<InteropExecuteCallback*>(callback);
         Interop_RemoveExecuteCallback(&receiver);
       },
       "Class mismatch pointer \\(0x[0-9A-Fa-f]+: expected 0x021f58fa but was 0x76d1abff\\)"},
  });
}

}  // namespace
