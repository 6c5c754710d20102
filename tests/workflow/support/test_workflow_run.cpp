/*
 * Feeds documents to workflow runs and finds the resulting workflows again through two
 * notification observers. The observers live exactly as long as the object: one maps each started
 * URL to a workflow id, the other adds the test task type to a workflow that asks for its
 * handlers. Lookups go from URL to id to handle, and the handle is checked on each call because
 * only ids are kept.
 */
#include "tests/workflow/support/test_workflow_run.h"

#include "core/data/dictionary.h"
#include "core/files/path.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "tests/workflow/support/task_fixture.h"
#include "core/web/webcache.h"
#include "workflow/engine/workflow.h"

namespace test {

TestWorkflowRun::TestWorkflowRun() {
  NotificationCenter_AddObserver("WorkflowRun", "RunStart", this, OnRunStart);
  NotificationCenter_AddObserver("Workflow", "RegisterTaskHandlers", this, OnRegister);
}

TestWorkflowRun::~TestWorkflowRun() {
  // The observers carry this object as their user pointer, so they must go before it does.
  NotificationCenter_RemoveObservers(this);
  core::WebCacheStore::Shutdown();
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
  // This write ends only the Content-Length line; the next one adds the empty line that closes the
  // header block before the body.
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

bool TestWorkflowRun::OnRunStart(void* user, const char*, const char*, const char*, void* payload) {
  auto* run = static_cast<TestWorkflowRun*>(user);
  const char* url = nullptr;
  const char* workflow = nullptr;
  // A start without a URL or a workflow id is not recorded or counted.
  if (payload == nullptr || !Dictionary_GetStringPtrByPath(payload, "arguments.url", &url) ||
      !Dictionary_GetStringPtrByKey(payload, "workflow", &workflow))
    return true;
  // A second run of the same URL replaces the id of the first, while the counter goes up for both.
  run->workflows_[url] = workflow;
  run->starts_++;
  return true;
}

bool TestWorkflowRun::OnRegister(void*, const char*, const char*, const char* sender, void*) {
  void* object = Class_ConvertFromInstanceId(sender);
  if (Workflow_ValidHandle(object)) Workflow_RegisterTaskHandler(static_cast<::Workflow*>(object), &kTestTaskType);
  return true;
}

}  // namespace test
