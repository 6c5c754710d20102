/*
 * Checks the workflow object itself: creating tasks from document entries, lookups by name and
 * parent, letting tasks go, macros, status and errors, reference counts and the function table
 * plug-ins call through. Most tests get a workflow from the fixture, create tasks directly instead
 * of through the queue, and compare the task list, the log or the recorded "Task" notifications.
 * Tests that count references create a bare workflow so that no other holder disturbs the numbers.
 * The last cases pass wrong or null handles and expect the process to stop.
 */
#include "workflow/engine/workflow.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "tests/support/death_cases.h"
#include "tests/workflow/support/task_fixture.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task-type-list.h"
#include "workflow/task/task.h"

namespace {

// A change in the header's size fails the build here instead of silently moving the table.
static_assert(kWorkflowVtblOffset == 56, "the table follows the 56-byte handle header");

class WorkflowTest : public test::TaskTest {
 protected:
  // The log callback is attached after the workflow has been created, so log_ holds only what
  // follows.
  test::TestWorkflow& Logged(const std::string& json) {
    auto& workflow = Workflow(json);
    Workflow_SetLogCallback(workflow.get(), &log_, test::CapturedLog::Print);
    return workflow;
  }

  // The "Task" notifications of that kind, in order, by task name.
  std::vector<std::string> Lines(const std::string& prefix) {
    // Take() empties the whole record, so notifications without the prefix are lost to later
    // calls.
    std::vector<std::string> lines;
    for (const std::string& line : Take())
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
  }

  test::CapturedLog log_;
};

TEST_F(WorkflowTest, EveryWorkflowCarriesTheTableAfterItsHeader) {
  ::Workflow* workflow = Workflow_Create();
  EXPECT_EQ(Workflow_Vtbl(workflow), &kGWorkflowVtbl);
  EXPECT_TRUE(Workflow_ValidHandle(workflow));
  EXPECT_FALSE(Workflow_ValidHandle(nullptr));
  EXPECT_EQ(Workflow_Release(&workflow), 0);
}

// Each failing entry stops at a different step: no entry, an entry that is not a dictionary, no
// type, and a type nobody has registered. The successful call uses "{which}", which shows that the
// task name is expanded before the lookup.
TEST_F(WorkflowTest, CreationFailuresAndSuccessAreLogged) {
  auto& workflow = Logged(R"({"notype": {"title": "x"}, "text": "not a dictionary",
                              "unknown": {"type": "NoSuchType"}, "ok": {"type": "Test"}})");
  workflow.AddMacro("which", "ok");
  struct Case {
    const char* name;
    const char* line;
  };
  for (const Case& c : {Case{"absent", "Cannot find task absent"}, Case{"text", "Cannot find task text"},
                        Case{"notype", "Task has no type property (notype)"},
                        Case{"unknown", "Cannot find task handler for task type (NoSuchType)"}}) {
    // Starts as a non-null junk value, so the check below proves that a failed call writes null
    // and does not just leave the variable alone.
    Task* task = reinterpret_cast<Task*>(1);
    EXPECT_FALSE(Workflow_CreateTask(workflow.get(), c.name, nullptr, nullptr, &task)) << c.name;
    EXPECT_EQ(task, nullptr);
    EXPECT_TRUE(log_.Has(c.line)) << c.line;
  }
  Task* task = nullptr;
  ASSERT_TRUE(Workflow_CreateTask(workflow.get(), "{which}", nullptr, nullptr, &task));
  EXPECT_TRUE(log_.Has(std::string("Created - ok - ") + Class_ConvertToInstanceId(task)));
  // The four failed attempts have left nothing in the list.
  EXPECT_EQ(workflow.tasks().size(), 1u);
}

// This function and the next serve as markers: the tests compare their addresses to see which of
// two types with the same name a task was given.
void* CreateOwn(Task*) { return nullptr; }
void* CreateApp(Task*) { return nullptr; }

TEST_F(WorkflowTest, TheWorkflowsOwnTypesComeBeforeTheApplications) {
  const ITask app = {"Shared", CreateApp, nullptr, nullptr};
  const ITask own = {"Shared", CreateOwn, nullptr, nullptr};
  WorkflowApp_GetTaskTypeList()->Add(false, &app);
  // The type is written in lower case here and registered with a capital, so the match has to
  // ignore case.
  auto& workflow = Workflow(R"({"s": {"type": "shared"}})");
  Task* first = workflow.Create("s");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Task_GetInterface(first)->Create, CreateApp);
  const ITask* found = nullptr;
  // This lookup covers only the workflow's own types, so it fails even though a task of the
  // application's type was just created.
  EXPECT_FALSE(Workflow_FindTaskHandler(workflow.get(), "Shared", &found));
  kGWorkflowVtbl.RegisterTaskHandler(workflow.get(), &own);
  EXPECT_TRUE(Workflow_FindTaskHandler(workflow.get(), "Shared", &found));
  EXPECT_EQ(workflow.Create("s") != nullptr ? Task_GetInterface(workflow.tasks().back())->Create : nullptr, CreateOwn);
  // The type is a local of this test, so it has to leave the application's list before the
  // function returns.
  WorkflowApp_GetTaskTypeList()->Remove("Shared");
}

// The tree is Root > mid > leaf, with a second "Root" standing alone. Name lookups ignore case but
// need the full name, so "roo" finds nothing, and a task without a parent is its own root.
TEST_F(WorkflowTest, LookupsOverTheCreatedTasks) {
  auto& workflow = Workflow(R"({"Root": {"type": "Test"}, "mid": {"type": "Test"}, "leaf": {"type": "Test"}})");
  Task* root = workflow.Create("Root");
  Task* mid = workflow.Create("mid", nullptr, root);
  Task* leaf = workflow.Create("leaf", nullptr, mid);
  Task* second = workflow.Create("Root");
  Task* found = nullptr;
  EXPECT_TRUE(Workflow_FindTaskByName(workflow.get(), "ROOT", &found));
  EXPECT_EQ(found, root);  // the older of two
  EXPECT_TRUE(Workflow_FindTaskByInstanceId(workflow.get(), Class_ConvertToInstanceId(leaf), &found));
  EXPECT_EQ(found, leaf);
  EXPECT_FALSE(Workflow_FindTaskByName(workflow.get(), "nothing", &found));
  EXPECT_EQ(Workflow_GetParentTaskHandle(workflow.get(), leaf), mid);
  EXPECT_EQ(Workflow_GetParentTaskHandle(workflow.get(), root), nullptr);
  EXPECT_EQ(Workflow_GetRootTaskHandle(workflow.get(), leaf), root);
  EXPECT_EQ(Workflow_GetRootTaskHandle(workflow.get(), second), second);
  EXPECT_EQ(Workflow_GetParentTaskHandleByName(workflow.get(), leaf, "root"), root);
  EXPECT_EQ(Workflow_GetParentTaskHandleByName(workflow.get(), leaf, "roo"), nullptr);
  // The list is split at commas and the blanks around a name are ignored; the first name with an
  // entry wins, here "mid".
  EXPECT_EQ(Workflow_GetFirstCreatableTask(workflow.get(), "none, mid ,leaf"), "mid");
  EXPECT_EQ(Workflow_GetFirstCreatableTask(workflow.get(), "none,other"), "");
}

TEST_F(WorkflowTest, ClearingByHandleLetsSubTasksGoNewestFirst) {
  auto& workflow = Workflow(R"({"p": {"type": "Test"}, "c": {"type": "Test"}, "other": {"type": "Test"}})");
  Task* parent = workflow.Create("p");
  Task* first = workflow.Create("c", nullptr, parent);
  Task* second = workflow.Create("c", nullptr, parent);
  Task* other = workflow.Create("other");
  // The tasks must be started, since the cancellations checked below are those of unfinished
  // tasks.
  for (Task* task : {parent, first, second, other}) Task_Start(task);
  Settle();
  // Both sub-tasks come from the same entry, so they are renamed to tell them apart in the
  // recorded lines.
  Task_SetName(first, "c1");
  Task_SetName(second, "c2");
  Take();
  Workflow_ClearTasksByHandle(workflow.get(), parent);
  // Unfinished tasks that are let go are cancelled: newest first.
  EXPECT_EQ(Lines("Error:"), (std::vector<std::string>{"Error:c2", "Error:c1", "Error:p"}));
  ASSERT_EQ(workflow.tasks().size(), 1u);
  EXPECT_EQ(workflow.tasks()[0], other);
}

TEST_F(WorkflowTest, ASubTaskLetGoUnfinishedNeverReachesItsParent) {
  auto& workflow = Workflow(R"({"p": {"type": "Test", "success": "c"}, "c": {"type": "Test"}})");
  Task* parent = workflow.Create("p");
  Task_Start(parent);
  Settle();
  Task_Complete(parent, nullptr);  // runs "c", which holds
  Settle();
  ASSERT_EQ(workflow.tasks().size(), 2u);
  // An extra reference keeps the sub-task readable after the workflow has let go of it.
  Task* sub = Task_AddRef(workflow.tasks()[1]);
  Workflow_ClearTasks(workflow.get());
  EXPECT_TRUE(Task_IsCompleted(sub));
  // Both handles must be null: the parent and the workflow may be gone before the sub-task is.
  EXPECT_EQ(Task_GetParentTaskHandle(sub), nullptr);
  EXPECT_EQ(Task_GetWorkflowHandle(sub), nullptr);
  Settle();
  Task_Release(&sub);
}

// The sub-task is of type "Test", which stays registered, yet it goes because its parent does. The
// other "Test" task has no such parent and remains.
TEST_F(WorkflowTest, RemovingATypeLetsItsTasksAndTheirSubTasksGo) {
  const ITask type = {"Gone", CreateOwn, nullptr, nullptr};
  auto& workflow = Workflow(R"({"g": {"type": "Gone"}, "t": {"type": "Test"}})");
  Workflow_RegisterTaskHandler(workflow.get(), &type);
  Task* gone = workflow.Create("g");
  workflow.Create("t", nullptr, gone);
  Task* kept = workflow.Create("t");
  EXPECT_TRUE(kGWorkflowVtbl.UnregisterTaskHandler(workflow.get(), &type));
  ASSERT_EQ(workflow.tasks().size(), 1u);
  EXPECT_EQ(workflow.tasks()[0], kept);
}

// A size of zero is refused and leaves the text alone. Otherwise the result is cut to the size
// less one for the terminator: ten digits into ten bytes leaves "012345678", and the call still
// returns true.
TEST_F(WorkflowTest, ExpandInPlaceCutsToTheBuffer) {
  auto& workflow = Workflow("{}");
  workflow.AddMacro("name", "value");
  char none[8] = "{name}";
  EXPECT_FALSE(kGWorkflowVtbl.ExpandString(workflow.get(), none, 0));
  EXPECT_STREQ(none, "{name}");
  char fits[8] = "{name}";
  EXPECT_TRUE(kGWorkflowVtbl.ExpandString(workflow.get(), fits, sizeof fits));
  EXPECT_STREQ(fits, "value");
  workflow.AddMacro("long", "0123456789");
  char cut[10] = "{long}";  // one character too small for the result
  EXPECT_TRUE(kGWorkflowVtbl.ExpandString(workflow.get(), cut, sizeof cut));
  EXPECT_STREQ(cut, "012345678");
}

TEST_F(WorkflowTest, MacrosIgnoreCaseAndJSONAddsOnlyTexts) {
  auto& workflow = Workflow("{}");
  Workflow_AddMacro(workflow.get(), "Key", "first");
  Workflow_AddMacro(workflow.get(), "KEY", "second");
  EXPECT_EQ(Workflow_ExpandString(workflow.get(), "{key}"), "second");
  // The second spelling replaced the first value and did not add an entry.
  EXPECT_EQ(Dictionary_ItemGetCount(Workflow_GetMacroDictionaryHandle(workflow.get())), 1);
  EXPECT_FALSE(Workflow_AddMacroJSON(workflow.get(), "not json"));
  // This is valid JSON, but neither a number nor a nested dictionary is taken as a macro, and the
  // text inside the dictionary does not count. With nothing added the result is false.
  EXPECT_FALSE(Workflow_AddMacroJSON(workflow.get(), R"({"n": 1, "d": {"a": "b"}})"));
  EXPECT_EQ(Dictionary_ItemGetCount(Workflow_GetMacroDictionaryHandle(workflow.get())), 1);
  // One text is enough for true; the number beside it is skipped.
  EXPECT_TRUE(Workflow_AddMacroJSON(workflow.get(), R"({"n": 1, "t": "text"})"));
  EXPECT_EQ(Workflow_ExpandString(workflow.get(), "{t}"), "text");
}

TEST_F(WorkflowTest, StatusIsTheSumOfStatusMessagesAndErrorsAreUnique) {
  auto& workflow = Logged("{}");
  Workflow_SetStatus(workflow.get(), "busy");
  Workflow_SetStatusNumber(workflow.get(), "progress", 0.5);
  workflow.AddMacro("code", "7");
  // The text is expanded before it is compared with the known errors: "Run_Error_{code}" becomes
  // "Run_Error_7", so the next call adds nothing.
  Workflow_AddError(workflow.get(), "Run_Error_{code}");
  Workflow_AddError(workflow.get(), "Run_Error_7");
  EXPECT_TRUE(log_.Has("Error - Run_Error_7"));
  EXPECT_EQ(test::ToJSON(Workflow_GetStatusDictionaryHandle(workflow.get())),
            R"({"status":"busy","progress":0.5,"errors":["Run_Error_7"]})");
  Workflow_ClearErrors(workflow.get());
  // Clearing removes the "errors" key altogether and does not leave an empty list.
  EXPECT_EQ(test::ToJSON(Workflow_GetStatusDictionaryHandle(workflow.get())), R"({"status":"busy","progress":0.5})");
}

// The count starts at 1. The first 'f' is ignored because no add came before it, 't' makes 2, and
// a missing or textual "addRef" changes nothing. Workflow_AddRef makes 3 and its release 2. The
// next 'f' takes back the one add, giving 1, and the last is ignored, so the final release returns
// 0.
TEST_F(WorkflowTest, OnlyABooleanAddRefCountsAndReleasesNeverOutnumberAdds) {
  ::Workflow* workflow = Workflow_Create();
  auto fire = [&](char kind) {
    void* payload = Dictionary_Create();
    if (kind == 't' || kind == 'f') Dictionary_SetBooleanByKey(payload, "addRef", kind == 't');
    if (kind == 's') Dictionary_SetStringByKey(payload, "addRef", "yes");
    // The instance argument carries the workflow's address itself, cast to a character pointer,
    // and not an instance id text.
    NotificationCenter_Fire("NotificationCenter", "Interop", reinterpret_cast<const char*>(workflow), payload);
    Dictionary_Release(&payload);
  };
  fire('f');
  fire('t');
  fire('-');
  fire('s');
  ::Workflow* extra = Workflow_AddRef(workflow);
  EXPECT_EQ(Workflow_Release(&extra), 2);
  fire('f');
  fire('f');
  EXPECT_EQ(Workflow_Release(&workflow), 0);
}

TEST_F(WorkflowTest, CustomTypesAreAskedForWithoutRemoteForwarding) {
  ::Workflow* workflow = Workflow_Create();
  std::vector<std::string> seen;
  const NotificationCallback record = [](void* user, const char*, const char* notification, const char*,
                                        void* payload) {
    static_cast<std::vector<std::string>*>(user)->push_back(std::string(notification) + ":" +
                                                            (payload ? test::ToJSON(payload) : ""));
    return true;
  };
  for (const char* name : {"RegisterTaskHandlers", "UnregisterTaskHandlers"})
    NotificationCenter_AddInstanceObserver("Workflow", name, reinterpret_cast<const char*>(workflow), &seen, record);
  Workflow_RegisterCustomTasks(workflow);
  Workflow_UnregisterCustomTasks(workflow);
  // The observers hold the address of the local `seen`, so they are removed before it goes out of
  // scope.
  NotificationCenter_RemoveObservers(&seen);
  EXPECT_EQ(seen, (std::vector<std::string>{R"(RegisterTaskHandlers:{"canRemote":false})",
                                            R"(UnregisterTaskHandlers:{"canRemote":false})"}));
  Workflow_Release(&workflow);
}

TEST_F(WorkflowTest, APlugInRegistersQueuesAndExpandsThroughTheTable) {
  void* library = dlopen(TASK_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto drive = reinterpret_cast<int (*)(::Workflow*)>(dlsym(library, "PluginDriveWorkflow"));
  ASSERT_NE(drive, nullptr);
  auto& workflow = Workflow(R"({"plugin": {"type": "PluginTask"}})");
  workflow.AddMacro("who", "plug-in");
  EXPECT_EQ(drive(workflow.get()), 0);
  EXPECT_TRUE(Workflow_IsTaskQueued(workflow.get(), "plugin"));
  const ITask* type = nullptr;
  EXPECT_TRUE(Workflow_FindTaskHandler(workflow.get(), "PluginTask", &type));
  Workflow_Reset(workflow.get());  // the handlers are gone before the library
  // Destroys the workflow behind the `workflow` reference, which must not be used afterwards. The
  // library is closed last, since its task type and code must stay mapped while anything can still
  // call them.
  workflows_.clear();
  Settle();
  dlclose(library);
}

// Passes a live handle of another class, so it is the class check that stops the process and not a
// bad address. Nothing is released because the call does not return.
void ForeignWorkflow() {
  void* dictionary = Dictionary_Create();
  Workflow_IsGlobal(static_cast<::Workflow*>(dictionary));
}

void NullWorkflow() { Workflow_IsActivated(nullptr); }

TEST(WorkflowDeathTest, ProgrammingErrorsStopTheProcess) {
  test::ExpectDeaths({{ForeignWorkflow, "Class mismatch pointer .*expected 0x4b2c3068"}, {NullWorkflow, "Pointer is NULL"}});
}

}  // namespace
