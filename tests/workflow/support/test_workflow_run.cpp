// The test run: fixture documents turned into global workflows.
#include "tests/workflow/support/test_workflow_run.h"

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "tests/workflow/task_fixture.h"
#include "workflow/task-type-list.h"
#include "workflow/workflow.h"

namespace test {

TestWorkflowRun::TestWorkflowRun() { NotificationCenter_AddObserver("WorkflowRun", "Start", this, OnStart); }

TestWorkflowRun::~TestWorkflowRun() { NotificationCenter_RemoveObservers(this); }

void TestWorkflowRun::Serve(const std::string& url, const std::string& document) { documents_[url] = document; }

::Workflow* TestWorkflowRun::Get(const std::string& url) const {
  auto it = runs_.find(url);
  return it == runs_.end() ? nullptr : it->second->get();
}

void TestWorkflowRun::Drop(const std::string& url) { runs_.erase(url); }

bool TestWorkflowRun::OnStart(void* user, const char*, const char*, const char*, void* payload) {
  auto* run = static_cast<TestWorkflowRun*>(user);
  const char* url = nullptr;
  if (payload == nullptr || !Dictionary_GetStringPtrByKey(payload, "url", &url)) return true;
  auto document = run->documents_.find(url);
  if (document == run->documents_.end()) return true;
  auto workflow = std::make_unique<TestWorkflow>(document->second);
  workflow->types().Add(false, &kTestTaskType);
  Workflow_SetGlobal(workflow->get(), true);
  const std::string id = Class_ConvertToInstanceId(workflow->get());
  run->starts_++;

  void* started = Dictionary_Create();
  Dictionary_SetStringByKey(started, "workflow", id);
  void* arguments = nullptr;
  void* item = nullptr;
  Dictionary_AddDictionary(started, "arguments", &arguments, &item);
  Dictionary_Merge(arguments, payload, kDictionaryMergeOverwrite);
  NotificationCenter_Fire("WorkflowRun", "RunStart", id.c_str(), started);
  NotificationCenter_Fire("WorkflowRun", "Run", id.c_str(), started);
  Dictionary_Release(&started);
  Workflow_QueueTask(workflow->get(), "load", nullptr, nullptr, nullptr);
  run->runs_[url] = std::move(workflow);
  return true;
}

}  // namespace test
