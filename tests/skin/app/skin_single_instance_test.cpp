/*
 * Tests how a second instance meets the first and which of them goes on. The first holds an
 * AppTrack channel named after the configured name plus "-EXCLUSIVE"; a later one that cannot
 * acquire it writes its command line there as JSON, and the holder's next pass turns that into a
 * NewCommandLine notification. The tests play the other side with an AppTrack of their own in the
 * same process, and replace clock, sleep and process hooks where waiting or killing is involved.
 * Hooks without captures share their state through globals, which are cleared before the objects
 * they point to go away.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/desktop/apptrack.h"
#include "core/notify/notification.h"
#include "core/platform/platform-thread.h"
#include "skin/app/skin-app.h"
#include "skin/app/skin-instances.h"
#include "tests/skin/skin_fixture.h"
#include "tests/support/fake_time.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_dir.h"

namespace {

// The first argument of each "SkinApp"/"NewCommandLine" seen.
std::vector<std::string> g_handed_over;

bool OnNewCommandLine(void*, const char*, const char*, const char* sender, void* arguments) {
  void* args = nullptr;
  // A notification without an argument list records nothing, but its sender is still checked. An
  // empty list records an empty string, so it still counts as seen.
  if (arguments != nullptr && Dictionary_GetListByKey(arguments, "args", &args)) {
    g_handed_over.push_back(Dictionary_GetStringByPath(args, "[0]").value_or(""));
  }
  EXPECT_STREQ(sender, SkinApp_GetInstanceId());
  return true;
}

class Recorder : public core::AppTrack::Observer {
 public:
  // A string_view does not own its text, so the message is copied into a string to be compared
  // later.
  void OnData(std::string_view data) override { messages.emplace_back(data); }
  std::vector<std::string> messages;
};

class SkinSingleInstanceTest : public test::SkinTest {
 protected:
  SkinSingleInstanceTest() : config_(Dictionary_Create()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Test name and process id together keep tests and parallel runs from meeting on one channel.
    name_ = std::string("tarnex-skin-") + info->name() + "-" + std::to_string(getpid());
    // 2 s differs from the default of 1 s, so the time-out test can tell that the setting was
    // used.
    Write("app.json", "{\"name\": \"" + name_ + "\", \"singleInstanceTimeout\": 2}");
    SkinApp_SetConfigLoadedCallback(this, MergeConfig);
    // An EXPECT because gtest's ASSERT macros cannot be used in a constructor. The list cleared
    // next is global and would otherwise still hold entries of an earlier test.
    EXPECT_TRUE(skin::SkinApp::Get().LoadConfig(config_));
    g_handed_over.clear();
    NotificationCenter_AddObserver("SkinApp", "NewCommandLine", this, OnNewCommandLine);
  }
  ~SkinSingleInstanceTest() override {
    NotificationCenter_RemoveObserver("SkinApp", "NewCommandLine", this, OnNewCommandLine);
    // The callback refers to this object and its config_, so the application goes before the
    // dictionary is released.
    SkinApp_Remove();
    Dictionary_Release(&config_);
  }

  static bool MergeConfig(void* user, void* document) {
    return Dictionary_Merge(static_cast<SkinSingleInstanceTest*>(user)->config_, document, kDictionaryMergeOverwrite);
  }

  std::string name_;
  void* config_;
};

TEST_F(SkinSingleInstanceTest, TheFirstInstanceReceivesALaterInstancesCommandLine) {
  ASSERT_TRUE(SkinApp_CheckForSingleInstance(nullptr));
  auto later = core::AppTrack::Create(name_ + "-EXCLUSIVE");
  EXPECT_FALSE(later->AcquireWithTimeout(0));
  ASSERT_TRUE(later->WriteData(R"({"args":["--open=\"tarnex://x\""]})"));
  SkinApp_Start("8.0.43");
  // The pass reads the channel, and the loop after it delivers the queued notifications until none
  // is left.
  SkinApp_Process();
  while (NotificationCenter_Process()) {
  }
  EXPECT_EQ(g_handed_over, std::vector<std::string>{"--open=\"tarnex://x\""});

  ASSERT_TRUE(later->WriteData("not json"));  // dropped with a WARNING
  SkinApp_Process();
  while (NotificationCenter_Process()) {
  }
  EXPECT_EQ(g_handed_over.size(), 1u);
}

// The first instance answers probes while the later one waits.
core::AppTrack* g_owner = nullptr;
// Takes the place of the sleep function: when the waiting side sleeps, the owner reads its channel
// and so answers, which lets one thread play both processes. The time to sleep is ignored, and
// without an owner nothing happens.
void AnswerProbe(int) {
  if (g_owner != nullptr) g_owner->ReadData();
}
std::string g_payload;
// Handed to the check as its callback; it sends g_payload over the channel that the check has
// open, and its answer is whether that worked.
bool Inform() { return SkinApp_SingletonSendData(g_payload.data(), static_cast<int>(g_payload.size())); }

TEST_F(SkinSingleInstanceTest, ALaterInstanceHandsItsCommandLineOverAndStops) {
  test::FakeTime time;
  auto owner = core::AppTrack::Create(name_ + "-EXCLUSIVE");
  Recorder recorder;
  owner->SetObserver(&recorder);
  ASSERT_TRUE(owner->AcquireWithTimeout(0));
  g_owner = owner.get();
  const PlatformSleep previous = Platform_SetSleep(AnswerProbe);
  g_payload = R"({"args":["--open=tarnex://x","--verbose"]})";
  ::testing::internal::CaptureStderr();
  // False tells the caller to stop: the owner answered, so this instance is the later one.
  EXPECT_FALSE(SkinApp_CheckForSingleInstance(Inform));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Host: Host_SingleInstance\n");
  Platform_SetSleep(previous);
  g_owner = nullptr;
  // Picks up the command line in case no sleep followed its writing. The recorder must then hold
  // it exactly once.
  owner->ReadData();
  EXPECT_EQ(recorder.messages, std::vector<std::string>{g_payload});
}

// A first instance that never answers is taken over once the configured
// time (default 1 s) has passed.
TEST_F(SkinSingleInstanceTest, TheGuardWaitsTheSingleInstanceTimeoutForAHungOwner) {
  test::FakeTime time;
  auto hung = core::AppTrack::Create(name_ + "-EXCLUSIVE");
  ASSERT_TRUE(hung->AcquireWithTimeout(0));
  EXPECT_TRUE(SkinApp_CheckForSingleInstance(nullptr));
  // The full 2 s from app.json pass before the channel is taken over.
  EXPECT_EQ(time.SleptMilliseconds(), 2000);

  SkinApp_Remove();
  SkinApp_Init();
  Write("app.json", "{\"name\": \"" + name_ + "\"}");
  // Leaving the setting out of the file is not enough: a merge overwrites entries but drops none,
  // so the old 2 would stay in the dictionary.
  Dictionary_RemoveByKey(config_, "singleInstanceTimeout");
  SkinApp_SetConfigLoadedCallback(this, MergeConfig);
  EXPECT_TRUE(skin::SkinApp::Get().LoadConfig(config_));
  hung = core::AppTrack::Create(name_ + "-EXCLUSIVE");
  ASSERT_TRUE(hung->AcquireWithTimeout(0));
  EXPECT_TRUE(SkinApp_CheckForSingleInstance(nullptr));
  // The sum of both rounds: 2000 ms from the setting and 1000 ms from the default.
  EXPECT_EQ(time.SleptMilliseconds(), 3000);
}

TEST(SkinInstances, OnlyThisProgramsOwnProcessesOfThisUserAreOtherInstances) {
  const std::string own = "/opt/tarnex/tarnex";
  const struct {
    int pid;
    uid_t uid;
    std::string path;
    bool other;
  } cases[] = {
      {200, 1000, own, true},
      {201, 1000, own + " (deleted)", true},
      {202, 1000, own + "-old", false},              // a program beside it
      {203, 1000, "/home/u" + own, false},           // a path that contains ours
      {204, 1000, "/OPT/TARNEX/TARNEX", false},      // another file
      {205, 1000, own + " (deleted) (deleted)", false},
      {206, 1000, own.substr(0, 10), false},
      {207, 0, own, false},                          // another user's instance
      {100, 1000, own, false},                       // this process
      {1, 1000, own, false},
      {0, 1000, own, false},
      {-1, 1000, own, false},
  };
  // The calls pass 1000 as this user and 100 as this process, so the row with user 0 and the one
  // with process 100 fail on that alone. Linux adds " (deleted)" to the program link of a removed
  // file; one such suffix is accepted, two are not. The shortened path is "/opt/tarne", a mere
  // prefix.
  for (const auto& c : cases) {
    EXPECT_EQ(skin::SkinApp_IsOtherInstance({c.pid, c.uid, c.path}, own, 1000, 100), c.other) << c.pid;
  }
  // Two empty paths are equal, but a process whose path is unknown must not count as one of ours.
  EXPECT_FALSE(skin::SkinApp_IsOtherInstance({200, 1000, ""}, "", 1000, 100));
}

// The processes the instance killer sees and kills.
std::vector<skin::SkinProcess> g_processes;
std::vector<int> g_killed;
// Points to the test's own unique_ptr, so that a kill hook without captures can destroy the first
// instance's channel.
std::unique_ptr<core::AppTrack>* g_first = nullptr;

TEST_F(SkinSingleInstanceTest, KillingOtherInstancesTakesTheirChannelOver) {
  test::FakeTime time;
  // In the first round the kill leaves the channel held by an owner that still answers, so the
  // check gives up with the message box. In the second the kill frees the channel, so the check
  // succeeds silently.
  for (const bool released : {false, true}) {
    auto first = core::AppTrack::Create(name_ + "-EXCLUSIVE");
    ASSERT_TRUE(first->AcquireWithTimeout(0));
    g_owner = first.get();
    g_first = &first;
    const PlatformSleep previous = Platform_SetSleep(AnswerProbe);
    Dictionary_SetBooleanByKey(config_, "killOtherInstances", true);
    // Just the first entry qualifies: the second runs another program, and the third is this
    // process itself.
    g_processes = {{getpid() + 1, geteuid(), "/opt/tarnex/tarnex"},
                   {getpid() + 2, geteuid(), "/opt/tarnex/tarnex-old"},
                   {getpid(), geteuid(), "/opt/tarnex/tarnex"}};
    g_killed.clear();
    // The two kill lambdas below have different types; the unary plus turns both into function
    // pointers, so that the conditional has one type.
    skin::SkinProcessHooks hooks;
    hooks.list = [] { return g_processes; };
    hooks.module_path = [] { return std::string("/opt/tarnex/tarnex"); };
    // A kill that ends the first instance frees its channel.
    hooks.kill = released ? +[](int pid) {
      g_killed.push_back(pid);
      // Cleared before the channel is destroyed, or AnswerProbe would read through a dangling
      // pointer at the next sleep.
      g_owner = nullptr;
      g_first->reset();
      return true;
    } : +[](int pid) {
      g_killed.push_back(pid);
      return true;
    };
    const skin::SkinProcessHooks platform = skin::SkinApp_SetProcessHooks(hooks);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SkinApp_CheckForSingleInstance(nullptr), released);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), released ? "" : "Host: Host_SingleInstance\n");
    skin::SkinApp_SetProcessHooks(platform);
    Platform_SetSleep(previous);
    g_owner = nullptr;
    g_first = nullptr;
    EXPECT_EQ(g_killed, std::vector<int>{getpid() + 1}) << released;
    // Gives the next round a new application, which needs its callback and configuration set
    // again.
    SkinApp_Remove();
    SkinApp_Init();
    SkinApp_SetConfigLoadedCallback(this, MergeConfig);
    ASSERT_TRUE(skin::SkinApp::Get().LoadConfig(config_));
  }
}

TEST_F(SkinSingleInstanceTest, NoCheckWhenMultipleInstancesAreAllowedOrTheCheckIsOff) {
  auto owner = core::AppTrack::Create(name_ + "-EXCLUSIVE");
  ASSERT_TRUE(owner->AcquireWithTimeout(0));
  // False switches the check off altogether, so it answers true although the channel is held, and
  // there is no channel to send over. The call with true below turns it back on and leaves it to
  // the configuration entry to allow several instances.
  SkinApp_SetAllowMultipleInstances(false);
  EXPECT_TRUE(SkinApp_CheckForSingleInstance(nullptr));
  EXPECT_FALSE(SkinApp_SingletonSendData("x", 1));  // no channel
  SkinApp_SetAllowMultipleInstances(true);
  Dictionary_SetBooleanByKey(config_, "allowMultipleInstances", true);
  EXPECT_TRUE(SkinApp_CheckForSingleInstance(nullptr));
}

// nobody makes the guard's block before the victim (root) starts: one
// naming a live process that never answers (pid 1), with a command line
// waiting in it. The victim runs as the first instance, hands nothing over
// and takes nobody's command line for a later instance's.
TEST_F(SkinSingleInstanceTest, ABlockOfAnotherUserNeitherStopsNorSteersTheInstance) {
  if (!test::CanActAsOtherUsers()) GTEST_SKIP() << "acting as another user needs root";
  // Changed before the path is asked for, so that test and application work it out from the same
  // environment.
  test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  test::FakeTime time;
  const std::string path = core::impl::AppTrackBlockPath(name_ + "-EXCLUSIVE");
  const std::string message = R"({"args":["--open=\"https://attacker.invalid/x\""]})";
  // The block is laid out by hand: the process id as text at the start, two 32-bit words at offset
  // 12, the second being the message length, and the message at 12 + 2 * 4 = 20. That leaves 4096
  // bytes for it.
  std::string block(4116, '\0');
  block[0] = '1';
  const int32_t words[] = {2, static_cast<int32_t>(message.size())};
  std::memcpy(block.data() + 12, words, sizeof words);
  std::memcpy(block.data() + 20, message.data(), message.size());
  ASSERT_TRUE(test::MakeFileAsUser(test::kNobodyId, path, 0666, block));
  g_payload = R"({"args":["--mytoken=secret"]})";
  ::testing::internal::CaptureStderr();
  const bool first = SkinApp_CheckForSingleInstance(Inform);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no "another instance" box
  EXPECT_TRUE(first);
  // The block is not even waited for, unlike the hung owner of the same user, which gets its full
  // 2 s.
  EXPECT_EQ(time.SleptMilliseconds(), 0);
  // There is no channel to send over, so this instance's own command line does not end up in the
  // other user's block.
  EXPECT_FALSE(SkinApp_SingletonSendData(g_payload.data(), static_cast<int>(g_payload.size())));
  SkinApp_Start("8.0.43");
  SkinApp_Process();
  while (NotificationCenter_Process()) {
  }
  EXPECT_TRUE(g_handed_over.empty());
  // Identical bytes show that nothing was written into the block, neither a probe nor the command
  // line.
  EXPECT_EQ(test::ReadFile(path), block);
  unlink(path.c_str());
}

}  // namespace
