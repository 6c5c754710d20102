// Scripts calling the engine's classes the way pages do: objects created
// through the interop bridge with the workflow factory, calls as JSON texts
// through Interop_DispatchInvokeJSON, log lines captured, and a crash hook
// that only counts.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "core/interop/interop.h"
#include "core/runtime/core-class.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "tests/support/core_environment.h"
#include "tests/workflow/support/task_fixture.h"
#include "workflow/app/workflow-app.h"
#include "workflow/manager/manager.h"
#include "workflow/script/script-classes.h"
#include "workflow/task/task-type-list.h"
#include "workflow/task/task.h"

namespace test {

// A core whose log lines also go to standard output, around the whole test.
struct ConsoleCore {
  ScopedCore core{kDebugFlagConsole};
};

// Bases are built in the order written and torn down in reverse, so the console core exists before
// TaskTest brings up the notification center and the application, and it outlives their removal.
class ScriptTest : private ConsoleCore, public TaskTest {
 protected:
  ScriptTest() {
    // The call must hand back a table, since the next line dereferences it. The table is copied
    // whole so that just the crash entry differs, and hooks_ is a member because its address stays
    // installed until the destructor.
    previous_hooks_ = WorkflowApp_SetHooks(nullptr);
    hooks_ = *previous_hooks_;
    // The lambda captures nothing, so its count lives in a static member, which has to be reset
    // for the next test.
    hooks_.crash = [] { ++crashes_; };
    WorkflowApp_SetHooks(&hooks_);
    crashes_ = 0;
    Interop_Init();
    WorkflowManager_Init();
    Interop_Add("workflow", nullptr, nullptr, WorkflowInterop_CreateInstance, nullptr, nullptr);
  }
  // Settle delivers what is still queued while the manager and the bridge exist. The hook table
  // goes back before hooks_ is destroyed, and TaskTest's destructor then removes the application.
  ~ScriptTest() override {
    Settle();
    WorkflowManager_Remove();
    Interop_Remove();
    WorkflowApp_SetHooks(previous_hooks_);
  }

  // The script object of the class, bound to `id` (a task's or workflow's
  // instance id); its id, or "" when the factory refused.
  static std::string Make(const char* class_name, const char* id = "") {
    char buffer[kClassIdSize] = {};
    // The buffer goes both ways: it carries `id` in and the object's id out. An id of kClassIdSize
    // characters or more is cut to leave room for the terminator.
    std::snprintf(buffer, sizeof buffer, "%s", id);
    if (!Interop_DispatchCreateInstance(class_name, buffer, nullptr, nullptr, nullptr)) return "";
    return buffer;
  }
  // The answer of one JSON call as compact JSON, or "" when it failed.
  static std::string Ask(const std::string& object, const std::string& request) {
    std::ostringstream out;
    // Whatever a failed call wrote to `out` is dropped. A call that succeeds without writing also
    // gives "", so the two look alike to the caller.
    return Interop_DispatchInvokeJSON(object.c_str(), request.c_str(), &out) ? out.str() : "";
  }
  // The call {"method": method, ...arguments} (arguments: the inner part of
  // a JSON object, leading comma).
  static std::string Call(const std::string& object, const std::string& method, const std::string& arguments = "") {
    // The pieces are joined without escaping. With method hasArgument and arguments `,"a":1` the
    // text is {"method":"hasArgument","a":1}.
    return Ask(object, R"({"method":")" + method + "\"" + arguments + "}");
  }

  // Log lines written from now until LogText().
  static void CaptureLog() {
    // The level is set first so that debug lines reach standard output, and it is not set back
    // here. GoogleTest allows one stdout capture at a time, so LogText must follow before the next
    // CaptureLog.
    Log_SetLevel(kLogLevelDebug);
    ::testing::internal::CaptureStdout();
  }
  static std::string LogText() { return ::testing::internal::GetCapturedStdout(); }

  static inline int crashes_ = 0;

 private:
  const WorkflowAppHooks* previous_hooks_ = nullptr;
  WorkflowAppHooks hooks_{};
};

using InvokeFunc = bool (*)(void*, void*, void*);

struct ClassMethods {
  const char* class_name;
  InvokeFunc invoke;
  std::vector<const char*> methods;
};

// Every method name of the five classes, as scripts spell them.
inline const std::vector<ClassMethods>& AllMethods() {
  // Built on the first call and shared afterwards. The hash test walks this table twice, pairs
  // names with hashes by position, and expects 27 + 20 + 41 + 26 + 2 = 116 names, so adding a
  // method means changing that number too.
  static const std::vector<ClassMethods> all = {
      {"Task", Task_Invoke,
       {"isCompleted", "isCancelled", "start", "complete", "cancel", "getName", "getType", "getTimeElapsed",
        "hasArgument", "getStringArgument", "getNumberArgument", "getBooleanArgument", "setStatus",
        "setStatusString", "setStatusNumber", "setProgress", "addError", "addWarning", "hasError", "hasWarning",
        "getErrorCount", "getWarningCount", "getError", "getWarning", "runSubAction", "log", "print"}},
      {"Workflow", Workflow_Invoke,
       {"queueTask", "queueTaskWithMacros", "runTask", "runTaskWithMacros", "cancelTasks", "complete",
        "canCreateTask", "isTaskQueued", "isTaskRunning", "isActivated", "isGlobal", "hasTask", "hasRemoteTask",
        "hasRemoteWorkflow", "setStatus", "setStatusString", "setStatusNumber", "addMacro", "addMacroJson",
        "expandString"}},
      {"WorkflowApp", WorkflowApp_Invoke,
       {"log", "debugPrint", "expandString", "addMacro", "getConfig", "getCommandLine", "getCommandFieldCount",
        "getCommandField", "getCommandFieldByName", "isCommandFieldSet", "getStartTime", "getCurrentTime",
        "getRunningTime", "getDebugFlags", "getDebugFilename", "getExitCode", "setExitCode", "getRestart",
        "setRestart", "getRestartElevated", "setRestartElevated", "getRestartPath", "setRestartPath",
        "getRestartArguments", "setRestartArguments", "getPreventSystemShutdown", "setPreventSystemShutdown",
        "isElevated", "getSecurityEnabled", "getWorkflowByTaskId", "isTaskInWorkflow", "loadInterop",
        "unloadInterop", "jwsVerifyKey", "jwsVerifyKeyStore", "jwsVerifyCertStore", "convertToEntitizedString",
        "convertFromEntitizedString", "sendCrashEvent", "implode", "crash"}},
      {"WorkflowManager", WorkflowManager_Invoke,
       {"add", "unload", "queueTask", "queueTaskWithMacros", "runTask", "runTaskWithMacros", "queueAvailableTasks",
        "queueAvailableTasksByWorkflow", "setTaskAvailability", "clearTaskAvailability", "addDependency",
        "setQueueTaskNames", "setProgressTaskNames", "setDependencyTaskNames", "getMaximumActiveTasks",
        "setMaximumActiveTasks", "getMaximumActiveStateTasks", "setMaximumActiveStateTasks", "getStateInterval",
        "setStateInterval", "getFlowControl", "setFlowControl", "getAutoStart", "setAutoStart",
        "getAutoPreventSystemSleep", "setAutoPreventSystemSleep"}},
      {"ScriptTaskHandler", ScriptTaskHandler_Invoke, {"register", "unregister"}},
  };
  return all;
}

// An outcome of "hold" keeps a started task running until something completes it, so its methods
// can be called meanwhile. The fixture does not register the type "Scripted"; a test that needs it
// has to.
inline constexpr const char* kDocument = R"({
  "main": {"type": "Test", "outcome": "hold", "text": "words", "count": 2.5, "flag": true, "label": "{m}"},
  "other": {"type": "Test", "outcome": "hold"},
  "unload": {"type": "Test", "outcome": "hold"},
  "scripted": {"type": "Scripted"}})";

class ScriptClassesTest : public ScriptTest {
 protected:
  // TaskTest owns the workflow and frees it in its own destructor, which runs after this class's,
  // so the reference stays good throughout.
  ScriptClassesTest() : workflow_(Workflow(kDocument)) {
    task_ = workflow_.Create("main");
    Task_Start(task_);
    Settle();
    objects_["task"] = Make("QVR.Task", Class_ConvertToInstanceId(task_));
    objects_["workflow"] = Make("QVR.Workflow", Class_ConvertToInstanceId(workflow_.get()));
    objects_["app"] = Make("QVR.App");
    objects_["manager"] = Make("QVR.WorkflowManager");
    objects_["handler"] = Make("QVR.ScriptTaskHandler");
    for (const auto& [name, id] : objects_) EXPECT_NE(id, "") << name;
  }
  ~ScriptClassesTest() override {
    WorkflowApp_GetTaskTypeList()->Remove("Scripted");
    // The held task is ended here unless the test did so, and the base destructors settle
    // afterwards. A test that frees the task has to null task_, which is otherwise read here.
    if (task_ != nullptr && !Task_IsCompleted(task_)) Task_Complete(task_, nullptr);
  }

  test::TestWorkflow& workflow_;
  Task* task_ = nullptr;
  std::map<std::string, std::string> objects_;
};

}  // namespace test
