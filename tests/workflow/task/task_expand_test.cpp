/*
 * Placeholders in braces are expanded from the viewpoint of a task three levels deep, and the
 * results are compared with fixed texts. SetUp builds the chain install, step, leaf and plants
 * values of the same name at several levels, so that each answer shows which level supplied it.
 * Most checks go through Expand, which asks on behalf of leaf_; others call the key lookup, the
 * path walk or the dictionary expansion directly. A key that nothing answers is expected back
 * unchanged, braces included.
 */
#include "workflow/task/task.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <sstream>
#include <string>

#include "core/data/dictionary.h"
#include "core/text/str-printf.h"
#include "tests/workflow/support/task_fixture.h"
#include "workflow/app/workflow-app.h"

namespace {

class TaskExpandTest : public test::TaskTest {
 protected:
  // install > step > leaf, each with arguments, status and macros of its own.
  void SetUp() override {
    auto& workflow = Workflow(R"({
      "install": {"type": "Test", "url": "http://i/{version}", "Mode": "full"},
      "step": {"type": "Test", "url": "http://s/"},
      "leaf": {"type": "Test", "url": "http://leaf/", "self": "x{this.args.self}"}})");
    workflow_ = &workflow;
    workflow.AddMacro("version", "wf");
    workflow.AddMacro("only", "workflow-macro");
    // Read from leaf_, this name belongs to the asking task while version is the workflow's own
    // "wf" and not step_'s macro, which gives "leaf-wf".
    workflow.SetStatus("stage", "{this.name}-{version}");
    install_ = workflow.Create("install");
    step_ = workflow.Create("step", nullptr, install_);
    leaf_ = workflow.Create("leaf", nullptr, step_);
    // The starts must come before the status calls below, because a task records status only once
    // it has been started.
    for (Task* task : {install_, step_, leaf_}) Task_Start(task);
    Task_SetStatusString(step_, "progress", "42");
    Task_SetStatusString(step_, "own", "{this.name}");
    // This hides the workflow's "wf" when leaf_ asks for {version}. The braces in the value show
    // whether macro text is expanded a second time.
    Dictionary_SetStringByKey(Task_GetMacroDictionaryHandle(step_), "version", "step-{raw}");
    WorkflowApp_AddMacro("app", "application");
    // The workflow has a macro of this name too, and its value must win over the application's.
    WorkflowApp_AddMacro("only", "app-macro");
  }
  std::string Expand(const char* text) { return Task_ExpandString(leaf_, text); }

  test::TestWorkflow* workflow_ = nullptr;
  Task* install_ = nullptr;
  Task* step_ = nullptr;
  Task* leaf_ = nullptr;
};

TEST_F(TaskExpandTest, KeysOfTheTaskContext) {
  struct Row {
    const char* text;
    const char* expanded;
  };
  const Row rows[] = {
      {"{this.args.url}", "http://leaf/"},
      {"{this.args.Url}", "http://leaf/"},  // the lower-case retry
      {"{this.parent.status.progress}", "42"},
      {"{this.parent.args.url}", "http://s/"},
      {"{this.parent.parent.args.url}", "http://i/wf"},  // expanded in the owner's context
      {"{this.parent:install.name}", "install"},
      {"{this.parent:INSTALL.args.Mode}", "full"},
      {"{this.name}", "leaf"},
      {"{this.parent.name}", "step"},
      {"{workflow.status.stage}", "leaf-wf"},  // {version} in the workflow's context
      {"{this.workflow.status.stage}", "leaf-wf"},
      {"{this.parent.status.own}", "step"},  // in the context of the status's task
      {"{version}", "step-{raw}"},            // the parent's macro, not expanded further
      {"{only}", "workflow-macro"},
      {"{app}", "application"},
      {"{appVersion}", "8.0.43"},
      {"{args.url}", "{args.url}"},  // an ordinary key, not the argument
      {"{this.args.missing}", "{this.args.missing}"},
      {"{this.args}", "{this.args}"},
  };
  for (const Row& row : rows) EXPECT_EQ(Expand(row.text), row.expanded) << row.text;
  // Keys of objects alone are not this provider's.
  for (const char* key : {"this", "this.parent", "workflow", "this.parent.status"}) {
    std::ostringstream out;
    // Refusing a key must also leave the stream untouched, or half a result would end up in the
    // caller's text.
    EXPECT_FALSE(Task_ExpandKey(leaf_, key, "", out)) << key;
    EXPECT_EQ(out.str(), "") << key;
  }
}

TEST_F(TaskExpandTest, AMissingObjectIsLoggedAndFallsThroughToMacros) {
  test::CapturedLog log;
  Task_SetLogCallback(install_, &log, test::CapturedLog::Print);
  // install_ has no parent, so the path leads nowhere. The whole dotted text is stored as a single
  // macro name, which the fallback then finds.
  Dictionary_SetStringByKey(Task_GetMacroDictionaryHandle(install_), "this.parent.status.x", "macro");
  EXPECT_EQ(Task_ExpandString(install_, "{this.parent.status.x}"), "macro");
  EXPECT_TRUE(log.Has("Path could not be evaluated to an object (this.parent.status.x)"));
}

TEST_F(TaskExpandTest, PathWalkGivesTheObject) {
  struct Row {
    const char* key;
    int kind;
    void* object;
  };
  const Row rows[] = {
      {"this", kTaskObjectTask, leaf_},
      {"this.parent.parent", kTaskObjectTask, install_},
      {"workflow", kTaskObjectWorkflow, workflow_->get()},
      {"this.args", kTaskObjectDictionary, Task_GetDictionaryHandle(leaf_)},
      {"this.parent:step.status", kTaskObjectDictionary, Task_GetStatusDictionaryHandle(step_)},
      {"this.parent:nobody", kTaskObjectNone, nullptr},
      {"version", kTaskObjectNone, nullptr},
  };
  for (const Row& row : rows) {
    int kind = -1;
    // A junk pointer to start with: the rows that expect nullptr pass only if the call really
    // writes it. Finding nothing still returns true.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_TRUE(Task_EvaluatePathToObject(leaf_, row.key, &kind, &object));
    EXPECT_EQ(kind, row.kind) << row.key;
    EXPECT_EQ(object, row.object) << row.key;
  }
}

TEST_F(TaskExpandTest, HandlerCallbackAndDictionaryExpansion) {
  // The callback sees the key without its "this." prefix, and a false return leaves the
  // placeholder as it was. Printing size reveals how large a buffer it is offered, 8192 bytes.
  Task_SetExpandStringCallback(leaf_, nullptr, [](Task*, void*, const char* key, char* buffer, int size) {
    if (std::strcmp(key, "bytes") != 0) return false;
    std::snprintf(buffer, static_cast<size_t>(size), "%d", size);
    return true;
  });
  EXPECT_EQ(Expand("{this.bytes}"), "8192");
  EXPECT_EQ(Expand("{this.other}"), "{this.other}");
  void* dictionary = Dictionary_Create();
  Dictionary_SetStringByPath(dictionary, "a.b", "{this.name}");
  Task_ExpandDictionary(leaf_, dictionary);
  EXPECT_EQ(test::ToJSON(dictionary), R"({"a":{"b":"leaf"}})");
  Dictionary_Release(&dictionary);
}

TEST_F(TaskExpandTest, LongPathsAreCutAndSelfReferencesStop) {
  // The prefix has 10 characters, so the stored key of 501 would make a path of 511. The path
  // asked for has 610 and must not end up at that shorter key.
  const std::string key = "this.args." + std::string(600, 'k');
  Dictionary_SetStringByKey(Task_GetDictionaryHandle(leaf_), std::string(501, 'k').c_str(), "cut");
  EXPECT_EQ(Expand(("{" + key + "}").c_str()), "{" + key + "}");  // 511 characters of path: no such key
  // "self" holds "x{this.args.self}": each level adds an x until the bound.
  const std::string expanded = Expand("{this.args.self}");
  // The depth of the bound is not pinned. With the 16 characters of the last placeholder left
  // over, more than 20 in all means at least five levels of x, and nothing but x may stand before
  // the brace.
  EXPECT_GT(expanded.size(), 20u);
  EXPECT_EQ(expanded.find_first_not_of('x'), expanded.find('{'));
}

}  // namespace
