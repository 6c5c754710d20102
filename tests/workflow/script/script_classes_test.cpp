/*
 * Sends JSON requests to the script-facing objects for a task, a workflow, the app, the manager
 * and the handler, and checks the JSON answer, the log lines and the engine state each leaves
 * behind. Requests go through Ask, which takes a whole request, or Call, which takes a method name
 * and extra members that begin with a comma; an empty answer means the call was refused. The
 * fixture's task_, workflow_ and objects_ point at the same live objects, so a change made through
 * a script object can be read back through the C functions. State builds up within a test, and
 * Settle stands between a call and the checks on its later effects.
 */
#include "workflow/script/script-classes.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/interop/apigen.h"
#include "core/interop/interop.h"
#include "tests/workflow/script/script_fixture.h"
#include "workflow/engine/workflow.h"
#include "workflow/task/task-type-list.h"
#include "workflow/task/task.h"
#include "workflow/tasks/script-task.h"

namespace {

using test::ScriptClassesTest;

// One row: a call on one of the objects, its answer (compact JSON, "" when
// it must fail) and what it left behind.
struct Row {
  // Key into objects_: "task", "workflow", "app", "manager" or "handler".
  const char* object;
  // Starts with the quoted method name and has no outer braces, because the loop adds them
  // together with the "method" key.
  std::string request;  // inner part after "method"
  std::string answer;
  // Left null when the answer alone is enough; otherwise it runs after Settle and must return
  // true.
  std::function<bool()> effect = nullptr;
};

// The rows share one set of objects and run from top to bottom, so many depend on earlier ones:
// getExitCode answers 7 because setExitCode ran before it, and clearTaskAvailability removes what
// setTaskAvailability stored. Cancelling the task comes last, since earlier rows expect
// isCancelled to be false. Insert or move rows with that in mind.
TEST_F(ScriptClassesTest, MethodsTakeTheirArgumentsAnswerAndAct) {
  // These seeds fix numbers used in the rows: First_Error and First_Warning take index 0, so the
  // ones added by script land at index 1 and both counts become 2. The app macro is expanded later
  // through the workflow as well as through the app.
  WorkflowApp_AddMacro("appMacro", "app-value");
  Task_AddError(task_, "First_Error");
  Task_AddWarning(task_, "First_Warning");
  Settle();
  // Requests name tasks and workflows by instance id, so both ids are needed before the rows are
  // built.
  const std::string task_id = Class_ConvertToInstanceId(task_);
  const std::string workflow_id = Class_ConvertToInstanceId(workflow_.get());
  const auto status = [this](const char* key) {
    const std::optional<std::string> value = Dictionary_GetStringByKey(Task_GetStatusDictionaryHandle(task_), key);
    return value.value_or("<none>");
  };
  // Some values worth tracing: "{m}/{j}/{appMacro}" joins one macro from addMacro, one from
  // addMacroJson and one from the app. The bytes c3 a9 are UTF-8 for U+00E9, decimal 233, hence
  // "&#233;" after the 9000 plain letters, which also make the string long. Unregistering
  // "scripted" removes "Scripted", so the second unregister answers false. A lookup that finds
  // nothing still answers, with null, 0, false or an empty string depending on the method, which
  // is different from a refused call.
  const std::vector<Row> rows = {
      {"task", R"("getName")", R"({"returnValue":"main"})"},
      {"task", R"("getType")", R"({"returnValue":"Test"})"},
      {"task", R"("hasArgument","name":"text")", R"({"returnValue":true})"},
      {"task", R"("hasArgument","name":"none")", R"({"returnValue":false})"},
      {"task", R"("getStringArgument","name":"text")", R"({"returnValue":"words"})"},
      {"task", R"("getStringArgument","name":"none")", R"({"returnValue":null})"},
      {"task", R"("getNumberArgument","name":"count")", R"({"returnValue":2.5})"},
      {"task", R"("getNumberArgument","name":"none")", R"({"returnValue":0})"},
      {"task", R"("getNumberArgument","name":"text")", R"({"returnValue":0})"},
      {"task", R"("getBooleanArgument","name":"flag")", R"({"returnValue":true})"},
      {"task", R"("getBooleanArgument","name":"none")", R"({"returnValue":false})"},
      {"task", R"("setStatusString","name":"phase","value":"copying")", R"({"returnValue":true})",
       [&] { return status("phase") == "copying"; }},
      {"task", R"("setStatusNumber","name":"rate","value":1.5)", R"({"returnValue":true})",
       [&] {
         double rate = 0;
         // 1.5 has an exact binary form, so comparing with == is reliable here.
         return Dictionary_GetFloatByKey(Task_GetStatusDictionaryHandle(task_), "rate", &rate) && rate == 1.5;
       }},
      {"task", R"("setStatus","status":"Working")", R"({"returnValue":true})"},
      {"task", R"("setProgress","progress":0.25)", R"({"returnValue":true})"},
      {"task", R"("addError","message":"Second_Error")", R"({"returnValue":true})",
       [&] { return Task_HasError(task_, "Second_Error"); }},
      {"task", R"("addWarning","message":"Second_Warning")", R"({"returnValue":true})",
       [&] { return Task_HasWarning(task_, "Second_Warning"); }},
      {"task", R"("hasError","errorId":"First_Error")", R"({"returnValue":true})"},
      {"task", R"("hasWarning","warningId":"First_Warning")", R"({"returnValue":true})"},
      {"task", R"("hasWarning","warningId":"First_Error")", R"({"returnValue":false})"},
      {"task", R"("getErrorCount")", R"({"returnValue":2})"},
      {"task", R"("getWarningCount")", R"({"returnValue":2})"},
      {"task", R"("getError","index":1)", R"({"returnValue":"Second_Error"})"},
      {"task", R"("getWarning","index":0)", R"({"returnValue":"First_Warning"})"},
      {"task", R"("getError","index":7)", R"({"returnValue":null})"},
      {"task", R"("runSubAction","name":"none","callbackId":"cb-1")", R"({"returnValue":true})"},
      {"task", R"("isCompleted")", R"({"returnValue":false})"},
      {"task", R"("isCancelled")", R"({"returnValue":false})"},
      {"workflow", R"("canCreateTask","name":"other")", R"({"returnValue":true})"},
      {"workflow", R"("canCreateTask","name":"absent")", R"({"returnValue":false})"},
      {"workflow", R"("hasTask","instanceId":")" + task_id + "\"", R"({"returnValue":true})"},
      {"workflow", R"("hasRemoteTask","instanceId":")" + task_id + "\"", R"({"returnValue":true})"},
      {"workflow", R"("hasRemoteTask","instanceId":"unknown")", R"({"returnValue":false})"},
      {"workflow", R"("hasRemoteWorkflow","instanceId":")" + workflow_id + "\"", R"({"returnValue":true})"},
      {"workflow", R"("isTaskRunning","name":"main")", R"({"returnValue":true})"},
      {"workflow", R"("isGlobal")", R"({"returnValue":false})"},
      {"workflow", R"("addMacro","key":"m","value":"macro-value")", R"({"returnValue":true})"},
      {"workflow", R"("addMacroJson","json":"{\"j\":\"json-value\"}")", R"({"returnValue":true})"},
      {"workflow", R"("expandString","expand":"{m}/{j}/{appMacro}")",
       R"({"returnValue":"macro-value/json-value/app-value"})"},
      {"workflow", R"("setStatusString","key":"stage","value":"two")", R"({"returnValue":true})",
       [this] {
         // Comparing two optionals makes a missing key fail the check, where unwrapping an empty
         // one would be an error.
         return Dictionary_GetStringByKey(Workflow_GetStatusDictionaryHandle(workflow_.get()), "stage") ==
                std::optional<std::string>("two");
       }},
      {"workflow", R"("setStatusNumber","key":"size","value":3)", R"({"returnValue":true})"},
      {"workflow", R"("setStatus","status":"Ready")", R"({"returnValue":true})"},
      {"workflow", R"("queueTask","name":"other")", R"({"returnValue":true})",
       [this] { return Workflow_IsTaskQueued(workflow_.get(), "other"); }},
      {"workflow", R"("isTaskQueued","name":"other")", R"({"returnValue":true})"},
      {"workflow", R"("isActivated")", R"({"returnValue":true})"},
      {"workflow", R"("queueTaskWithMacros","name":"other","macros":{"x":"1"})", R"({"returnValue":true})"},
      {"workflow", R"("runTaskWithMacros","name":"other","macros":"{\"x\":\"2\"}")", R"({"returnValue":true})"},
      {"app", R"("expandString","expand":"<{appMacro}>")", R"({"returnValue":"<app-value>"})"},
      {"app", R"("addMacro","key":"second","value":"2")", R"({"returnValue":true})",
       [] { return WorkflowApp_ExpandString("{second}") == "2"; }},
      {"app", R"("getConfig","key":"no/such/key","defaultValue":"fallback")", R"({"returnValue":"fallback"})"},
      {"app", R"("setExitCode","exitCode":7)", R"({"returnValue":true})",
       [] { return WorkflowApp_GetExitCode() == 7; }},
      {"app", R"("getExitCode")", R"({"returnValue":7})"},
      {"app", R"("setRestart","restart":true)", R"({"returnValue":true})",
       [] { return WorkflowApp_GetRestart(); }},
      {"app", R"("setRestartPath","restartPath":"/opt/x")", R"({"returnValue":true})"},
      {"app", R"("getRestartPath")", R"({"returnValue":"/opt/x"})"},
      {"app", R"("setRestartArguments","restartArguments":"--a b")", R"({"returnValue":true})"},
      {"app", R"("getRestartArguments")", R"({"returnValue":"--a b"})"},
      {"app", R"("setPreventSystemShutdown","preventSystemShutdown":true)", R"({"returnValue":true})"},
      {"app", R"("getPreventSystemShutdown")", R"({"returnValue":true})"},
      {"app", R"("isCommandFieldSet","commandField":"nothere")", R"({"returnValue":false})"},
      {"app", R"("getWorkflowByTaskId","task":")" + task_id + R"(","traverse":false)",
       R"({"returnValue":")" + workflow_id + "\"}"},
      {"app", R"("getWorkflowByTaskId","task":"unknown","traverse":true)", R"({"returnValue":""})"},
      {"app", R"("isTaskInWorkflow","task":")" + task_id + R"(","workflow":")" + workflow_id + R"(","traverse":false)",
       R"({"returnValue":true})"},
      {"app", R"("convertToEntitizedString","utf8String":")" + std::string(9000, 'a') + "\xc3\xa9\"",
       R"({"returnValue":")" + std::string(9000, 'a') + "&#233;\"}"},
      {"app", R"("convertFromEntitizedString","entitizedString":"&#233;")", R"({"returnValue":")" "\xc3\xa9" "\"}"},
      {"app", R"("jwsVerifyKey","signature":"a.b.c","key":"not a key")", R"({"returnValue":false})"},
      {"app", R"("jwsVerifyKeyStore","signature":"a.b.c","store":"nowhere")", R"({"returnValue":false})"},
      {"app", R"("jwsVerifyCertStore","signature":"a.b.c","store":"nowhere")", R"({"returnValue":false})"},
      {"app", R"("unloadInterop","name":"none","path":"/no/such/library.so")", R"({"returnValue":true})"},
      {"app", R"("debugPrint","message":"a line")", R"({"returnValue":true})"},
      {"app", R"("getCommandFieldByName","commandField":"nothere")", R"({"returnValue":""})"},
      {"manager", R"("queueAvailableTasks","name":"other")", R"({"returnValue":true})"},
      {"manager", R"("queueAvailableTasksByWorkflow","name":"other","workflow":"unknown")", R"({"returnValue":false})"},
      {"manager", R"("setProgressTaskNames","progressTaskNames":"install")", R"({"returnValue":true})"},
      {"manager", R"("setDependencyTaskNames","dependencyTaskNames":"install")", R"({"returnValue":true})"},
      {"manager", R"("setMaximumActiveTasks","maximumActiveTasks":3)", R"({"returnValue":true})"},
      {"manager", R"("getMaximumActiveTasks")", R"({"returnValue":3})"},
      {"manager", R"("setMaximumActiveStateTasks","maximumActiveStateTasks":4)", R"({"returnValue":true})"},
      {"manager", R"("getMaximumActiveStateTasks")", R"({"returnValue":4})"},
      {"manager", R"("setStateInterval","stateInterval":30)", R"({"returnValue":true})"},
      {"manager", R"("getStateInterval")", R"({"returnValue":30})"},
      {"manager", R"("setFlowControl","flowControl":false)", R"({"returnValue":true})"},
      {"manager", R"("getFlowControl")", R"({"returnValue":false})"},
      {"manager", R"("setAutoStart","autoStart":false)", R"({"returnValue":true})"},
      {"manager", R"("getAutoStart")", R"({"returnValue":false})"},
      {"manager", R"("setAutoPreventSystemSleep","autoPreventSystemSleep":false)", R"({"returnValue":true})"},
      {"manager", R"("getAutoPreventSystemSleep")", R"({"returnValue":false})"},
      {"manager", R"("setTaskAvailability","workflow":")" + workflow_id + R"(","name":"other","available":true)",
       R"({"returnValue":true})",
       [&] {
         std::string names;
         // The whole string must equal "other", so an additional task name in it would fail the
         // row too.
         return WorkflowManager_GetTaskAvailability(workflow_id.c_str(), &names) && names == "other";
       }},
      {"manager", R"("clearTaskAvailability","workflow":")" + workflow_id + "\"", R"({"returnValue":true})",
       [&] {
         std::string names;
         // Relies on the row before, which stored an entry for this same workflow id; a false
         // return means that entry is gone.
         return !WorkflowManager_GetTaskAvailability(workflow_id.c_str(), &names);
       }},
      {"manager", R"("runTask","workflow":")" + workflow_id + R"(","name":"other")", R"({"returnValue":true})"},
      {"manager", R"("addDependency","id":"a","dependencyId":"b")", R"({"returnValue":true})"},
      {"manager", R"("setQueueTaskNames","queueTaskNames":"install,repair")", R"({"returnValue":true})"},
      {"handler", R"("register","name":"Scripted")", R"({"returnValue":true})",
       [] { return WorkflowApp_GetTaskTypeList()->IsScriptTask("Scripted"); }},
      {"handler", R"("unregister","name":"scripted")", R"({"returnValue":true})",
       [] { return WorkflowApp_GetTaskTypeList()->Find("Scripted") == nullptr; }},
      {"handler", R"("unregister","name":"Scripted")", R"({"returnValue":false})"},
      {"task", R"("cancel")", R"({"returnValue":true})", [this] { return Task_IsCancelled(task_); }},
  };
  for (const Row& row : rows) {
    // For example, the object "task" with the request part "hasArgument","name":"text" is sent as
    // {"method":"hasArgument","name":"text"}. The failure message keeps at most 80 characters of
    // the request, because one row carries more than 9000.
    EXPECT_EQ(Ask(objects_[row.object], R"({"method":)" + row.request + "}"), row.answer)
        << row.object << " " << row.request.substr(0, 80);
    // Placed before the effect check so that it sees the settled state, and so that the next row
    // starts from there.
    Settle();
    // Calling an empty std::function throws, so rows without an effect must be skipped.
    if (row.effect) {
      EXPECT_TRUE(row.effect()) << row.object << " " << row.request.substr(0, 80);
    }
  }
}

// The hash picks the method; "method" only names it in log lines.
TEST_F(ScriptClassesTest, TheHashNotTheMethodTextDecides) {
  // Calls Task_Invoke on hand-built dictionaries, which lets the method text and the hash disagree
  // or be absent. The answer receives the result as JSON when the call succeeds and the captured
  // log when it fails. The fill parameter is a plain function pointer, so the lambdas passed for
  // it cannot capture anything.
  const auto invoke = [&](void (*fill)(void* arguments), std::string* answer) {
    void* arguments = Dictionary_Create();
    void* result = Dictionary_Create();
    fill(arguments);
    // Capture starts after the arguments are filled in, so the log text belongs to the invocation.
    CaptureLog();
    const bool answered = Task_Invoke(task_, arguments, result);
    *answer = LogText();
    // The result must be turned into text here, before its dictionary is released below.
    if (answered) *answer = test::ToJSON(result);
    // Both dictionaries are created in this lambda and released on success and failure alike.
    Dictionary_Release(&arguments);
    Dictionary_Release(&result);
    return answered;
  };
  std::string answer;
  // The text says getType but the hash is that of getName. The answer is "main", the task's name;
  // had the text decided, it would have been the type, "Test".
  EXPECT_TRUE(invoke(
      [](void* arguments) {
        Dictionary_SetStringByKey(arguments, "method", "getType");
        Dictionary_SetIntByKey(arguments, "#methodHash", ApiGen_MethodHash("getName"));
      },
      &answer));
  EXPECT_EQ(answer, R"({"returnValue":"main"})");
  // With no method text and a hash that matches no method, the log line can name the class only.
  EXPECT_FALSE(invoke([](void* arguments) { Dictionary_SetIntByKey(arguments, "#methodHash", 1); }, &answer));
  EXPECT_NE(answer.find("Class invoker unable to find method (Task)"), std::string::npos) << answer;
  // The hash is valid here, yet a method entry that is a number still refuses the call: the text
  // does not choose the method, but its type is checked.
  EXPECT_FALSE(invoke(
      [](void* arguments) {
        Dictionary_SetIntByKey(arguments, "method", 5);
        Dictionary_SetIntByKey(arguments, "#methodHash", ApiGen_MethodHash("getName"));
      },
      &answer));
  EXPECT_NE(answer.find("Method type is not a string (Task)"), std::string::npos) << answer;
  // The hash is not derived from the text at this level, so a correct method name alone is
  // refused. The log line can name the method this time because the text is there.
  EXPECT_FALSE(invoke([](void* arguments) { Dictionary_SetStringByKey(arguments, "method", "getName"); }, &answer));
  EXPECT_NE(answer.find("Method lookup hash not found (Task.getName)"), std::string::npos) << answer;
}

// Each kind of argument, missing and of another type: the call fails with
// the line naming class, method and argument, and nothing happens.
TEST_F(ScriptClassesTest, MissingAndMistypedArgumentsRefuseTheCall) {
  // One argument under test: each case makes two calls, the first without the argument and the
  // second with a value of the wrong type.
  struct Case {
    const char* object;
    const char* method;
    const char* argument;
    std::string others;  // the other arguments, leading comma
    // Pasted into the request as raw JSON, so a string value has to bring its own quotes.
    std::string wrong;   // a value of another type
  };
  const std::string task_id = Class_ConvertToInstanceId(task_);
  const std::string workflow_id = Class_ConvertToInstanceId(workflow_.get());
  // Values are not converted: the string "0.5" is no number, 1 is no boolean and true is no index.
  // For runTask, a task's id given as the workflow and an id that belongs to nothing are both
  // reported as an incorrect type, not as missing.
  const std::vector<Case> cases = {
      {"task", "setStatusString", "value", R"(,"name":"phase")", "5"},
      {"task", "setProgress", "progress", "", R"("0.5")"},
      {"task", "getError", "index", "", "true"},
      {"task", "complete", "json", "", R"("not json")"},
      {"task", "complete", "json", "", "7"},
      {"app", "setRestart", "restart", "", "1"},
      {"manager", "runTask", "workflow", R"(,"name":"other")", "\"" + task_id + "\""},
      {"manager", "runTask", "workflow", R"(,"name":"other")", R"("no-such-id")"},
      {"manager", "runTask", "name", ",\"workflow\":\"" + workflow_id + "\"", "{}"},
  };
  for (const Case& c : cases) {
    // For setProgress this gives "setProgress::progress", and the next statement turns it into
    // "(Task.setProgress::progress)", the form used in the log.
    const std::string where = std::string(c.method) + "::" + c.argument;
    // Any object other than "task" and "app" is taken to be the manager, so a case for another
    // object needs its own branch.
    const std::string named = std::string("(") + (std::string(c.object) == "task"  ? "Task."
                                                  : std::string(c.object) == "app" ? "WorkflowApp."
                                                                                   : "WorkflowManager.") + where + ")";
    // Capture is started separately for each of the two calls, so that each search looks at the
    // lines of its own call.
    CaptureLog();
    EXPECT_EQ(Call(objects_[c.object], c.method, c.others), "") << where;
    std::string log = LogText();
    EXPECT_NE(log.find("Parameter missing " + named), std::string::npos) << where << log;
    CaptureLog();
    // Only the tested argument is added to the otherwise complete set. For setProgress the extra
    // part becomes ,"progress":"0.5".
    EXPECT_EQ(Call(objects_[c.object], c.method, c.others + ",\"" + c.argument + "\":" + c.wrong), "") << where;
    log = LogText();
    EXPECT_NE(log.find("Incorrect parameter type " + named), std::string::npos) << where << log;
    // Gives anything a refused call might have set in motion the chance to show up in the checks
    // after the loop.
    Settle();
  }
  // These checks cover all cases at once: complete, runTask, setRestart and setStatusString must
  // have had no effect, and the refusals themselves must not have been recorded as errors on the
  // task.
  EXPECT_FALSE(Task_IsCompleted(task_));
  EXPECT_FALSE(Workflow_IsTaskRunning(workflow_.get(), "other"));
  EXPECT_FALSE(WorkflowApp_GetRestart());
  EXPECT_EQ(Dictionary_GetStringByKey(Task_GetStatusDictionaryHandle(task_), "phase"), std::nullopt);
  EXPECT_EQ(Task_GetErrorCount(task_), 0);
}

// Checks that two method names give the same log output, and that members of the completion JSON
// beyond "successful" reach the payload.
TEST_F(ScriptClassesTest, PrintIsLogAndCompleteCarriesItsJson) {
  test::CapturedLog lines;
  Task_SetLogCallback(task_, &lines, test::CapturedLog::Print);
  EXPECT_EQ(Call(objects_["task"], "log", R"(,"message":"one line")"), R"({"returnValue":true})");
  EXPECT_EQ(Call(objects_["task"], "print", R"(,"message":"one line")"), R"({"returnValue":true})");
  // Must be an ASSERT, because the next lines index both elements and would read out of range if
  // one were missing.
  ASSERT_EQ(lines.lines.size(), 2u);
  // The two lines are compared whole, but the message is only searched for, so the test does not
  // depend on what the logger puts around it.
  EXPECT_EQ(lines.lines[0], lines.lines[1]);
  EXPECT_NE(lines.lines[0].find("one line"), std::string::npos);
  EXPECT_EQ(Call(objects_["task"], "complete", R"(,"json":{"successful":true,"answer":42})"),
            R"({"returnValue":true})");
  Settle();
  EXPECT_TRUE(Task_IsCompleted(task_));
  // The payload is looked up by event and task name. Finding "answer":42 in it shows that the
  // script's own data was passed on, not just the success flag.
  EXPECT_NE(PayloadOf("Complete:main").find(R"("answer":42)"), std::string::npos) << PayloadOf("Complete:main");
  // The script object keeps answering after its task has completed.
  EXPECT_EQ(Call(objects_["task"], "isCompleted"), R"({"returnValue":true})");
}

// A script's objects keep their task and workflow alive after the workflow
// let them go: every method still answers or refuses without touching
// freed memory (the sanitizer build checks).
TEST_F(ScriptClassesTest, ObjectsOutlivingTheirWorkflowServeEveryMethod) {
  // The child is created under the main task and gets its own script object through Make, so the
  // sweep also covers a task that has a parent.
  Task* child = workflow_.Create("other", nullptr, task_);
  Task_Start(child);
  const std::string child_object = Make("QVR.Task", Class_ConvertToInstanceId(child));
  // Without this object a third of the sweep would be addressed to an empty id and prove nothing.
  ASSERT_NE(child_object, "");
  Settle();
  // The tasks are cleared first and the workflow reference is dropped afterwards. From then on the
  // test works through the script objects.
  Workflow_ClearTasks(workflow_.get());
  workflows_.clear();  // the workflow's own reference goes; the script holds the last one
  Settle();
  // One set of members is sent to all methods. Some lack an argument or get an unsuitable one and
  // refuse, which is fine because the sweep ignores the answers. The pair "key":"k" and
  // "value":"v" matters further down.
  const std::string arguments =
      R"(,"name":"text","value":"v","progress":0.5,"message":"m","errorId":"e","warningId":"w","index":0,)"
      R"("callbackId":"cb","json":{},"status":"s","key":"k","expand":"{k}","instanceId":"x","macros":{})";
  for (const std::string& object : {objects_["task"], child_object, objects_["workflow"]}) {
    const bool is_workflow = object == objects_["workflow"];
    for (const test::ClassMethods& entry : test::AllMethods()) {
      // Both task objects run the methods listed for Task, the workflow object those listed for
      // Workflow; other classes are skipped.
      if (std::string(entry.class_name) != (is_workflow ? "Workflow" : "Task")) continue;
      for (const char* method : entry.methods) Call(object, method, arguments);
      Settle();
    }
  }
  EXPECT_EQ(Call(objects_["task"], "getName"), R"({"returnValue":"main"})");
  // The value "v" comes from the sweep itself, where addMacro received key "k" and value "v". The
  // workflow therefore still holds usable state, not just memory that can be read.
  EXPECT_EQ(Call(objects_["workflow"], "expandString", R"(,"expand":"{k}")"), R"({"returnValue":"v"})");
  // The script's references are given up explicitly, by instance id, followed by a round of
  // Interop_Process while the test is still running.
  Interop_DispatchReleaseInstance(child_object.c_str());
  Interop_DispatchReleaseInstance(objects_["task"].c_str());
  Interop_DispatchReleaseInstance(objects_["workflow"].c_str());
  Interop_Process();
  // With the script's reference released, the raw pointer may no longer refer to a live task, so
  // it is cleared.
  task_ = nullptr;
}

// A type a script registers: its tasks wait for the script, which completes
// them through "QVR.Task"; registering again replaces the type; a cancel
// under a running "unload" reaches the script's tasks only.
TEST_F(ScriptClassesTest, ScriptRegisteredTypesAreDrivenByTheScript) {
  EXPECT_EQ(Call(objects_["handler"], "register", R"(,"name":"Scripted")"), R"({"returnValue":true})");
  // Held by reference, so the lookups below see each later registration and removal.
  const workflow::TaskTypeList& types = *WorkflowApp_GetTaskTypeList();
  // Used for the null check only; the pointer must not be kept past the second registration, which
  // replaces the type.
  const ITask* first = types.Find("Scripted");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(types.IsScriptTask("Scripted"));
  // Names are matched without regard to case: "SCRIPTED" is accepted as a repeat registration, and
  // the lookup by "scripted" below finds it.
  EXPECT_EQ(Call(objects_["handler"], "register", R"(,"name":"SCRIPTED")"), R"({"returnValue":true})");
  EXPECT_NE(types.Find("scripted"), nullptr);

  // Both scripted tasks are created under this running unload task, while the fixture's main task
  // stays outside it. That gives the cancel below tasks it must reach and tasks it must leave
  // alone.
  Task* unload = workflow_.Create("unload");
  Task_Start(unload);
  Task* waiting = workflow_.Create("scripted", nullptr, unload);
  Task_Start(waiting);
  Task* done = workflow_.Create("scripted", nullptr, unload);
  Task_Start(done);
  Settle();
  EXPECT_FALSE(Task_IsCompleted(done)) << "nothing but the script ends it";
  const std::string done_object = Make("QVR.Task", Class_ConvertToInstanceId(done));
  // The answer has the spelling of the first registration, although the task was created as
  // "scripted" and the type registered again as "SCRIPTED".
  EXPECT_EQ(Call(done_object, "getType"), R"({"returnValue":"Scripted"})");
  EXPECT_EQ(Call(done_object, "complete", R"(,"json":{"successful":true})"), R"({"returnValue":true})");
  Settle();
  EXPECT_TRUE(Task_IsCompleted(done));

  // False is a real answer here, not a refusal, which would be an empty string. By now one
  // scripted task is complete and the other is still waiting, so only the latter is left to
  // cancel.
  EXPECT_EQ(Call(objects_["workflow"], "cancelTasks"), R"({"returnValue":false})") << "only the script's leaves";
  Settle();
  EXPECT_TRUE(Task_IsCancelled(waiting));
  EXPECT_FALSE(Task_IsCompleted(unload));
  EXPECT_FALSE(Task_IsCompleted(task_)) << "a built-in type's task is left running";

  EXPECT_EQ(Call(objects_["handler"], "unregister", R"(,"name":"scripted")"), R"({"returnValue":true})");
  EXPECT_EQ(types.Find("Scripted"), nullptr);
  // Creating a task of an unregistered type gives null, so the result must be checked before use.
  EXPECT_EQ(workflow_.Create("scripted"), nullptr) << "no such type any more";
  // The cancel left the unload task running, so the test completes it directly, without a payload.
  Task_Complete(unload, nullptr);
}

}  // namespace
