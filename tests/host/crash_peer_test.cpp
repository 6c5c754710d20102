// Real crashes of child processes: each ends by its signal and leaves a
// minidump that lldb opens and a python struct parser accepts, a JSON
// companion python reads, and a sender that posts the report to a python
// endpoint on 127.0.0.1 (both files then gone) or keeps it when the post
// fails. The children run without the sanitizers' own fault handlers.
#include <signal.h>
#include "tests/support/source_dir.h"
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_home.h"
#include "tests/support/peer_command.h"
#include "tests/support/python_http_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"

namespace {

struct Child {
  int status = 0;
  bool signalled(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }
};

class CrashPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    skin_ = home_ / "skin";
    std::filesystem::create_directories(skin_);
    // A name of its own: parallel runs never meet in the single-instance
    // guard.
    name_ = "Crash-" + home_.path().substr(home_.path().size() - 7, 6);
    const std::string& name = name_;
    test::WriteFile(skin_ + "/app.json", "{\"name\": \"" + name +
                                             "\", \"startupWindowConfig\": \"main.json\", \"analytics\": "
                                             "{\"endPoint\": \"" + server_.Url("/events") +
                                             "\", \"key\": \"k\", \"sendInterval\": 3600}}\n");
    test::WriteFile(skin_ + "/main.json", "{\"loadTimeout\": 0}\n");
    Answer(500);
  }

  void Answer(int status) { server_.Answer("/events", {{status, {}, "{}"}}); }

  // Runs `program` with the arguments in the test's home; returns once it
  // ended (at most 60 s, then it is killed). `before_wait` runs while the
  // child lives; `environment` holds "NAME=value" texts the child adds.
  Child Run(const std::string& program, std::vector<std::string> arguments,
            const std::function<void(pid_t)>& before_wait = nullptr,
            const std::vector<std::string>& environment = {}) {
    arguments.insert(arguments.begin(), program);
    arguments.insert(arguments.end(), {"--debug", "--crashautosend", "--skin=" + skin_});
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string home = home_.path();
      const std::string out = home + "output.txt";
      std::freopen(out.c_str(), "a", stdout);
      std::freopen(out.c_str(), "a", stderr);
      test::UseHomeFolders(home);
      setenv("ASAN_OPTIONS", "handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0", 1);
      for (const std::string& item : environment) putenv(const_cast<char*>(item.c_str()));
      std::vector<char*> pointers;
      for (std::string& item : arguments) pointers.push_back(item.data());
      pointers.push_back(nullptr);
      execv(pointers[0], pointers.data());
      _exit(127);
    }
    if (before_wait != nullptr) before_wait(pid);
    Child child;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto next_look = std::chrono::steady_clock::now();
    while (waitpid(pid, &child.status, WNOHANG) == 0) {
      // A fatal stop asks in a box before it ends the process: the user
      // closes it.
      if (std::chrono::steady_clock::now() >= next_look) {
        next_look += std::chrono::milliseconds(100);
        for (const std::string& title : display_.Titles())
          if (title != name_) display_.CloseWindow(title);
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &child.status, 0);
        ADD_FAILURE() << "the child did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return child;
  }

  // Files under the home ending in `suffix`.
  std::vector<std::string> Find(const std::string& suffix) const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
      const std::string path = entry.path().string();
      if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        found.push_back(path);
    }
    return found;
  }

  // Waits until the sender's log shows its tear-down (the sender is the
  // handler's child, not ours).
  bool WaitForSender() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& log : Find("host.developer.crash.log"))
        if (test::ReadFile(log).find("Host: Core_Remove") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::string SenderLog() const {
    const std::vector<std::string> logs = Find("host.developer.crash.log");
    return logs.empty() ? "(no sender log)" : test::ReadFile(logs[0]);
  }

  std::string Output() const { return test::ReadFile(home_ / "output.txt"); }

  // The interactive roles show their window: they run on a virtual display.
  test::XDisplay display_;
  std::string name_;  // the skin's name, its window's title
  test::TempDir home_;
  test::PythonHttpPeer server_;
  std::string skin_;
};

std::string Lldb(const std::string& dump, const test::TempDir& home) {
  // lldb's own script bridge is not installed: its complaints go to stderr.
  // Symbols are read as the commands need them, not every library's whole
  // debug information up front.
  const std::string out = home / "lldb.txt";
  test::RunCommand("lldb --batch -O 'settings set target.preload-symbols false' -c '" + dump + "' -o 'thread list' -o bt -o 'image list' >'" + out +
                   "' 2>/dev/null");
  return test::ReadFile(out);
}

// The GNU build id readelf reads from the program, in lowercase hex.
std::string ReadelfBuildId(const std::string& program) {
  const auto text = test::RunCommand("readelf -n '" + program + "' | sed -n 's/.*Build ID: //p'");
  std::string id = text.value_or("");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

std::string Python(const std::string& arguments) {
  return test::RunCommand("/usr/bin/python3 " + arguments).value_or("(python failed)");
}

struct CrashMode {
  const char* mode;
  int signal;
  const char* signal_name;
  const char* function;  // in lldb's backtrace of the crashed thread
  int threads;           // at least
  const char* module;    // in lldb's image list
};

const CrashMode kCrashModes[] = {
    {"null", SIGSEGV, "SIGSEGV", "CrashNullWrite", 1, "crash_program"},
    {"abort", SIGABRT, "SIGABRT", "abort", 1, "libc.so.6"},
    // The fatal check's end: a breakpoint trap.
    {"app_crash", SIGTRAP, "SIGTRAP", "WorkflowApp_Crash", 1, "crash_program"},
    {"overflow", SIGSEGV, "SIGSEGV", "CrashStackOverflow", 1, "crash_program"},
    {"thread_overflow", SIGSEGV, "SIGSEGV", "CrashStackOverflow", 2, "crash_program"},
    {"threads", SIGSEGV, "SIGSEGV", "CrashNullWrite", 9, "crash_program"},
    {"busy", SIGSEGV, "SIGSEGV", "CrashNullWrite", 3, "crash_program"},
    // JavaScriptCore installs its fault handlers at its first context and
    // passes other faults on to ours.
    {"script", SIGSEGV, "SIGSEGV", "CrashNullWrite", 1, "libjavascriptcoregtk"},
};

void PrintTo(const CrashMode& mode, std::ostream* out) { *out << mode.mode; }

class CrashModeTest : public CrashPeerTest, public ::testing::WithParamInterface<CrashMode> {};

TEST_P(CrashModeTest, EndsByItsSignalWithADumpLldbOpensAndAJsonPythonReads) {
  const CrashMode& row = GetParam();
  const std::string build_id = ReadelfBuildId(CRASH_PROGRAM);
  ASSERT_FALSE(build_id.empty());
  const Child child = Run(CRASH_PROGRAM, {std::string("--crash=") + row.mode});
  EXPECT_TRUE(child.signalled(row.signal)) << child.status << Output();
  ASSERT_TRUE(WaitForSender()) << Output();
  // The endpoint answers 500: the report stays for a later start.
  EXPECT_NE(SenderLog().find("kept for a later start"), std::string::npos) << SenderLog();
  const std::vector<std::string> dumps = Find(".dmp");
  ASSERT_EQ(dumps.size(), 1u) << Output();
  const std::string dump = dumps[0];
  const std::string json = dump.substr(0, dump.size() - 4) + ".json";

  const std::string lldb = Lldb(dump, home_);
  EXPECT_NE(lldb.find(std::string("stop reason = signal ") + row.signal_name), std::string::npos) << lldb;
  EXPECT_NE(lldb.find(row.function), std::string::npos) << lldb;
  EXPECT_NE(lldb.find(row.module), std::string::npos) << lldb;
  int threads = 0;
  for (size_t at = 0; (at = lldb.find("  thread #", at)) != std::string::npos; ++at) ++threads;
  EXPECT_GE(threads, row.threads) << lldb;
  // lldb shows the build id as a UUID: its bytes in hex with dashes.
  std::string uuids = lldb;
  std::erase(uuids, '-');
  for (char& c : uuids) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(uuids.find(build_id), std::string::npos) << lldb;

  const std::string parsed = Python(TARNEX_SOURCE_DIR "/tests/host/minidump_check.py '" + dump + "'");
  EXPECT_EQ(parsed.rfind("{", 0), 0u) << parsed;
  EXPECT_NE(parsed.find("\"signal\": " + std::to_string(row.signal)), std::string::npos) << parsed;
  EXPECT_NE(parsed.find(build_id), std::string::npos) << parsed;

  const std::string companion =
      Python("-c \"import json,base64,sys; d=json.load(open(sys.argv[1])); e=d[-1]; "
             "print(e['event'], e['format'], e['appVersion'], "
             "base64.b64decode(e['minidump'], validate=True)==open(sys.argv[2],'rb').read(), "
             "[x.get('step') for x in d if x.get('event')=='BeforeCrash'], 'environ' in e)\" '" +
             json + "' '" + dump + "'");
  EXPECT_EQ(companion, "CrashDump Native 8.0.43 True ['0', '1', '2'] False\n");
  const std::string modes = test::RunCommand("stat -c %a '" + dump + "' '" + json + "'").value_or("");
  EXPECT_EQ(modes, "600\n600\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashModeTest, ::testing::ValuesIn(kCrashModes),
                         [](const ::testing::TestParamInfo<CrashMode>& info) { return std::string(info.param.mode); });

TEST_F(CrashPeerTest, TheSenderPostsTheReportAndDeletesBothFiles) {
  Answer(200);
  const Child child = Run(CRASH_PROGRAM, {"--crash=null"});
  EXPECT_TRUE(child.signalled(SIGSEGV)) << Output();
  ASSERT_TRUE(WaitForSender()) << Output();
  EXPECT_TRUE(Find(".dmp").empty()) << SenderLog();
  EXPECT_TRUE(Find(".json").empty() || Find(".json").size() == Find("main.json").size() + Find("app.json").size());
  std::string body;
  for (const auto& request : server_.Requests())
    if (request.body.find("CrashDump") != std::string::npos) body = request.body;
  ASSERT_FALSE(body.empty()) << SenderLog();
  test::WriteFile(home_ / "posted.json", body);
  // The posted batch: the queued events, then the crash event whose
  // minidump decodes to a dump the parser accepts.
  const std::string posted = Python(
      "-c \"import json,base64,sys; d=json.load(open(sys.argv[1])); e=d[-1]; "
      "open(sys.argv[2],'wb').write(base64.b64decode(e['minidump'])); print(e['event'], len(d) > 3)\" '" +
      home_ / "posted.json" + "' '" + home_ / "posted.dmp" + "'");
  EXPECT_EQ(posted, "CrashDump True\n");
  const std::string parsed = Python(TARNEX_SOURCE_DIR "/tests/host/minidump_check.py '" + home_ / "posted.dmp" + "'");
  EXPECT_EQ(parsed.rfind("{", 0), 0u) << parsed;
}

TEST_F(CrashPeerTest, TheDumpHoldsNoCommandLineOrEnvironment) {
  const std::vector<std::string> secrets = {"cmdline-s3cret-4f1b9", "env-PASSWORD-9c2e7", "env-s3cret-77ad0"};
  const Child child = Run(CRASH_PROGRAM, {"--crash=null", "--token=" + secrets[0]}, nullptr,
                          {"http_proxy=http://u:" + secrets[1] + "@127.0.0.1:9", "PLANTED_VALUE=" + secrets[2]});
  EXPECT_TRUE(child.signalled(SIGSEGV)) << Output();
  ASSERT_TRUE(WaitForSender()) << Output();
  const std::vector<std::string> dumps = Find(".dmp");
  ASSERT_EQ(dumps.size(), 1u) << Output();
  const std::string dump = test::ReadFile(dumps[0]);
  const std::string companion = test::ReadFile(dumps[0].substr(0, dumps[0].size() - 4) + ".json");
  for (const std::string& secret : secrets) {
    EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
    EXPECT_EQ(companion.find(secret), std::string::npos) << secret;
  }
  // The frames stay: the debugger still walks the crashed thread.
  const std::string lldb = Lldb(dumps[0], home_);
  EXPECT_NE(lldb.find("stop reason = signal SIGSEGV"), std::string::npos) << lldb;
  EXPECT_NE(lldb.find("CrashNullWrite"), std::string::npos) << lldb;
  EXPECT_NE(lldb.find("main"), std::string::npos) << lldb;
  const std::string parsed = Python(TARNEX_SOURCE_DIR "/tests/host/minidump_check.py '" + dumps[0] + "'");
  EXPECT_EQ(parsed.rfind("{", 0), 0u) << parsed;
}

TEST_F(CrashPeerTest, ASignalSentToTheInteractiveHostIsReported) {
  const Child child = Run(TARNEX_EXECUTABLE, {"--window"}, [this](pid_t pid) {
    // Sent once the handler is armed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Output().find("Host: SkinApp_Start") == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, SIGSEGV);
  });
  EXPECT_TRUE(child.signalled(SIGSEGV)) << Output();
  ASSERT_TRUE(WaitForSender()) << Output();
  const std::vector<std::string> dumps = Find(".dmp");
  ASSERT_EQ(dumps.size(), 1u) << Output();
  const std::string lldb = Lldb(dumps[0], home_);
  EXPECT_NE(lldb.find("stop reason = signal SIGSEGV"), std::string::npos) << lldb;
  EXPECT_NE(lldb.find("main"), std::string::npos) << lldb;
}

TEST_F(CrashPeerTest, ABadCrashIdTouchesNothing) {
  const std::string crash_directory = home_ / "state/tarnex/";
  std::filesystem::create_directories(crash_directory);
  for (const char* name : {"x.dmp", "x.json", "state/tarnex/ABC.dmp", "state/tarnex/ABC.json"})
    test::WriteFile(home_ / name, "[]");
  for (const std::string& id :
       std::vector<std::string>{"../../x", "ABC", "a/b", std::string(65, 'a'), "abc.dmp"}) {
    SCOPED_TRACE(id);
    std::filesystem::remove(home_ / "output.txt");
    const Child child = Run(TARNEX_EXECUTABLE, {"--window", "--crashreport", "--crashid=" + id});
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1) << Output();
    EXPECT_NE(Output().find("ERROR - Crash report id is not valid"), std::string::npos) << Output();
    EXPECT_EQ(Output().find("Deleting crash"), std::string::npos) << Output();
  }
  for (const char* name : {"x.dmp", "x.json", "state/tarnex/ABC.dmp", "state/tarnex/ABC.json"})
    EXPECT_TRUE(std::filesystem::exists(home_ / name)) << name;
  EXPECT_EQ(server_.Count("/events"), 0);
}

}  // namespace
