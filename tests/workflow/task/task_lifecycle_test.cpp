/*
 * Tasks are taken through creation, start, completion, cancel and release, and what they announce
 * is compared with exact sequences. Workflows are given as JSON; "outcome" tells the Test type how
 * to end a task, and a task without it runs until the test completes or cancels it. The fixture
 * records notifications as lines such as "Start:main", which Take() returns and clears, so
 * payloads are read before that. Some notifications are fired inside the call and others wait for
 * Pump() or Settle(), which is why the order of those calls matters throughout.
 */
#include "workflow/task/task.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/text/str-printf.h"
#include "core/text/str.h"
#include "tests/support/fake_time.h"
#include "tests/workflow/support/task_fixture.h"
#include "workflow/app/workflow-app.h"

namespace {

using Lines = std::vector<std::string>;

using Captured = test::CapturedLog;

class TaskLifecycleTest : public test::TaskTest {};

TEST_F(TaskLifecycleTest, CreateIsFiredWithinTheCallAndStartOnTheNextPass) {
  auto& workflow = Workflow(R"({"main": {"type": "Test", "outcome": "succeed", "title": "T {appVersion}"}})");
  Task* task = workflow.Create("main");
  EXPECT_EQ(Take(), Lines{"Create:"});  // before loading: no name yet
  Task_Start(task);
  // The start is only queued so far; seeing the line here would mean that handlers run inside
  // Task_Start.
  EXPECT_EQ(Take(), Lines{});
  Pump();
  // Fatal on purpose of the indexing below: seen_[0] must not be read from an empty record.
  ASSERT_FALSE(seen_.empty());
  EXPECT_EQ(seen_[0].line, "Start:main");
  const std::string start = seen_[0].json;
  EXPECT_NE(start.find(R"("type":"Test")"), std::string::npos) << start;
  EXPECT_NE(start.find(R"("name":"main")"), std::string::npos) << start;
  // The payload carries the title already expanded, with {appVersion} replaced, and not the raw
  // argument.
  EXPECT_NE(start.find(R"("title":"T 8.0.43")"), std::string::npos) << start;
  EXPECT_NE(start.find(R"("main":{)"), std::string::npos) << start;
  Settle();
  EXPECT_EQ(Take(), (Lines{"Start:main", "End:main", "Complete:main"}));
}

// One row of completion: the task's arguments (beyond its type) and what the
// two records and the status say afterwards.
struct CompletionRow {
  const char* name;
  const char* arguments;
  bool end_successful;
  bool end_cancelled;
  bool complete_successful;
  const char* status;  // the recorded status text, "" for none
  // Holds one name only; the row in which both sub-tasks run is completed by a special case in the
  // loop.
  const char* ran;     // the sub-task that started, "" for none
};

TEST_F(TaskLifecycleTest, CompletionOutcomesStatusTextsAndSubActions) {
  // In a status list the second text is recorded on success and the third on failure. A status
  // dictionary is asked for "failure" when the task fails, and a lone "complete" serves a success
  // too.
  const CompletionRow rows[] = {
      {"list success", R"("outcome": "succeed", "status": ["Go", "Done", "Failed"], "success": "ok")", true, false,
       true, "Done", "ok"},
      {"list failure", R"("outcome": "succeed", "error": "E1", "status": ["Go", "Done", "Failed"])", false, false,
       false, "Failed", ""},
      {"dictionary key", R"("outcome": "succeed", "error": "E1", "status": {"failure": "Bad"})", false, false, false,
       "Bad", ""},
      {"dictionary fallback", R"("outcome": "succeed", "status": {"complete": "Over"})", true, false, true, "Over",
       ""},
      // The result is merged last: "End" says successful, yet "failure" runs.
      {"errors, result successful", R"("outcome": "result", "error": "E1", "result": {"successful": true},
        "failure": "bad", "success": "ok")",
       true, false, false, "", "bad"},
      // A result may cancel: no status text, "failure" runs.
      {"result cancelled", R"("outcome": "result", "result": {"cancelled": true}, "status": "x",
        "failure": "bad", "success": "ok")",
       true, true, false, "", "bad"},
      // A "failure" sub-action that succeeds makes "Complete" successful.
      {"failure recovers", R"("outcome": "succeed", "error": "E1", "failure": "ok")", false, false, true, "", "ok"},
      // "complete" runs after "success" and its outcome is the last word.
      {"complete fails", R"("outcome": "succeed", "success": "ok", "complete": "bad")", true, false, false, "",
       "ok"},
  };
  for (const CompletionRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The row's text is spliced into main's JSON object, so it must be a list of members without
    // outer braces. Of the two possible sub-tasks "ok" succeeds and "bad" ends with an error of
    // its own.
    auto& workflow = Workflow(std::string(R"({"main": {"type": "Test", )") + row.arguments +
                              R"(}, "ok": {"type": "Test", "outcome": "succeed"},
                                 "bad": {"type": "Test", "outcome": "succeed", "error": "Sub_Error"}})");
    Task* task = workflow.Create("main");
    Task_Start(task);
    Settle();
    const std::string end = PayloadOf("End:main");
    const std::string complete = PayloadOf("Complete:main");
    EXPECT_NE(end.find(std::string(R"("successful":)") + (row.end_successful ? "true" : "false")), std::string::npos)
        << end;
    EXPECT_NE(end.find(std::string(R"("cancelled":)") + (row.end_cancelled ? "true" : "false")), std::string::npos)
        << end;
    EXPECT_NE(complete.find(std::string(R"("successful":)") + (row.complete_successful ? "true" : "false")),
              std::string::npos)
        << complete;
    // Stays null when no text was recorded. The comparison turns that into the "" used by the
    // rows, since a std::string cannot be built from a null pointer.
    const char* status = nullptr;
    Dictionary_GetStringPtrByKey(Task_GetStatusDictionaryHandle(task), "status", &status);
    EXPECT_EQ(std::string(status != nullptr ? status : ""), row.status);
    const Lines lines = Take();
    for (const char* sub : {"ok", "bad"}) {
      const bool started = std::find(lines.begin(), lines.end(), std::string("Start:") + sub) != lines.end();
      // In "complete fails" both sub-tasks run: "ok" matches the row's ran, and "bad" is let
      // through by its first letter. In the other rows a sub-task that ran must be the one named.
      const bool ran = std::string(row.ran) == sub || (std::string(row.name) == "complete fails" && sub[0] == 'b');
      EXPECT_EQ(started, ran) << sub;
    }
    EXPECT_TRUE(Task_IsCompleted(task));
  }
}

TEST_F(TaskLifecycleTest, ASecondCompleteDoesNothingWhileSubActionsRunOrAfterwards) {
  auto& workflow = Workflow(R"({"main": {"type": "Test", "success": "sub"}, "sub": {"type": "Test"}})");
  Task* task = workflow.Create("main");
  Task_Start(task);
  Settle();
  Take();
  EXPECT_TRUE(Task_Complete(task, nullptr));
  Settle();
  // The sub-task's "Create:" stands before "End:main" because creation is announced inside
  // Task_Complete, while the End record waits for a later pass. "Complete:main" is missing, as
  // main now waits for "sub".
  EXPECT_EQ(Take(), (Lines{"Create:", "End:main", "Start:sub"}));
  EXPECT_TRUE(Task_Complete(task, nullptr));  // "sub" still runs
  Settle();
  EXPECT_EQ(Take(), Lines{});
  // The task list ends with the newest task, here the sub-task that main has just created.
  Task* sub = workflow.tasks().back();
  Task_Complete(sub, nullptr);
  Settle();
  // The end of the sub-task is what releases main's own Complete record, so that one comes last.
  EXPECT_EQ(Take(), (Lines{"End:sub", "Complete:sub", "Complete:main"}));
  EXPECT_TRUE(Task_Complete(task, nullptr));
  // Completing again is accepted without effect, but cancelling a completed task is refused with
  // false.
  EXPECT_FALSE(Task_Cancel(task));
  Settle();
  EXPECT_EQ(Take(), Lines{});
}

TEST_F(TaskLifecycleTest, ACancelBeforeTheStartCompletesTheTaskAsCancelled) {
  auto& workflow = Workflow(R"({"main": {"type": "Test", "success": "ok", "failure": "ok"},
                                "ok": {"type": "Test", "outcome": "succeed"}})");
  Task* task = workflow.Create("main");
  EXPECT_TRUE(Task_Cancel(task));
  EXPECT_TRUE(Task_IsCancelled(task));
  // The first cancel has already taken effect, so there is nothing left to cancel. Compare the
  // delayed cancel, where a repeated call returns true.
  EXPECT_FALSE(Task_Cancel(task));
  Settle();
  const std::string end = PayloadOf("End:main");
  EXPECT_NE(end.find(R"("successful":false)"), std::string::npos) << end;
  EXPECT_NE(end.find(R"("cancelled":true)"), std::string::npos) << end;
  EXPECT_NE(end.find("Task_Error_Cancelled"), std::string::npos) << end;
  // No "Start:main" appears, and the single "Create:" is main's own: neither sub-action was
  // created, although both "success" and "failure" name a task that exists.
  EXPECT_EQ(Take(), (Lines{"Create:", "Status:main", "Error:main", "End:main", "Complete:main"}));
}

TEST_F(TaskLifecycleTest, ADelayedCancelIsAnnouncedOnceAndLeftToTheHandler) {
  auto& workflow = Workflow(R"({"main": {"type": "Test"}})");
  Task* task = workflow.Create("main");
  Task_SetDelayedCancel(task, true);
  Task_Start(task);
  Settle();
  Take();
  EXPECT_TRUE(Task_Cancel(task));
  EXPECT_TRUE(Task_Cancel(task));
  // Taken without a pass of the loop in between, so the announcement is made inside the call. Two
  // accepted cancels give one line.
  EXPECT_EQ(Take(), Lines{"Cancel:main"});
  // With delayed cancel the task only hears of the request. It is neither completed nor marked as
  // cancelled until its handler acts, and this one does nothing.
  EXPECT_FALSE(Task_IsCompleted(task));
  EXPECT_FALSE(Task_IsCancelled(task));
}

// The chain of the engine's contract: an optional sub-task that does not
// exist is skipped, a sub-task is cancelled while it runs, and a "complete"
// naming a missing task fails the parent's "Complete" record.
TEST_F(TaskLifecycleTest, AChainWithOptionalMissingAndCancelledSubTasks) {
  // The "?" makes "nothing" optional, so its absence is merely logged. "gone" has no such mark and
  // leaves an error on the task that names it.
  auto& workflow = Workflow(R"({"main": {"type": "Test", "outcome": "succeed", "success": "step",
                                         "complete": "gone"},
                                "step": {"type": "Test", "success": "nothing?"}})");
  Task* task = workflow.Create("main");
  Captured log;
  Task_SetLogCallback(task, &log, Captured::Print);
  Take();
  Task_Start(task);
  Settle();
  EXPECT_EQ(Take(), (Lines{"Start:main", "Create:", "End:main", "Start:step"}));
  Task* step = workflow.tasks().back();
  EXPECT_TRUE(Task_Cancel(step));
  Settle();
  // The nameless "Create:" belongs to the attempt at "gone": a task is created and announced
  // before loading finds no entry for it. The error then lands on main, ahead of the End and
  // Complete records, which wait for a later pass.
  EXPECT_EQ(Take(), (Lines{"Status:step", "Error:step", "Create:", "Status:main", "Error:main", "End:step",
                           "Complete:step", "Complete:main"}));
  seen_.clear();
  // This time "step" runs without a parent and is completed normally, since the cancelled one
  // never got as far as its "success" action.
  Task_Start(workflow.Create("step"));
  Settle();
  Task* second = workflow.tasks().back();
  Captured step_log;
  Task_SetLogCallback(second, &step_log, Captured::Print);
  Task_Complete(second, nullptr);
  EXPECT_TRUE(step_log.Has("Skipping subtask nothing"));
  EXPECT_TRUE(log.Has("Running subtask gone"));
  EXPECT_TRUE(Task_HasError(task, "Task_Error_MissingSubTask"));
}

TEST_F(TaskLifecycleTest, TheCompleteRecordListsErrorsGainedWhileSubActionsRun) {
  auto& workflow = Workflow(R"({"main": {"type": "Test", "outcome": "succeed", "success": "gone"}})");
  Task* task = workflow.Create("main");
  Task_Start(task);
  Settle();
  const std::string end = PayloadOf("End:main");
  const std::string complete = PayloadOf("Complete:main");
  EXPECT_NE(end.find(R"("successful":true)"), std::string::npos) << end;
  // The End record holds the outcome before the sub-actions run, the Complete record the outcome
  // after them. The error caused by the missing "gone" can therefore show up only in the second.
  EXPECT_EQ(end.find("MissingSubTask"), std::string::npos) << end;
  EXPECT_NE(complete.find(R"("successful":false)"), std::string::npos) << complete;
  EXPECT_NE(complete.find("Task_Error_MissingSubTask"), std::string::npos) << complete;
}

TEST_F(TaskLifecycleTest, ALateCancelMarksTheCompleteRecordCancelled) {
  auto& workflow = Workflow(R"({"main": {"type": "Test", "outcome": "succeed", "success": "sub"},
                                "sub": {"type": "Test"}})");
  Task* task = workflow.Create("main");
  Task_Start(task);
  Settle();
  EXPECT_TRUE(Task_Cancel(task));  // completing: the error is added, completion goes on
  // main cannot finish before its sub-task does, so "sub" is completed by hand to bring out main's
  // Complete record.
  Task_Complete(workflow.tasks().back(), nullptr);
  Settle();
  const std::string complete = PayloadOf("Complete:main");
  EXPECT_NE(complete.find(R"("cancelled":true)"), std::string::npos) << complete;
  EXPECT_NE(complete.find(R"("successful":false)"), std::string::npos) << complete;
}

TEST_F(TaskLifecycleTest, ShutdownRefusesSubTasksExceptUnderUnload) {
  auto& workflow = Workflow(R"({"main": {"type": "Test", "outcome": "succeed", "success": "sub"},
                                "unload": {"type": "Test", "outcome": "succeed", "success": "inner"},
                                "inner": {"type": "Test", "outcome": "succeed", "success": "sub"},
                                "sub": {"type": "Test", "outcome": "succeed"}})");
  void* request = Dictionary_Create();
  Dictionary_SetBooleanByKey(request, "force", true);
  NotificationCenter_Fire("WorkflowApp", "Shutdown", nullptr, request);
  Dictionary_Release(&request);
  // Fatal, because without the shutdown state both chains would run "sub" and the checks below
  // would prove nothing.
  ASSERT_TRUE(WorkflowApp_IsShuttingDown());
  Task* task = workflow.Create("main");
  Captured log;
  Task_SetLogCallback(task, &log, Captured::Print);
  Task_Start(task);
  // Both tasks lead to "sub", but "unload" does so through "inner". That "inner" may start it
  // although its own name is a different one shows that the exception covers the whole chain below
  // "unload".
  Task* unload = workflow.Create("unload");
  Task_Start(unload);
  Settle();
  EXPECT_TRUE(log.Has("Shutdown prevented subtask from running (sub)"));
  // A sub-task refused by the shutdown counts as a cancel of the task that asked for it, not as a
  // missing sub-task.
  EXPECT_TRUE(Task_HasError(task, "Task_Error_Cancelled"));
  const Lines lines = Take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Complete:sub"), 1);  // under unload > inner
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Complete:inner"), 1);
  EXPECT_FALSE(Task_HasError(unload, nullptr));
}

TEST_F(TaskLifecycleTest, StatusIsRecordedOnlyFromTheStartToTheEndOfCompletion) {
  auto& workflow = Workflow(R"({"main": {"type": "Test"}})");
  Task* task = workflow.Create("main");
  Task_SetStatusString(task, "early", "x");
  Task_AddError(task, "Early_Error");
  EXPECT_FALSE(Task_HasError(task, nullptr));
  Task_Start(task);
  Task_SetStatusString(task, "during", "y");
  Task_SetProgress(task, 0.25);
  Task_AddWarning(task, "W1");
  Task_Complete(task, nullptr);
  // Completion ends in a later pass. Without this the "late" calls would still fall into the
  // recorded span and the checks on them would fail.
  Settle();
  Task_SetStatusString(task, "late", "z");
  Task_AddError(task, "Late_Error");
  void* status = Task_GetStatusDictionaryHandle(task);
  EXPECT_FALSE(Dictionary_ContainsKey(status, "early"));
  EXPECT_TRUE(Dictionary_ContainsKey(status, "during"));
  EXPECT_FALSE(Dictionary_ContainsKey(status, "late"));
  double progress = 0;
  EXPECT_TRUE(Dictionary_GetFloatByKey(status, "progress", &progress));
  // An exact comparison is fine here, as 0.25 has an exact binary form.
  EXPECT_EQ(progress, 0.25);
  EXPECT_EQ(Task_GetWarningCount(task), 1);
  EXPECT_FALSE(Task_HasError(task, nullptr));
  const Lines lines = Take();
  // Early_Error and Late_Error were not recorded, yet each was notified: recording depends on the
  // state of the task, announcing does not.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error:main"), 2);  // both announced
}

TEST_F(TaskLifecycleTest, ElapsedTimeGrowsWhileRunningAndStopsAtTheEnd) {
  // In place before the start, so that the start time and the later readings come from the same
  // clock.
  test::FakeTime time;
  auto& workflow = Workflow(R"({"main": {"type": "Test"}})");
  Task* task = workflow.Create("main");
  Task_Start(task);
  time.Advance(2);
  EXPECT_DOUBLE_EQ(Task_GetTimeElapsed(task), 2);
  time.Advance(1);
  Task_Complete(task, nullptr);
  time.Advance(5);
  // 2 + 1 seconds passed up to Task_Complete. The 5 after it do not count, even though no pass of
  // the loop has run yet, so the clock stops inside that call.
  EXPECT_DOUBLE_EQ(Task_GetTimeElapsed(task), 3);
}

TEST_F(TaskLifecycleTest, OnlyABooleanAddRefCountsAndReleasesNeverOutnumberAdds) {
  Task* task = Task_Create();
  // Payloads as scripts may send them: "t"/"f" a boolean, "s" a text, "-" none.
  auto fire = [&](char kind) {
    void* payload = Dictionary_Create();
    if (kind == 't' || kind == 'f') Dictionary_SetBooleanByKey(payload, "addRef", kind == 't');
    if (kind == 's') Dictionary_SetStringByKey(payload, "addRef", "yes");
    // The task handle is read as a C string and serves as the sender, which is how the message
    // reaches this one task.
    NotificationCenter_Fire("NotificationCenter", "Interop", reinterpret_cast<const char*>(task), payload);
    Dictionary_Release(&payload);
  };
  fire('f');  // nothing was added: the task must survive
  fire('t');
  fire('-');
  fire('s');
  Task* extra = Task_AddRef(task);
  // The count stands at 2, one from the creation and one from the 't'; the payloads without a
  // boolean changed nothing. It goes to 3 here and back to 2 with the release.
  EXPECT_EQ(Task_Release(&extra), 2);
  fire('f');
  // The first 'f' returns the reference added by 't', leaving 1. This one has no add to match and
  // is ignored, so the last release is the one that reaches 0.
  fire('f');
  EXPECT_EQ(Task_Release(&task), 0);
}

TEST_F(TaskLifecycleTest, AStartedTaskThatIsDeletedLeavesNoStatusObserver) {
  Task* task = Task_Create();
  Task_SetName(task, "x");
  Task_Start(task);
  Task_Start(task);  // observes once
  // The sender text lies in the task's own memory. It has to be copied before the release, as the
  // handle must not be read afterwards.
  char id[40];
  String_CopyLength(id, reinterpret_cast<const char*>(task), sizeof id);
  Task_Release(&task);
  void* payload = Dictionary_Create();
  Dictionary_SetStringByKey(payload, "status", "after");
  NotificationCenter_Fire("Task", "Status", id, payload);  // no observer may touch the freed task
  Dictionary_Release(&payload);
  // Start notifications wait for a later pass, so this also runs what may still be queued for the
  // deleted task.
  Settle();
}

TEST_F(TaskLifecycleTest, ATaskWithoutWorkflowCountsItsSubActionsAsMissing) {
  Task* task = Task_Create();
  void* arguments = Task_GetDictionaryHandle(task);
  Dictionary_SetStringByKey(arguments, "success", "anything");
  Dictionary_SetStringByKey(arguments, "failure", "maybe?");
  Task_SetName(task, "lonely");
  Task_Start(task);
  Task_Complete(task, nullptr);
  Settle();
  // Without a workflow there is nowhere to look "anything" up, and lacking a "?" it is an error
  // and not a skip.
  EXPECT_TRUE(Task_HasError(task, "Task_Error_MissingSubTask"));
  Task_Release(&task);
}

TEST_F(TaskLifecycleTest, DumpMasksCredentials) {
  Task* task = Task_Create();
  Captured log;
  Task_SetLogCallback(task, &log, Captured::Print);
  void* arguments = Task_GetDictionaryHandle(task);
  Dictionary_SetStringByPath(arguments, "headers.Authorization", "Bearer secret-1");
  Dictionary_SetStringByPath(arguments, "headers.x-api-key", "secret-2");
  Dictionary_SetStringByPath(arguments, "headers.Accept", "text/plain");
  Dictionary_SetStringByKey(arguments, "cookies", "session=secret-3");
  Task_Dump(task);
  std::string all;
  for (const std::string& line : log.lines) all += line + "\n";
  // Each of the three hidden values contains the word "secret", so one search covers headers and
  // cookies alike.
  EXPECT_EQ(all.find("secret"), std::string::npos) << all;
  // Proves that the headers were printed at all; an empty dump would pass the check above as well.
  EXPECT_NE(all.find("text/plain"), std::string::npos) << all;
  Task_Release(&task);
}

TEST_F(TaskLifecycleTest, LoadingMergesTemplatesInOrderThenTheEntry) {
  auto& workflow = Workflow(R"({
    "templates": {"base": {"a": "base", "b": "base", "c": "base"}, "more": {"b": "more", "verbose": true}},
    "main": {"type": "Test", "template": ["templates.base", "{which}"], "c": "entry"},
    ".hidden": {"type": "Test", "template": "templates.base"},
    "notes": "not a task"})");
  // Must precede Create, because the template list is expanded while the task is loaded.
  workflow.AddMacro("which", "templates.more");
  Task* task = workflow.Create("main");
  ASSERT_NE(task, nullptr);
  void* arguments = Task_GetDictionaryHandle(task);
  EXPECT_EQ(Dictionary_GetStringByKey(arguments, "a"), "base");
  // "b" goes from "base" to "more" as the second template is merged over the first, and "c" ends
  // as "entry" because the task's own entry comes last. "a" is set only in the first template and
  // survives.
  EXPECT_EQ(Dictionary_GetStringByKey(arguments, "b"), "more");
  EXPECT_EQ(Dictionary_GetStringByKey(arguments, "c"), "entry");
  EXPECT_TRUE(Task_IsVerbose(task));
  EXPECT_FALSE(Task_IsPrivate(task));
  // The entry is written ".hidden" but asked for without the dot. The dot only marks the task as
  // private and is not part of its name.
  Task* hidden = workflow.Create("hidden");
  ASSERT_NE(hidden, nullptr);
  EXPECT_TRUE(Task_IsPrivate(hidden));
  EXPECT_STREQ(Task_GetName(hidden), "hidden");
  // An entry that is not an object gives no task, just like a name that does not exist.
  EXPECT_EQ(workflow.Create("notes"), nullptr);
  EXPECT_EQ(workflow.Create("absent"), nullptr);
}

TEST_F(TaskLifecycleTest, RebindingReleasesTheEarlierHandler) {
  // Static so that the lambdas can reach it: they become plain function pointers and cannot
  // capture. It is reset below, as the initializer runs only once per process.
  static int released = 0;
  static const ITask counting = {"Counting", [](Task*) -> void* { return new int(1); }, nullptr,
                                 [](void** handler) {
                                   // Frees the int made by the create function above; each binding
                                   // owns one handler.
                                   delete static_cast<int*>(*handler);
                                   *handler = nullptr;
                                   ++released;
                                   return true;
                                 }};
  released = 0;
  Task* task = Task_Create();
  Task_SetInterface(task, &counting);
  EXPECT_NE(Task_GetHandler(task), nullptr);
  Task_SetInterface(task, &test::kTestTaskType);
  EXPECT_EQ(released, 1);
  EXPECT_STREQ(Task_GetType(task), "Test");
  Task_SetInterface(task, nullptr);
  // The interface is queried and not the type, since Task_GetType on an unbound task ends the
  // process.
  EXPECT_EQ(Task_GetInterface(task), nullptr);
  Task_SetInterface(task, &counting);
  Task_Release(&task);
  // The counting type was bound twice: one handler went when Test replaced it, the other with the
  // task. Clearing Test in between adds nothing.
  EXPECT_EQ(released, 2);
}

TEST_F(TaskLifecycleTest, AScriptSubActionReportsItsEndToTheScriptCallback) {
  static std::string event;
  InteropCallback* script = Interop_AddCallback("cb-1", nullptr, [](void*, void* dictionary) {
    event = test::ToJSON(dictionary);
  });
  auto& workflow = Workflow(R"({"main": {"type": "Test"}, "ok": {"type": "Test", "outcome": "succeed"}})");
  Task* task = workflow.Create("main");
  Dictionary_SetStringByKey(Task_GetDictionaryHandle(task), "then", "ok");
  // The text is static and could still hold the result of an earlier run.
  event.clear();
  EXPECT_TRUE(Task_RunSubActionInterop(task, "then", "cb-1"));
  Settle();
  const std::string sender = reinterpret_cast<const char*>(task);
  // rfind with position 0 can match only at the very start, which makes this a test for a prefix.
  // What follows "successful" in the event is left open.
  EXPECT_EQ(event.rfind(R"({"callbackId":"cb-1","type":"Task","sender":")" + sender + R"(","info":{"successful":true)", 0),
            0u)
      << event;
  Interop_ReleaseCallback(&script);
  Interop_Process();
}

}  // namespace
