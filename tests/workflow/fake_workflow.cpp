// The test-side workflow and the six workflow calls a task makes.
#include "tests/workflow/fake_workflow.h"

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/expand/str-expand.h"
#include "core/formats/json.h"
#include "core/runtime/core-class.h"
#include "core/text/str.h"
#include "workflow/workflow-app.h"
#include "workflow/standin/workflow.h"
#include "workflow/task.h"

// The three dictionaries are created by the FakeWorkflow constructor and released by its
// destructor; between the two the functions below use them without null checks.
struct Workflow {
  ClassStruct header;
  void* document = nullptr;
  void* macros = nullptr;
  void* status = nullptr;
  workflow::TaskTypeList types{nullptr};
  std::vector<Task*> tasks;
};

namespace test {

FakeWorkflow::FakeWorkflow(const std::string& json) : workflow_(new Workflow{}) {
  Class_TrackInstance(workflow_);
  workflow_->document = Dictionary_Create();
  workflow_->macros = Dictionary_Create();
  // Macro names ignore case, and with duplicates off a second AddMacro with the same name replaces
  // the value.
  Dictionary_SetCaseSensitive(workflow_->macros, false);
  Dictionary_SetAllowDuplicates(workflow_->macros, false);
  workflow_->status = Dictionary_Create();
  core::JSON reader(workflow_->document);
  CHECK_ASSERT(reader.Load(std::string_view(json)), "test workflow document does not parse");
}

FakeWorkflow::~FakeWorkflow() {
  // Tasks go first, while the dictionaries and the workflow they point to still exist.
  // Task_Release gets the address of the loop's copy, so the list keeps its stale pointers and
  // must not be read after this.
  for (Task* task : workflow_->tasks) Task_Release(&task);
  Dictionary_Release(&workflow_->document);
  Dictionary_Release(&workflow_->macros);
  Dictionary_Release(&workflow_->status);
  Class_UntrackInstance(workflow_);
  delete workflow_;
}

void FakeWorkflow::AddMacro(const char* name, const char* value) {
  Dictionary_SetStringByKey(workflow_->macros, name, value);
}

void FakeWorkflow::SetStatus(const char* key, const char* value) {
  Dictionary_SetStringByKey(workflow_->status, key, value);
}

workflow::TaskTypeList& FakeWorkflow::types() { return workflow_->types; }

Task* FakeWorkflow::Create(const char* name, void* arguments, Task* parent) {
  Task* task = nullptr;
  return Workflow_CreateTask(workflow_, name, arguments, parent, &task) ? task : nullptr;
}

const std::vector<Task*>& FakeWorkflow::tasks() const { return workflow_->tasks; }

}  // namespace test

// Without a workflow only the application's keys are available. With one, each key goes through
// Workflow_ExpandKey, which tries the workflow's macros first.
std::string Workflow_ExpandString(Workflow* workflow, std::string_view text) {
  if (workflow == nullptr) return WorkflowApp_ExpandString(text);
  return String_Expand(text, workflow, Workflow_ExpandKey);
}

bool Workflow_ExpandKey(void* user, const char* key, const char* argument, std::ostream& out) {
  auto* workflow = static_cast<Workflow*>(user);
  const char* value = nullptr;
  int length = 0;
  // A macro hides an application key of the same name. The value is written by its length, so it
  // does not rely on a terminator.
  if (Dictionary_GetBufferPtrByKey(workflow->macros, key, &value, &length)) {
    out.write(value, length);
    return true;
  }
  return WorkflowApp_ExpandKey(nullptr, key, argument, out);
}

bool Workflow_CanCreateTask(Workflow* workflow, const char* name) {
  // The name is looked up as given, whereas Workflow_CreateTask expands it first; "{which}" is
  // therefore not found here even if it could be created.
  return Dictionary_ContainsKey(workflow->document, name);
}

// Loads the entry, merges the arguments, then picks the type. Each failure releases the half-made
// task and returns false with a null result, and the task enters the list only when nothing can
// fail any more.
bool Workflow_CreateTask(Workflow* workflow, const char* name, void* arguments, Task* parent, Task** out) {
  *out = nullptr;
  const std::string expanded = Workflow_ExpandString(workflow, name);
  Task* task = Task_Create();
  Task_SetWorkflowHandle(task, workflow);
  Task_SetParentTaskHandle(task, parent);
  if (!Task_LoadFromDictionary(task, workflow->document, expanded.c_str())) {
    Task_Release(&task);
    return false;
  }
  // Arguments overwrite the entry's values and are merged before "type" is read, so they can also
  // change or supply the type.
  if (arguments != nullptr) Dictionary_Merge(Task_GetDictionaryHandle(task), arguments, kDictionaryMergeOverwrite);
  const char* type_name = nullptr;
  if (!Dictionary_GetStringPtrByKey(Task_GetDictionaryHandle(task), "type", &type_name)) {
    Task_Release(&task);
    return false;
  }
  // The workflow's own types come first, and the application's list is asked only when they have
  // no match.
  const ITask* type = workflow->types.Find(type_name);
  if (type == nullptr && WorkflowApp_GetTaskTypeList() != nullptr) type = WorkflowApp_GetTaskTypeList()->Find(type_name);
  if (type == nullptr) {
    Task_Release(&task);
    return false;
  }
  Task_SetInterface(task, type);
  // The reference from Task_Create passes to the list. The caller gets a borrowed pointer and must
  // add a reference to keep it longer than the workflow.
  workflow->tasks.push_back(task);
  *out = task;
  return true;
}

Task* Workflow_GetParentTaskHandleByName(Workflow* workflow, Task* task, const char* name) {
  // Starts at the parent, so the task's own name never matches, and the nearest ancestor wins when
  // several share a name.
  for (Task* level = Task_GetParentTaskHandle(task); level != nullptr; level = Task_GetParentTaskHandle(level)) {
    if (core::StringCaseEqualTo{}(Task_GetName(level), name)) return level;
  }
  return nullptr;
}

void* Workflow_GetStatusDictionaryHandle(Workflow* workflow) { return workflow->status; }
