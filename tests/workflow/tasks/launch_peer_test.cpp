// The Launch task against real programs: sh for exit codes and output cut
// across reads, python3 for the argv a program receives, id for the user a
// root process starts programs as.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/platform/platform-dirs.h"
#include "tests/support/fake_time.h"
#include "tests/support/peer_command.h"
#include "tests/workflow/tasks/tasks_fixture.h"
#include "workflow/tasks/launch.h"

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool ConsoleIsNobody(uid_t* uid) {
  *uid = 65534;
  return true;
}

// A root test process starts programs as the console user: here nobody.
class LaunchPeerTest : public test::TasksTest {
 protected:
  // The setter returns the earlier hook, which the destructor puts back so that later tests do not
  // start their programs as nobody.
  LaunchPeerTest() : previous_(Platform_SetConsoleUserOverride(ConsoleIsNobody)) {}
  ~LaunchPeerTest() override { Platform_SetConsoleUserOverride(previous_); }

  // Keeps the main loop and the notification queue running until the task completes. The limit of
  // 20 seconds is real time, so a task that never completes ends the wait instead of hanging the
  // test.
  test::TaskRun RunToEnd(const std::string& json) {
    test::TaskRun run = Begin(json);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Task_IsCompleted(run.task) && std::chrono::steady_clock::now() < end) {
      main_.PumpUntil(
          [&] {
            NotificationCenter_Process();
            return Task_IsCompleted(run.task);
          },
          20);
    }
    return Finish(std::move(run));
  }

  // A Launch of `sh -c SCRIPT` with more arguments.
  test::TaskRun Shell(const std::string& script, const std::string& extra) {
    // The extra text goes straight after the closing bracket of the arguments, so it must be empty
    // or begin with a comma.
    return RunToEnd(R"({"main": {"type": "Launch", "path": "/bin/sh", "arguments": ["-c", )" + Quoted(script) +
                    "]" + extra + "}}");
  }

  const PlatformConsoleUserHook previous_;
};

// Exit code 6 contains the bit 0x4, which gives E_flag, and also equals the key 6, which gives
// E_six; the key 7 does not match. The key 010 is read as octal and so matches 8. Zero stays a
// success beside a successCode list that does not name it, and a code found in the warning map
// yields a warning without the unknown-code error.
TEST_F(LaunchPeerTest, ExitCodesThroughTheMaps) {
  struct Case {
    const char* name;
    int exit;
    std::string maps;
    std::vector<std::string> errors;
    bool warning;
  } cases[] = {
      {"listed", 3, R"("successCode": [3])", {}, false},
      {"a number", 3, R"("successCode": 3)", {}, false},
      {"a number, unmatched", 4, R"("successCode": 3)", {"Launch_Error_UnknownCode"}, false},
      {"zero beside a list", 0, R"("successCode": [3])", {}, false},
      {"unlisted", 5, R"("successCode": [3])", {"Launch_Error_UnknownCode"}, false},
      {"plain zero", 0, "", {}, false},
      {"plain other", 9, "", {"Launch_Error_UnknownCode"}, false},
      {"flags and value", 6, R"("errorFlagsMap": {"0x4": "E_flag"}, "errorMap": {"6": "E_six", "7": "E_seven"})",
       {"E_flag", "E_six"}, false},
      {"octal value", 8, R"("errorMap": {"010": "E_eight"})", {"E_eight"}, false},
      {"warning only", 7, R"("warningMap": {"7": "W_seven"})", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TaskRun run =
        Shell("exit " + std::to_string(c.exit), R"(, "waitForExit": true)" + (c.maps.empty() ? "" : ", " + c.maps));
    ASSERT_TRUE(run.completed);
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(Task_GetWarningCount(run.task) > 0, c.warning);
    EXPECT_NE(run.status.find("\"exitCode\":" + std::to_string(c.exit)), std::string::npos) << run.status;
  }
  test::TaskRun run = RunToEnd(R"({"main": {"type": "Launch", "path": "/nonexistent/program", "waitForExit": true}})");
  // A program that cannot be started has no exit code to look up, so the error names the run
  // itself.
  EXPECT_EQ(run.errors, std::vector<std::string>{"Launch_Error_Run"});
  EXPECT_TRUE(Run(R"({"main": {"type": "Launch"}})").HasError("Task_Error_MissingArg"));
}

TEST_F(LaunchPeerTest, CapturedOutputAcrossManyReads) {
  // 20,000 bytes in pieces, the marker last: more than one read's worth.
  const std::string script = "i=0; while [ $i -lt 200 ]; do printf '%099d\\n' $i; i=$((i+1)); done; echo done";
  // Neither waitForExit nor captureOutput is given: successOutput alone makes the task wait for
  // the program and keep its output.
  test::TaskRun run = Shell(script, R"(, "successOutput": ["done"])");
  EXPECT_TRUE(run.errors.empty()) << run.status;
  const std::string output = Launch_GetOutput(Task_GetHandler(run.task));
  // Each printf writes 99 digits and a newline, 100 bytes, 200 times; the final echo adds 5 more,
  // 20,005 in all.
  EXPECT_EQ(output.size(), 200u * 100 + 5);
  EXPECT_EQ(output.substr(output.size() - 5), "done\n");
  EXPECT_NE(run.status.find("\"output\":"), std::string::npos);
  // One text instead of a list.
  run = Shell("echo all-good; exit 4", R"(, "successOutput": "all-good")");
  // Exit code 4 alone would be an unknown code; the matching output makes the run a success.
  EXPECT_TRUE(run.errors.empty()) << run.status;
  run = Shell("echo all is boom here; exit 0", R"(, "errorOutputMap": {"boom": "E_boom", "fine": "E_fine"})");
  // The text counts as an error despite exit code 0. The key may stand anywhere in the output, and
  // fine, which does not occur, adds nothing.
  EXPECT_EQ(run.errors, std::vector<std::string>{"E_boom"});
  // No waiting: done once the program is ready; its later exit is ignored.
  run = Shell("sleep 2", "");
  EXPECT_TRUE(run.completed);
  EXPECT_TRUE(run.errors.empty());
  EXPECT_TRUE(run.log.Has("Not waiting for process to exit"));
  EXPECT_NE(run.status.find("\"processId\":"), std::string::npos) << run.status;
}

TEST_F(LaunchPeerTest, ArgumentsReachTheProgramAsWritten) {
  const std::string print = "import json, sys; print(json.dumps(sys.argv[1:]))";
  const std::vector<std::string> items = {"a b", "q\"uote", "$(echo hi)", ";ls", "back\\"};
  std::string list = "[\"-c\", " + Quoted(print);
  for (const std::string& item : items) list += ", " + Quoted(item);
  list += "]";
  // The expected text comes from the same Python code started through a shell, with single quotes
  // keeping each argument literal. If that command fails, the substitute text cannot equal the
  // task's output and the comparison fails.
  const std::string python =
      test::RunCommand("/usr/bin/python3 -c " + std::string("'import json,sys; print(json.dumps(sys.argv[1:]))' ") +
                       "'a b' 'q\"uote' '$(echo hi)' ';ls' 'back\\'")
          .value_or("<failed>");
  test::TaskRun run = RunToEnd(R"({"main": {"type": "Launch", "path": "/usr/bin/python3", "captureOutput": true,
                                  "arguments": )" + list + "}}");
  EXPECT_TRUE(run.errors.empty());
  EXPECT_EQ(Launch_GetOutput(Task_GetHandler(run.task)), python);
  // Every element as written: empty ones, both quotes, backslashes, UTF-8.
  const std::vector<std::string> hard = {"",     "it's \"x\"", "'a b'", "\"q\"", "a\\\"b\\",
                                         "\\\\", "\u00fcn\u00ef c\u00f8d\u00e9", " "};
  list = "[\"-c\", " + Quoted("import json, sys; print(json.dumps(sys.argv[1:], ensure_ascii=False))");
  std::string expected = "[";
  for (const std::string& item : hard) {
    list += ", " + Quoted(item);
    // For these items Quoted gives the same text as json.dumps with ensure_ascii off, so it serves
    // both as input and as expected output. The size is 1 only while the opening bracket stands
    // alone, which keeps a comma from preceding the first item.
    expected += (expected.size() > 1 ? ", " : "") + Quoted(item);
  }
  list += "]";
  run = RunToEnd(R"({"main": {"type": "Launch", "path": "/usr/bin/python3", "captureOutput": true,
                    "arguments": )" + list + "}}");
  EXPECT_TRUE(run.errors.empty());
  EXPECT_EQ(Launch_GetOutput(Task_GetHandler(run.task)), expected + "]\n");
  run = RunToEnd(R"({"main": {"type": "Launch", "path": "/bin/sh", "captureOutput": true,
                    "arguments": ["-c", "printf %s $#", "x", "", "y"]}})");
  // The shell takes the first argument after the script, x, as $0 and does not count it. The empty
  // argument and y make 2; a dropped empty argument would give 1.
  EXPECT_EQ(Launch_GetOutput(Task_GetHandler(run.task)), "2");
  // A text is split first: a macro's blanks and shell signs stay in one field.
  run = RunToEnd(R"({"main": {"type": "Launch", "path": "/usr/bin/python3", "captureOutput": true,
                    "value": "x y; $(id) 'z'", "arguments": "-c \")" + print + R"(\" one {this.args.value} \"t w o\""}})");
  EXPECT_TRUE(run.errors.empty());
  // The double quotes around the script and around t w o group their words into one field and are
  // themselves removed.
  EXPECT_EQ(Launch_GetOutput(Task_GetHandler(run.task)), "[\"one\", \"x y; $(id) 'z'\", \"t w o\"]\n");
}

TEST_F(LaunchPeerTest, FromRootAsTheConsoleUserUnlessAsInvoker) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change users";
  test::TaskRun user = RunToEnd(R"({"main": {"type": "Launch", "path": "/usr/bin/id", "arguments": "-u",
                                   "captureOutput": true}})");
  test::TaskRun invoker = RunToEnd(R"({"main": {"type": "Launch", "path": "/usr/bin/id", "arguments": "-u",
                                      "captureOutput": true, "elevationRights": "AsInvoker"}})");
  // The first number is the id that ConsoleIsNobody supplies, the second is root's own, kept
  // because of AsInvoker.
  EXPECT_EQ(Launch_GetOutput(Task_GetHandler(user.task)), "65534\n");
  EXPECT_EQ(Launch_GetOutput(Task_GetHandler(invoker.task)), "0\n");
}

TEST_F(LaunchPeerTest, AWindowThatNeverShowsEndsTheWaitAtTheTimeout) {
  test::FakeTime clock;
  test::TaskRun run = Begin(R"({"main": {"type": "Launch", "path": "/bin/sleep", "arguments": "5",
                               "waitForVisible": true, "waitForVisibleTimeout": 3}})");
  // sleep opens no window, so only the timeout can end the wait. The clock is moved by 0.25 a
  // step, while a short real pause lets the actual process get on. The count restarts until the
  // log shows that the wait for the window has begun, so start-up steps are left out, and the
  // bounds leave some steps of room around the timeout of 3.
  double waited = 0;
  for (; waited < 20 && !Task_IsCompleted(run.task); waited += 0.25) {
    clock.Advance(0.25);
    usleep(2000);
    Settle();
    if (!run_log_.Has("Waiting for process window")) waited = 0;  // counts from the ready program
  }
  run = Finish(std::move(run));
  EXPECT_TRUE(run.completed);
  EXPECT_TRUE(run.errors.empty());
  EXPECT_GE(waited, 2.75);
  EXPECT_LE(waited, 4.0);
}

TEST(LaunchDeathTest, OutputOfAnotherHandleIsFatal) {
  alignas(16) unsigned char block[128] = {};
  // Memory that is not a launch handle must end the process instead of yielding some text. The
  // empty pattern accepts whatever message is printed.
  EXPECT_DEATH(Launch_GetOutput(block), "");
}

}  // namespace
