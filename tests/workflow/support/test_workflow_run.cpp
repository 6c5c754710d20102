#include "tests/workflow/support/test_workflow_run.h"

#include "core/data/dictionary.h"
#include "core/files/path.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "core/trust/authenticate-switch.h"
#include "tests/workflow/support/task_fixture.h"
#include "core/web/webcache.h"
#include "workflow/engine/workflow.h"
#include "workflow/task/task.h"

namespace test {
namespace {

bool AddMacro(void* user, const char* key, const char* value) {
  Workflow_AddMacro(static_cast<::Workflow*>(user), key, value);
  return true;
}

bool OnMacroStart(void* user, const char*, const char*, const char*, void*) {
  auto* task = static_cast<Task*>(user);
  void* pairs = nullptr;
  if (Dictionary_GetDictionaryByKey(Task_GetDictionaryHandle(task), "keyValuePairs", &pairs))
    Dictionary_EnumerateKeyString(pairs, Task_GetWorkflowHandle(task), AddMacro);
  Task_Complete(task, nullptr);
  return true;
}

void* CreateMacro(Task* task) {
  NotificationCenter_AddInstanceObserver("Task", "Start", Class_ConvertToInstanceId(task), task, OnMacroStart);
  return task;
}

bool ReleaseMacro(void** handler) {
  auto* task = static_cast<Task*>(*handler);
  NotificationCenter_RemoveInstanceObserver("Task", "Start", Class_ConvertToInstanceId(task), task, OnMacroStart);
  *handler = nullptr;
  return true;
}

const ITask kTestMacroType = {"Macro", CreateMacro, nullptr, ReleaseMacro};

}  // namespace

TestWorkflowRun::TestWorkflowRun() : authenticate_(Authenticate_Enabled()) {
  Authenticate_SetEnabled(false);
  NotificationCenter_AddObserver("WorkflowRun", "RunStart", this, OnRunStart);
  NotificationCenter_AddObserver("WorkflowRun", "Run", this, OnRun);
  NotificationCenter_AddObserver("Workflow", "RegisterTaskHandlers", this, OnRegister);
}

TestWorkflowRun::~TestWorkflowRun() {
  NotificationCenter_RemoveObservers(this);
  core::WebCacheStore::Shutdown();
  Authenticate_SetEnabled(authenticate_);
}

std::string TestWorkflowRun::Serve(const std::string& name, const std::string& document) {
  const std::string path = dir_ / name;
  WriteFile(path, document);
  return Path_ConvertToURL(path);
}

void TestWorkflowRun::ServeCached(const std::string& url, const std::string& document) {
  core::WebCacheStore* store = core::WebCacheStore::Add("workflow");
  core::WebCacheStore::Wait wait = store->WaitOne(url);
  wait.item->SetMaxAge(INT64_MAX);
  wait.item->Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(document.size()) + "\r\n");
  wait.item->Write("\r\n");
  wait.item->Write(document);
  wait.item->Commit(url);
}

::Workflow* TestWorkflowRun::Get(const std::string& url) const {
  void* object = Class_ConvertFromInstanceId(IdOf(url).c_str());
  return Workflow_ValidHandle(object) ? static_cast<::Workflow*>(object) : nullptr;
}

std::string TestWorkflowRun::IdOf(const std::string& url) const {
  const auto found = workflows_.find(url);
  return found == workflows_.end() ? "" : found->second;
}

Task* TestWorkflowRun::TaskOf(const std::string& url) const {
  const auto found = tasks_.find(url);
  void* object = found == tasks_.end() ? nullptr : Class_ConvertFromInstanceId(found->second.c_str());
  return Task_ValidHandle(object) ? static_cast<Task*>(object) : nullptr;
}

bool TestWorkflowRun::OnRunStart(void* user, const char*, const char*, const char*, void* payload) {
  auto* run = static_cast<TestWorkflowRun*>(user);
  const char* url = nullptr;
  const char* workflow = nullptr;
  if (payload == nullptr || !Dictionary_GetStringPtrByPath(payload, "arguments.url", &url) ||
      !Dictionary_GetStringPtrByKey(payload, "workflow", &workflow))
    return true;
  run->workflows_[url] = workflow;
  run->fetching_.insert(workflow);
  const char* task = nullptr;
  if (Dictionary_GetStringPtrByKey(payload, "task", &task)) run->tasks_[url] = task;
  run->starts_++;
  return true;
}

bool TestWorkflowRun::OnRun(void* user, const char*, const char*, const char*, void* payload) {
  const char* workflow = nullptr;
  if (payload != nullptr && Dictionary_GetStringPtrByKey(payload, "workflow", &workflow))
    static_cast<TestWorkflowRun*>(user)->fetching_.erase(workflow);
  return true;
}

bool TestWorkflowRun::OnRegister(void*, const char*, const char*, const char* sender, void*) {
  void* object = Class_ConvertFromInstanceId(sender);
  if (!Workflow_ValidHandle(object)) return true;
  Workflow_RegisterTaskHandler(static_cast<::Workflow*>(object), &kTestTaskType);
  Workflow_RegisterTaskHandler(static_cast<::Workflow*>(object), &kTestMacroType);
  return true;
}

}  // namespace test
