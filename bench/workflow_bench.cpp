// Workflow benchmarks. Macro expansion in task context: an argument naming
// the task's own argument, a macro found three parents up, and the parent's
// status, beside the plain expander asking a std::unordered_map for the same
// three keys. The manager's queue pass and completion beside a floor in std
// containers and nlohmann::json.
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "core/runtime/debug.h"
#include "core/data/dictionary.h"
#include "core/expand/str-expand.h"
#include "core/formats/json.h"
#include "core/formats/yaml.h"
#include "core/runtime/memory-counters.h"
#include "core/notify/notification.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/runtime/time.h"
#include "core/runtime/core-class.h"
#include "core/text/str.h"
#include "bench/workflow_core.h"
#include "tests/workflow/support/test_workflow.h"
#include "workflow/manager/manager-internal.h"
#include "workflow/manager/manager.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task.h"
#include "workflow/engine/workflow.h"

namespace {

// Times workflow operations next to simpler code doing comparable work: macro expansion, document
// loading, task queues and the manager's scheduling. The benchmarks that check their result do so
// with SkipWithError, so a wrong expansion or failed load is not reported as a speed. The queue
// and manager rows replace the global clock with g_now, advance it by hand between passes, and put
// the former clock back at the end. Work that only prepares the next measurement is mostly kept
// out of the time with PauseTiming and ResumeTiming.
constexpr const char* kText = "{this.args.a}/{v}/{this.parent.status.s}";
// {this.args.a} gives A, {v} gives V and {this.parent.status.s} gives S; the slashes are copied as
// they are.
constexpr const char* kExpected = "A/V/S";

using bench::kBenchType;
constexpr auto CoreUp = bench::WorkflowCoreUp;
constexpr auto CoreDown = bench::WorkflowCoreDown;

void TaskArgument(benchmark::State& state) {
  // The leaf's argument "x" holds the same text as kText, so that this row and MapExpand expand
  // the same thing. The two have to be changed together.
  test::TestWorkflow workflow(R"({"root": {"type": "Bench"}, "mid": {"type": "Bench"}, "parent": {"type": "Bench"},
                                  "leaf": {"type": "Bench", "a": "A",
                                           "x": "{this.args.a}/{v}/{this.parent.status.s}"}})");
  workflow.types().Add(false, &kBenchType);
  workflow.AddMacro("v", "V");
  Task* root = workflow.Create("root");
  Task* mid = workflow.Create("mid", nullptr, root);
  Task* parent = workflow.Create("parent", nullptr, mid);
  // The leaf ends a chain of root, mid and parent. Only the parent is started, to carry the
  // status; the leaf's argument is read without starting it.
  Task* leaf = workflow.Create("leaf", nullptr, parent);
  Task_Start(parent);
  Task_SetStatusString(parent, "s", "S");
  if (Task_GetStringArgument(leaf, "x") != kExpected) state.SkipWithError("wrong expansion");
  for (auto _ : state) benchmark::DoNotOptimize(Task_GetStringArgument(leaf, "x"));
  state.SetItemsProcessed(state.iterations());
}

using Keys = std::unordered_map<std::string, std::string>;

// Looks up the whole text between the braces as one key, so "this.parent.status.s" is not taken
// apart. An unknown key returns false with nothing written to out.
bool MapProvider(void* user, const char* key, const char* argument, std::ostream& out) {
  const Keys& keys = *static_cast<const Keys*>(user);
  const auto found = keys.find(key);
  if (found == keys.end()) return false;
  out << found->second;
  return true;
}

void MapExpand(benchmark::State& state) {
  Keys keys = {{"this.args.a", "A"}, {"v", "V"}, {"this.parent.status.s", "S"}};
  if (String_Expand(kText, &keys, MapProvider) != kExpected) state.SkipWithError("wrong expansion");
  for (auto _ : state) benchmark::DoNotOptimize(String_Expand(kText, &keys, MapProvider));
  state.SetItemsProcessed(state.iterations());
}

// A document of `entries` task entries, as YAML or JSON text.
std::string Document(int entries, bool json) {
  // Both formats describe the same entries: a type, a title, a list of three strings and a nested
  // map. For i = 0 the YAML entry begins with "task0:" and the title "Step 0". In JSON the comma
  // goes in front of each entry but the first, so none trails at the end.
  std::string text = json ? "{" : "";
  for (int i = 0; i < entries; ++i) {
    const std::string name = "task" + std::to_string(i);
    if (json) {
      text += (i ? ",\n" : "\n") + ("\"" + name) + R"(": {"type": "Bench", "title": "Step )" + std::to_string(i) +
              R"(", "status": ["a", "b", "c"], "success": {"action": "next", "n": 1}})";
    } else {
      text += name + ":\n  type: Bench\n  title: Step " + std::to_string(i) +
              "\n  status: [a, b, c]\n  success:\n    action: next\n    n: 1\n";
    }
  }
  return json ? text + "\n}" : text;
}

// Workflow_LoadBuffer of a 10,000-entry document, beside the reader alone
// filling a Dictionary.
void LoadDocument(benchmark::State& state) {
  // Argument 0 selects YAML and 1 selects JSON. The text is built once before the loop, and the
  // same workflow object takes the load in each iteration.
  const bool json = state.range(0) != 0;
  const std::string text = Document(10000, json);
  Workflow* workflow = Workflow_Create();
  for (auto _ : state) {
    if (!Workflow_LoadBuffer(workflow, text.data(), static_cast<int>(text.size()), false))
      state.SkipWithError("does not load");
  }
  Workflow_Release(&workflow);
  state.SetLabel(json ? "json" : "yaml");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void ReaderAlone(benchmark::State& state) {
  const bool json = state.range(0) != 0;
  const std::string text = Document(10000, json);
  for (auto _ : state) {
    // A fresh dictionary per iteration, so creating and releasing it is part of the measured time.
    void* dictionary = Dictionary_Create();
    bool loaded = false;
    if (json) {
      // The reader fills the dictionary it is given and goes out of scope before that dictionary
      // is released.
      core::JSON reader(dictionary);
      loaded = reader.Load(std::string_view(text));
    } else {
      core::YAML reader(dictionary);
      loaded = reader.Load(std::string_view(text));
    }
    if (!loaded) state.SkipWithError("does not load");
    Dictionary_Release(&dictionary);
  }
  state.SetLabel(json ? "json" : "yaml");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// A handler that completes its task when it starts.
bool CompleteOnStart(void* user, const char*, const char*, const char*, void*) {
  // The user pointer is the task itself, as CreateNoOp registered it, so the task completes inside
  // its own start notification.
  Task_Complete(static_cast<Task*>(user), nullptr);
  return true;
}

// Registers for the start of this one task by using its address as the instance id. The task also
// serves as the handler, so nothing is allocated and ReleaseNoOp has no memory to free.
void* CreateNoOp(Task* task) {
  NotificationCenter_AddInstanceObserver("Task", "Start", reinterpret_cast<const char*>(task), task, CompleteOnStart);
  return task;
}

bool ReleaseNoOp(void** handler) {
  auto* task = static_cast<Task*>(*handler);
  // The id, user pointer and callback repeat those of the registration, so that this observer is
  // the one removed.
  NotificationCenter_RemoveInstanceObserver("Task", "Start", reinterpret_cast<const char*>(task), task,
                                            CompleteOnStart);
  *handler = nullptr;
  return true;
}

// The scheduler's clock, moved by hand so that every pass may poll.
double g_now = 1000.0;
double Now() { return g_now; }

// The name has to equal the "type" in kNoOpDocument, while QueuedTasks queues by the document's
// key, "noop".
const ITask kNoOpType = {"NoOp", CreateNoOp, nullptr, ReleaseNoOp};
constexpr const char* kNoOpDocument = R"({"noop": {"type": "NoOp"}})";

// N queued no-op tasks run to idle, every pass on a clock moved one poll
// period on. Counters: bytes per queued item and per live (created, not
// started) task.
void QueuedTasks(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  // Keeps the former clock so it can be restored after the loop; otherwise later code would go on
  // reading g_now, which stands still unless moved by hand.
  const TimeClock previous = Time_SetClock(TimeClock{Now, nullptr});
  double queued_bytes = 0;
  double task_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Workflow* workflow = Workflow_Create();
    Workflow_RegisterTaskHandler(workflow, &kNoOpType);
    Workflow_LoadBuffer(workflow, kNoOpDocument, static_cast<int>(std::strlen(kNoOpDocument)), false);
    // Reset after the workflow is loaded, so the count below covers the queued items and not the
    // document.
    core::memory::CountReset();
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) Workflow_QueueTask(workflow, "noop", nullptr, nullptr, nullptr);
    // Read before the first pass, while all the items are still waiting. The later iterations
    // overwrite the value, so the counter reports the last one.
    queued_bytes = static_cast<double>(core::memory::CountedBytes()) / count;
    // Runs until the workflow has nothing left to do. Without the step in g_now the clock would
    // stand still and the passes would not become due.
    while (Workflow_IsActivated(workflow)) {
      g_now += kWorkflowPollInterval;
      NotificationCenter_Process();
    }
    state.PauseTiming();
    // Second measurement, outside the timing: 1,000 tasks are created but not started, and the
    // counted bytes are divided by 1,000.
    core::memory::CountReset();
    for (int i = 0; i < 1000; ++i) {
      Task* task = nullptr;
      Workflow_CreateTask(workflow, "noop", nullptr, nullptr, &task);
    }
    task_bytes = static_cast<double>(core::memory::CountedBytes()) / 1000;
    Workflow_Release(&workflow);
    // Handles what is still pending after the release, so the next timed iteration does not have
    // to.
    NotificationCenter_Process();
    state.ResumeTiming();
  }
  Time_SetClock(previous);
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["bytes_per_queued_item"] = queued_bytes;
  state.counters["bytes_per_live_task"] = task_bytes;
}

// The floor: the same number of no-op calls through a plain queue.
void QueueFloor(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::deque<std::function<void()>> queue;
    int done = 0;
    for (int i = 0; i < count; ++i) queue.emplace_back([&done] { ++done; });
    while (!queue.empty()) {
      // Called before the pop, since popping destroys the function object.
      queue.front()();
      queue.pop_front();
    }
    benchmark::DoNotOptimize(done);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

// The workflow manager with 50 workflows of 20 tracked actions each and a
// limit of 1: every pass after a completion starts the next waiting action
// and publishes the whole status. Beside it, the same books in std
// containers with the status built as an nlohmann::json object.
struct ManagerBooks {
  std::vector<Workflow*> workflows;
  std::vector<std::string> ids;
  // Actions per workflow: 1,000 waits over 50 workflows give 20, and 10,000 give 200. The division
  // drops a remainder, so waits should be a multiple of 50.
  int per = 0;
};

// Sets up the manager and 50 workflows that all load the same document. The names given to the
// manager and the keys of the document come from the same loop, so each action the manager may
// queue also exists in each workflow. The caller has to end with ManagerDown, which releases the
// workflows.
ManagerBooks ManagerUp(int waits) {
  ManagerBooks books;
  books.per = waits / 50;
  WorkflowManager_Init();
  WorkflowManager_SetFlowControl(false);
  WorkflowManager_SetAutoPreventSystemSleep(false);
  // With a limit of 1, each completion makes room for exactly one waiting action, which is the
  // step being measured.
  WorkflowManager_SetMaximumActiveTasks(1);
  std::string names;
  std::string document = "{";
  for (int i = 0; i < books.per; ++i) {
    const std::string name = "action" + std::to_string(i);
    // For two actions the names become "action0,action1" and the document gets one entry for each,
    // separated by commas.
    names += (i ? "," : "") + name;
    document += (i ? "," : "") + ("\"" + name + "\": {\"type\": \"Bench\"}");
  }
  document += "}";
  WorkflowManager_SetQueueTaskNames(names.c_str());
  for (int w = 0; w < 50; ++w) {
    Workflow* workflow = Workflow_Create();
    Workflow_RegisterTaskHandler(workflow, &kBenchType);
    Workflow_LoadBuffer(workflow, document.data(), static_cast<int>(document.size()), false);
    books.workflows.push_back(workflow);
    books.ids.push_back(Class_ConvertToInstanceId(workflow));
  }
  return books;
}

// Queues action0 for all the workflows, then action1 for all of them, and so on, so the requests
// of the workflows are interleaved. The total is 50 times per.
void ManagerFill(ManagerBooks& books) {
  for (int i = 0; i < books.per; ++i)
    for (Workflow* workflow : books.workflows)
      WorkflowManager_QueueTask(workflow, ("action" + std::to_string(i)).c_str());
}

void ManagerDown(ManagerBooks& books) {
  // The manager goes first, so it is no longer there when the tasks are cancelled and the
  // workflows released.
  WorkflowManager_Remove();
  // Taken by reference because Workflow_Release gets the address of the pointer, here the vector's
  // own element.
  for (Workflow*& workflow : books.workflows) {
    Workflow_CancelTasks(workflow);
    Workflow_Release(&workflow);
  }
  NotificationCenter_Process();
}

// Ends the running action as its workflow would announce it.
void ManagerComplete() {
  auto& active = workflow::impl::TheManager().active;
  // Nothing may be running yet, as before the first pass; the call then does nothing.
  if (active.empty()) return;
  // Takes the first entry, a workflow id with its action's name; the limit of 1 set in ManagerUp
  // leaves no other to choose from.
  auto& [id, action] = *active.begin();
  void* payload = Dictionary_Create();
  Dictionary_SetStringByKey(payload, "name", action);
  Dictionary_SetStringByKey(payload, "workflow", id);
  Dictionary_SetBooleanByKey(payload, "successful", true);
  // Fired with the workflow's id as the instance, and the same id in the payload. The payload
  // still belongs to this function and is released afterwards.
  NotificationCenter_Fire("WorkflowEvent", "Complete", id.c_str(), payload);
  Dictionary_Release(&payload);
}

// Arg: waits. Mode 0 times the pass, mode 1 the completion.
void ManagerQueue(benchmark::State& state) {
  const int waits = static_cast<int>(state.range(0));
  const bool completion = state.range(1) == 1;
  const TimeClock previous = Time_SetClock(TimeClock{Now, nullptr});
  ManagerBooks books = ManagerUp(waits);
  // Counts from here so that the filling alone is measured, not the workflows and documents made
  // by ManagerUp; the sum is then divided by the number of waits.
  core::memory::CountReset();
  ManagerFill(books);
  const double bytes = static_cast<double>(core::memory::CountedBytes()) / waits;
  for (auto _ : state) {
    // When the waiting list runs out, the last action is completed and the queue filled again with
    // the timer stopped, so the refill does not show in the result.
    if (workflow::impl::TheManager().queued.empty()) {
      state.PauseTiming();
      ManagerComplete();
      ManagerFill(books);
      state.ResumeTiming();
    }
    if (completion) {
      // Only the completion is timed. The pass after it runs with the timer stopped and starts the
      // next action, which gives the next iteration something to complete.
      ManagerComplete();
      state.PauseTiming();
      g_now += 0.01;
      WorkflowManager_Process();
      NotificationCenter_Process();
      state.ResumeTiming();
    } else {
      state.PauseTiming();
      // The other way round: the completion is untimed and frees the slot, so the timed pass has
      // an action to start.
      ManagerComplete();
      g_now += 0.01;
      state.ResumeTiming();
      WorkflowManager_Process();
      state.PauseTiming();
      // Delivers the pending notifications outside the timing, so their handling does not count
      // towards the pass.
      NotificationCenter_Process();
      state.ResumeTiming();
    }
  }
  state.counters["bytes_per_wait"] = bytes;
  // Taken down while the hand-moved clock is still installed; the former clock comes back last.
  ManagerDown(books);
  Time_SetClock(previous);
}

void ManagerQueueFloor(benchmark::State& state) {
  const int waits = static_cast<int>(state.range(0));
  const int per = waits / 50;
  std::vector<std::pair<std::string, std::deque<std::string>>> queued;
  std::vector<std::pair<std::string, std::vector<std::string>>> available;
  std::vector<std::pair<std::string, std::string>> active;
  auto fill = [&]() {
    queued.clear();
    for (int w = 0; w < 50; ++w) {
      std::deque<std::string> list;
      for (int i = 0; i < per; ++i) list.push_back("action" + std::to_string(i));
      // A generated id stands in for the workflow's instance id, so the keys are strings as in the
      // manager.
      queued.emplace_back(String_Guid(false), std::move(list));
      available.emplace_back(queued.back().first, std::vector<std::string>{});
    }
  };
  fill();
  for (auto _ : state) {
    if (queued.empty()) fill();
    active.clear();
    // Takes the next action from the first workflow until its list is empty, then drops that
    // workflow: with 1,000 waits the first one is erased after 20 iterations. Both names refer
    // into queued, so the action is copied into active before the pop, and neither may be used
    // after the erase.
    auto& [id, list] = queued.front();
    active.emplace_back(id, list.front());
    list.pop_front();
    if (list.empty()) queued.erase(queued.begin());
    // The status is built anew in each iteration, with all the names still waiting copied into it,
    // so the cost grows with the length of the queue.
    nlohmann::json status = nlohmann::json::object();
    status["progress"] = -2;
    nlohmann::json& a = status["active"] = nlohmann::json::object();
    for (auto& [key, action] : active) a[key] = action;
    nlohmann::json& av = status["available"] = nlohmann::json::object();
    for (auto& [key, names] : available) av[key] = names;
    status["dependencies"] = nlohmann::json::object();
    nlohmann::json& q = status["queued"] = nlohmann::json::object();
    for (auto& [key, names] : queued) q[key] = std::vector<std::string>(names.begin(), names.end());
    status["queuedDependencies"] = nlohmann::json::object();
    status["workflowId"] = nlohmann::json::object();
    benchmark::DoNotOptimize(status);
  }
}

// The first argument is the number of waits and the second the mode; the 10,000 row runs for the
// pass only.
BENCHMARK(ManagerQueue)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Setup(CoreUp)
    ->Teardown(CoreDown)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ManagerQueueFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Argument 0 is YAML and 1 is JSON, the same for both rows, so each load can be set against its
// reader alone.
BENCHMARK(LoadDocument)->Arg(0)->Arg(1)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond);
BENCHMARK(ReaderAlone)->Arg(0)->Arg(1)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond);
BENCHMARK(QueuedTasks)->Arg(1000)->Arg(10000)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond);
BENCHMARK(QueueFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
// Both rows run with the core up, so they differ in how the three keys are found and not in their
// surroundings.
BENCHMARK(TaskArgument)->Setup(CoreUp)->Teardown(CoreDown);
BENCHMARK(MapExpand)->Setup(CoreUp)->Teardown(CoreDown);
