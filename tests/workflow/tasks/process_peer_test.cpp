// The process tasks against real children (sleep, a TERM-ignoring shell),
// and ps, with the close deadline on the fake clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_time.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/tasks/tasks_fixture.h"

// POSIX leaves this declaration to the program; posix_spawn below takes it, so each child gets the
// environment of the test.
extern char** environ;

namespace {

// A child of this test: `sh -c SCRIPT`, killed and reaped at the end.
class Child {
 public:
  // posix_spawn returns without waiting for the script, so a test that depends on what the script
  // has done must pause first. Scripts end in `exec sleep`, which replaces the shell and keeps its
  // pid: a signal to pid() then reaches the sleep itself and leaves no grandchild behind.
  explicit Child(const std::string& script) {
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
  }
  // The kill comes before the wait, as Reap blocks and would otherwise sit out the rest of the
  // sleep. KILL also ends the child that ignores TERM.
  ~Child() {
    kill(pid_, SIGKILL);
    Reap();
  }
  pid_t pid() const { return pid_; }
  // Whether the child still runs (not ended, not a zombie).
  bool Alive() {
    if (reaped_) return false;
    int status = 0;
    // With WNOHANG the call gives 0 while the child runs and its pid once it has ended, which also
    // collects the zombie. The result must be remembered: a second wait would fail with -1 and
    // look like a running child.
    if (waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
  }
  void Reap() {
    if (reaped_) return;
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
  }

 private:
  pid_t pid_ = 0;
  bool reaped_ = false;
};

class ProcessPeerTest : public test::TasksTest {
 protected:
  // `id` goes in as raw JSON, so the caller chooses between a number and a quoted string. `extra`
  // follows it directly and has to begin with a comma.
  std::string Close(const std::string& id, const std::string& extra = "") {
    return R"({"main": {"type": "ProcessClose", "id": )" + id + extra +
           R"(, "closed": "closed", "notClosed": "notClosed"})" + test::Targets({"closed", "notClosed"}) + "}";
  }
};

TEST_F(ProcessPeerTest, IdsThatNameNoSingleOtherProcessAreRefused) {
  // To kill(), 0 means the caller's process group and -1 every process it may signal. An id passed
  // on unchecked would therefore hit this child, whose survival is checked at the end.
  Child canary("exec sleep 30");
  const std::string own = std::to_string(getpid());
  for (const std::string& id : std::vector<std::string>{"0", "-1", "\"abc\"", "1.5", own, "\"" + own + "\""}) {
    SCOPED_TRACE(id);
    test::TaskRun run = Run(Close(id));
    EXPECT_TRUE(run.completed);
    EXPECT_TRUE(run.HasError("Task_Error_InvalidArg"));
    EXPECT_TRUE(run.log.Has("Unable to evaluate process id"));
    EXPECT_TRUE(run.started.empty());
  }
  EXPECT_TRUE(canary.Alive());
  EXPECT_TRUE(Run(R"({"main": {"type": "ProgramClose"}})").HasError("Task_Error_MissingArg"));
}

TEST_F(ProcessPeerTest, CloseAtOnceAndAfterTheWait) {
  {
    Child child("exec sleep 30");
    test::TaskRun run = Run(Close(std::to_string(child.pid())));
    EXPECT_EQ(run.started, std::vector<std::string>{"closed"});
    // Blocks until the sleep has ended, so a close that sent no signal would show as a wait of up
    // to 30 seconds.
    child.Reap();
    EXPECT_FALSE(child.Alive());
  }
  {
    // Ends on TERM by itself: closed within the wait, no forced end.
    test::FakeTime clock;
    Child child("exec sleep 30");
    test::TaskRun run = Begin(Close(std::to_string(child.pid()), R"(, "waitForClose": 5)"));
    // At most 500 rounds of 10 ms, about 5 seconds of real time, for the child to die and the task
    // to notice. The loop never advances the fake clock, so it does not use up the task's own 5
    // seconds.
    for (int i = 0; i < 500 && !Task_IsCompleted(run.task); ++i) {
      usleep(10000);
      Settle();
    }
    run = Finish(std::move(run));
    EXPECT_EQ(run.started, std::vector<std::string>{"closed"});
    EXPECT_FALSE(run.log.Has("Terminating process"));
  }
  {
    // Ignores TERM: 0.5 s becomes 1 s, then the forced end.
    test::FakeTime clock;
    // An ignored signal stays ignored across exec, so the sleep inherits what the shell's trap set
    // up. TERM sent before the trap is set would still end the shell, hence the pause.
    Child child("trap '' TERM; exec sleep 30");
    usleep(100000);  // the shell has set its trap
    test::TaskRun run = Begin(Close(std::to_string(child.pid()), R"(, "waitForClose": 0.5)"));
    Settle();
    // The fixture's own log is read here, as the run is still open; `run.log` is used once Finish
    // has returned.
    EXPECT_TRUE(run_log_.Has("Waiting 1.00 seconds for PID closed - " + std::to_string(child.pid())));
    EXPECT_FALSE(Task_IsCompleted(run.task));
    EXPECT_TRUE(child.Alive());
    // 0.9 s is past the 0.5 s asked for but short of the 1 s in force, so the task must still be
    // waiting. The next step brings the total to 1.1 s and passes the deadline.
    clock.Advance(0.9);
    Settle();
    EXPECT_FALSE(Task_IsCompleted(run.task));
    clock.Advance(0.2);
    Settle();
    run = Finish(std::move(run));
    EXPECT_TRUE(run.log.Has("Terminating process - " + std::to_string(child.pid())));
    EXPECT_EQ(run.started, std::vector<std::string>{"closed"});
    child.Reap();
  }
}

TEST_F(ProcessPeerTest, IsOpenByIdAndByPath) {
  Child child("exec sleep 30");
  // Closes the "main" object and adds the target tasks; each use below appends the brace that
  // closes the document.
  const std::string targets = R"(, "running": "yes", "notRunning": "no"})" + test::Targets({"yes", "no"});
  test::TaskRun run =
      Run(R"({"main": {"type": "ProcessIsOpen", "id": )" + std::to_string(child.pid()) + targets + "}");
  EXPECT_EQ(run.started, std::vector<std::string>{"yes"});
  EXPECT_NE(run.status.find("\"processId\":" + std::to_string(child.pid())), std::string::npos) << run.status;
  // "path" wins over "id".
  run = Run(R"({"main": {"type": "ProgramIsOpen", "path": "/nonexistent/never", "id": )" +
            std::to_string(child.pid()) + targets + "}");
  EXPECT_EQ(run.started, std::vector<std::string>{"no"});
  // /proc names the binary that really runs, which may differ from the path found for `sleep` when
  // that is a link.
  const std::string sleep_path = test::RunCommand("readlink -f /proc/" + std::to_string(child.pid()) + "/exe")
                                     .value_or("");
  // The command's output ends in a newline, which may not stand inside a JSON string, so the path
  // is cut there.
  run = Run(R"({"main": {"type": "ProgramIsOpen", "path": ")" + sleep_path.substr(0, sleep_path.find('\n')) + "\"" +
            targets + "}");
  EXPECT_EQ(run.started, std::vector<std::string>{"yes"});
  kill(child.pid(), SIGKILL);
  // Until it is reaped, a killed child stays a zombie and its pid still exists; the wait makes
  // sure the id names nothing of ours when the task looks.
  child.Reap();
  run = Run(R"({"main": {"type": "ProcessIsOpen", "id": )" + std::to_string(child.pid()) + targets + "}");
  EXPECT_EQ(run.started, std::vector<std::string>{"no"});
  EXPECT_TRUE(Run(R"({"main": {"type": "ProcessIsOpen"}})").HasError("Task_Error_MissingArg"));
}

TEST_F(ProcessPeerTest, ListMatchesPs) {
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < 3; ++i) children.push_back(std::make_unique<Child>("exec sleep 30"));
  usleep(100000);  // each shell has become sleep
  const std::string own = std::to_string(getpid());
  // `pid=` prints no header, so each line that is not blank counts as one child. With just the
  // three sleeps, ps lists four, itself included, and the task should find 4 - 1 = 3.
  std::istringstream ps(test::RunCommand("ps -o pid= --ppid " + own).value_or(""));
  int expected = 0;
  for (std::string line; std::getline(ps, line);) {
    if (line.find_first_not_of(' ') != std::string::npos) ++expected;
  }
  const std::string each = R"(, "forEach": "each"})" + test::Targets({"each"});
  test::TaskRun run = Run(R"({"main": {"type": "ProcessList", "parentId": )" + own + each + "}");
  EXPECT_TRUE(run.completed);
  EXPECT_TRUE(run.log.Has("End of list"));
  // ps itself was a child of ours that has ended since.
  EXPECT_EQ(static_cast<int>(run.started.size()), expected - 1);
  EXPECT_GE(run.started.size(), 3u);
  // A bare name is matched here, not a full path. Other sleeps on the machine may match too, so
  // the count has only a lower bound.
  run = Run(R"({"main": {"type": "ProcessList", "path": "sleep")" + each + "}");
  EXPECT_GE(run.started.size(), 3u);
  EXPECT_NE(run.status.find("\"name\":\"sleep\""), std::string::npos) << run.status;
  run = Run(R"({"main": {"type": "ProcessList", "path": "/nonexistent/*")" + each + "}");
  EXPECT_TRUE(run.started.empty());
  EXPECT_TRUE(run.log.Has("End of list"));
}

TEST_F(ProcessPeerTest, OpenNeedsAPath) {
  EXPECT_TRUE(Run(R"({"main": {"type": "ProcessOpen"}})").HasError("Task_Error_MissingArg"));
}

}  // namespace
