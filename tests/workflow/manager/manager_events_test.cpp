// The manager's task events and progress for products run from fixture
// documents.
#include <gtest/gtest.h>

#include "tests/workflow/support/manager_fixture.h"

namespace {

using namespace test;
using ManagerEventsTest = ManagerTest;

// Three actions are queued on one product, the launch is cancelled, and the per-task counts of
// start and completion events are compared over the whole run.
TEST_F(ManagerEventsTest, TaskEventsOncePerTaskWithSubActionsAndCancel) {
  ::Workflow* workflow = AddProduct("tools", {}, kSubActions);
  ASSERT_NE(workflow, nullptr);
  Pass();
  for (const char* action : {"install", "repair", "launch"}) ASSERT_TRUE(WorkflowManager_QueueTask(workflow, action));
  Pass();
  Pass();
  ASSERT_TRUE(IsRunning(workflow, "launch"));
  Task* launch = nullptr;
  ASSERT_TRUE(Workflow_FindTaskByName(workflow, "launch", &launch));
  // The id is copied as a string before the cancel, because it is still needed as an event filter
  // and as a sender after the passes in which the task ends.
  const std::string launch_id = Class_ConvertToInstanceId(launch);
  Task_Cancel(launch);
  for (int pass = 0; pass < 3; ++pass) Pass();
  EXPECT_EQ(Started("repair"), 1);
  EXPECT_EQ(Started("step"), 1);
  EXPECT_EQ(Started("nowhere"), 0);
  const std::map<std::string, int> starts = PerTask("WorkflowManager/TaskStart");
  const std::map<std::string, int> completions = PerTask("WorkflowManager/TaskComplete");
  for (const auto& [task, count] : starts) EXPECT_EQ(count, 1) << task;
  for (const auto& [task, count] : completions) EXPECT_EQ(count, 1) << task;
  // With the loop below, this pins the sets down: the completed tasks are a subset of the started
  // ones, and exactly one started task is left open.
  EXPECT_EQ(completions.size() + 1, starts.size());  // all but the run, which holds the workflow
  for (const auto& [task, count] : completions) EXPECT_EQ(starts.count(task), 1u) << task;
  for (const Event& event : events_) {
    if (event.name == "WorkflowManager/TaskComplete" && event.task == launch_id) {
      EXPECT_NE(event.json.find("Task_Error_Cancelled"), std::string::npos) << event.json;
    }
  }

  // A late status of the cancelled task starts a fresh record: the old one went.
  void* status = Dictionary_Create();
  // The payload carries no "name", so a name in the resulting event could come only from a record
  // kept for this task id.
  Dictionary_SetStringByKey(status, "workflow", Class_ConvertToInstanceId(workflow));
  Dictionary_SetFloatByKey(status, "progress", 0.5);
  NotificationCenter_Fire("Task", "Status", launch_id.c_str(), status);
  Dictionary_Release(&status);
  // No pass runs between the fire and this read, so the event has to be sent while the
  // notification is being delivered.
  const std::string late = Last("WorkflowManager/TaskStatus");
  EXPECT_EQ(late.find(R"("name")"), std::string::npos) << late;
  EXPECT_NE(late.find(R"("status":{)"), std::string::npos) << late;
}

TEST_F(ManagerEventsTest, TaskEventsReachTheSkinOncePerTask) {
  const std::string url = run_.Serve("base.json", kBase);
  ASSERT_TRUE(WorkflowManager_Add(url.c_str(), nullptr, nullptr));
  Loop();
  Pass();
  Pass();
  ::Workflow* base = run_.Get(url);
  ASSERT_TRUE(IsRunning(base, "state"));
  Task* task = nullptr;
  ASSERT_TRUE(Workflow_FindTaskByName(base, "state", &task));
  const std::string id = Class_ConvertToInstanceId(task);
  void* error = Dictionary_Create();
  Dictionary_SetStringByKey(error, "message", "Application_UpdateRequired");
  // Both errors go out with the same task as sender, but only one "TaskError" is expected below,
  // so the pair must not turn into one event each.
  NotificationCenter_Fire("Task", "Error", id.c_str(), error);
  Dictionary_SetStringByKey(error, "message", "Disk full");
  NotificationCenter_Fire("Task", "Error", id.c_str(), error);
  Dictionary_Release(&error);
  Finish(base, "state", false);
  EXPECT_EQ(Count("WorkflowManager/TaskStart"), 3);  // the run, load, state
  // Load and state have ended and the run is still open, which gives 3 - 1 = 2.
  EXPECT_EQ(Count("WorkflowManager/TaskComplete"), 2);
  EXPECT_EQ(Count("WorkflowManager/TaskError"), 1);
  std::string error_record;
  for (const auto& event : events_)
    if (event.name == "WorkflowManager/TaskError") error_record = event.json;
  EXPECT_EQ(error_record.find("Disk full"), std::string::npos) << error_record;  // "message" is left out
}

TEST_F(ManagerEventsTest, OverallProgressAveragesTheRunningActions) {
  AddProduct("one");
  AddProduct("two");
  ProbeNotInstalled({"one", "two"});
  ASSERT_TRUE(WorkflowManager_QueueTask(Product("one"), "install"));
  ASSERT_TRUE(WorkflowManager_QueueTask(Product("two"), "install"));
  Pass();
  // Each product reports its fraction under a different key, so both keys have to feed the
  // average: (0.5 + 1.0) / 2 = 0.75, read back as 75.
  const struct {
    const char* id;
    const char* key;
    double value;
  } reports[] = {{"one", "overallProgress", 0.5}, {"two", "aggregateProgress", 1.0}};
  for (const auto& report : reports) {
    Task* task = nullptr;
    ASSERT_TRUE(Workflow_FindTaskByName(Product(report.id), "install", &task));
    void* status = Dictionary_Create();
    Dictionary_SetStringByKey(status, "workflow", Class_ConvertToInstanceId(Product(report.id)));
    // The number is set first; for "two" the extra dictionary goes under "ignored", since
    // "aggregateProgress" already holds its 1.0 there.
    Dictionary_SetFloatByKey(status, report.key, report.value);
    // A dictionary under "aggregateProgress" is not a fraction.
    Dictionary_AddDictionary(status, report.key == std::string("overallProgress") ? "aggregateProgress" : "ignored");
    NotificationCenter_Fire("Task", "Status", Class_ConvertToInstanceId(task), status);
    Dictionary_Release(&status);
  }
  Pass();
  EXPECT_EQ(WorkflowManager_GetProgressPercent(), 75);
  EXPECT_NE(Last("WorkflowManager/Status").find(R"("progress":75)"), std::string::npos);
}

TEST_F(ManagerEventsTest, TaskRecordsOfAnUnloadedWorkflowGoWithIt) {
  ::Workflow* product = AddProduct("product");
  ASSERT_NE(product, nullptr);
  // The task id is made up: the record is created by the notification alone and is tied to the
  // product only through the "workflow" value.
  void* start = Dictionary_Create();
  Dictionary_SetStringByKey(start, "name", "orphan");
  Dictionary_SetStringByKey(start, "workflow", Class_ConvertToInstanceId(product));
  NotificationCenter_Fire("Task", "Start", "0123456789abcdef0123456789abcdef", start);
  Dictionary_Release(&start);
  // Shows that the name was on record, without which its absence at the end would prove nothing.
  ASSERT_NE(Last("WorkflowManager/TaskStart").find(R"("name":"orphan")"), std::string::npos);
  ASSERT_TRUE(WorkflowManager_UnloadInterop("gone"));
  for (int pass = 0; pass < 3; ++pass) Pass();
  ASSERT_EQ(Product("product"), nullptr);
  void* status = Dictionary_Create();
  // This payload names neither a task nor a workflow; the sender id is its one link to the earlier
  // record.
  Dictionary_SetFloatByKey(status, "progress", 1);
  NotificationCenter_Fire("Task", "Status", "0123456789abcdef0123456789abcdef", status);
  Dictionary_Release(&status);
  EXPECT_EQ(Last("WorkflowManager/TaskStatus").find("orphan"), std::string::npos) << Last("WorkflowManager/TaskStatus");
}

// A task of a workflow that another workflow's task runs belongs, for the
// skin, to the outer workflow; the inner one is its "remoteWorkflow".
TEST_F(ManagerEventsTest, TaskRecordsNameTheOutermostWorkflowOfTheirRun) {
  const char* outer = "0000000000000000000000000000aaaa";
  const char* inner = "0000000000000000000000000000bbbb";
  const char* runner = "0000000000000000000000000000cccc";
  const char* task = "0000000000000000000000000000dddd";
  // Builds a payload of string values, fires it and releases it, so that each step of the chain
  // below is one line.
  auto fire = [](const char* type, const char* notification, const char* sender,
                 std::vector<std::pair<const char*, const char*>> values) {
    void* payload = Dictionary_Create();
    for (const auto& [key, value] : values) Dictionary_SetStringByKey(payload, key, value);
    NotificationCenter_Fire(type, notification, sender, payload);
    Dictionary_Release(&payload);
  };
  fire("Task", "Start", runner, {{"name", "addon"}, {"workflow", outer}});
  // Links the two levels: the runner, known from its start as a task of outer, now runs inner. The
  // next start names only inner, and the record must reach outer through this link.
  fire("WorkflowRun", "Run", runner, {{"task", runner}, {"workflow", inner}});
  fire("Task", "Start", task, {{"name", "install"}, {"workflow", inner}});
  const std::string record = Last("WorkflowManager/TaskStart");
  EXPECT_NE(record.find(std::string(R"("workflow":")") + outer), std::string::npos) << record;
  EXPECT_NE(record.find(std::string(R"("remoteWorkflow":")") + inner), std::string::npos) << record;
  EXPECT_NE(record.find(std::string(R"("task":")") + task), std::string::npos) << record;
  // A task the application does not know keeps the workflow it names.
  fire("Task", "Status", "0000000000000000000000000000eeee", {{"workflow", inner}});
  const std::string unknown = Last("WorkflowManager/TaskStatus");
  EXPECT_NE(unknown.find(std::string(R"("workflow":")") + inner), std::string::npos) << unknown;
  // Inner is known to run under outer by now, yet that is not applied to a task whose start was
  // never seen.
  EXPECT_EQ(unknown.find("remoteWorkflow"), std::string::npos) << unknown;
}

}  // namespace
