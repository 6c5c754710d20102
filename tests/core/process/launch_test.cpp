/*
 * Launches real programs, mostly small shell scripts, and checks both what the child receives and
 * what the parent learns about it. A launch goes plainly, through an elevator program, or from
 * root down to the console user; LaunchScope replaces the system's answers that decide between
 * them. Children are usually held in a `read` on a pipe, so a test chooses when they end. Waiting
 * is done without reaping, which leaves the exit status for the process handle to collect. Later
 * tests cover signals, zombies, opening documents, FIFO redirections and the errors that come
 * back.
 */
#include "core/platform/platform-launch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/linux/platform-linux.h"
#include "core/platform/platform-process.h"
#include "core/posix/platform-posix.h"
#include "tests/core/process/launch_support.h"
#include "tests/support/death_cases.h"
#include "tests/support/temp_dir.h"

namespace {

// The three ways a launch can go; LaunchRoadTest runs the same checks on each.
enum class Road { kPlain, kElevated, kDowngrade };

const char* RoadName(Road road) {
  switch (road) {
    case Road::kPlain: return "plain";
    case Road::kElevated: return "elevated";
    case Road::kDowngrade: return "downgrade";
  }
  return "?";
}

// What the child reports about itself, each part after a marker. The script
// travels as one quoted field of the argument line. The descriptors are
// listed by a plain command: a command substitution holds a pipe open.
constexpr const char* kProbe =
    "for a in \"$@\"; do printf \"[%s]\" \"$a\"; done; echo; "
    "echo CWD:$(pwd); "
    "echo ARGV0:$(tr \"\\0\" \"\\n\" < /proc/$$/cmdline | head -n1); "
    "printf FDS:; ls -m /proc/$$/fd; "
    "echo IGNORED:$(grep SigIgn /proc/$$/status | cut -f2); "
    "echo BLOCKED:$(grep SigBlk /proc/$$/status | cut -f2); "
    "echo STDIN:$(grep flags /proc/$$/fdinfo/0 | cut -f2); "
    "read -r line; echo INPUT:$line; echo ERR >&2; echo END";

// Answers the text between "marker:" and the end of its line. In "CWD:/tmp\n" the marker starts at
// 0 and the line ends at 8, so 8 - 0 - 3 - 1 = 4 characters are taken from position 4. If the line
// has no end, substr stops at the end of the output.
std::string Field(const std::string& output, const std::string& marker) {
  const size_t start = output.find(marker + ":");
  if (start == std::string::npos) return "<missing>";
  const size_t end = output.find('\n', start);
  return output.substr(start + marker.size() + 1, end - start - marker.size() - 1);
}

class LaunchRoadTest : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    if (GetParam() == Road::kDowngrade && geteuid() != 0) GTEST_SKIP() << "the downgrade road needs root";
    // Only the downgrade road claims to be elevated: a launch without the elevated flag then has
    // to step down to the console user.
    scope_ = std::make_unique<test::LaunchScope>(GetParam() == Road::kDowngrade, true);
    if (GetParam() == Road::kElevated) {
      // This elevator just becomes the command it is given, so the road can be tested without
      // gaining any rights.
      Platform_SetElevator(scope_->Script("elevator", "exec \"$@\"").c_str());
    }
    // Children must not inherit this process's ignored SIGPIPE.
    previous_sigpipe_ = signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp. A null scope_ tells that SIGPIPE was never
    // changed, so there is nothing to put back.
    if (scope_ != nullptr) signal(SIGPIPE, previous_sigpipe_);
  }
  int Flags() const { return GetParam() == Road::kElevated ? kPlatformLaunchElevated : 0; }

  std::unique_ptr<test::LaunchScope> scope_;
  sighandler_t previous_sigpipe_ = SIG_DFL;
};

TEST_P(LaunchRoadTest, ArgumentsArriveAsWrittenWithOnlyTheStandardStreams) {
  struct Case {
    const char* arguments;
    const char* expected;
  } const cases[] = {
      {"plain words", "[plain][words]"},
      {"\"two words\" x", "[two words][x]"},
      {"'$(id -u)' '`id`'", "[$(id -u)][`id`]"},
      {"';' '&&' '|' '>x'", "[;][&&][|][>x]"},
      {"\"line\nbreak\"", "[line\nbreak]"},
      // A switch-like value keeps its quotes; a double-quoted field loses
      // the backslash that escapes its '"'.
      {"a=\"b c\" \"back\\\"slash\" \"\"", "[a=\"b c\"][back\"slash][]"},
  };
  // Blanks in the directory and in the program's path show that each travels whole and is not
  // split into words.
  const std::string work = scope_->dir() / "work dir";
  ASSERT_TRUE(std::filesystem::create_directory(work));
  // The user of the downgrade road must be able to enter the directory, whatever the umask made of
  // its mode.
  chmod(work.c_str(), 0755);
  const std::string program = scope_->dir() / "a shell";
  // The link gives /bin/sh another path, so the ARGV0 check below can tell that the path is passed
  // as the caller wrote it.
  ASSERT_EQ(symlink("/bin/sh", program.c_str()), 0);

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(RoadName(GetParam())) + ": " + c.arguments);
    PlatformPipe* in = nullptr;
    PlatformPipe* out = nullptr;
    PlatformPipe* err = nullptr;
    ASSERT_TRUE(Platform_PipeOpen(&in, "", 0, 0));
    ASSERT_TRUE(Platform_PipeOpen(&out, "", 0, kPlatformPipeRead));
    ASSERT_TRUE(Platform_PipeOpen(&err, "", 0, kPlatformPipeRead));
    // After -c the shell takes the first word behind the script as $0. "probe" fills that place,
    // so "$@" holds just the arguments of the case.
    const std::string line = std::string("-c '") + kProbe + "' probe " + c.arguments;
    PlatformProcess* process = nullptr;
    ASSERT_TRUE(Platform_Execute(program.c_str(), line.c_str(), work.c_str(), Flags(), in, out, err, &process));
    int written = 0;
    // The probe waits in `read` for this line; INPUT and END are printed only after it.
    ASSERT_TRUE(Platform_PipeWrite(in, "hello\n", 6, &written));
    EXPECT_EQ(written, 6);

    const std::string output = test::ReadUntil(out->descriptors[0], "END\n");
    // Cut at "\nCWD:" and not at the first line break, because one case has a line break inside an
    // argument.
    EXPECT_EQ(output.substr(0, output.find("\nCWD:")), c.expected);
    if (GetParam() != Road::kElevated) {
      EXPECT_EQ(Field(output, "CWD"), work);
    }
    EXPECT_EQ(Field(output, "ARGV0"), program);
    // Besides the standard streams nothing of this process may stay open in the child, least of
    // all another pipe end, which would delay an end of data.
    EXPECT_EQ(Field(output, "FDS"), "0, 1, 2");
    // SigIgn is a hexadecimal mask with signal n at bit n - 1, so SIGPIPE (13) is 0x1000. Ignored
    // signals stay ignored across exec, and SetUp ignores this one, so the launch has to reset it.
    EXPECT_EQ(strtoull(Field(output, "IGNORED").c_str(), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
    EXPECT_EQ(Field(output, "BLOCKED"), "0000000000000000");
    // fdinfo prints the flags in octal. A non-blocking standard input would make ordinary programs
    // fail on an empty pipe.
    EXPECT_EQ(strtol(Field(output, "STDIN").c_str(), nullptr, 8) & O_NONBLOCK, 0);
    EXPECT_EQ(Field(output, "INPUT"), "hello");
    EXPECT_EQ(test::ReadUntil(err->descriptors[0], "ERR\n"), "ERR\n");

    // Waits for the end but leaves the child unreaped, so its status is still there for the next
    // call.
    test::WaitForExit(Platform_ProcessGetId(process));
    int code = -1;
    EXPECT_TRUE(Platform_ProcessGetExitCode(process, &code));
    EXPECT_EQ(code, 0);
    Platform_ProcessDelete(&process);
    Platform_PipeClose(&in);
    Platform_PipeClose(&out);
    Platform_PipeClose(&err);
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, LaunchRoadTest, ::testing::Values(Road::kPlain, Road::kElevated, Road::kDowngrade),
                         [](const ::testing::TestParamInfo<Road>& info) { return RoadName(info.param); });

// Runs `script` by the plain road and answers its exit code.
bool ExitCodeOf(const char* script, int* code, PlatformProcess** kept = nullptr) {
  PlatformProcess* process = nullptr;
  // The script is put between apostrophes, so it must not contain one itself.
  const std::string line = std::string("-c '") + script + "'";
  if (!Platform_Execute("/bin/sh", line.c_str(), "", kPlatformLaunchAsInvoker, nullptr, nullptr, nullptr, &process))
    return false;
  test::WaitForExit(Platform_ProcessGetId(process));
  const bool known = Platform_ProcessGetExitCode(process, code);
  // With `kept` the caller receives the handle and has to delete it; otherwise it is freed here.
  if (kept != nullptr) {
    *kept = process;
  } else {
    Platform_ProcessDelete(&process);
  }
  return known;
}

TEST(ProcessExitCode, NormalExitAndSignal) {
  int code = 0;
  PlatformProcess* process = nullptr;
  ASSERT_TRUE(ExitCodeOf("exit 3", &code, &process));
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(Platform_ProcessIsRunning(process));
  code = 0;
  EXPECT_TRUE(Platform_ProcessGetExitCode(process, &code));  // kept from the first wait
  EXPECT_EQ(code, 3);
  Platform_ProcessDelete(&process);

  // The shell kills itself. An end by signal n is reported as -n, here -9, which cannot be
  // mistaken for an exit code from 0 to 255.
  ASSERT_TRUE(ExitCodeOf("kill -9 $$", &code));
  EXPECT_EQ(code, -SIGKILL);
}

TEST(ProcessExitCode, FalseWhileRunningAndForOtherParents) {
  PlatformPipe* in = nullptr;
  ASSERT_TRUE(Platform_PipeOpen(&in, "", 0, 0));
  PlatformProcess* process = nullptr;
  // The child stays in `read` until the newline is written, so it is certain to be running for the
  // next checks.
  ASSERT_TRUE(Platform_Execute("/bin/sh", "-c 'read x; exit 5'", "", kPlatformLaunchAsInvoker, in, nullptr, nullptr,
                               &process));
  int code = -1;
  EXPECT_TRUE(Platform_ProcessIsRunning(process));
  EXPECT_FALSE(Platform_ProcessGetExitCode(process, &code));
  // The refused query still stores 0 in place of the -1.
  EXPECT_EQ(code, 0);
  int written = 0;
  ASSERT_TRUE(Platform_PipeWrite(in, "\n", 1, &written));
  test::WaitForExit(Platform_ProcessGetId(process));
  EXPECT_TRUE(Platform_ProcessGetExitCode(process, &code));
  EXPECT_EQ(code, 5);
  Platform_ProcessDelete(&process);
  Platform_PipeClose(&in);

  PlatformProcess* init = nullptr;
  // Process 1 is running but is no child of this process, so it can be watched while its exit code
  // stays out of reach.
  ASSERT_TRUE(Platform_ProcessGetById(1, &init));
  EXPECT_EQ(Platform_ProcessGetId(init), 1);
  EXPECT_TRUE(Platform_ProcessIsRunning(init));
  EXPECT_FALSE(Platform_ProcessGetExitCode(init, &code));
  Platform_ProcessDelete(&init);
}

TEST(ProcessSignals, RefuseIdsThatNameGroups) {
  // To kill(), 0 means the caller's own group, -1 every process it may signal, and -12345 the
  // group 12345. Passed on, the first would hit the test run itself.
  for (const int pid : {0, -1, -12345}) {
    SCOPED_TRACE(pid);
    EXPECT_FALSE(Platform_ProcessTerminateById(pid));
    EXPECT_FALSE(Platform_ProcessForceTerminateById(pid, 0));
  }
}

TEST(ProcessSignals, TerminateEndsAChild) {
  PlatformPipe* in = nullptr;
  ASSERT_TRUE(Platform_PipeOpen(&in, "", 0, 0));
  PlatformProcess* process = nullptr;
  ASSERT_TRUE(Platform_Execute("/bin/sh", "-c 'read x'", "", kPlatformLaunchAsInvoker, in, nullptr, nullptr, &process));
  // The pipe is still open, so only the signal can end the child's `read`.
  EXPECT_TRUE(Platform_ProcessTerminateById(Platform_ProcessGetId(process)));
  test::WaitForExit(Platform_ProcessGetId(process));
  int code = 0;
  EXPECT_TRUE(Platform_ProcessGetExitCode(process, &code));
  EXPECT_EQ(code, -SIGTERM);
  Platform_ProcessDelete(&process);
  Platform_PipeClose(&in);
}

TEST(ProcessSignals, AHandleByIdSignalsOnlyTheProcessItHolds) {
  PlatformPipe* in = nullptr;
  ASSERT_TRUE(Platform_PipeOpen(&in, "", 0, 0));
  PlatformProcess* child = nullptr;
  ASSERT_TRUE(Platform_Execute("/bin/sh", "-c 'read x'", "", kPlatformLaunchAsInvoker, in, nullptr, nullptr, &child));
  const int pid = Platform_ProcessGetId(child);
  PlatformProcess* held = nullptr;
  // A second handle for the same process, obtained by its id. The signal goes through this one,
  // while the exit code is collected through `child`.
  ASSERT_TRUE(Platform_ProcessGetById(pid, &held));
  EXPECT_TRUE(Platform_ProcessIsRunning(held));
  EXPECT_TRUE(Platform_ProcessTerminate(held));
  test::WaitForExit(pid);
  int code = 0;
  EXPECT_TRUE(Platform_ProcessGetExitCode(child, &code));  // reaped: the id is free for others
  EXPECT_EQ(code, -SIGTERM);
  // The held process is gone, whoever has its id now.
  EXPECT_FALSE(Platform_ProcessIsRunning(held));
  EXPECT_FALSE(Platform_ProcessTerminate(held));
  EXPECT_FALSE(Platform_ProcessForceTerminate(held, 0));
  Platform_ProcessDelete(&held);
  Platform_ProcessDelete(&child);
  Platform_PipeClose(&in);
}

// Children of this process; with `zombies` only those that have ended and
// wait to be reaped.
std::vector<pid_t> Children(bool zombies = false) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only entries made of digits alone are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = core::platform::ReadFirstLine(("/proc/" + name + "/stat").c_str());
    // The line reads "pid (name) state parent". The name may hold blanks and parentheses, so the
    // last ')' is the one to count from. In "42 (sh) Z 7" it stands at 6, the state at 8 and the
    // parent at 10. A line too short for these is skipped.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    if ((!zombies || stat[close + 2] == 'Z') && atoi(stat.c_str() + close + 4) == getpid())
      children.push_back(stoi(name));
  }
  return children;
}

TEST(ProcessReaping, NoZombieAfterShellOpenOrAFreedHandle) {
  test::LaunchScope scope(false, false);
  // Noted beforehand so that the loop below waits only for children started here; waiting for one
  // that runs on would hang.
  const std::vector<pid_t> before = Children();
  ASSERT_TRUE(Platform_ShellOpen("/bin/sh", "-c 'exit 0'"));
  PlatformProcess* freed = nullptr;
  PlatformPipe* in = nullptr;
  ASSERT_TRUE(Platform_PipeOpen(&in, "", 0, 0));
  ASSERT_TRUE(Platform_Execute("/bin/sh", "-c 'read x'", "", 0, in, nullptr, nullptr, &freed));
  const pid_t running = Platform_ProcessGetId(freed);
  // Freeing the handle does not end the child, which still sits in `read`; it passes the duty to
  // reap it to the launcher.
  Platform_ProcessDelete(&freed);
  Platform_PipeClose(&in);  // end of data ends the child
  for (const pid_t child : Children()) {
    if (std::find(before.begin(), before.end(), child) == before.end()) test::WaitForExit(child);
  }
  EXPECT_FALSE(Children(true).empty());  // ended, not yet reaped
  // This call collects the children that have ended, as the zombies seen before and gone after it
  // show. The 0 means none is still waited for.
  EXPECT_EQ(Platform_ProcessPendingReaps(), 0);
  EXPECT_TRUE(Children(true).empty());
  // A reaped process has no entry in /proc; a zombie would still have one.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(running)));
}

TEST(ShellOpen, TheTargetIsOneArgumentOfTheOpener) {
  test::LaunchScope scope(false, false);
  const std::string record = scope.dir() / "opened";
  // Records the number of arguments and then the arguments, each followed by '|', since printf
  // repeats its format. The text is written beside the target and moved into place, so the record
  // never appears half written.
  scope.Script("xdg-open", "printf '%s|' \"$#\" \"$@\" > '" + record + ".part'; mv '" + record + ".part' '" + record + "'");
  const std::string path = std::string(getenv("PATH") != nullptr ? getenv("PATH") : "");
  // The scope's directory comes first, so its xdg-open is found before an installed one.
  test::ScopedEnv search("PATH", (scope.dir().path() + ":" + path).c_str());
  // Quotes, a semicolon and $(x) would break the name apart or run something if a shell ever read
  // it.
  const std::string document = scope.dir() / "a \"quoted\" name; $(x).txt";
  ASSERT_TRUE(test::WriteFile(document, "text"));
  const std::vector<pid_t> before = Children();
  ASSERT_TRUE(Platform_ShellOpen(document.c_str(), nullptr));
  for (const pid_t child : Children()) {
    if (std::find(before.begin(), before.end(), child) == before.end()) test::WaitForExit(child);
  }
  // One argument arrived, and it is the resolved path of the document.
  EXPECT_EQ(test::ReadFile(record), "1|" + std::filesystem::canonical(document).string() + "|");
  EXPECT_EQ(Platform_ProcessPendingReaps(), 0);
}

TEST(ShellOpen, OnlyTargetsToShowReachTheOpener) {
  test::TempDir dir;
  const std::string document = dir / "notes.txt";
  const std::string program = dir / "program";
  const std::string entry = dir / "app.desktop";
  const std::string link = dir / "link";
  ASSERT_TRUE(test::WriteFile(document, "text"));
  ASSERT_TRUE(test::WriteFile(program, "#!/bin/sh\n"));
  ASSERT_TRUE(test::WriteFile(entry, "[Desktop Entry]\n"));
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  // The link's own name does not end in .desktop, so refusing it shows that the file behind the
  // link is judged.
  ASSERT_EQ(symlink(entry.c_str(), link.c_str()), 0);
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string target;
    PlatformOpenKind kind;
  } cases[] = {
      {"https://example.org/a?b", kPlatformOpenWithOpener},
      {"HTTP://example.org", kPlatformOpenWithOpener},
      {"mailto:someone@example.org", kPlatformOpenWithOpener},
      {"smb://server/share", kPlatformOpenRefused},
      {"javascript:alert(1)", kPlatformOpenRefused},
      {"-option", kPlatformOpenRefused},
      {document, kPlatformOpenWithOpener},
      {"file://" + document, kPlatformOpenWithOpener},
      {"file://" + program, kPlatformOpenRefused},
      {dir.path(), kPlatformOpenWithOpener},
      {program, kPlatformOpenExecute},
      {entry, kPlatformOpenRefused},
      {link, kPlatformOpenRefused},
      {fifo, kPlatformOpenRefused},
      {dir / "missing", kPlatformOpenRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::string resolved;
    EXPECT_EQ(Platform_ClassifyOpenTarget(c.target.c_str(), &resolved), c.kind);
  }
  // The list adds schemes, and null takes them away again, so smb is refused once more below.
  Platform_SetOpenSchemes("smb,ftp");
  std::string resolved;
  EXPECT_EQ(Platform_ClassifyOpenTarget("smb://server/share", &resolved), kPlatformOpenWithOpener);
  Platform_SetOpenSchemes(nullptr);
  EXPECT_EQ(Platform_ClassifyOpenTarget("smb://server/share", &resolved), kPlatformOpenRefused);
  // Opening follows the classification: a refused target answers false.
  EXPECT_FALSE(Platform_ShellOpen(entry.c_str(), ""));
}

TEST(LaunchConcurrency, ThreadsLaunchAndFreeWhileTheReaperRuns) {
  constexpr int kThreads = 4;
  constexpr int kLaunches = 10;
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&started] {
      for (int i = 0; i < kLaunches; ++i) {
        PlatformProcess* process = nullptr;
        // A failed launch is only left uncounted here, because the sum after the joins is where it
        // shows: 4 threads with 10 launches must give 40.
        if (!Platform_Execute("/bin/true", "", "", kPlatformLaunchAsInvoker, nullptr, nullptr, nullptr, &process))
          continue;
        ++started;
        Platform_ProcessDelete(&process);  // most are still running: left to the reaper
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(started.load(), kThreads * kLaunches);
  // All children must have ended before the last reap, or one still running would be counted as
  // pending.
  for (const pid_t child : Children()) test::WaitForExit(child);
  EXPECT_EQ(Platform_ProcessPendingReaps(), 0);
  EXPECT_TRUE(Children().empty());
}

TEST(ElevatedRoad, StandInsReportCancelRefusalAndSilence) {
  test::LaunchScope scope(false, true);
  struct Case {
    const char* body;
    int error;
  } const cases[] = {
      {"exit 126", kPlatformLaunchCancelled},
      {"exit 127", kPlatformLaunchRefused},
      {"exit 1", kPlatformLaunchNoPid},
      {"kill -9 $$", kPlatformLaunchNoPid},
  };
  // 126 is taken as a cancel and 127 as a refusal. The other two elevators end without having
  // reported a process id, so both give kPlatformLaunchNoPid, whether they exit or are killed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Platform_SetElevator(scope.Script("elevator", c.body).c_str());
    PrivilegedTask* task = PrivilegedTask_Create();
    PrivilegedTask_SetLaunchPath(task, "/bin/true", "");
    EXPECT_FALSE(PrivilegedTask_Launch(task));
    EXPECT_EQ(PrivilegedTask_GetErrorCode(task), c.error);
    EXPECT_FALSE(PrivilegedTask_IsRunning(task));
    EXPECT_TRUE(PrivilegedTask_Delete(&task));
    EXPECT_EQ(task, nullptr);

    // The same elevator behind Platform_Execute: the reason is reduced to false, and no handle may
    // be left behind.
    PlatformProcess* process = nullptr;
    EXPECT_FALSE(Platform_Execute("/bin/true", "", "", kPlatformLaunchElevated, nullptr, nullptr, nullptr, &process));
    EXPECT_EQ(process, nullptr);
  }
  // No path has been set, which is reported under an error of its own.
  PrivilegedTask* task = PrivilegedTask_Create();
  EXPECT_FALSE(PrivilegedTask_Launch(task));
  EXPECT_EQ(PrivilegedTask_GetErrorCode(task), kPlatformLaunchNoPath);
  PrivilegedTask_Delete(&task);
}

TEST(ElevatedRoad, ExitCodeAndIdComeFromTheTask) {
  test::LaunchScope scope(false, true);
  Platform_SetElevator(scope.Script("elevator", "exec \"$@\"").c_str());
  PlatformProcess* process = nullptr;
  ASSERT_TRUE(Platform_Execute("/bin/sh", "-c 'exit 7'", "", kPlatformLaunchElevated, nullptr, nullptr, nullptr,
                               &process));
  // The id must be known as soon as the launch returns, although the elevator stands between this
  // process and the program.
  const int pid = Platform_ProcessGetId(process);
  EXPECT_GT(pid, 0);
  test::WaitForExit(pid);
  EXPECT_FALSE(Platform_ProcessIsRunning(process));
  int code = 0;
  EXPECT_TRUE(Platform_ProcessGetExitCode(process, &code));
  EXPECT_EQ(code, 7);
  Platform_ProcessDelete(&process);
}

TEST(ElevatedRoad, ACheckedFileRunsOnlyWhileItsPathStillNamesIt) {
  test::LaunchScope scope(false, true);
  Platform_SetElevator(scope.Script("elevator", "exec \"$@\"").c_str());
  const std::string program = scope.Script("program", "exit 3");
  // The descriptor holds on to this very file whatever happens to its name later, and O_CLOEXEC
  // keeps it out of the children.
  const int descriptor = open(program.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  PlatformProcess* process = nullptr;
  ASSERT_TRUE(Platform_ExecuteDescriptor(descriptor, program.c_str(), "", "", kPlatformLaunchElevated, nullptr,
                                         nullptr, nullptr, &process));
  test::WaitForExit(Platform_ProcessGetId(process));
  int code = 0;
  EXPECT_TRUE(Platform_ProcessGetExitCode(process, &code));
  EXPECT_EQ(code, 3);
  Platform_ProcessDelete(&process);
  // Another file now under the name: refused before the elevator is asked.
  const std::string other = scope.Script("other", "exit 9");
  // rename swaps the file behind the path in one step, while the descriptor still refers to the
  // old one, so the two no longer agree.
  ASSERT_EQ(rename(other.c_str(), program.c_str()), 0);
  errno = 0;
  EXPECT_FALSE(Platform_ExecuteDescriptor(descriptor, program.c_str(), "", "", kPlatformLaunchElevated, nullptr,
                                          nullptr, nullptr, &process));
  EXPECT_EQ(errno, ESTALE);
  EXPECT_EQ(process, nullptr);
  close(descriptor);
}

TEST(ElevatedRoad, AlreadyRootSpawnsPlainlyAndHonoursTheDirectory) {
  test::LaunchScope scope(true, false);
  // If it were asked, exit code 127 would turn the launch into a refusal and fail the test.
  Platform_SetElevator(scope.Script("elevator", "exit 127").c_str());  // must not be asked
  PlatformPipe* out = nullptr;
  ASSERT_TRUE(Platform_PipeOpen(&out, "", 0, kPlatformPipeRead));
  PlatformProcess* process = nullptr;
  ASSERT_TRUE(Platform_Execute("/bin/sh", "-c 'pwd; echo END'", scope.dir().path().c_str(), kPlatformLaunchElevated,
                               nullptr, out, nullptr, &process));
  // The scope's path ends in a slash that pwd does not print, so its last character is dropped.
  EXPECT_EQ(test::ReadUntil(out->descriptors[0], "END\n"), scope.dir().path().substr(0, scope.dir().path().size() - 1) + "\nEND\n");
  test::WaitForExit(Platform_ProcessGetId(process));
  Platform_ProcessDelete(&process);
  Platform_PipeClose(&out);
}

TEST(ExecuteGetPipes, FifosInThePipeDirectoryAsQuotedWords) {
  test::LaunchScope scope(false, false);
  PlatformPipe* out = nullptr;
  PlatformPipe* err = nullptr;
  ASSERT_TRUE(Platform_PipeOpen(&out, "", 0, kPlatformPipeRead));
  ASSERT_TRUE(Platform_PipeOpen(&err, "", 0, kPlatformPipeRead));
  // Without pipes there is nothing to redirect, and the text is empty.
  EXPECT_EQ(Platform_ExecuteGetPipes(nullptr, nullptr, nullptr, -1), "");
  // Both pipes are anonymous until this call, which turns them into FIFOs and answers the
  // redirections for a shell command line.
  const std::string text = Platform_ExecuteGetPipes(nullptr, out, err, -1);
  const std::string directory = Platform_GetPipeDirectory();
  // The pipe directory has to lie below the temporary directory the scope put in place, so the
  // FIFOs stay out of the real one.
  ASSERT_EQ(directory.rfind(scope.dir().path(), 0), 0u);
  EXPECT_EQ(text, ">'" + std::string(out->name) + "' 2>'" + err->name + "'");
  EXPECT_EQ(std::string(out->name).rfind(directory, 0), 0u);
  // The last character of a name is the number of the stream it carries.
  EXPECT_EQ(std::string(out->name).back(), '1');
  EXPECT_EQ(std::string(err->name).back(), '2');
  struct stat status;
  ASSERT_EQ(lstat(out->name, &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Copied because `out` is null once the pipe is closed.
  const std::string name = out->name;
  Platform_PipeClose(&out);
  Platform_PipeClose(&err);
  EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(ExecuteGetPipes, ErrorStreamAloneHasNoLeadingBlank) {
  test::LaunchScope scope(false, false);
  PlatformPipe* err = nullptr;
  ASSERT_TRUE(Platform_PipeOpen(&err, "", 0, kPlatformPipeRead));
  const std::string text = Platform_ExecuteGetPipes(nullptr, nullptr, err, -1);
  EXPECT_EQ(text, "2>'" + std::string(err->name) + "'");
  Platform_PipeClose(&err);
}

TEST(ShellQuoting, ApostrophesStayInsideTheWord) {
  // Nothing can be escaped between apostrophes, so the word is closed, an escaped apostrophe added
  // and the word opened again: it's becomes 'it'\''s'. The $(x) stays plain text.
  EXPECT_EQ(core::platform::ShellQuote("it's $(x)"), "'it'\\''s $(x)'");
}

class DowngradeRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the downgrade road needs root";
  }
};

TEST_F(DowngradeRoadTest, RunsAsTheConsoleUserWithItsOwnEnvironment) {
  test::LaunchScope scope(true, true);
  // Set in this process only to see that it does not reach the child.
  test::ScopedEnv secret("TARNEX_ROOT_ONLY", "1");
  PlatformPipe* out = nullptr;
  ASSERT_TRUE(Platform_PipeOpen(&out, "", 0, kPlatformPipeRead));
  PlatformProcess* process = nullptr;
  // A bare program name, so it has to be found through a search path.
  ASSERT_TRUE(Platform_Execute("sh", "-c 'id -u; id -G; env | sort; echo END'", "", 0, nullptr, out, nullptr,
                               &process));
  const std::string output = test::ReadUntil(out->descriptors[0], "END\n");
  // The two nested searches find the end of the second line, so user and groups are compared
  // together. A single group in the answer means that root's additional groups were dropped too.
  EXPECT_EQ(output.substr(0, output.find('\n', output.find('\n') + 1) + 1), "65534\n65534\n");
  EXPECT_EQ(output.find("TARNEX_ROOT_ONLY"), std::string::npos);
  EXPECT_EQ(output.find("USER=root"), std::string::npos);
  EXPECT_NE(output.find("USER=nobody"), std::string::npos);
  EXPECT_NE(output.find("PATH=/usr/local/bin:/usr/bin:/bin"), std::string::npos);
  test::WaitForExit(Platform_ProcessGetId(process));
  int code = -1;
  EXPECT_TRUE(Platform_ProcessGetExitCode(process, &code));
  EXPECT_EQ(code, 0);
  Platform_ProcessDelete(&process);
  Platform_PipeClose(&out);
}

TEST_F(DowngradeRoadTest, ShellOpenFromRootRunsAsTheConsoleUser) {
  test::LaunchScope scope(true, true);
  const std::string shared = scope.dir() / "shared";
  ASSERT_TRUE(std::filesystem::create_directory(shared));
  // The shell running as the console user creates the record itself, so the directory must be
  // writable for it; chmod is not reduced by the umask.
  chmod(shared.c_str(), 0777);
  const std::string record = shared + "/id";
  const std::vector<pid_t> before = Children();
  ASSERT_TRUE(Platform_ShellOpen("/bin/sh", ("-c 'id -u > " + record + "'").c_str()));
  for (const pid_t child : Children()) {
    if (std::find(before.begin(), before.end(), child) == before.end()) test::WaitForExit(child);
  }
  // The file holds what `id -u` printed in the child, so it proves the user the program really ran
  // as.
  EXPECT_EQ(test::ReadFile(record), "65534\n");
  EXPECT_EQ(Platform_ProcessPendingReaps(), 0);
}

TEST_F(DowngradeRoadTest, NobodyAtTheConsoleOrRootAnswersFalse) {
  struct Case {
    bool has_user;
    uid_t uid;
  } const cases[] = {{false, test::kNobody}, {true, 0}};
  // Two reasons not to step down: nobody is at the console, or the user there is root, which would
  // keep all rights. The launch must then fail and not go on as root.
  for (const Case& c : cases) {
    test::LaunchScope scope(true, c.has_user, c.uid);
    PlatformPipe* out = nullptr;
    ASSERT_TRUE(Platform_PipeOpen(&out, "", 0, kPlatformPipeRead));
    PlatformProcess* process = nullptr;
    // Tried with and without a pipe, as neither form may get past the refusal.
    EXPECT_FALSE(Platform_Execute("/bin/true", "", "", 0, nullptr, out, nullptr, &process));
    EXPECT_FALSE(Platform_Execute("/bin/true", "", "", 0, nullptr, nullptr, nullptr, &process));
    EXPECT_EQ(process, nullptr);
    Platform_PipeClose(&out);
  }
}

TEST_F(DowngradeRoadTest, ChildFailuresComeBackAsErrno) {
  test::LaunchScope scope(true, true);
  PlatformProcess* process = nullptr;
  // Root's own directory is closed to the user.
  const std::string closed = scope.dir() / "closed";
  ASSERT_TRUE(std::filesystem::create_directory(closed));
  // Mode 0700 would not stop root, so the EACCES below shows that the directory is entered after
  // the change of user.
  chmod(closed.c_str(), 0700);
  EXPECT_FALSE(Platform_Execute("/bin/true", "", closed.c_str(), 0, nullptr, nullptr, nullptr, &process));
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(Platform_Execute("/bin/true", "", (scope.dir() / "missing").c_str(), 0, nullptr, nullptr, nullptr,
                                &process));
  // The error arises in the child, yet the caller finds it in its own errno.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(Platform_Execute("no-such-program-here", "", "", 0, nullptr, nullptr, nullptr, &process));
  EXPECT_EQ(process, nullptr);
}


TEST(LaunchDeathTest, NullArgumentsAndWrongRecordsAreFatal) {
  test::ExpectDeaths({
      {[] {
         PlatformProcess* process;
         Platform_Execute(nullptr, "", "", 0, nullptr, nullptr, nullptr, &process);
       },
       "Pointer is NULL"},
      {[] {
         PlatformProcess* process;
         Platform_Execute("/bin/true", nullptr, "", 0, nullptr, nullptr, nullptr, &process);
       },
       "Pointer is NULL"},
      {[] { Platform_Execute("/bin/true", "", "", 0, nullptr, nullptr, nullptr, nullptr); }, "Pointer is NULL"},
      {[] { Platform_ShellOpen(nullptr, nullptr); }, "Pointer is NULL"},
      {[] {
         // The tag is the first word of a record, so the check sees 0x12345678 there and stops
         // before treating the rest as a process.
         uint32_t bogus[8] = {0x12345678};
         Platform_ProcessGetId(reinterpret_cast<PlatformProcess*>(bogus));
       },
       "Class mismatch pointer .* expected 0x574a8ebc but was 0x12345678"},
      {[] {
         PlatformProcess* process = nullptr;
         // Process 1 gives a valid handle without launching anything, so the null output is the
         // only thing wrong in the next call.
         Platform_ProcessGetById(1, &process);
         Platform_ProcessGetExitCode(process, nullptr);
       },
       "Pointer is NULL"},
  });
}

}  // namespace
