/*
 * Runs the workflow's queue under a fake clock and checks which tasks start, end or are cancelled,
 * and in what order. The fixture observes notifications and keeps those of type "Workflow" and
 * "WorkflowEvent" as pairs of a short line and the payload's JSON. Tests queue or run entries of
 * one JSON document, move the queue with Passes (clock still) or Tick (one poll period on), and
 * end held tasks by hand with Task_Complete. The record is shared state: Events() empties it,
 * while Count() and PayloadOf() only read it, so a test that needs all three must read before it
 * empties. "Task" notifications are recorded separately and fetched with Take().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "tests/support/fake_time.h"
#include "tests/workflow/support/task_fixture.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task-type-list.h"
#include "workflow/engine/workflow.h"

namespace {

// "Test" tasks hold unless "outcome" says otherwise; "ScriptTest" behaves
// the same and is a script type of the application.
const ITask kScriptType = {"ScriptTest", test::kTestTaskType.Create, nullptr, test::kTestTaskType.Release};

// The entry names matter to some tests: a running "load" holds back "unload", and "child" has a
// title that is expanded through its parent, which one test removes first. "chain" names "b" as
// its success task, so completing it starts a sub-task that holds.
constexpr const char* kDocument = R"({
  "a": {"type": "Test"}, "b": {"type": "Test"}, "c": {"type": "Test"},
  "quick": {"type": "Test", "outcome": "done"},
  "child": {"type": "Test", "outcome": "done", "title": "under {this.parent.name}"},
  "chain": {"type": "Test", "success": "b"},
  "load": {"type": "Test"}, "group": {"type": "Test"},
  "script": {"type": "ScriptTest"}, "plain": {"type": "Test"},
  "unload": {"type": "Test", "outcome": "done"}})";

class WorkflowScheduleTest : public test::TaskTest {
 protected:
  // The observer is registered with null for type, notification and instance, so RecordEvent does
  // the filtering. The address of events_ is both the callback's user pointer and the key by which
  // the destructor removes the observer.
  WorkflowScheduleTest() {
    WorkflowApp_GetTaskTypeList()->Add(true, &kScriptType);
    NotificationCenter_AddInstanceObserver(nullptr, nullptr, nullptr, &events_, RecordEvent);
    workflow_ = &Workflow(kDocument);
    Workflow_SetLogCallback(workflow_->get(), &log_, test::CapturedLog::Print);
    // Drops whatever was recorded while the workflow was being set up, so each test compares from
    // an empty record.
    events_.clear();
  }
  // The observer holds the address of events_, so it has to be gone before the members are
  // destroyed, which happens right after this body.
  ~WorkflowScheduleTest() override { NotificationCenter_RemoveObservers(&events_); }

  ::Workflow* get() const { return workflow_->get(); }

  // Builds the line as type, slash, notification, and the payload's "name" if there is one:
  // "WorkflowEvent/Start a", but plain "Workflow/Activate". Notifications of other types are
  // passed over, and the result is true on each path.
  static bool RecordEvent(void* user, const char* type, const char* notification, const char*, void* payload) {
    if (std::strcmp(type, "WorkflowEvent") != 0 && std::strcmp(type, "Workflow") != 0) return true;
    std::string line = std::string(type) + "/" + notification;
    const char* name = nullptr;
    if (payload != nullptr && Dictionary_GetStringPtrByKey(payload, "name", &name)) line += std::string(" ") + name;
    auto* events = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    events->emplace_back(line, payload != nullptr ? test::ToJSON(payload) : "");
    return true;
  }

  // Passes of the main loop with the clock standing still.
  void Passes(int count = 4) {
    // Several pumps are needed because handling one notification can post another that only a
    // later pass delivers.
    for (int i = 0; i < count; ++i) Pump();
  }
  // The clock moves one poll period, then a few passes.
  void Tick() {
    // The clock has to move before the pumping: the passes then find a poll due. Passes() alone
    // delivers pending notifications but does not start the next queued item within the same
    // period.
    time_.Advance(kWorkflowPollInterval);
    Passes();
  }

  // Returns the lines since the last call and empties the record, payloads included. Two calls in
  // a row therefore compare only what happened between them.
  std::vector<std::string> Events() {
    std::vector<std::string> lines;
    for (const auto& event : events_) lines.push_back(event.first);
    events_.clear();
    return lines;
  }
  // Compares whole lines, so "WorkflowEvent/Complete a" does not count an event of a task whose
  // name merely starts with "a".
  int Count(const std::string& line) const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(),
                                          [&](const auto& event) { return event.first == line; }));
  }
  // Gives the payload of the oldest matching event still in the record; later ones with the same
  // line are not seen.
  std::string PayloadOf(const std::string& line) const {
    for (const auto& event : events_)
      if (event.first == line) return event.second;
    return "<none>";
  }
  // Looks the task up by name only and does not check that it has started. The result is null when
  // there is no such task, and no reference is taken here.
  Task* Running(const char* name) {
    Task* task = nullptr;
    Workflow_FindTaskByName(get(), name, &task);
    return task;
  }
  // Counts the log lines that contain the text; a line holding it twice still counts once.
  int LogCount(const std::string& text) const {
    return static_cast<int>(std::count_if(log_.lines.begin(), log_.lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    }));
  }

  // Constructed before the constructor's body runs, so the workflow is created and polled under
  // the fake clock from the start.
  test::FakeTime time_{2000.0};
  test::TestWorkflow* workflow_;
  test::CapturedLog log_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Two conditions gate "b": "a" must have ended and a new poll period must have begun. The steps
// below fulfil one at a time, first the period without the end, then the end without a new period,
// and only the last Tick meets both.
TEST_F(WorkflowScheduleTest, QueuedItemsStartOnePollApartAndOneAfterTheOther) {
  Workflow_QueueTask(get(), "a", nullptr, nullptr, nullptr);
  Workflow_QueueTask(get(), "b", nullptr, nullptr, nullptr);
  EXPECT_TRUE(Workflow_IsActivated(get()));
  EXPECT_TRUE(Workflow_IsTaskQueued(get(), "b"));
  Passes();
  // The first item needs no Tick, since the first poll is due at once.
  EXPECT_EQ(Events(), (std::vector<std::string>{"Workflow/Activate", "WorkflowEvent/Start a"}));
  // The capital letter is deliberate: names are matched without regard to case.
  EXPECT_TRUE(Workflow_IsTaskRunning(get(), "A"));
  Tick();
  EXPECT_EQ(Events(), std::vector<std::string>{});  // b waits for a
  Task_Complete(Running("a"), nullptr);
  Passes();
  EXPECT_EQ(Events(), std::vector<std::string>{"WorkflowEvent/Complete a"});  // same period: no poll yet
  Tick();
  EXPECT_EQ(Events(), std::vector<std::string>{"WorkflowEvent/Start b"});
  Task_Complete(Running("b"), nullptr);
  Passes();
  // When the last item ends, the deactivation is recorded before the completion event, and the
  // comparison fixes that order.
  EXPECT_EQ(Events(), (std::vector<std::string>{"Workflow/Deactivate", "WorkflowEvent/Complete b"}));
  EXPECT_FALSE(Workflow_IsActivated(get()));
  EXPECT_TRUE(workflow_->tasks().empty());  // each top-level run lets its tasks go
}

// A second queued item would wait for "a" to end. One given to Workflow_RunTask waits only for the
// next poll and then runs alongside.
TEST_F(WorkflowScheduleTest, ARunItemStartsAtTheNextPollBesideTheQueuedOne) {
  Workflow_QueueTask(get(), "a", nullptr, nullptr, nullptr);
  Passes();
  Workflow_RunTask(get(), "c", nullptr, nullptr, nullptr);
  Tick();
  Events();
  EXPECT_TRUE(Workflow_IsTaskRunning(get(), "a"));
  EXPECT_TRUE(Workflow_IsTaskRunning(get(), "c"));
}

// The first half queues a name the document lacks: it still gets a start event, a completion
// event, log lines and its callback. The second half runs a task that succeeds, with the global
// flag set, and looks for the changed fields.
TEST_F(WorkflowScheduleTest, CompletionPayloadsAndTheirLogLines) {
  int calls = 0;
  // The first argument is null because no task could be created, yet the result dictionary is
  // still handed over.
  Workflow_QueueTask(get(), "nope", nullptr, &calls, [](void* first, void* user, void* dictionary) {
    EXPECT_EQ(first, nullptr);
    EXPECT_NE(dictionary, nullptr);
    ++*static_cast<int*>(user);
    return true;
  });
  Passes();
  const std::string id = Class_ConvertToInstanceId(get());
  EXPECT_EQ(PayloadOf("WorkflowEvent/Start nope"), R"({"name":"nope","workflow":")" + id + R"("})");
  EXPECT_EQ(PayloadOf("WorkflowEvent/Complete nope"),
            R"({"successful":false,"name":"nope","workflow":")" + id + R"(","exists":false,"global":false})");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(log_.Has("Cannot find task nope"));
  EXPECT_TRUE(log_.Has("Event nope started"));
  EXPECT_TRUE(log_.Has("Event nope completed in 0s (false)"));

  Workflow_SetGlobal(get(), true);
  Workflow_QueueTask(get(), "quick", nullptr, nullptr, nullptr);
  // The failed item has used up the current poll period, so "quick" can start only after the clock
  // moves.
  Tick();
  Passes();
  const std::string payload = PayloadOf("WorkflowEvent/Complete quick");
  EXPECT_NE(payload.find(R"("successful":true,"cancelled":false)"), std::string::npos) << payload;
  EXPECT_NE(payload.find(R"("exists":true,"global":true)"), std::string::npos) << payload;
  // The task starts and ends within the passes that follow one clock step, so the measured time is
  // zero seconds.
  EXPECT_TRUE(log_.Has("Event quick completed in 0s (true)"));
}

TEST_F(WorkflowScheduleTest, ShutdownIsPassedOnInTheCompletion) {
  NotificationCenter_FireWithJSON("WorkflowApp", "Shutdown", nullptr, R"({"force": true})");
  // Stops the test here if the notification had no effect, since the payload check below would
  // then fail for an unrelated reason.
  ASSERT_TRUE(WorkflowApp_IsShuttingDown());
  Workflow_QueueTask(get(), "quick", nullptr, nullptr, nullptr);
  Passes();
  EXPECT_NE(PayloadOf("WorkflowEvent/Complete quick").find(R"("shutdown":true)"), std::string::npos);
}

// Builds the tree load > group > script and plain, then queues "unload" behind it. While "load" is
// unfinished, "unload" stays back and the waiting poll cancels "script", a leaf of the
// application's script type, but not "plain", a leaf of an ordinary type.
TEST_F(WorkflowScheduleTest, UnloadWaitsForLoadAndCancelsOnlyItsScriptLeaves) {
  Workflow_QueueTask(get(), "load", nullptr, nullptr, nullptr);
  Passes();
  Task* load = Running("load");
  ASSERT_NE(load, nullptr);
  Task_RunSubTask(load, "group", nullptr, nullptr, Task_SubAction_Null);
  // A sub-task is appended to the list as soon as it is created, so back() is the one just run.
  // Read it before running the next.
  Task* group = workflow_->tasks().back();
  Task_RunSubTask(group, "script", nullptr, nullptr, Task_SubAction_Null);
  Task* script = workflow_->tasks().back();
  Task_RunSubTask(group, "plain", nullptr, nullptr, Task_SubAction_Null);
  Task* plain = workflow_->tasks().back();
  Passes();
  Workflow_QueueTask(get(), "unload", nullptr, nullptr, nullptr);
  Tick();
  Tick();
  // Each of the two polls tries again and logs its refusal, hence at least two lines.
  EXPECT_GE(LogCount("Cannot cancel load/unload tasks. Waiting for its finish."), 2);
  EXPECT_TRUE(Task_IsCancelled(script));
  EXPECT_FALSE(Task_IsCompleted(plain));
  EXPECT_FALSE(Task_IsCompleted(load));
  EXPECT_FALSE(Workflow_IsTaskRunning(get(), "unload"));
  // A cancel asked for from outside is refused as well while "load" runs.
  EXPECT_FALSE(Workflow_CancelTasks(get()));

  Task_Complete(load, nullptr);
  Passes();
  // The end of "load" frees the place, but "unload" still needs a new poll period to start.
  Tick();
  Passes();
  EXPECT_EQ(Count("WorkflowEvent/Complete unload"), 1);
  EXPECT_EQ(Count("WorkflowEvent/Complete load"), 1);
}

// Here "a" has had one child that ended and gets a second that still runs. The cancel must pick
// "c", the newest leaf, and must not take "a" for a leaf because its first child is gone.
TEST_F(WorkflowScheduleTest, ACancelTakesTheNewestLeafAndSparesRecordedParents) {
  Workflow_QueueTask(get(), "a", nullptr, nullptr, nullptr);
  Passes();
  Task* a = Running("a");
  Task_RunSubTask(a, "b", nullptr, nullptr, Task_SubAction_Null);
  Task* b = workflow_->tasks().back();
  Task_Complete(b, nullptr);  // a's only child has ended
  Passes();
  Task_RunSubTask(a, "c", nullptr, nullptr, Task_SubAction_Null);
  Task* c = workflow_->tasks().back();
  Passes();
  Take();
  EXPECT_TRUE(Workflow_CancelTasks(get()));
  EXPECT_TRUE(Task_IsCancelled(c));
  EXPECT_FALSE(Task_IsCompleted(a));  // a recorded parent is never cancelled by the walk
  // The cancel left "a" running, so it is completed by hand to let the run end before teardown.
  Task_Complete(a, nullptr);
  Settle();
}

// "c" is only created and set as the task that owns the workflow, while "a" runs in the queue. A
// retry addressed to the workflow's instance id must end "a" and reach "c"; the order of the two
// is not asserted.
TEST_F(WorkflowScheduleTest, RetryCancelsAndAsksTheOwningTask) {
  Task* owner = workflow_->Create("c");
  Workflow_SetTaskHandle(get(), owner);
  Workflow_QueueTask(get(), "a", nullptr, nullptr, nullptr);
  Passes();
  Take();
  NotificationCenter_Fire("Workflow", "Retry", Class_ConvertToInstanceId(get()), nullptr);
  Passes();
  const std::vector<std::string> lines = Take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Retry:c"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Complete:a"), lines.end());
}

// Every one of these ends with exactly one "End", one "Complete" and one
// "WorkflowEvent"/"Complete" for the task.
TEST_F(WorkflowScheduleTest, RacesEndEachTaskExactlyOnce) {
  enum Race { kCancelWhileCompleteIsQueued, kCancelTwice, kForgedComplete, kCancelDuringSubAction };
  for (Race race : {kCancelWhileCompleteIsQueued, kCancelTwice, kForgedComplete, kCancelDuringSubAction}) {
    SCOPED_TRACE(race);
    // Only an entry with a success task can be caught in the middle of a sub-action, so that case
    // uses "chain".
    const char* name = race == kCancelDuringSubAction ? "chain" : "a";
    Workflow_QueueTask(get(), name, nullptr, nullptr, nullptr);
    // All rounds share one workflow, and the round before has used its poll period, so the clock
    // must move before the new item starts.
    Tick();
    Task* task = Running(name);
    ASSERT_NE(task, nullptr);
    Take();
    events_.clear();
    switch (race) {
      case kCancelWhileCompleteIsQueued:
        // No pass runs between this call and the cancel, so the completion is still waiting when
        // the cancel arrives.
        Task_Complete(task, nullptr);
        Workflow_CancelTasks(get());
        break;
      case kCancelTwice:
        Workflow_CancelTasks(get());
        Workflow_CancelTasks(get());
        break;
      case kForgedComplete:
        // Only the notification is sent and the task itself has not ended, so the workflow must
        // not report a completion until the real one follows.
        NotificationCenter_Fire("Task", "Complete", Class_ConvertToInstanceId(task), nullptr);
        Passes();
        EXPECT_EQ(Count("WorkflowEvent/Complete a"), 0);
        Task_Complete(task, nullptr);
        break;
      case kCancelDuringSubAction:
        Task_Complete(task, nullptr);  // runs "b", which holds
        Passes();
        Workflow_CancelTasks(get());
        break;
    }
    Tick();
    Settle();
    const std::vector<std::string> lines = Take();
    // The forged one is among the recorded "Complete" lines.
    const int forged = race == kForgedComplete ? 1 : 0;
    // The forged round has two recorded "Complete:a" lines, the sent one and the real one, but
    // still a single "End:a" and a single workflow event.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("End:") + name), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Complete:") + name), 1 + forged);
    EXPECT_EQ(Count(std::string("WorkflowEvent/Complete ") + name), 1);
    EXPECT_FALSE(Workflow_IsActivated(get()));
  }
}

// Uses a bare workflow instead of the fixture's, so the test decides when the last outside
// reference goes. It therefore loads the document and registers the task type itself.
TEST_F(WorkflowScheduleTest, TheStartReferenceMayBeTheLast) {
  ::Workflow* workflow = Workflow_Create();
  Workflow_LoadBuffer(workflow, kDocument, static_cast<int>(std::strlen(kDocument)), false);
  Workflow_RegisterTaskHandler(workflow, &test::kTestTaskType);
  Workflow_QueueTask(workflow, "a", nullptr, nullptr, nullptr);
  Passes();
  Task* task = nullptr;
  ASSERT_TRUE(Workflow_FindTaskByName(workflow, "a", &task));
  // Keeps the task alive beyond its workflow, so that its workflow handle can be read at the end.
  Task_AddRef(task);
  EXPECT_EQ(Workflow_Release(&workflow), 1);  // the running item keeps it
  Task_Complete(task, nullptr);
  Settle();  // the workflow goes inside the completion handling
  // The workflow has cleared its tasks' handles on the way out, so a surviving task does not point
  // at freed memory.
  EXPECT_EQ(Task_GetWorkflowHandle(task), nullptr);
  Task_Release(&task);
}

// Clearing the tasks cancels the running "a" but leaves the queue alone, so "b" takes the free
// place at the next poll. Workflow_Reset then ends the activation although "b" is still running.
TEST_F(WorkflowScheduleTest, ClearingARunningTopLevelTaskReturnsItsPlace) {
  Workflow_QueueTask(get(), "a", nullptr, nullptr, nullptr);
  Workflow_QueueTask(get(), "b", nullptr, nullptr, nullptr);
  Passes();
  Workflow_ClearTasks(get());
  Passes();
  EXPECT_NE(PayloadOf("WorkflowEvent/Complete a").find(R"("cancelled":true)"), std::string::npos);
  Tick();
  EXPECT_TRUE(Workflow_IsTaskRunning(get(), "b"));
  Workflow_Reset(get());
  EXPECT_FALSE(Workflow_IsActivated(get()));
}

// The title of "child" refers to its parent's name, so the item has to cope with the parent being
// gone both as a handle and in the expansion. It must still run and succeed.
TEST_F(WorkflowScheduleTest, AnItemQueuedUnderATaskThatGoesStartsWithoutIt) {
  Task* parent = workflow_->Create("c");
  Workflow_QueueTask(get(), "child", parent, nullptr, nullptr);
  Workflow_ClearTasksByHandle(get(), parent);  // frees the parent before the poll
  Passes();
  EXPECT_NE(PayloadOf("WorkflowEvent/Complete child").find(R"("successful":true)"), std::string::npos);
}

TEST_F(WorkflowScheduleTest, CompleteIsPostedWithoutRemoteForwarding) {
  void* result = Dictionary_Create();
  Dictionary_SetBooleanByKey(result, "successful", true);
  Workflow_Complete(get(), result);
  // The test gives up its handle before the pass that delivers the notification, so the payload
  // seen below does not depend on it.
  Dictionary_Release(&result);
  EXPECT_EQ(Count("Workflow/Complete"), 0);  // the next pass
  Passes();
  EXPECT_EQ(PayloadOf("Workflow/Complete"), R"({"successful":true,"canRemote":false})");
  EXPECT_TRUE(log_.Has("Complete"));
}

}  // namespace
