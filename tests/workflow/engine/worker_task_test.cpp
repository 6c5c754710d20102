/*
 * Exercises WorkerTask, which runs the body of a task on a thread of its own, with a handler whose
 * body blocks at a gate so that the test decides when it ends. Starting the task leads to the
 * start callback, then to the body on the worker thread, and then to the complete callback once
 * the main loop is pumped, where the worker's error is handed to the task and the task is
 * completed. The gate and the counters are globals shared by both threads, so the fixture resets
 * them before any handler is created. Further tests cover cancelling, a thread that fails to
 * start, rebinding and the making of error texts.
 */
#include "workflow/engine/worker-task.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>

#include "core/platform/platform-error.h"
#include "tests/support/death_cases.h"
#include "tests/workflow/support/task_fixture.h"
#include "workflow/engine/workflow.h"

namespace {

// The body of every "Worker" task waits at this gate until the test opens
// it or the handler's cancel word is set.
struct Gate {
  // Guards open, and is also held while a handler's stop word is set, so that a body about to wait
  // cannot miss either change.
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  // Opening twice does no harm, which matters because the fixture's destructor opens the gate
  // again after a test has done so. Nothing closes it.
  void Open() {
    std::lock_guard hold(lock);
    open = true;
    changed.notify_all();
  }
};

// Points at the gate of the running test's fixture, since the callbacks receive nothing but the
// handler.
Gate* g_gate = nullptr;
std::atomic<int> g_bodies{0};
std::atomic<int> g_completes{0};
std::string g_thread_name;  // written by the body, read after the join
std::string g_text;         // the body's expansion of the "text" argument

// A handler in the shape every blocking task type follows. The argument
// "cancel" chooses whether it has a cancel callback.
struct WorkerHandler {
  Task* task = nullptr;
  WorkerTask* worker = nullptr;
  // Set by the cancel callback and read by the body on its own thread, hence atomic.
  std::atomic<bool> stop{false};
};

// A task without "need" is refused here: the false result means no body runs, while the complete
// callback still does.
bool OnStart(WorkerTask* worker, void*) { return WorkerTask_RequireArgument(worker, "need"); }

bool OnWork(WorkerTask* worker, void* user) {
  auto* handler = static_cast<WorkerHandler*>(user);
  // Counted before anything else, so another thread can tell that the body has begun even while it
  // is blocked at the gate.
  ++g_bodies;
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  g_thread_name = name;
  // The argument is expanded here, on the worker thread: with the macro m set to "macro value",
  // the document's "{m}" arrives as that text.
  g_text = Task_GetStringArgument(WorkerTask_GetTaskHandle(worker), "text").value_or("");
  std::unique_lock hold(g_gate->lock);
  // The condition is tested before sleeping and after each wake, so a gate opened early, a stop
  // set early and a spurious wake-up are all handled.
  g_gate->changed.wait(hold, [&] { return g_gate->open || handler->stop.load(); });
  // The format yields "Worker_Error_Stopped_1". The error stays on the worker until OnComplete
  // passes it on, so the body need not touch the task's errors.
  if (handler->stop) WorkerTask_SetError(worker, "Worker_Error_Stopped_%d", 1);
  return true;
}

// Asks the body to stop and returns without waiting for it; the task stays incomplete until the
// body has returned.
bool OnCancel(WorkerTask*, void* user) {
  auto* handler = static_cast<WorkerHandler*>(user);
  Task_AddError(handler->task, "Task_Error_Cancelled");
  {
    // The word is atomic, but the lock is still needed: without it the store and the notify could
    // fall between the body's test of the condition and its sleep, and the body would sleep on.
    std::lock_guard hold(g_gate->lock);
    handler->stop = true;
  }
  g_gate->changed.notify_all();
  return true;
}

// Also runs after a refused start or a thread that could not begin, so it is the one place where
// the handler completes its task. The error is added before Task_Complete so that the finished
// task already carries it.
bool OnComplete(WorkerTask* worker, void* user) {
  auto* handler = static_cast<WorkerHandler*>(user);
  ++g_completes;
  if (WorkerTask_HasError(worker)) Task_AddError(handler->task, WorkerTask_GetError(worker));
  Task_Complete(handler->task, nullptr);
  return true;
}

// The returned handler becomes the user pointer that ReleaseWorker later receives and deletes. The
// callbacks get the same pointer, so it has to outlive the worker.
void* CreateWorker(Task* task) {
  auto* handler = new WorkerHandler{.task = task, .worker = WorkerTask_Create()};
  WorkerTask_SetTaskHandle(handler->worker, task);
  WorkerTask_SetStartCallback(handler->worker, handler, OnStart);
  WorkerTask_SetRunCallback(handler->worker, handler, OnWork);
  // Without this callback a cancel completes the task at once, even though the body is still
  // running.
  if (Task_GetBooleanArgument(task, "cancel", false))
    WorkerTask_SetCancelCallback(handler->worker, handler, OnCancel);
  WorkerTask_SetCompleteCallback(handler->worker, handler, OnComplete);
  return handler;
}

bool ReleaseWorker(void** user) {
  auto* handler = static_cast<WorkerHandler*>(*user);
  // The worker goes first because its callbacks hold the handler as their user pointer.
  WorkerTask_Delete(&handler->worker);
  delete handler;
  *user = nullptr;
  return true;
}

// Registered by address, so it needs static lifetime. The name must match the "type" used in
// kDocument.
const ITask kWorkerType = {"Worker", CreateWorker, nullptr, ReleaseWorker};

// "work" has no cancel callback, "stoppable" has one, and "missing" lacks the required "need", so
// its start is refused.
constexpr const char* kDocument = R"({"work": {"type": "Worker", "need": "x", "text": "{m}"},
                                      "stoppable": {"type": "Worker", "need": "x", "cancel": true},
                                      "missing": {"type": "Worker"}})";

class WorkerTaskTest : public test::TaskTest {
 protected:
  WorkerTaskTest() {
    g_gate = &gate_;
    g_bodies = 0;
    g_completes = 0;
    g_thread_name.clear();
  }
  // Lets a body that is still blocked run to its end, for example after a failed assertion, before
  // the gate itself is destroyed.
  ~WorkerTaskTest() override { gate_.Open(); }

  // Returns with the start callback already run: the task has either been refused or has its
  // thread under way, though the body may not have reached the gate yet.
  Task* Start(test::TestWorkflow& workflow, const char* name) {
    workflow.types().Add(false, &kWorkerType);
    Task* task = workflow.Create(name);
    Task_Start(task);
    Settle();  // delivers "Task"/"Start"
    return task;
  }

  // Pumps the main loop instead of just sleeping, because the complete callback is delivered
  // there.
  bool WaitForCompletes(int count) {
    return main_.PumpUntil([&] { return g_completes.load() >= count; });
  }

  Gate gate_;
};

TEST_F(WorkerTaskTest, ARefusedStartCompletesWithoutAThread) {
  auto& workflow = Workflow(kDocument);
  Task* task = Start(workflow, "missing");
  // No pumping beyond that in Start is needed, since there is no thread to wait for.
  EXPECT_EQ(g_completes.load(), 1);
  EXPECT_EQ(g_bodies.load(), 0);
  EXPECT_TRUE(Task_IsCompleted(task));
  EXPECT_TRUE(Task_HasError(task, "Task_Error_MissingArg"));
}

TEST_F(WorkerTaskTest, TheBodyRunsOnAWorkerThreadAndEndsOnTheMainThread) {
  auto& workflow = Workflow(kDocument);
  // Set before the start, because the body may expand "{m}" as soon as its thread runs.
  workflow.AddMacro("m", "macro value");
  Task* task = Start(workflow, "work");
  EXPECT_FALSE(Task_IsCompleted(task));
  gate_.Open();
  ASSERT_TRUE(WaitForCompletes(1));
  EXPECT_EQ(g_thread_name, "WorkerTask");
  EXPECT_EQ(g_text, "macro value");
  EXPECT_TRUE(Task_IsCompleted(task));
  EXPECT_EQ(Task_GetErrorCount(task), 0);
}

TEST_F(WorkerTaskTest, ACancelCallbackStopsTheBodyAndTheTaskEndsAfterIt) {
  auto& workflow = Workflow(kDocument);
  Task* task = Start(workflow, "stoppable");
  EXPECT_TRUE(Task_Cancel(task));
  EXPECT_FALSE(Task_IsCompleted(task));  // waits for the body
  ASSERT_TRUE(WaitForCompletes(1));
  EXPECT_TRUE(Task_IsCompleted(task));
  // Two errors are expected: this one was added by OnCancel straight away, the next one by the
  // body and handed over in OnComplete.
  EXPECT_TRUE(Task_HasError(task, "Task_Error_Cancelled"));
  EXPECT_TRUE(Task_HasError(task, "Worker_Error_Stopped_1"));
}

// What the tear-down relies on: every running body is asked to stop, and
// the count falls to 0 once the threads are joined.
TEST_F(WorkerTaskTest, CancelRunningStopsEveryRunningBodyAndTheCountFollowsTheJoins) {
  auto& workflow = Workflow(kDocument);
  EXPECT_EQ(WorkerTask_GetRunningCount(), 0);
  Task* first = Start(workflow, "stoppable");
  Task* second = Start(workflow, "stoppable");
  // The count covers started threads, so it is 2 here whether or not both bodies have reached the
  // gate.
  EXPECT_EQ(WorkerTask_GetRunningCount(), 2);
  EXPECT_TRUE(WorkerTask_CancelRunning());
  ASSERT_TRUE(WaitForCompletes(2));
  Settle();
  EXPECT_EQ(WorkerTask_GetRunningCount(), 0);
  for (Task* task : {first, second}) {
    EXPECT_TRUE(Task_IsCompleted(task));
    EXPECT_TRUE(Task_HasError(task, "Worker_Error_Stopped_1"));
  }
  EXPECT_TRUE(WorkerTask_CancelRunning());  // nothing left to cancel
}

TEST_F(WorkerTaskTest, WithoutCancelCallbackTheTaskEndsAtOnceAndSurvivesItsRelease) {
  auto& workflow = Workflow(kDocument);
  Task* task = Start(workflow, "work");
  Task_Cancel(task);
  EXPECT_TRUE(Task_IsCompleted(task));
  EXPECT_TRUE(Task_HasError(task, "Task_Error_Cancelled"));
  // The workflow lets the task go while its body still runs: the thread's
  // references keep task, handler and worker alive until the join.
  Workflow_ClearTasks(workflow.get());
  gate_.Open();
  ASSERT_TRUE(WaitForCompletes(1));
  Settle();
}

TEST_F(WorkerTaskTest, AThreadThatCannotStartEndsWithThePlatformError) {
  // Stands in for the function that begins a thread and reports failure the way the platform does,
  // through errno.
  WorkerTask_SetThreadBegin([](void** handle, void*, void* (*)(void*)) {
    *handle = nullptr;
    errno = EAGAIN;
    return false;
  });
  auto& workflow = Workflow(kDocument);
  Task* task = Start(workflow, "work");
  // The replacement is global, so it is taken back as soon as the one start that needs it is over.
  WorkerTask_SetThreadBegin(nullptr);
  EXPECT_EQ(g_bodies.load(), 0);
  EXPECT_TRUE(Task_IsCompleted(task));
  // The errno value is shifted by kPlatformErrnoBase before translation, so the expected text is
  // built by the same route and not written out.
  const std::string expected = std::string("Platform_Error_") + Platform_TranslateError(kPlatformErrnoBase + EAGAIN);
  EXPECT_TRUE(Task_HasError(task, expected.c_str())) << Task_GetError(task, 0);
}

TEST_F(WorkerTaskTest, RebindingStopsWatchingTheFirstTask) {
  auto& workflow = Workflow(R"({"a": {"type": "Test"}, "b": {"type": "Test"}})");
  Task* a = workflow.Create("a");
  Task* b = workflow.Create("b");
  WorkerTask* worker = WorkerTask_Create();
  int starts = 0;
  // Returning false refuses the start, so the test counts deliveries without ever running a
  // thread.
  WorkerTask_SetStartCallback(worker, &starts, [](WorkerTask*, void* user) {
    ++*static_cast<int*>(user);
    return false;
  });
  WorkerTask_SetTaskHandle(worker, a);
  // Binding a worker switches its task to delayed cancel, which lets the task wait for a running
  // body.
  EXPECT_TRUE(Task_GetDelayedCancel(a));
  WorkerTask_SetTaskHandle(worker, b);
  Task_Start(a);
  Settle();
  EXPECT_EQ(starts, 0);
  Task_Start(b);
  Settle();
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(WorkerTask_Delete(&worker));
  EXPECT_EQ(worker, nullptr);
}

TEST_F(WorkerTaskTest, ACancelInThePassTheBodyEndsCompletesOnce) {
  auto& workflow = Workflow(kDocument);
  workflow.types().Add(false, &kWorkerType);
  Workflow_QueueTask(workflow.get(), "work", nullptr, nullptr, nullptr);
  Settle();
  ASSERT_TRUE(Workflow_IsTaskRunning(workflow.get(), "work"));
  int completes = 0;
  // The workflow's address serves as the instance to filter by; it is cast to a text pointer but
  // is not a text.
  NotificationCenter_AddInstanceObserver("WorkflowEvent", "Complete", reinterpret_cast<const char*>(workflow.get()),
                                         &completes, [](void* user, const char*, const char*, const char*, void*) {
                                           ++*static_cast<int*>(user);
                                           return true;
                                         });
  Take();
  // Read before the gate opens, so that the next wake-up can be told from earlier ones.
  const int wakes = main_.EventWakes();
  gate_.Open();
  ASSERT_TRUE(main_.WaitEventWakes(wakes + 1));  // the completion event is queued
  Workflow_CancelTasks(workflow.get());          // and the cancel comes first
  Settle();
  EXPECT_EQ(g_completes.load(), 1);
  const std::vector<std::string> lines = Take();
  // Both the cancel and the queued completion try to end the task, yet its end may be reported
  // just once.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "End:work"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Complete:work"), 1);
  EXPECT_EQ(completes, 1);
  EXPECT_FALSE(Workflow_IsActivated(workflow.get()));
  // The observer holds the address of a local variable, so it has to go before the test returns.
  NotificationCenter_RemoveObservers(&completes);
}

TEST_F(WorkerTaskTest, TranslatedErrorTexts) {
  struct Case {
    int code;
    const char* answer;
    const char* expected;
  };
  // Static so that the lambda can read it without a capture and still convert to a plain function
  // pointer.
  static const char* s_answer = nullptr;
  // A usable name is appended as it is, as in 2 with "NotFound". "Unknown", or "None" for a code
  // other than 0, says nothing useful, so the number is used: 5 gives "Platform_Error_5". Code 0
  // keeps "None" and still counts as an error.
  for (const Case& c : {Case{0, "None", "Platform_Error_None"}, Case{5, "Unknown", "Platform_Error_5"},
                        Case{5, "None", "Platform_Error_5"}, Case{2, "NotFound", "Platform_Error_NotFound"}}) {
    s_answer = c.answer;
    WorkerTask* worker = WorkerTask_Create();
    WorkerTask_SetErrorFromTranslate(worker, "Platform_Error", c.code, [](int) { return s_answer; });
    EXPECT_STREQ(WorkerTask_GetError(worker), c.expected);
    EXPECT_TRUE(WorkerTask_HasError(worker));
    WorkerTask_Delete(&worker);
  }
}

// Bodies expand their arguments against workflow macros while the main
// thread keeps writing macros.
using WorkerTaskConcurrencyTest = WorkerTaskTest;

TEST_F(WorkerTaskConcurrencyTest, OffThreadExpansionDuringMacroWrites) {
  auto& workflow = Workflow(kDocument);
  workflow.AddMacro("m", "first");
  Start(workflow, "work");
  // Adds new keys until the body has begun, at most 200, so that the writes overlap the expansion.
  for (int i = 0; i < 200 && g_bodies.load() == 0; ++i)
    workflow.AddMacro(("k" + std::to_string(i)).c_str(), "value");
  for (int i = 0; i < 200; ++i) workflow.AddMacro("m", i % 2 ? "odd" : "even");
  gate_.Open();
  ASSERT_TRUE(WaitForCompletes(1));
  // The body may have seen "first", "even" or "odd" depending on timing, so no particular value
  // can be expected.
  EXPECT_FALSE(g_text.empty());
}

void ForeignWorker() {
  void* dictionary = Dictionary_Create();
  WorkerTask_HasError(static_cast<WorkerTask*>(dictionary));
}

// The translate function is required; a null one stops the process instead of falling back to the
// number.
void NullTranslate() {
  WorkerTask* worker = WorkerTask_Create();
  WorkerTask_SetErrorFromTranslate(worker, "P", 1, nullptr);
}

TEST(WorkerTaskDeathTest, ProgrammingErrorsStopTheProcess) {
  test::ExpectDeaths({{ForeignWorker, "Class mismatch pointer .*expected 0x675c5107"}, {NullTranslate, "Pointer is NULL"}});
}

}  // namespace
