/*
 * Tests the tasks that steer a workflow or talk to the application around it: Sleep, End, Error,
 * Shutdown, Log, Notification, Status and Singleton. Simple cases run a JSON document to its end
 * with Run; those that must act in the middle use Begin, let the loop settle, step the fake clock
 * or cancel, and then collect the result with Finish. Observers write into local variables and are
 * removed before these go away. The Singleton cases use a forked process and another user's file
 * to hold the lock.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/desktop/apptrack.h"
#include "core/runtime/debug.h"
#include "tests/support/fake_time.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/tasks/tasks_fixture.h"

namespace {

using Names = std::vector<std::string>;

class ControlTest : public test::TasksTest {
 protected:
  test::FakeTime time_;
};

TEST_F(ControlTest, SleepWaitsWholeSecondsOnTheFakeClock) {
  // The fraction is cut off, so 1.9 waits one second: still waiting at 0.9, done at 0.9 + 0.2 =
  // 1.1. The log shows the value as given.
  test::TaskRun run = Begin(R"({"main": {"type": "Sleep", "seconds": 1.9}})");
  Settle();
  EXPECT_FALSE(Task_IsCompleted(run.task));
  time_.Advance(0.9);
  Settle();
  EXPECT_FALSE(Task_IsCompleted(run.task));
  time_.Advance(0.2);
  run = Finish(std::move(run));
  EXPECT_TRUE(run.completed);
  EXPECT_TRUE(run.errors.empty());
  EXPECT_TRUE(run.log.Has("Waiting 1.90 seconds - "));
  EXPECT_TRUE(run.log.Has("Wait completed - "));
}

TEST_F(ControlTest, SleepEdges) {
  struct Row {
    const char* seconds;
    bool done_at_once;
    const char* error;
  };
  // 0.2 is cut to zero whole seconds and ends at once, as do a negative value and "nan". The large
  // value also completes at once, but with an error.
  const Row rows[] = {{"0.2", true, ""},   {"-5", true, ""},  {"\"nan\"", true, ""},
                      {"2147484", true, "Task_Error_InvalidArg"}};
  for (const Row& row : rows) {
    const test::TaskRun run = Run(std::string(R"({"main": {"type": "Sleep", "seconds": )") + row.seconds + "}}");
    EXPECT_EQ(run.completed, row.done_at_once) << row.seconds;
    // For rows without an error this also expects that HasError finds nothing for an empty id.
    EXPECT_EQ(run.HasError(row.error), *row.error != '\0') << row.seconds;
  }
  EXPECT_TRUE(Run(R"({"main": {"type": "Sleep"}})").HasError("Task_Error_MissingArg"));
}

TEST_F(ControlTest, ACancelledSleepEndsAtOnceAndAFreedOneLeavesNoObserver) {
  test::TaskRun run = Begin(R"({"main": {"type": "Sleep", "seconds": 100}})");
  Settle();
  // The clock is not advanced, so the completion can come from the cancel alone.
  Task_Cancel(run.task);
  run = Finish(std::move(run));
  EXPECT_TRUE(run.completed);
  EXPECT_TRUE(run.log.Has("Wait cancelled - "));

  // A Sleep freed while it waits: no observer of its handler stays behind.
  Task* task = Workflow(R"({"main": {"type": "Sleep", "seconds": 100}})").Create("main");
  Task_Start(task);
  Settle();
  // Fetched while the handler is alive. After its release the pointer is merely compared with the
  // observers' user pointers, never followed.
  void* handler = Task_GetHandler(task);
  auto observes = [](void* user, void*, void* observer_user) { return observer_user == user; };
  EXPECT_TRUE(NotificationCenter_AnyObserver(observes, handler));
  Task_SetInterface(task, nullptr);  // releases the handler
  EXPECT_FALSE(NotificationCenter_AnyObserver(observes, handler));
  // Goes well past the 100 seconds, so a timer left running would have come due.
  time_.Advance(200);
  Settle();  // the timer fires into nothing
  EXPECT_FALSE(Task_IsCompleted(task));
}

TEST_F(ControlTest, EndErrorAndShutdown) {
  // The type is found in lower case too, and 3.7 is cut to exit code 3.
  test::TaskRun end = Run(R"({"main": {"type": "end", "exitCode": 3.7}})");
  EXPECT_TRUE(end.completed);
  EXPECT_TRUE(end.errors.empty());
  EXPECT_EQ(Debug_ExitCode(), 3);
  // The exit code outlives the task, so it is put back before the next run.
  Debug_SetExitCode(0);
  EXPECT_TRUE(Run(R"({"main": {"type": "End", "error": "Some_Error"}})").HasError("Some_Error"));

  // An Error's message fails its queue; a top-level Error has no chain.
  const test::TaskRun chain = Run(R"({"main": {"type": "Queue", "actions": "a"},
    "a": {"type": "Queue", "actions": ["fail"]}, "fail": {"type": "Error", "message": "Bad_Thing"}})");
  // "fail" sits two queues deep; its message must travel through "a" to the end of "main".
  EXPECT_NE(chain.end.find("Bad_Thing"), std::string::npos) << chain.end;
  EXPECT_TRUE(Run(R"({"main": {"type": "Error"}})").log.Has("Error Chain - "));

  std::string shutdown;
  auto record = [](void* user, const char*, const char*, const char*, void* payload) {
    *static_cast<std::string*>(user) = test::ToJSON(payload);
    return true;
  };
  NotificationCenter_AddObserver("WorkflowApp", "Shutdown", &shutdown, record);
  const test::TaskRun stop = Run(R"({"main": {"type": "Shutdown", "selfUpdate": "{yes}", "restart": true}})");
  // The observer holds a pointer to the local string, so it has to go before that string does.
  NotificationCenter_RemoveObservers(&shutdown);
  EXPECT_TRUE(stop.log.Has("Initiating shutdown"));  // "{yes}" is no boolean
  EXPECT_NE(shutdown.find(R"("restart":true)"), std::string::npos) << shutdown;
}

TEST_F(ControlTest, LogNotificationAndStatus) {
  const test::TaskRun log = Run(R"({"main": {"type": "Log", "message": ["one {appVersion}", 7, "two"]}})");
  EXPECT_TRUE(log.log.Has("one 8.0.43"));
  EXPECT_TRUE(log.log.Has("two"));
  // Each array item is logged on its own, and the status keeps the last one.
  EXPECT_NE(log.status.find(R"("message":"two")"), std::string::npos) << log.status;
  EXPECT_TRUE(Run(R"({"main": {"type": "Log"}})").HasError("Task_Error_MissingArg"));

  std::vector<std::string> fired;
  auto record = [](void* user, const char* type, const char* event, const char*, void* payload) {
    static_cast<std::vector<std::string>*>(user)->push_back(std::string(type) + "." + event + " " +
                                                            (payload ? test::ToJSON(payload) : ""));
    return true;
  };
  NotificationCenter_AddObserver("Repository", "Repository", &fired, record);
  // The event text splits at its first dot: "Skin.Reload.Now" becomes type Skin, event Reload.Now.
  // Without a dot, the one word serves as both type and event. Strings inside "content" are
  // expanded.
  NotificationCenter_AddObserver("Skin", "Reload.Now", &fired, record);
  Run(R"({"main": {"type": "Notification", "event": "Repository"}})");
  Run(R"({"main": {"type": "Notification", "event": "Skin.Reload.Now", "content": {"v": "{appVersion}"}}})");
  NotificationCenter_RemoveObservers(&fired);
  EXPECT_EQ(fired, (std::vector<std::string>{"Repository.Repository {}", R"(Skin.Reload.Now {"v":"8.0.43"})"}));

  const test::TaskRun status = Run(R"({"main": {"type": "Status", "phase": "{raw}", "count": 2}})");
  // Status passes its members on unexpanded, so {raw} stays as written, and leaves its own "type"
  // out.
  EXPECT_NE(status.status.find(R"("phase":"{raw}")"), std::string::npos) << status.status;
  EXPECT_EQ(status.status.find(R"("type")"), std::string::npos) << status.status;
  const test::TaskRun lost = Run(R"({"main": {"type": "Status", "target": "nowhere:at all", "x": 1}})");
  EXPECT_TRUE(lost.HasError("Task_Error_InvalidArg"));
  EXPECT_TRUE(lost.log.Has("Cannot locate target"));
}

TEST_F(ControlTest, SingletonAcrossProcessesAndAKilledHoldersLock) {
  // The process id keeps test runs side by side from sharing a lock. The name is built before the
  // fork, so parent and child agree on it.
  const std::string name = "tarnex-singleton-test-" + std::to_string(getpid());
  const std::string json = R"({"main": {"type": "Singleton", "name": ")" + name +
                           R"(", "missing": "hit_missing", "exists": "hit_exists"})" +
                           test::Targets({"hit_missing", "hit_exists"}) + "}";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child never returns into the test framework: it reports over the pipe whether it got the
  // lock, then answers probes until it is killed.
  if (child == 0) {
    auto lock = core::AppTrack::Create(name);
    const bool taken = lock->AcquireWithTimeout(0);
    char byte = taken ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    for (;;) {
      lock->ReadData();  // answers probes
      usleep(1000);
    }
  }
  char byte = 0;
  // Blocks until the child has reported, so the first run cannot start before the lock is held.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  EXPECT_EQ(Run(json).started, (Names{"hit_exists"}));
  kill(child, SIGKILL);
  // Reaping is part of the setup: until then the killed child still occupies its process id.
  waitpid(child, nullptr, 0);
  EXPECT_EQ(Run(json).started, (Names{"hit_missing"}));  // the dead holder's lock is taken over
  EXPECT_EQ(Run(json).started, (Names{"hit_missing"}));  // and released after "missing"
  close(ready[0]);
  close(ready[1]);
}

// nobody makes the lock's block before the victim (root) asks: a block
// naming a live process would say "exists" for ever, an open one would let
// nobody take the lock away; the task fails instead of deciding either.
TEST_F(ControlTest, SingletonFailsOnALockBlockOfAnotherUser) {
  if (!test::CanActAsOtherUsers()) GTEST_SKIP() << "acting as another user needs root";
  // Must come before the path is worked out, so that the test and the task both derive it without
  // this variable.
  test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  const std::string name = "tarnex-singleton-foreign-" + std::to_string(getpid());
  const std::string path = core::impl::AppTrackBlockPath(name);
  for (const mode_t mode : {0666, 0600}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(test::MakeFileAsUser(test::kNobodyId, path, mode, "1" + std::string(4115, '\0')));
    const test::TaskRun run = Run(R"({"main": {"type": "Singleton", "name": ")" + name +
                                  R"(", "missing": "hit_missing", "exists": "hit_exists"})" +
                                  test::Targets({"hit_missing", "hit_exists"}) + "}");
    // Removed before the checks, so the next mode starts with a new file.
    unlink(path.c_str());
    EXPECT_TRUE(run.started.empty());
    EXPECT_TRUE(run.HasError("Task_Error_SingletonForeignLock"));
    EXPECT_TRUE(run.log.Has("Lock is held by another user (" + name + ")"));
  }
}

}  // namespace
