/*
 * Checks rules that hold across task types rather than one handler's own behaviour: built-in types
 * run to completion without the not-implemented error, a handler that is taken away leaves no
 * notification observer behind, and a script registration displaces a built-in type. The cases
 * share the application's task type list, so the one that removes an entry puts the defaults back
 * before it ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/workflow/tasks/tasks_fixture.h"
#include "workflow/task/task-type-list.h"
#include "workflow/tasks/script-task.h"

namespace {

class HandlerTest : public test::TasksTest {};

TEST_F(HandlerTest, EveryBuiltInTypeCompletesWithoutNotImplemented) {
  for (const ITask& type : kDefaultTaskInterfaces) {
    // No arguments: most types end on a missing argument, but none hangs
    // and none is a stand-in.
    const std::string name = type.type;
    if (name == "Shutdown" || name == "Implode" || name == "WorkflowRun") continue;  // act on the process
    const test::TaskRun run = Run(R"({"main": {"type": ")" + name + R"("}})");
    EXPECT_TRUE(run.completed) << name;
    EXPECT_FALSE(run.HasError("Task_Error_NotImplemented")) << name;
  }
}

TEST_F(HandlerTest, ReleasedHandlersLeaveNoObserver) {
  for (const char* type : {"Progress", "Aggregate", "Queue", "InteropLoad", "Sleep"}) {
    Task* task = Workflow(std::string(R"({"main": {"type": ")") + type + R"(", "actions": ["x"]},
        "x": {"type": "Test"}})").Create("main");
    void* handler = Task_GetHandler(task);
    // The handler's address is only compared, not dereferenced, so the same predicate can still be
    // used after the task has given up its handler.
    auto observes = [](void* user, void*, void* observer_user) { return observer_user == user; };
    EXPECT_TRUE(NotificationCenter_AnyObserver(observes, handler)) << type;
    Task_SetInterface(task, nullptr);
    EXPECT_FALSE(NotificationCenter_AnyObserver(observes, handler)) << type;
  }
}

TEST_F(HandlerTest, ScriptTypesReplaceBuiltInsAndDoNothingByThemselves) {
  EXPECT_TRUE(ScriptTaskHandler_Register("log"));
  const test::TaskRun held = Run(R"({"main": {"type": "Log", "message": "x"}})");
  EXPECT_FALSE(held.completed);  // nobody completes a script type's task
  Task_Complete(held.task, nullptr);
  EXPECT_TRUE(ScriptTaskHandler_Unregister("LOG"));
  EXPECT_FALSE(ScriptTaskHandler_Unregister("Log"));
  EXPECT_EQ(WorkflowApp_GetTaskTypeList()->Find("Log"), nullptr);
  // Unregistering leaves no Log type at all instead of bringing the built-in one back, so the
  // defaults are added again for tests that use the same list later.
  TaskTypeList_AddDefaultTasks(WorkflowApp_GetTaskTypeList());
}

}  // namespace
