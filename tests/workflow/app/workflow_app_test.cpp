// The workflow application's life cycle, pass, shutdown, maps, analytics,
// restart settings and macros.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "core/aio/meter.h"
#include "core/data/dictionary.h"
#include "core/files/path.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "core/runtime/debug.h"
#include "core/runtime/time.h"
#include "core/trust/challenge.h"
#include "core/threads/thread.h"
#include "tests/support/core_environment.h"
#include "tests/support/death_cases.h"
#include "tests/support/fake_time.h"
#include "tests/support/main_thread.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/support/app_fixture.h"
#include "workflow/endpoint/endpoint.h"
#include "tests/workflow/support/task_fixture.h"
#include "core/web/webcache.h"
#include "core/web/webpool.h"
#include "quorvex/proxy-log.h"
#include "workflow/run/workflow-run.h"
#include "workflow/task/task.h"
#include "workflow/app/workflow-app.h"
#include "workflow/endpoint/endpoint.h"
#include "workflow/engine/workflow.h"

namespace {

// Drives the application through its public calls and through notifications, then checks its
// state, the messages it fired and the launches it asked for. Most cases start it, post events
// such as Task Start or WorkflowRun Run, make some passes and read the result back. The helpers
// here build the payloads that tell the application which task belongs to which workflow and which
// task ran which workflow. Starting twice or removing twice is fatal, so a test that needs several
// rounds removes the application between them.
class WorkflowAppTest : public test::AppTest {
 protected:
  void Start(const char* task, const char* name, const char* workflow, bool remote = false) {
    const std::string json = std::string(R"({"name": ")") + name + R"(", "workflow": ")" + workflow +
                             R"(", "isRemote": )" + (remote ? "true" : "false") + "}";
    Fire("Task", "Start", task, json.c_str());
  }
  void Complete(const char* task) { Fire("Task", "Complete", task, "{}"); }
  // Records the task as the runner of the workflow. Start ties a task to the workflow it lives in;
  // together the two links form the chain that the map tests climb.
  void Run(const char* task, const char* workflow) {
    const std::string json = std::string(R"({"task": ")") + task + R"(", "workflow": ")" + workflow + R"("})";
    Fire("WorkflowRun", "Run", nullptr, json.c_str());
  }
  std::string WorkflowOf(const char* task, bool follow) {
    char buffer[64] = "";
    return WorkflowApp_GetWorkflowByTaskId(task, follow, buffer, sizeof buffer) ? buffer : "<none>";
  }
};

// --- life cycle ---------------------------------------------------------------

TEST_F(WorkflowAppTest, StartsAndStopsItsNeighboursAndCanStartAgain) {
  WorkflowApp_InitMinimal("");
  EXPECT_TRUE(WorkflowApp_IsInitialized());
  EXPECT_NE(WorkflowApp_GetMacroDictionaryHandle(), nullptr);
  EXPECT_EQ(WorkflowApp_GetRestartPath(), module_file());
  // The pool holds a pointer into the application's remote meter, so the tear-down has to detach
  // it; the null check after the removal covers that.
  EXPECT_EQ(core::WebPool::Get().GetReadMeter(), &WorkflowApp_GetRemoteMeterRW()->read());
  WorkflowApp_RemoveMinimal();
  EXPECT_EQ(core::WebPool::Get().GetReadMeter(), nullptr) << "the pool was shut down";
  EXPECT_EQ(core::WebCacheStore::Get("workflow"), nullptr) << "the response caches were destroyed";
  EXPECT_FALSE(WorkflowApp_IsInitialized());
  EXPECT_EQ(WorkflowApp_GetMacroDictionaryHandle(), nullptr);
  EXPECT_TRUE(WorkflowApp_IsDisconnected());
  EXPECT_TRUE(WorkflowApp_GetRestartPath().empty());

  // Nothing of the first run survives into the second.
  WorkflowApp_InitMinimal("--wfworker --wfendpoint=http://127.0.0.1:9/");
  // The first run had no switches, so a true answer shows that the command line is read afresh at
  // each start.
  EXPECT_TRUE(WorkflowApp_IsWorker());
  EXPECT_FALSE(WorkflowApp_IsShuttingDown());
  EXPECT_EQ(WorkflowApp_GetConfig("storage.requests"), "12");
}

// The application runs the credential broker in the interactive process
// only: there a request becomes a prompt, in the worker it waits for the
// other process.
TEST_F(WorkflowAppTest, TheBrokerPromptsOnlyInTheInteractiveProcess) {
  for (const bool worker : {false, true}) {
    WorkflowApp_InitMinimal(worker ? "--wfworker" : "");
    int prompts = 0;
    // The lambda captures nothing, so that it converts to the plain callback pointer; the counter
    // travels through the user argument instead.
    auto count = [](void* user, const char*, const char*, const char*, void*) {
      ++*static_cast<int*>(user);
      return true;
    };
    NotificationCenter_AddObserver("Challenge", "PromptRequest", &prompts, count);
    void* request = Dictionary_Create();
    Dictionary_SetStringByKey(request, "filter", "storagedecrypt");
    Dictionary_SetStringByKey(request, "host", "/piece");
    Challenge_Request(request, "requester");
    Dictionary_Release(&request);
    // Both roles get the same three rounds, so the worker's zero means that no prompt was made and
    // not that the test looked too early.
    for (int i = 0; i < 3; ++i) NotificationCenter_Process();
    EXPECT_EQ(prompts, worker ? 0 : 1) << worker;
    NotificationCenter_RemoveObserver("Challenge", "PromptRequest", &prompts, count);
    WorkflowApp_RemoveMinimal();
  }
}

TEST_F(WorkflowAppTest, TheEndPointStartsOnlyWithItsSwitch) {
  WorkflowApp_InitMinimal("");
  // Both halves make a pass before asking, so the false answer here is not merely a start that had
  // no time to happen.
  Pass();
  EXPECT_FALSE(WorkflowApp_GetNotificationEndPoint()->IsRunning());
  WorkflowApp_RemoveMinimal();
  WorkflowApp_InitMinimal("--wfendpoint=http://127.0.0.1:9/0123456789abcdef0123456789abcdef");
  Pass();
  EXPECT_TRUE(WorkflowApp_GetNotificationEndPoint()->IsRunning());
}

// Without a peer the end point reports itself disconnected as soon as it
// starts, so a worker started alone winds down.
TEST_F(WorkflowAppTest, AWorkerWithoutAPeerIsDisconnectedAfterAFewPasses) {
  WorkflowApp_InitMinimal("--wfworker --wfendpoint=http://127.0.0.1:1/x");
  EXPECT_FALSE(WorkflowApp_IsDisconnected());
  // The end point listens, connects to the dead port and reports the peer
  // gone: a few passes, as fast as the refused connection comes back.
  const double deadline = Time_GetCurrent() + 10;
  while (!WorkflowApp_IsDisconnected() && Time_GetCurrent() < deadline) WorkflowApp_Process();
  EXPECT_TRUE(WorkflowApp_IsDisconnected());
}

TEST(WorkflowAppDeathTest, InitialisingTwiceOrRemovingTwiceIsFatal) {
  // Each entry pairs a body that must end the process with the message it must leave. Where
  // something is initialised twice, the first call is preparation and the second is the one that
  // dies.
  test::ExpectDeaths({
      {[] {
         test::MainThread main;
         NotificationCenter_Init();
         WorkflowApp_InitMinimal("");
         WorkflowApp_InitMinimal("");
       },
       "WorkflowApp already initialized"},
      {[] { WorkflowApp_RemoveMinimal(); }, "WorkflowApp already uninitialized"},
      {[] {
         NotificationCenter_Init();
         Challenge_Init(false);
         Challenge_Init(false);
       },
       "Challenge already initialized"},
      {[] { Challenge_Remove(); }, "Challenge not initialized"},
  });
}

// A pending non-forced shutdown holds a copy and an observer, a pending
// interop load its check; the tear-down must drop them all, or the process
// ends with leaked blocks.
TEST(WorkflowAppCoreTest, ATearDownWithAPendingShutdownLeaksNothing) {
  // The core encloses everything else, because its Remove at the end reports what was left behind:
  // 0 means nothing leaked.
  test::ScopedCore core(0);
  {
    test::MainThread main;
    NotificationCenter_Init();
    WorkflowApp_InitMinimal("");
    // The running task keeps the unforced shutdown below waiting, so the tear-down meets it while
    // it is still pending.
    NotificationCenter_FireWithJSON("Task", "Start", "t1", R"({"name": "busy", "workflow": "w"})");
    NotificationCenter_FireWithJSON("WorkflowApp", "Shutdown", "s", R"({"exitCode": 0})");
    WorkflowApp_Process();
    EXPECT_TRUE(WorkflowApp_IsShuttingDown());
    // A library whose check has not been looked at yet.
    WorkflowApp_LoadInterop("plug", INTEROP_PLUGIN_PATH);
    WorkflowApp_RemoveMinimal();
    // Empties the queue before the notification center goes, so that nothing still queued is
    // counted as a leak.
    while (NotificationCenter_Process()) {
    }
    NotificationCenter_Remove();
  }
  EXPECT_EQ(core.Remove(), 0);
}

// The proxy library's errors, warnings and information join the process log;
// its debug lines do not.
TEST(WorkflowAppLogTest, TheProxyLibrarysLinesReachTheLogAtTheirLevels) {
  test::TempDir temp;
  const std::string log = temp.path() + "app.log";
  {
    // The core itself runs with --debug, so the missing proxy debug line below is due to filtering
    // and not to a quiet log.
    test::ScopedCore core("tarnex --debug", log.c_str());
    test::MainThread main;
    NotificationCenter_Init();
    WorkflowApp_InitMinimal("");
    proxy_log_error("proxy error %d", 1);
    proxy_log_warn("proxy warning %s", "two");
    proxy_log_info("proxy info %d", 3);
    proxy_log_debug("proxy debug %d", 4);
    WorkflowApp_RemoveMinimal();
    NotificationCenter_Remove();
    // The core is removed before the file is read, so the text checked below is the finished log.
    core.Remove();
  }
  const std::string text = test::ReadFile(log);
  EXPECT_NE(text.find("ERROR - proxy error 1"), std::string::npos) << text;
  EXPECT_NE(text.find("WARNING - proxy warning two"), std::string::npos) << text;
  EXPECT_NE(text.find("INFO - proxy info 3"), std::string::npos) << text;
  EXPECT_EQ(text.find("proxy debug"), std::string::npos) << text;
}

// --- command line -------------------------------------------------------------

TEST_F(WorkflowAppTest, CommandFieldsByIndexAndByName) {
  // The quoted part holds a space but stays one field, which makes three fields. By index the
  // quotes are kept, by name the value comes without them.
  Init(R"(--wfworker --session="two words" plain)");
  EXPECT_EQ(WorkflowApp_GetCommandFieldCount(), 3);
  struct {
    // Index 3 equals the count and -1 lies before the first field; both give an empty string.
    int index;
    const char* field;
  } const cases[] = {{0, "--wfworker"}, {1, R"(--session="two words")"}, {2, "plain"}, {3, ""}, {-1, ""}};
  for (const auto& c : cases) EXPECT_EQ(WorkflowApp_GetCommandField(c.index), c.field) << c.index;
  EXPECT_TRUE(WorkflowApp_IsCommandFieldSet("session"));
  EXPECT_FALSE(WorkflowApp_IsCommandFieldSet("plain")) << "not a switch";
  EXPECT_EQ(WorkflowApp_GetCommandFieldByName("session"), "two words");
  EXPECT_EQ(WorkflowApp_GetCommandFieldByName("missing"), "");
  WorkflowApp_RemoveMinimal();
  // Starting again with an empty line must leave no fields over from the three above.
  Init("");
  EXPECT_EQ(WorkflowApp_GetCommandFieldCount(), 0);
  EXPECT_EQ(WorkflowApp_GetCommandField(0), "");
}

TEST_F(WorkflowAppTest, TheIdleWaitEndsAtTheMainThreadsSignal) {
  Init();
  // The signal is given before anyone waits and must be remembered, or the next call would sit out
  // its full 10 seconds.
  Thread_Signal(Thread_GetMainId());
  EXPECT_TRUE(WorkflowApp_Wait(10000));
  EXPECT_FALSE(WorkflowApp_Wait(0)) << "the signal was taken";
}

// --- status -------------------------------------------------------------------

TEST_F(WorkflowAppTest, StatusIsPublishedAtOnceThenAtMostOnceASecondWhenItChanged) {
  // The fake clock is in place before Init, so that times noted during the start already come from
  // it.
  test::FakeTime time;
  Init();
  int fired = 0;
  NotificationCenter_AddObserver("WorkflowApp", "Status", &fired,
                                 [](void* user, const char*, const char*, const char*, void*) {
                                   ++*static_cast<int*>(user);
                                   return true;
                                 });
  Pass();
  Pass();
  EXPECT_EQ(fired, 1);
  time.Advance(1.0);
  Pass();
  Pass();
  EXPECT_EQ(fired, 1) << "nothing changed";
  WorkflowApp_SetLocalReadBandwidth(4096);
  // The second runs from the last look and not from the last publication. The status went out at 0
  // and was compared unchanged at 1.0; at 1.5 the new limit is still held back, and at 2.0 it goes
  // out.
  time.Advance(0.5);
  Pass();
  Pass();
  EXPECT_EQ(fired, 1) << "too soon";
  time.Advance(0.5);
  Pass();
  Pass();
  EXPECT_EQ(fired, 2);
  NotificationCenter_RemoveObservers(&fired);
}

TEST_F(WorkflowAppTest, SettingOneLimitKeepsTheOther) {
  Init();
  WorkflowApp_SetLocalReadBandwidth(4096);
  WorkflowApp_SetLocalWriteBandwidth(8192);
  EXPECT_EQ(WorkflowApp_GetLocalMeterRW()->GetLimitBandwidth(), (std::pair<int, int>{4096, 8192}));
  // The payload names only the write side, so the read limit must stay at -1, its value when none
  // was set.
  Fire("WorkflowApp", "RemoteLimit", nullptr, R"({"writeBandwidth": 2048})");
  EXPECT_EQ(WorkflowApp_GetRemoteMeterRW()->GetLimitBandwidth().second, 2048);
  EXPECT_EQ(WorkflowApp_GetRemoteMeterRW()->GetLimitBandwidth().first, -1);
}

// The web pool reads through the remote meter: its read limit holds the
// pool's transfer work off.
TEST_F(WorkflowAppTest, TheRemoteReadLimitThrottlesTheWebPool) {
  test::FakeTime time;
  core::Meter::Init();
  Init();
  WorkflowApp_SetRemoteReadBandwidth(2048);
  time.Advance(0.5);
  // 20480 bytes at 2048 bytes a second are worth 10 s of transfer. Half a second has passed, so
  // the pool must hold off for another 9.5 s.
  WorkflowApp_GetRemoteMeterRW()->ReportRead(20480);
  core::WebPool& pool = core::WebPool::Get();
  pool.Process();
  EXPECT_NEAR(pool.GetHoldOff() - Time_GetCurrent(), 9.5, 0.01) << "10 s of data within half a second";
  WorkflowApp_RemoveMinimal();
  // The tear-down must also clear the hold-off, or the next user of the shared pool would inherit
  // the wait.
  EXPECT_EQ(pool.GetHoldOff(), 0);
  core::Meter::Remove();
}

TEST_F(WorkflowAppTest, DisconnectionCancelsTheRunsAndIsFinalOnlyOnceNoneIsLeft) {
  Init("--wfworker --wfendpoint=http://127.0.0.1:9/");
  EXPECT_FALSE(WorkflowApp_IsDisconnected());
  // The file does not exist. The test needs only a run that is open at the moment the peer goes.
  const std::string start = R"({"url": ")" + Path_ConvertToURL(temp_.path() + "none.yaml") + R"("})";
  Fire("WorkflowRun", "Start", nullptr, start.c_str());
  ASSERT_TRUE(WorkflowApp_IsActive());
  // The sender is the application's own end point, identified by its instance id.
  Fire("NotificationEndPoint", "Disconnected", WorkflowApp_GetNotificationEndPoint()->GetInstanceId(), nullptr);
  EXPECT_FALSE(WorkflowApp_IsDisconnected()) << "a run is still open";
  // The limit of 20 passes turns a run that never ends into a failed check instead of a hang.
  for (int pass = 0; pass < 20 && WorkflowApp_IsActive(); ++pass) Pass();
  EXPECT_FALSE(WorkflowApp_IsActive()) << "the disconnection cancelled the run";
  // One more pass after the last run has gone: the disconnected state becomes final only when a
  // pass finds nothing open.
  Pass();
  EXPECT_TRUE(WorkflowApp_IsDisconnected());
}

TEST_F(WorkflowAppTest, APeersTasksStopCountingAsBusyWhenItDisconnects) {
  Init("--wfendpoint=http://127.0.0.1:9/");
  // The peer's task is what makes the application busy; the local one is named "global", which
  // does not count. Once the peer's tasks are dropped, only "global" is left and the application
  // is idle.
  Start("r1", "download", "w", true);
  Start("l1", "global", "w");
  EXPECT_TRUE(WorkflowApp_IsBusy());
  Fire("NotificationEndPoint", "Disconnected", WorkflowApp_GetNotificationEndPoint()->GetInstanceId(), nullptr);
  EXPECT_FALSE(WorkflowApp_IsBusy());
}

// --- shutdown -----------------------------------------------------------------

struct ShutdownCase {
  const char* name;
  bool worker;
  const char* payload;
  bool busy;
  bool acted;          // the exit code was taken
  bool refired;        // a forced copy followed (after the busy task ended)
};

TEST_F(WorkflowAppTest, ShutdownByRoleRoutingForceAndBusyTasks) {
  // The host acts on every request, even one from the peer. The worker acts only on a local
  // request with canRemote false; a missing canRemote counts as true. A forced request is final at
  // once, while an unforced one is followed by a forced copy when no counted task is running.
  const ShutdownCase cases[] = {
      {"host forced", false, R"({"exitCode": 3, "force": true})", false, true, false},
      {"host idle", false, R"({"exitCode": 3})", false, true, true},
      {"host busy", false, R"({"exitCode": 3})", true, true, true},
      {"host from peer", false, R"({"exitCode": 3, "isRemote": true, "force": true})", false, true, false},
      {"worker from peer", true, R"({"exitCode": 3, "isRemote": true, "canRemote": false})", false, false, false},
      {"worker default forwards", true, R"({"exitCode": 3})", false, false, false},
      {"worker canRemote forwards", true, R"({"exitCode": 3, "canRemote": true})", false, false, false},
      {"worker local", true, R"({"exitCode": 3, "canRemote": false})", true, true, true},
  };
  for (const ShutdownCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The exit code outlives the application, so a 3 left by an earlier case would spoil the
    // expected 0 of a case that must not act.
    Debug_SetExitCode(0);
    Init(c.worker ? "--wfworker" : "");
    std::vector<std::string> seen;
    // The observer sees the original request as well as the copy, hence the expected counts of 1
    // and 2.
    NotificationCenter_AddObserver("WorkflowApp", "Shutdown", &seen,
                                   [](void* user, const char*, const char*, const char* sender, void* d) {
                                     static_cast<std::vector<std::string>*>(user)->push_back(
                                         std::string(sender) + " " + test::ToJSONText(d));
                                     return true;
                                   });
    if (c.busy) Start("t1", "work", "w");
    // This task is never completed. The copy still follows, which shows that "global" does not
    // hold a shutdown back.
    Start("g1", "global", "w");
    Fire("WorkflowApp", "Shutdown", "sender1", c.payload);
    EXPECT_EQ(WorkflowApp_GetExitCode(), c.acted ? 3 : 0);
    for (int i = 0; i < 3; ++i) Pass();
    if (c.busy) {
      EXPECT_EQ(seen.size(), 1u) << "waits while a task other than global runs";
      // Ending the counted task releases the waiting shutdown, and the passes after it give the
      // copy time to arrive.
      Complete("t1");
      for (int i = 0; i < 3; ++i) Pass();
    }
    ASSERT_EQ(seen.size(), c.refired ? 2u : 1u);
    if (c.refired) {
      // The copy must carry the sender of the original request, so that observers still see who
      // asked.
      EXPECT_EQ(seen[1].rfind("sender1 ", 0), 0u) << seen[1];
      EXPECT_NE(seen[1].find(R"("force":true)"), std::string::npos) << seen[1];
    }
    // Only the first request is acted upon, even a forced one.
    Fire("WorkflowApp", "Shutdown", nullptr, R"({"exitCode": 9, "force": true})");
    // Acting cases keep their 3. In the others the code stays 0 because this request has no
    // canRemote either, so the worker again does not act on it.
    EXPECT_EQ(WorkflowApp_GetExitCode(), c.acted ? 3 : 0);
    // The observer points at a vector local to this round, so it must be gone before the vector
    // is.
    NotificationCenter_RemoveObservers(&seen);
    WorkflowApp_RemoveMinimal();
  }
  // Leaves no exit code behind for the tests that follow.
  Debug_SetExitCode(0);
}

// --- maps ---------------------------------------------------------------------

TEST_F(WorkflowAppTest, TasksAndWorkflowsAreFoundThroughTheirRunners) {
  Init();
  // Global runs task g, which runs workflow a; a's task ta runs b; b's tb runs c.
  Start("g", "global", "Global");
  Run("g", "a.wf#1");
  Start("ta", "run", "a.wf#1");
  Run("ta", "b");
  Start("tb", "run", "b");
  Run("tb", "c");
  Start("tc", "leaf", "c");
  EXPECT_TRUE(WorkflowApp_IsWorkflowInWorkflow("c", "a.wf#1")) << "three levels below";
  // A workflow counts as being inside itself, and names compare without regard to case.
  EXPECT_TRUE(WorkflowApp_IsWorkflowInWorkflow("C", "c"));
  EXPECT_FALSE(WorkflowApp_IsWorkflowInWorkflow("a.wf#1", "c"));
  EXPECT_FALSE(WorkflowApp_IsWorkflowInWorkflow("orphan", "a.wf#1")) << "no runner: below nothing";
  // With false as the last argument only the task's own workflow matches. With true the search
  // climbs: tc is in c, run by tb in b, run by ta in a.wf#1.
  EXPECT_TRUE(WorkflowApp_IsTaskInWorkflow("tc", "c", false));
  EXPECT_FALSE(WorkflowApp_IsTaskInWorkflow("tc", "a.wf#1", false));
  EXPECT_TRUE(WorkflowApp_IsTaskInWorkflow("tc", "A.WF#1", true));
  EXPECT_EQ(WorkflowOf("tc", false), "c");
  EXPECT_EQ(WorkflowOf("tc", true), "a.wf#1") << "outermost other than Global";
  EXPECT_EQ(WorkflowOf("nobody", true), "<none>");
  // "c" needs two bytes with its terminator, so one byte is too small and the call fails instead
  // of cutting the name.
  char small[1];
  EXPECT_FALSE(WorkflowApp_GetWorkflowByTaskId("tc", false, small, sizeof small));
  char remote[32] = "";
  // Looks down instead of up: task tb in b ran c, so c is what b started.
  ASSERT_TRUE(WorkflowApp_GetRemoteWorkflow("b", remote, sizeof remote));
  EXPECT_STREQ(remote, "c");

  // The workflow ends: its tasks leave the map, its runner stays unless it
  // was "unload".
  Fire("WorkflowEvent", "Complete", nullptr, R"({"name": "main", "workflow": "c"})");
  // Completion drops the tasks of c, but the link from c to its runner tb must survive the "main"
  // event, as the next check shows.
  EXPECT_EQ(WorkflowOf("tc", false), "<none>");
  EXPECT_TRUE(WorkflowApp_IsWorkflowInWorkflow("c", "a.wf#1"));
  // The payload writes "Unload" with a capital, so the name is matched without regard to case.
  Fire("WorkflowEvent", "Complete", nullptr, R"({"name": "Unload", "workflow": "c"})");
  EXPECT_FALSE(WorkflowApp_IsWorkflowInWorkflow("c", "a.wf#1"));
}

TEST_F(WorkflowAppTest, ARunnerCycleEndsTheWalkInsteadOfTheStack) {
  Init();
  Start("t1", "run", "w1");
  Start("t2", "run", "w2");
  // Closes the circle: t1 in w1 ran w2, and t2 in w2 ran w1. Climbing from t1 comes back to w1
  // without reaching a top, so the searches must give up, and there is no outermost workflow to
  // report.
  Run("t1", "w2");
  Run("t2", "w1");
  EXPECT_FALSE(WorkflowApp_IsTaskInWorkflow("t1", "elsewhere", true));
  EXPECT_FALSE(WorkflowApp_IsWorkflowInWorkflow("w1", "elsewhere"));
  EXPECT_EQ(WorkflowOf("t1", true), "<none>");
}

// --- analytics ----------------------------------------------------------------

class WorkflowAppTaskTest : public test::TaskTest {};

TEST_F(WorkflowAppTaskTest, CompletedTasksBecomeEventsWithoutSecretsUnlessPrivateOrRemote) {
  // Discards events left by earlier tests, so that the count below covers only this one.
  test::TakeAnalyticsEvents();
  auto& workflow = Workflow(R"({"fetch": {"type": "Test", "outcome": "succeed", "password": "hunter2",
                                          "headers": {"Authorization": "Bearer abc"}, "mode": "{flag}"},
                               "hidden": {"type": "Test", "outcome": "succeed"}})");
  // The task definition says {flag}; the event has to show the expanded value "on".
  WorkflowApp_AddMacro("flag", "on");
  void* figures = Workflow_GetAnalyticsDictionaryHandle(workflow.get());
  Dictionary_SetStringByKey(figures, "channel", "beta");
  // The leading # marks the figure as private, which keeps it out of the event.
  Dictionary_SetStringByKey(figures, "#session", "s-1");
  Task* task = workflow.Create("fetch");
  Task_Start(task);
  Task* hidden = workflow.Create("hidden");
  Task_SetPrivate(hidden, true);
  Task_Start(hidden);
  Settle();
  // The same task completes a second time, now marked as coming from the peer. A single event in
  // total shows that this one is not counted.
  NotificationCenter_FireWithJSON("Task", "Complete", Class_ConvertToInstanceId(task), R"({"isRemote": true})");
  const std::vector<test::AnalyticsEvent> events = test::TakeAnalyticsEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "Test");
  const std::string& json = events[0].json;
  EXPECT_NE(json.find(R"("taskName":"fetch")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("successful":true)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("mode":"on")"), std::string::npos) << json;
  // The text includes the closing brace right after "beta", so any further figure in the object
  // would break the match.
  EXPECT_NE(json.find(R"("analytics":{"channel":"beta"})"), std::string::npos) << "private figures stay out: " << json;
  EXPECT_EQ(json.find("hunter2"), std::string::npos) << json;
  EXPECT_EQ(json.find("Bearer"), std::string::npos) << json;
}

TEST_F(WorkflowAppTaskTest, WorkflowsKnowTheirTasksAndWhatTheyStarted) {
  auto& outer = Workflow(R"({"run": {"type": "Test", "outcome": "hold"}})");
  // Same definition and same task name as the first workflow, so only the instance id can tell the
  // two apart.
  auto& other = Workflow(R"({"run": {"type": "Test", "outcome": "hold"}})");
  Task* runner = outer.Create("run");
  Task_Start(runner);
  Settle();
  const char* runner_id = Class_ConvertToInstanceId(runner);
  EXPECT_TRUE(Workflow_HasTask(outer.get(), runner_id));
  EXPECT_FALSE(Workflow_HasTask(other.get(), runner_id));
  // The runner starts a workflow in the peer process, which starts a task.
  NotificationCenter_FireWithJSON("WorkflowRun", "Run", nullptr, R"({"task": "%s", "workflow": "inner.wf"})",
                                  runner_id);
  NotificationCenter_FireWithJSON("Task", "Start", "remote1", R"({"name": "x", "workflow": "inner.wf", "isRemote": true})");
  // A task in the peer is not one of the workflow's own. It is found only through the chain:
  // remote1 is in inner.wf, which was run by a task of outer.
  EXPECT_FALSE(Workflow_HasTask(outer.get(), "remote1"));
  EXPECT_TRUE(Workflow_HasRemoteTask(outer.get(), "remote1"));
  EXPECT_FALSE(Workflow_HasRemoteTask(other.get(), "remote1"));
  EXPECT_TRUE(Workflow_HasRemoteWorkflow(outer.get(), "inner.wf"));
  EXPECT_FALSE(Workflow_HasRemoteWorkflow(other.get(), "inner.wf"));
  EXPECT_FALSE(Workflow_HasTask(nullptr, runner_id));
  // The task was set to hold, so it is cancelled and settled before the test ends.
  Task_Cancel(runner);
  Settle();
}

TEST_F(WorkflowAppTaskTest, TheScriptFactoryHandsOutExistingObjectsOfTheRightClass) {
  auto& workflow = Workflow(R"({"run": {"type": "Test", "outcome": "hold"}})");
  Task* task = workflow.Create("run");
  char id[64];
  InteropInvokeFunc invoke = nullptr;
  InteropReleaseFunc release = nullptr;
  InteropProcessFunc process = nullptr;
  void* object = nullptr;
  // The id buffer works both ways: it carries the wanted instance id in, and for QVR.App the
  // application's own id comes back in it. It is therefore refilled before each call.
  const auto create = [&](const char* name, const char* with) {
    std::snprintf(id, sizeof id, "%s", with);
    return WorkflowInterop_CreateInstance(name, id, sizeof id, nullptr, nullptr, &invoke, &release, &process, &object);
  };
  ASSERT_TRUE(create("QVR.Task", Class_ConvertToInstanceId(task)));
  EXPECT_EQ(object, task);
  EXPECT_NE(invoke, nullptr);
  EXPECT_EQ(process, nullptr);
  // Creating took a reference, so each object handed out needs one release; the test expects a
  // count of 1 for it.
  EXPECT_EQ(release(&object), 1) << "the reference it took";
  EXPECT_FALSE(create("QVR.Task", Class_ConvertToInstanceId(workflow.get()))) << "a workflow is no task";
  // A refusal must clear the object, which still could hold the value from an earlier call.
  EXPECT_EQ(object, nullptr);
  ASSERT_TRUE(create("QVR.Workflow", Class_ConvertToInstanceId(workflow.get())));
  EXPECT_EQ(object, workflow.get());
  release(&object);
  ASSERT_TRUE(create("QVR.App", ""));
  EXPECT_STREQ(id, WorkflowApp_GetInstanceId());
  // The application is created successfully but has no object; callers get only its id.
  EXPECT_EQ(object, nullptr);
  EXPECT_TRUE(create("QVR.ScriptTaskHandler", ""));
  EXPECT_FALSE(create("qvr.task", Class_ConvertToInstanceId(task))) << "names compare as written";
  EXPECT_FALSE(create("QVR.Other", ""));
}

TEST_F(WorkflowAppTest, WebErrorsAreReportedWithoutCredentialsOrQueries) {
  Init();
  // Of the five errors only this first one may be reported. The others come from the peer, do not
  // ask for a report, have no numeric address, or repeat this address and port.
  Fire("WebGetConnection", "Error", nullptr,
       R"({"reportError": true, "remoteIp": "127.0.0.1", "remotePort": 443,
           "url": "https://user:pw@example.test/a/b?token=1#x"})");
  Fire("WebGetConnection", "Error", nullptr,
       R"({"reportError": true, "remoteIp": "127.0.0.1", "remotePort": 443, "isRemote": true})");
  Fire("WebGetConnection", "Error", nullptr, R"({"reportError": false, "remoteIp": "127.0.0.1", "remotePort": 1})");
  Fire("WebGetConnection", "Error", nullptr, R"({"reportError": true, "remoteIp": "nowhere", "remotePort": 1})");
  // The same address and port again within the hour is not reported twice.
  Fire("WebGetConnection", "Error", nullptr,
       R"({"reportError": true, "remoteIp": "127.0.0.1", "remotePort": 443, "url": "https://example.test/again"})");
  const std::vector<test::AnalyticsEvent> events = test::TakeAnalyticsEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "WebGetError");
  // User, password, query and fragment are all cut; scheme, host and path remain.
  EXPECT_NE(events[0].json.find(R"("url":"https://example.test/a/b")"), std::string::npos) << events[0].json;
}

// --- restart ------------------------------------------------------------------

TEST_F(WorkflowAppTest, RestartArgumentsAppendAsWrittenAndExpand) {
  Init();
  // The flag decides whether "--" is put in front. The second call passes false, so its text,
  // quotes included, is added unchanged after a space.
  WorkflowApp_AppendRestartArguments("debugfileid=selfupdate", true);
  WorkflowApp_AppendRestartArguments("\"two words\"", false);
  EXPECT_EQ(WorkflowApp_GetRestartArguments(), "--debugfileid=selfupdate \"two words\"");
  EXPECT_EQ(WorkflowApp_ExpandString("[{restartArguments}]"), "[--debugfileid=selfupdate \"two words\"]");
}

TEST_F(WorkflowAppTest, OnlyOurOwnProgramRestartsWithoutTheSignatureGate) {
  Init();
  // Without SetRestart the launch fails and is not recorded, so it is missing from the three
  // launches counted below.
  EXPECT_FALSE(WorkflowApp_LaunchRestart()) << "no restart asked";
  WorkflowApp_SetRestart(true);
  WorkflowApp_SetRestartArguments("--wfselfupdate");
  ASSERT_TRUE(WorkflowApp_LaunchRestart());
  // A relative path is refused and the earlier path stays in force, here still the module file.
  EXPECT_FALSE(WorkflowApp_SetRestartPath("relative/tool"));
  EXPECT_EQ(WorkflowApp_GetRestartPath(), module_file());
  ASSERT_TRUE(WorkflowApp_SetRestartPath("/opt/other/tool"));
  WorkflowApp_SetRestartElevated(true);
  ASSERT_TRUE(WorkflowApp_LaunchRestart());
  // From here the fixture answers that the process is already elevated, so the third launch must
  // not ask for it again.
  elevated_ = true;
  ASSERT_TRUE(WorkflowApp_LaunchRestart());
  ASSERT_EQ(launches_.size(), 3u);
  EXPECT_EQ(launches_[0].path, module_file());
  EXPECT_EQ(launches_[0].arguments, "--wfselfupdate");
  // The path equals the running module, so no signature check is asked for; the other tool's
  // launch does ask for one.
  EXPECT_FALSE(launches_[0].check_signature);
  EXPECT_FALSE(launches_[0].elevated);
  EXPECT_TRUE(launches_[1].check_signature);
  EXPECT_TRUE(launches_[1].elevated);
  EXPECT_FALSE(launches_[2].elevated) << "already elevated";
}

TEST_F(WorkflowAppTest, AProgramLaunchesAfterTheTearDownWithTheSameGate) {
  Init();
  // The tear-down empties the restart path, yet the launch below must still recognise the module
  // file as its own.
  WorkflowApp_RemoveMinimal();
  ASSERT_TRUE(WorkflowApp_LaunchProgram(module_file().c_str(), "--elevated", true));
  ASSERT_TRUE(WorkflowApp_LaunchProgram("/opt/other/tool", "", false));
  ASSERT_EQ(launches_.size(), 2u);
  EXPECT_FALSE(launches_[0].check_signature) << "our own file";
  EXPECT_TRUE(launches_[0].elevated);
  EXPECT_TRUE(launches_[1].check_signature);
  EXPECT_FALSE(launches_[1].elevated);
}

TEST_F(WorkflowAppTest, CrashGoesToTheHook) {
  Init();
  WorkflowApp_Crash();
  EXPECT_TRUE(crashed_);
}

// --- macros -------------------------------------------------------------------

TEST_F(WorkflowAppTest, MacroKeys) {
  Init();
  WorkflowApp_AddMacro("b", "bee");
  WorkflowApp_AddMacro("c", "sea");
  // The built-in version wins over an added macro of that name, as the table below expects 8.0.43
  // and not 0.0.1.
  WorkflowApp_AddMacro("appVersion", "0.0.1");
  WorkflowApp_AddMacro("#secret", "hidden");
  // Coalescing takes the first name that has a value: a is unset, so b is used although c is set
  // too. A private macro is read without its #, and {B} finds b.
  struct {
    const char* text;
    const char* expanded;
  } const cases[] = {
      {"{macroCoalesce:a,b,c}", "bee"},
      {"{appVersion}", "8.0.43"},
      {"{secret}", "hidden"},
      {"{B}", "bee"},
  };
  for (const auto& c : cases) EXPECT_EQ(WorkflowApp_ExpandString(c.text), c.expanded) << c.text;
  // The private name replaced the plain one, and stays out of merges that
  // skip private items.
  WorkflowApp_AddMacro("b", "again");
  EXPECT_EQ(WorkflowApp_ExpandString("{b}"), "again");
  void* copy = Dictionary_Create();
  // The expansion above could read the private macro, but a merge that skips private items must
  // not copy it.
  Dictionary_Merge(copy, WorkflowApp_GetMacroDictionaryHandle(), kDictionaryMergeOverwrite | kDictionaryMergeSkipPrivate);
  EXPECT_FALSE(Dictionary_ContainsKey(copy, "secret"));
  Dictionary_Release(&copy);
  char buffer[32];
  // The last character takes two bytes in UTF-8; the round trip must restore both.
  ASSERT_TRUE(WorkflowApp_ConvertToEntitizedString("a\xc3\xa9", buffer, sizeof buffer));
  EXPECT_EQ(WorkflowApp_ConvertFromEntitizedString(buffer), "a\xc3\xa9");
}

TEST_F(WorkflowAppTest, CrashEventsCarryPublicMacrosExpandedAndNoCredentials) {
  Init();
  WorkflowApp_AddMacro("channel", "beta");
  // Refers to another macro, so the event must show "beta-build" and not the braces.
  WorkflowApp_AddMacro("label", "{channel}-build");
  // The key stays in the event, but its value is masked; the private macro after it must not
  // appear at all.
  WorkflowApp_AddMacro("apiToken", "t0ken");
  WorkflowApp_AddMacro("#contentUrl", "http://skin.local/");
  void* event = Dictionary_Create();
  WorkflowApp_SendCrashEvent("exception", event);
  Dictionary_Release(&event);
  const std::vector<test::AnalyticsEvent> events = test::TakeAnalyticsEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "CrashDump");
  // Position 0 fixes the whole beginning, so nothing can stand between the three public macros and
  // the event's own fields. The match stops at the os value, which depends on the machine.
  EXPECT_EQ(events[0].json.find(R"({"channel":"beta","label":"beta-build","apiToken":"********",)"
                                R"("event":"CrashDump","format":"exception","appVersion":"8.0.43","os":")"),
            0u)
      << events[0].json;
}

// Task bodies on worker threads expand application macros while the main
// thread adds them.
class WorkflowAppConcurrencyTest : public WorkflowAppTest {};

TEST_F(WorkflowAppConcurrencyTest, MacrosExpandOnWorkersWhileTheMainThreadWritesThem) {
  Init();
  // The macro gets a value before the reader starts, so an empty expansion is an error at any
  // time.
  WorkflowApp_AddMacro("m", "0");
  std::atomic<bool> stop{false};
  std::thread reader([&stop] {
    while (!stop.load()) {
      const std::string text = WorkflowApp_ExpandString("{m}{restartArguments}");
      if (text.empty()) ADD_FAILURE() << "no value";
    }
  });
  for (int i = 0; i < 2000; ++i) {
    WorkflowApp_AddMacro("m", std::to_string(i).c_str());
    // Restart arguments change as well, on every hundredth of the 2000 rounds, which makes 20
    // appends; the reader expands them together with the macro.
    if (i % 100 == 0) WorkflowApp_AppendRestartArguments("x", false);
  }
  // The flag has to be set before the join, since the reader loops until it sees it.
  stop = true;
  reader.join();
}

}  // namespace
