// Script observers: notifications reaching the pages as script events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "tests/core/interop/interop_fixture.h"

namespace {

// Registers page_ as a script receiver, so that the events of a pass arrive as JSON batches in
// page_.batches. Interop_AddExecuteCallback stores its handle in receiver_, and the destructor
// body needs that handle to unregister the receiver while page_ still exists.
class NotificationScriptTest : public test::InteropTest {
 protected:
  NotificationScriptTest() { Interop_AddExecuteCallback(&receiver_, &page_, test::ReceiveBatch); }
  ~NotificationScriptTest() override { Interop_RemoveExecuteCallback(&receiver_); }

  // Every batch received since the last call.
  std::vector<std::string> Batches() {
    // Swapping with an empty vector also clears the page, so each check sees only what arrived
    // after the previous one.
    std::vector<std::string> batches;
    batches.swap(page_.batches);
    return batches;
  }

  test::Page page_;
  InteropExecuteCallback* receiver_ = nullptr;
};

// What the owner of a referenced sender is told.
std::vector<std::string>* g_reference_calls = nullptr;

// Records the sender with a plus when a reference is first taken and a minus when the last one is
// dropped. The user argument is ignored and the result goes through g_reference_calls, which has
// to point to a vector before the first call.
bool OnReference(void*, const char*, const char*, const char* sender, void* dictionary) {
  bool add = false;
  Dictionary_GetBooleanByKey(dictionary, "addRef", &add);
  g_reference_calls->push_back(std::string(sender) + (add ? " +" : " -"));
  return true;
}

TEST_F(NotificationScriptTest, ANotificationBecomesAScriptEventInTheNextBatch) {
  ASSERT_TRUE(NotificationCenter_AddObserverInterop("Task", "Complete", "page.onComplete"));
  void* payload = Dictionary_Create();
  Dictionary_SetStringByKey(payload, "path", "C:\\dir\\\"file\"");
  Dictionary_SetIntByKey(payload, "code", 7);
  // Names match without regard to case, and the event carries the registered spelling, Task and
  // Complete. The fire below has no observer and leaves no event.
  NotificationCenter_Fire("TASK", "complete", "task-1", payload);
  NotificationCenter_Fire("Task", "Other", "task-1", payload);
  // The payload is released before the pass runs, so the waiting event cannot depend on the
  // caller's reference.
  Dictionary_Release(&payload);
  EXPECT_TRUE(Batches().empty()) << "events wait for the pass";
  Pump();
  const std::vector<std::string> batches = Batches();
  ASSERT_EQ(batches.size(), 1u);
  // The raw string holds the JSON text itself: the path C:\dir\"file" appears with each backslash
  // and quote escaped once.
  EXPECT_EQ(batches[0],
            R"([{"type":"Task","notification":"Complete","sender":"task-1","callbackId":"page.onComplete",)"
            R"("info":{"path":"C:\\dir\\\"file\"","code":7}}])");
  EXPECT_EQ(StrictJSON(batches).size(), 1u);
}

// Of two fires only the one from task-2 becomes an event. A null payload is sent as an empty info
// object, not as a missing key.
TEST_F(NotificationScriptTest, InstanceObserversSeeOneSenderAndEventsWithoutPayloadHaveAnEmptyInfo) {
  ASSERT_TRUE(NotificationCenter_AddInstanceObserverInterop("Task", "Status", "task-2", "cb"));
  NotificationCenter_Fire("Task", "Status", "task-1", nullptr);
  NotificationCenter_Fire("Task", "Status", "task-2", nullptr);
  Pump();
  EXPECT_EQ(Batches(), (std::vector<std::string>{
                           R"([{"type":"Task","notification":"Status","sender":"task-2","callbackId":"cb","info":{}}])"}));
}

// Two pages are registered, so one event from task-1 takes two references, yet its owner hears of
// the first only. Each page has to give back its own: the count goes 2, 1, 0, and only the step to
// 0 reports the minus.
TEST_F(NotificationScriptTest, AReferencedSenderIsRetainedOncePerPage) {
  std::vector<std::string> reference_calls;
  g_reference_calls = &reference_calls;
  test::Page second_page;
  InteropExecuteCallback* second = nullptr;
  Interop_AddExecuteCallback(&second, &second_page, test::ReceiveBatch);
  int owner = 0;
  // Makes task-1 a referenced sender. The address of owner serves only to identify the
  // registration; task-3 has no such observer, and its event comes without the retained flag.
  NotificationCenter_AddInteropObserver("task-1", &owner, OnReference);
  // A global script observer sees every notification except the center's own.
  ASSERT_TRUE(NotificationCenter_AddObserverInterop(nullptr, nullptr, "all"));
  NotificationCenter_Fire("Task", "Status", "task-1", nullptr);
  NotificationCenter_Fire("Task", "Status", "task-3", nullptr);
  Pump();
  // Reference changes are themselves queued notifications, and one queued during a pass can wait
  // for the following pass, hence the second pump.
  Pump();
  EXPECT_EQ(reference_calls, (std::vector<std::string>{"task-1 +"}));
  EXPECT_EQ(Batches(), (std::vector<std::string>{
                           R"([{"type":"Task","notification":"Status","sender":"task-1","callbackId":"all",)"
                           R"("retained":true,"info":{}},)"
                           R"({"type":"Task","notification":"Status","sender":"task-3","callbackId":"all","info":{}}])"}));
  EXPECT_TRUE(NotificationCenter_ReleaseInteropReference("task-1"));
  Pump();
  EXPECT_EQ(reference_calls.size(), 1u) << "one page still holds a reference";
  EXPECT_TRUE(NotificationCenter_ReleaseInteropReference("task-1"));
  Pump();
  EXPECT_EQ(reference_calls, (std::vector<std::string>{"task-1 +", "task-1 -"}));
  EXPECT_TRUE(Batches().empty()) << "\"NotificationCenter\"/\"Interop\" is not sent to scripts";
  NotificationCenter_RemoveInteropObserver("task-1", &owner, OnReference);
  // The second page and the vector behind g_reference_calls are locals, so the receiver is
  // unregistered and the pointer cleared before they go out of scope.
  Interop_RemoveExecuteCallback(&second);
  g_reference_calls = nullptr;
}

// Callback ids match without regard to case, so cb and CB share one script callback that is held
// by two registrations. Removing the first leaves the callback findable; removing the second drops
// the last reference and the lookup returns null.
TEST_F(NotificationScriptTest, EveryRegistrationHoldsAReferenceOfTheScriptCallback) {
  ASSERT_TRUE(NotificationCenter_AddObserverInterop("Task", "Start", "cb"));
  ASSERT_TRUE(NotificationCenter_AddObserverInterop("Task", "Done", "CB"));
  // A removal fails for an unknown callback, for a notification it was not registered under, and
  // below for a registration already removed. None of these may drop a reference, or the lookup
  // that follows would find nothing.
  EXPECT_FALSE(NotificationCenter_RemoveObserverInterop("Task", "Start", "unknown"));
  EXPECT_FALSE(NotificationCenter_RemoveObserverInterop("Task", "Other", "cb"));
  EXPECT_TRUE(NotificationCenter_RemoveObserverInterop("Task", "Start", "cb"));
  EXPECT_FALSE(NotificationCenter_RemoveObserverInterop("Task", "Start", "cb"));
  ASSERT_NE(Interop_GetCallbackById("cb"), nullptr);
  // Start has lost its observer, so only Done reaches the page. The null sender is reported as
  // Global.
  NotificationCenter_Fire("Task", "Start", nullptr, nullptr);
  NotificationCenter_Fire("Task", "Done", nullptr, nullptr);
  Pump();
  EXPECT_EQ(Batches(), (std::vector<std::string>{
                           R"([{"type":"Task","notification":"Done","sender":"Global","callbackId":"cb","info":{}}])"}));
  EXPECT_TRUE(NotificationCenter_RemoveObserverInterop("Task", "Done", "cb"));
  EXPECT_EQ(Interop_GetCallbackById("cb"), nullptr);
}

TEST_F(NotificationScriptTest, TheObserversOfADeadCallbackAreRemovedByThePass) {
  ASSERT_TRUE(NotificationCenter_AddObserverInterop("Task", "Done", "cb"));
  InteropCallback* callback = Interop_GetCallbackById("cb");
  // Interop_ReleaseCallback takes the address of the pointer, so the value is saved beforehand.
  // After the release it serves only as a key for finding the registration.
  void* const user = callback;
  // A result of 0 means this dropped the last reference, the one the registration held; the lookup
  // by id had added none.
  ASSERT_EQ(Interop_ReleaseCallback(&callback), 0);
  Pump();
  NotificationCenter_Fire("Task", "Done", nullptr, nullptr);
  Pump();
  EXPECT_TRUE(Batches().empty());
  // A script observer is stored with its callback as user and InteropExecuteObserverCallback as
  // function. Finding no such pair shows that the pass removed the entry, and not merely that the
  // event was withheld.
  EXPECT_FALSE(NotificationCenter_RemoveObserver("Task", "Done", user, InteropExecuteObserverCallback));
}

}  // namespace
