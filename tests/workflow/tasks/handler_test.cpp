#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/workflow/tasks/tasks_fixture.h"
#include "workflow/task/task-type-list.h"
#include "workflow/tasks/script-task.h"

namespace {

class HandlerTest : public test::TasksTest {};

// The types of the task library built so far; every other built-in type
// still fails as not implemented.
const std::set<std::string> kBuilt = {
    "InteropLoad", "InteropUnload", "CertStoreLoad", "Queue", "Aggregate", "End", "Error", "Shutdown",
    "Implode", "Sleep", "Log", "Notification", "Status", "StringContains", "StringCompare", "NumberCompare",
    "VersionCompare", "Singleton", "Environment", "EnvironmentGet", "EnvironmentSet", "EnvironmentUnset", "Macro",
    "PlistWrite", "PlistRead", "ShortcutCreate", "ShortcutDelete", "URLRedirect", "URLRedirectMacro", "IniRead",
    "IniWrite", "XMLRead", "XMLWrite", "JSONRead", "JSONWrite", "Analytics", "Progress",
    // Files and directories.
    "FileCompare", "FileCopy", "FileMove", "FileDelete", "FileExists", "FileTruncate", "FileHash",
    "FileAuthenticate", "DirectoryCreate", "DirectoryCopy", "DirectoryMove", "DirectoryDelete", "DirectoryExists",
    "DirectoryList", "DirectoryIsEmpty", "DirectoryIsWritable", "DiskSpaceCheck", "Unzip", "DMGMount", "DMGUnmount", "PKG",
    "Download", "Launch", "Open", "ProgramOpen", "ProcessOpen", "ProgramIsOpen", "ProcessIsOpen", "ProgramClose",
    "ProcessClose", "ProcessList", "RepositoryCheck", "RepositorySync", "RepositoryErase"};

TEST_F(HandlerTest, BuiltTypesCompleteWithoutNotImplementedAndTheRestStillFail) {
  ASSERT_EQ(kBuilt.size(), 71u);
  for (const ITask& type : kDefaultTaskInterfaces) {
    // No arguments: most types end on a missing argument, but none hangs
    // and none is a stand-in.
    const std::string name = type.type;
    if (name == "Shutdown" || name == "Implode" || name == "WorkflowRun") continue;  // act on the process
    const test::TaskRun run = Run(R"({"main": {"type": ")" + name + R"("}})");
    EXPECT_TRUE(run.completed) << name;
    EXPECT_EQ(run.HasError("Task_Error_NotImplemented"), kBuilt.count(name) == 0) << name;
  }
}

TEST_F(HandlerTest, ReleasedHandlersLeaveNoObserver) {
  for (const char* type : {"Progress", "Aggregate", "Queue", "InteropLoad", "Sleep"}) {
    Task* task = Workflow(std::string(R"({"main": {"type": ")") + type + R"(", "actions": ["x"]},
        "x": {"type": "Test"}})").Create("main");
    void* handler = Task_GetHandler(task);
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
  TaskTypeList_AddDefaultTasks(WorkflowApp_GetTaskTypeList());
}

}  // namespace
