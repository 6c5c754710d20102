/*
 * Drives a Process handle from launch to completion and compares its notifications, log lines and
 * exit data with what each setup must give. The fixture installs two recording gates and a log
 * collector; a test then configures the handle, launches it and usually calls RunToEnd, which
 * steps it until it is idle. The delay before Ready runs on a fake clock, while the children are
 * real programs that end in real time. A marker file touched by the script shows whether the
 * program itself ran.
 */
#include "core/process/process.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/platform/platform-process.h"
#include "core/process/pipe.h"
#include "core/process/process-digest-gate.h"
#include "tests/core/process/launch_support.h"
#include "tests/core/process/notification_log.h"
#include "tests/support/death_cases.h"
#include "tests/support/fake_time.h"

namespace {

// A digest gate over the core digests, finishing on its second step, and a
// signature gate whose verdict the test sets. Both record the paths they
// were given.
struct GateRecord {
  // Static because the gate functions get no user pointer through which to reach a test's own
  // record; the fixture constructor resets the paths, the verdict and the swap source.
  static inline std::vector<std::string> paths;
  static inline bool trusted = true;
  // Renamed over `swap_target` when the signature check starts (empty: none).
  static inline std::string swap_source;
  static inline std::string swap_target;
};

// State of one digest check: allocated by the gate's start, handed back to step as an opaque
// pointer, and freed by result, after which the pointer is dead.
struct DigestCheck {
  std::string path;
  std::string algorithm;
  int steps = 0;
};

// The counter is raised before it is compared, so the first step gives 1 >= 2, not done, and the
// second 2 >= 2, done. The unfinished step lets a test see the handle waiting in its digest state.
const ProcessGate kDigestGate = {
    .start = [](const char* path, const char* algorithm) -> void* {
      GateRecord::paths.push_back(path);
      return new DigestCheck{path, algorithm};
    },
    .step = [](void* check) { return ++static_cast<DigestCheck*>(check)->steps >= 2; },
    .result = [](void* check, std::string* digest) {
      auto* self = static_cast<DigestCheck*>(check);
      // The file is read when the check ends, not when it starts. The return value only says
      // whether the file was there to hash; the expected digest never reaches the gate, so the
      // comparison is left to the Process code.
      const std::string content = test::ReadFile(self->path);
      const bool hashed = std::filesystem::exists(self->path);
      *digest = Hash_QuickString(Hash_InterfaceFromName(self->algorithm.c_str()),
                                 reinterpret_cast<const uint8_t*>(content.data()), content.size(), -1);
      delete self;
      return hashed;
    },
};

const ProcessGate kSignatureGate = {
    .start = [](const char* path, const char* store) -> void* {
      GateRecord::paths.push_back(std::string(path) + "@" + store);
      // Renaming replaces the name, not a file already open under it. The source is gone
      // afterwards while `swap_source` stays set, so a second signature check in the same test
      // would make rename throw.
      if (!GateRecord::swap_source.empty()) std::filesystem::rename(GateRecord::swap_source, GateRecord::swap_target);
      return new int(0);
    },
    .step = [](void*) { return true; },
    .result = [](void* check, std::string*) {
      delete static_cast<int*>(check);
      return GateRecord::trusted;
    },
};

class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest() : scope_(false, false), log_("Process", {"Start", "Ready", "Complete"}) {
    GateRecord::paths.clear();
    GateRecord::trusted = true;
    GateRecord::swap_source.clear();
    previous_digest_ = Process_SetGate(kProcessGateDigest, &kDigestGate);
    previous_signature_ = Process_SetGate(kProcessGateSignature, &kSignatureGate);
    Process_SetLogCallback(process_, &lines_, Collect);
    marker_ = scope_.dir() / "ran";
    script_ = scope_.Script("program", "touch '" + marker_ + "'; exit 4");
  }
  ~ProcessTest() override {
    // Null when a test has released the handle itself. Releasing it in this body, before the
    // members are destroyed, keeps `lines_` alive while the handle still holds a pointer to it.
    if (process_ != nullptr) Process_Release(&process_);
    Process_SetGate(kProcessGateDigest, previous_digest_);
    Process_SetGate(kProcessGateSignature, previous_signature_);
  }

  // Gets `&lines_` back as `user`. Lines are cut at 1023 characters, so Logged cannot find text
  // beyond that.
  static bool Collect(void* user, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    static_cast<std::vector<std::string>*>(user)->push_back(line);
    return true;
  }
  bool Logged(const std::string& text) const {
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Steps the handle until it is idle again, letting a running program end
  // first.
  void RunToEnd() {
    // Waiting for the real exit lets the next step find the program ended without advancing the
    // fake clock. The limit of ten steps makes a handle that never becomes idle fail the assertion
    // below instead of hanging.
    for (int step = 0; step < 10 && Process_GetState(process_) != kProcessStateIdle; ++step) {
      if (Process_GetState(process_) == kProcessStateRunning) test::WaitForExit(Process_GetId(process_));
      Process_Process(process_);
    }
    ASSERT_EQ(Process_GetState(process_), kProcessStateIdle);
  }
  const test::Notice& Last() const { return log_.notices().back(); }
  bool Successful(const test::Notice& notice) const {
    return Dictionary_GetBooleanByKey(notice.payload, "successful").value_or(false);
  }
  int64_t Int(const test::Notice& notice, const char* key) const {
    int64_t value = -1;
    Dictionary_GetInt64ByKey(notice.payload, key, &value);
    return value;
  }

  // Members are built from top to bottom, so the fake clock and the notification log exist before
  // Process_Create runs for `process_`.
  test::FakeTime time_;
  test::LaunchScope scope_;
  test::NotificationLog log_;
  const ProcessGate* previous_digest_;
  const ProcessGate* previous_signature_;
  Process* process_ = Process_Create();
  std::vector<std::string> lines_;
  std::string marker_;
  std::string script_;
};

TEST_F(ProcessTest, AnInstantExitIsReadyOnceThenComplete) {
  Process_SetApplicationName(process_, ("\"" + script_ + "\"").c_str());
  EXPECT_EQ(Process_GetId(process_), 0);
  ASSERT_TRUE(Process_Launch(process_));
  const int pid = Process_GetId(process_);
  EXPECT_GT(pid, 0);
  RunToEnd();
  EXPECT_EQ(log_.Events(), "Start Ready Complete");
  EXPECT_EQ(Int(log_.notices()[1], "id"), pid);
  // Successful means that the program ran to its end, not that it returned zero: here it goes with
  // exit code 4.
  EXPECT_TRUE(Successful(Last()));
  EXPECT_EQ(Int(Last(), "exitCode"), 4);
  EXPECT_EQ(Last().sender, Process_GetInstanceId(process_));
  EXPECT_TRUE(std::filesystem::exists(marker_));
  EXPECT_EQ(Process_GetId(process_), 0);  // the record is freed at the end
}

TEST_F(ProcessTest, ReadyComesAQuarterSecondAfterTheLaunchWhileRunning) {
  Pipe* in = Pipe_Create();
  void* attach = Dictionary_Create();
  Dictionary_SetStringByKey(attach, "instanceId", Pipe_GetInstanceId(in));
  ASSERT_TRUE(Process_SetStdin(process_, attach));
  void* answer = Dictionary_Create();
  Process_GetStdin(process_, answer);
  EXPECT_EQ(Dictionary_GetStringByKey(answer, "instanceId").value_or(""), Pipe_GetInstanceId(in));
  Process_SetApplicationName(process_, "/bin/sh");
  // The child blocks in `read x` until the test writes to the pipe, so it is still running while
  // the clock and the second launch are tried.
  Process_SetArguments(process_, "-c 'read x; exit 2'");
  Process_SetWorkingDirectory(process_, ("\"" + scope_.dir().path() + "\"").c_str());
  ASSERT_TRUE(Process_Launch(process_));
  EXPECT_FALSE(Pipe_GetIsIn(in));  // this side writes a child's standard input

  Process_Process(process_);
  EXPECT_EQ(log_.Events(), "Start");
  // 0.3 seconds is past the quarter second; the second of the two steps shows that Ready is not
  // sent again.
  time_.Advance(0.3);
  Process_Process(process_);
  Process_Process(process_);
  EXPECT_EQ(log_.Events(), "Start Ready");
  int code = 0;
  EXPECT_FALSE(Process_GetExitCode(process_, &code));
  // A second launch while running is refused; the first keeps going.
  EXPECT_FALSE(Process_Launch(process_));
  EXPECT_TRUE(Logged("Application already launched, waiting for exit"));
  // The refused launch sends a Start and Complete pair of its own, so an unsuccessful Complete
  // need not mean that the running program has ended.
  EXPECT_EQ(log_.Events(), "Start Ready Start Complete");
  EXPECT_FALSE(Successful(Last()));

  // The newline ends the shell's `read` and lets it reach `exit 2`; the Complete that follows
  // belongs to the first launch.
  ASSERT_EQ(Pipe_Write(in, "\n", 1), 1);
  RunToEnd();
  EXPECT_EQ(log_.Events(), "Start Ready Start Complete Complete");
  EXPECT_TRUE(Successful(Last()));
  EXPECT_EQ(Int(Last(), "exitCode"), 2);
  EXPECT_NEAR(Process_GetRunningTime(process_), 0.3, 1e-9);

  Dictionary_Release(&answer);
  Dictionary_SetStringByKey(attach, "instanceId", "");
  EXPECT_TRUE(Process_SetStdin(process_, attach));
  Dictionary_Release(&attach);
  Pipe_Release(&in);
}

TEST_F(ProcessTest, StreamsMustNamePipes) {
  void* attach = Dictionary_Create();
  Dictionary_SetStringByKey(attach, "instanceId", "0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(Process_SetStdout(process_, attach));
  // This id belongs to a live handle, but to one of the Process class, so being an existing id is
  // not enough.
  Dictionary_SetStringByKey(attach, "instanceId", Process_GetInstanceId(process_));
  EXPECT_FALSE(Process_SetStderr(process_, attach));
  Dictionary_Release(&attach);
}

TEST_F(ProcessTest, DigestGateDecidesBeforeTheProgramRuns) {
  const std::string content = test::ReadFile(script_);
  const std::string good = Hash_QuickString(Hash_InterfaceFromName("SHA256"),
                                            reinterpret_cast<const uint8_t*>(content.data()), content.size(), -1);
  // Must read back as `good`: the digest is stored in lower case, so the case in which a caller
  // writes it cannot cause a mismatch.
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(toupper(c));

  Process_SetApplicationName(process_, ("\"" + script_ + "\"").c_str());
  ASSERT_TRUE(Process_SetDigest(process_, "sha256", std::string(64, '0').c_str()));
  ASSERT_TRUE(Process_Launch(process_));
  // The gate needs two steps, so the check is still open when Process_Launch returns. Its true
  // result says that the launch has begun, not that the program runs.
  EXPECT_EQ(Process_GetState(process_), kProcessStateDigest);
  RunToEnd();
  EXPECT_EQ(log_.Events(), "Start Complete");
  EXPECT_FALSE(Successful(Last()));
  // The payload gives exit code 0 although nothing ran, so the code means something only when
  // `successful` is true.
  EXPECT_EQ(Int(Last(), "exitCode"), 0);
  EXPECT_TRUE(Logged("Hash verification failed " + good + " != " + std::string(64, '0')));
  EXPECT_FALSE(std::filesystem::exists(marker_));

  ASSERT_TRUE(Process_SetDigest(process_, "SHA256", upper.c_str()));
  EXPECT_EQ(std::string(Process_GetDigest(process_)), good);
  ASSERT_TRUE(Process_Launch(process_));
  RunToEnd();
  EXPECT_TRUE(Successful(Last()));
  EXPECT_TRUE(std::filesystem::exists(marker_));
  // The gate saw the path that was launched, without the quotes.
  EXPECT_EQ(GateRecord::paths, (std::vector<std::string>{script_, script_}));

  // A refused algorithm leaves the earlier digest in force.
  EXPECT_FALSE(Process_SetDigest(process_, "ROT13", "00"));
  EXPECT_EQ(std::string(Process_GetDigest(process_)), good);
}

TEST_F(ProcessTest, SignatureGateRefusalNeverRunsTheProgram) {
  Process_SetApplicationName(process_, script_.c_str());
  Process_SetAuthenticateTarget(process_, script_.c_str());
  Process_SetAuthenticateCertStore(process_, "custom");
  GateRecord::trusted = false;
  ASSERT_TRUE(Process_Launch(process_));
  RunToEnd();
  EXPECT_FALSE(Successful(Last()));
  EXPECT_TRUE(Logged("Authentication failed (" + script_ + ")"));
  EXPECT_FALSE(std::filesystem::exists(marker_));

  GateRecord::trusted = true;
  ASSERT_TRUE(Process_Launch(process_));
  RunToEnd();
  EXPECT_TRUE(Successful(Last()));
  EXPECT_TRUE(std::filesystem::exists(marker_));
  // The check read the program file the launch opened.
  EXPECT_EQ(GateRecord::paths.back().rfind("/proc/self/fd/", 0), 0u) << GateRecord::paths.back();
  EXPECT_NE(GateRecord::paths.back().find("@custom"), std::string::npos);
}

TEST_F(ProcessTest, AProgramSwappedAfterItsCheckIsNotTheOneThatRuns) {
  // The name is replaced while the signature is checked: the opened, checked
  // file runs, never the one now under its name.
  const std::string swapped_marker = scope_.dir() / "swapped-ran";
  // The replacement has its own marker and exit code 5, so code 4 and the first marker can only
  // come from the original script.
  GateRecord::swap_source = scope_.Script("swapped", "touch '" + swapped_marker + "'; exit 5");
  GateRecord::swap_target = script_;
  Process_SetApplicationName(process_, script_.c_str());
  Process_SetAuthenticateTarget(process_, script_.c_str());
  ASSERT_TRUE(Process_Launch(process_));
  RunToEnd();
  EXPECT_TRUE(Successful(Last()));
  EXPECT_EQ(Int(Last(), "exitCode"), 4);
  EXPECT_TRUE(std::filesystem::exists(marker_));
  EXPECT_FALSE(std::filesystem::exists(swapped_marker));
  // A program that cannot be opened for its check never runs.
  Process_SetApplicationName(process_, (scope_.dir() / "missing").c_str());
  Process_SetAuthenticateTarget(process_, (scope_.dir() / "missing").c_str());
  // The launch fails at once, not in a later step. `swap_source` is still set and its file has
  // been moved away, so reaching the signature gate here would throw.
  ASSERT_FALSE(Process_Launch(process_));
  EXPECT_FALSE(Successful(Last()));
}

TEST_F(ProcessTest, TheDefaultDigestGateHashesTheProgramFile) {
  Process_SetGate(kProcessGateDigest, &kProcessHashFileGate);
  const std::string content = test::ReadFile(script_);
  const std::string digest = Hash_QuickString(&kSHA256HashInterface,
                                              reinterpret_cast<const uint8_t*>(content.data()), content.size());
  Process_SetApplicationName(process_, script_.c_str());
  // Another digest: its first digit changed (a digest may start with "0").
  std::string wrong = digest;
  // A digest starting with "0a" becomes "1a", one starting with "7a" becomes "0a": the length
  // stays right and only the value differs.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  Process_SetDigest(process_, "SHA256", wrong.c_str());
  ASSERT_TRUE(Process_Launch(process_));
  RunToEnd();
  EXPECT_FALSE(Successful(Last()));
  EXPECT_TRUE(Logged("Hash verification failed " + digest));
  EXPECT_FALSE(std::filesystem::exists(marker_));
  Process_SetDigest(process_, "SHA256", digest.c_str());
  ASSERT_TRUE(Process_Launch(process_));
  RunToEnd();
  EXPECT_TRUE(Successful(Last()));
  EXPECT_TRUE(std::filesystem::exists(marker_));
}

TEST_F(ProcessTest, ChecksWithoutAGateFailClosed) {
  Process_SetGate(kProcessGateDigest, nullptr);
  Process_SetGate(kProcessGateSignature, nullptr);
  Process_SetApplicationName(process_, script_.c_str());
  Process_SetDigest(process_, "SHA256", "00");
  // A requested check that has no gate to carry it out makes Process_Launch itself fail, and
  // listeners still get both Start and Complete.
  EXPECT_FALSE(Process_Launch(process_));
  Process_SetDigest(process_, "SHA256", "");
  Process_SetAuthenticateTarget(process_, script_.c_str());
  EXPECT_FALSE(Process_Launch(process_));
  EXPECT_EQ(log_.Events(), "Start Complete Start Complete");
  EXPECT_FALSE(std::filesystem::exists(marker_));
}

TEST_F(ProcessTest, FailedLaunchesCompleteUnsuccessfully) {
  EXPECT_FALSE(Process_Launch(process_));
  EXPECT_TRUE(Logged("Application name is empty"));
  Process_SetApplicationName(process_, (scope_.dir() / "missing").c_str());
  EXPECT_FALSE(Process_Launch(process_));
  EXPECT_EQ(log_.Events(), "Start Complete Start Complete");
  EXPECT_FALSE(Successful(Last()));
  EXPECT_EQ(Process_GetState(process_), kProcessStateIdle);
}

TEST_F(ProcessTest, ReleasingARunningProcessLeavesItRunningAndReapsItLater) {
  Pipe* in = Pipe_Create();
  void* attach = Dictionary_Create();
  Dictionary_SetStringByKey(attach, "instanceId", Pipe_GetInstanceId(in));
  Process_SetStdin(process_, attach);
  Dictionary_Release(&attach);
  Process_SetApplicationName(process_, "/bin/sh");
  Process_SetArguments(process_, "-c 'read x'");
  ASSERT_TRUE(Process_Launch(process_));
  const int pid = Process_GetId(process_);
  Process_Release(&process_);
  EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  EXPECT_EQ(log_.Events(), "Start");
  Pipe_Release(&in);  // the last reference closes the child's input
  test::WaitForExit(pid);
  EXPECT_EQ(Platform_ProcessPendingReaps(), 0);
  // An exited child keeps its /proc entry until its parent waits for it, so the missing entry
  // shows that it was reaped even though its handle is gone.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

TEST_F(ProcessTest, DumpNamesTheSettings) {
  Process_SetApplicationName(process_, "/bin/true");
  Process_SetElevationRights(process_, kProcessRightsAsInvoker);
  // Two digits are too few for MD5, yet the value is kept and dumped: setting a digest does not
  // check its length.
  Process_SetDigest(process_, "md5", "AB");
  Process_Dump(process_);
  EXPECT_TRUE(Logged("Application name - /bin/true"));
  EXPECT_TRUE(Logged("Elevation rights - AsInvoker"));
  EXPECT_TRUE(Logged("Digest - ab"));
  EXPECT_FALSE(Logged("Arguments - "));
}

// Matching ignores case, and an unknown name such as "root" gives 0, the same as "User", so a
// caller cannot tell a misspelling from that choice.
TEST(ProcessRights, NamesAndValues) {
  struct Case {
    const char* text;
    int value;
  } const cases[] = {{"User", 0}, {"elevated", 1}, {"ASINVOKER", 2}, {"invoker", 2}, {"root", 0}, {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Process_TranslateRightsString(c.text), c.value);
  }
  EXPECT_STREQ(Process_TranslateRights(2), "AsInvoker");
}


TEST(ProcessDeathTest, NullAndForeignHandlesAreFatal) {
  // The last entry passes a live handle of another class. The cast hides this from the compiler,
  // so the run-time class check has to stop it, naming the expected value before the one found.
  test::ExpectDeaths({
      {[] { Process_Launch(nullptr); }, "Pointer is NULL"},
      {[] { Process_SetAuthenticateCertStore(Process_Create(), nullptr); }, "Pointer is NULL"},
      {[] { Process_GetStdout(Process_Create(), nullptr); }, "Pointer is NULL"},
      {[] { Process_Process(reinterpret_cast<Process*>(Pipe_Create())); },
       "Class mismatch pointer .* expected 0xd2245880 but was 0xd37c58a8"},
  });
}

}  // namespace
