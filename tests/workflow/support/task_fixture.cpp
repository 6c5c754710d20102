// The main loop, recorder and test task type of the task tests.
#include "tests/workflow/support/task_fixture.h"

#include <cstdarg>
#include <cstring>
#include <memory>

#include "core/formats/json.h"
#include "core/runtime/core-class.h"
#include "core/text/str-printf.h"

namespace test {

namespace {

struct TestHandler {
  Task* task;
};

// Without an "outcome", or with "hold", the task stays running until a test completes it. "result"
// completes it with the dictionary argument of that name, and another value, such as "done",
// completes it with no result. An "error" is added before completion and is ignored for a held
// task.
bool OnStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = static_cast<TestHandler*>(user)->task;
  const std::optional<std::string> outcome = Task_GetStringArgument(task, "outcome");
  if (!outcome || *outcome == "hold") return true;
  if (const std::optional<std::string> error = Task_GetStringArgument(task, "error"))
    Task_AddError(task, error->c_str());
  void* result = nullptr;
  if (*outcome == "result") {
    result = Dictionary_Create();
    Task_GetDictionaryArgument(task, "result", result);
  }
  Task_Complete(task, result);
  if (result != nullptr) Dictionary_Release(&result);
  return true;
}

void* CreateTest(Task* task) {
  auto* handler = new TestHandler{task};
  // The task's address is passed as the sender to tie the observer to this task; ReleaseTest
  // passes the same values to remove it.
  NotificationCenter_AddInstanceObserver("Task", "Start", reinterpret_cast<const char*>(task), handler, OnStart);
  return handler;
}

bool ReleaseTest(void** handler) {
  auto* test = static_cast<TestHandler*>(*handler);
  // Removed before the delete, or a later start could call OnStart with a freed handler.
  NotificationCenter_RemoveInstanceObserver("Task", "Start", reinterpret_cast<const char*>(test->task), test, OnStart);
  delete test;
  *handler = nullptr;
  return true;
}

bool Record(void* user, const char* type, const char* notification, const char* sender, void* dictionary) {
  if (std::strcmp(type, "Task") != 0) return true;
  auto* seen = static_cast<std::vector<SeenTask>*>(user);
  void* object = Class_ConvertFromInstanceId(sender);
  // A sender that is not a valid task is recorded by its id text. A start of "main" becomes the
  // line "Start:main".
  const std::string name = Task_ValidHandle(object) ? Task_GetName(static_cast<Task*>(object)) : sender;
  seen->push_back({std::string(notification) + ":" + name, dictionary != nullptr ? ToJSON(dictionary) : ""});
  return true;
}

}  // namespace

const ITask kTestTaskType = {"Test", CreateTest, nullptr, ReleaseTest};

bool CapturedLog::Print(void* user, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line;
  String_VPrintFormat(format, line, args);
  va_end(args);
  static_cast<CapturedLog*>(user)->lines.push_back(line);
  return true;
}

bool CapturedLog::Has(const std::string& text) const {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

std::string ToJSON(void* dictionary) {
  core::JSON writer(dictionary, true);
  std::string text(writer.SaveBufferEstimate() + 1, '\0');
  text.resize(writer.SaveBuffer(text.data(), text.size()));
  return text;
}

TaskTest::TaskTest() {
  NotificationCenter_Init();
  WorkflowApp_InitMinimal();
  // The null filters let other types through too, which Record skips; &seen_ is also the key for
  // removing the observer.
  NotificationCenter_AddInstanceObserver(nullptr, nullptr, nullptr, &seen_, Record);
}

TaskTest::~TaskTest() {
  Settle();
  // The workflows go while the application and the recorder are still up, and the second Settle
  // handles what freeing them queued.
  workflows_.clear();
  NotificationCenter_RemoveObservers(&seen_);
  Settle();
  WorkflowApp_RemoveMinimal();
  NotificationCenter_Remove();
}

void TaskTest::Pump() {
  main_.Pump();
  NotificationCenter_Process();
}

// Done when a round adds no record, main_.Pump() then answers true and the center's Process
// answers false. The limit of 50 rounds keeps a task that goes on firing from hanging the test.
void TaskTest::Settle() {
  for (int pass = 0; pass < 50; ++pass) {
    const size_t before = seen_.size();
    Pump();
    if (seen_.size() == before && main_.Pump()) {
      if (!NotificationCenter_Process()) return;
    }
  }
}

std::vector<std::string> TaskTest::Take() {
  std::vector<std::string> lines;
  for (const SeenTask& seen : seen_) lines.push_back(seen.line);
  seen_.clear();
  return lines;
}

std::string TaskTest::PayloadOf(const std::string& line) const {
  // Searches from the newest record. An empty string means the notification had no payload. Ask
  // before Take, which empties the records.
  for (auto it = seen_.rbegin(); it != seen_.rend(); ++it)
    if (it->line == line) return it->json;
  return "<none>";
}

TestWorkflow& TaskTest::Workflow(const std::string& json) {
  // Held by pointer, so references given out survive growth of the vector.
  workflows_.push_back(std::make_unique<TestWorkflow>(json));
  workflows_.back()->types().Add(false, &kTestTaskType);
  return *workflows_.back();
}

}  // namespace test
