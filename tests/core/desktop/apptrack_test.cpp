/*
 * Exercises the shared block through which the first instance of a program keeps later ones out
 * and receives their command lines. Several AppTrack objects made with one name play the competing
 * instances, some in this process and some in forked children where a dead or truly separate owner
 * is needed. AcquireWithTimeout decides who owns the block, WriteData leaves a message in it, and
 * the owner's ReadData both passes the message to its observer and answers a later instance's
 * probe. Most waiting runs on a replaced sleep, so timeouts are checked as exact sums.
 */
#include "core/desktop/apptrack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/platform/platform-thread.h"
#include "tests/support/fake_time.h"

namespace {

// A name of its own for every test, so blocks never meet across tests.
std::string UniqueName() {
  // The process id keeps simultaneous runs of the same test apart. The fixture calls this before a
  // test forks, so parent and children share one name; calling it again in a child would give
  // another.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("tarnex-test-") + info->name() + "-" + std::to_string(getpid());
}

class Recorder : public core::AppTrack::Observer {
 public:
  // Copies the bytes into a string of its own, so a recorded message does not depend on the block
  // after the call returns.
  void OnData(std::string_view data) override { messages.emplace_back(data); }
  std::vector<std::string> messages;
};

// Runs `owner`'s main-loop pass on every sleep of the calling process, as the
// first instance would while a later one waits.
core::AppTrack* g_answering_owner = nullptr;
// Ignores the requested duration and returns at once, so the owner gets its turn inside the
// waiting caller's own thread and no real time passes.
void AnswerProbe(int) {
  if (g_answering_owner != nullptr) g_answering_owner->ReadData();
}

class AppTrackTest : public ::testing::Test {
 protected:
  std::string name_ = UniqueName();
};

TEST_F(AppTrackTest, FirstOwnsSecondIsRefusedWhileTheOwnerLives) {
  auto first = core::AppTrack::Create(name_);
  ASSERT_TRUE(first->AcquireWithTimeout(0));
  EXPECT_TRUE(first->AcquireWithTimeout(0));  // already mapped
  auto second = core::AppTrack::Create(name_);
  EXPECT_FALSE(second->AcquireWithTimeout(0));
  second.reset();  // a later instance leaves the owner's mark alone
  auto third = core::AppTrack::Create(name_);
  EXPECT_FALSE(third->AcquireWithTimeout(0));
}

TEST_F(AppTrackTest, AnsweredProbeRefusesUnansweredProbeTakesOver) {
  test::FakeTime time;
  auto owner = core::AppTrack::Create(name_);
  ASSERT_TRUE(owner->AcquireWithTimeout(0));

  g_answering_owner = owner.get();
  // The hook displaces the sleep function in force and must be put back before the second half,
  // which measures slept time through the FakeTime object.
  const PlatformSleep previous = Platform_SetSleep(AnswerProbe);
  auto later = core::AppTrack::Create(name_);
  EXPECT_FALSE(later->AcquireWithTimeout(3000));
  Platform_SetSleep(previous);
  g_answering_owner = nullptr;

  // The owner stops answering (a hung first instance): the probe runs out.
  auto taker = core::AppTrack::Create(name_);
  const long long before = time.SleptMilliseconds();
  EXPECT_TRUE(taker->AcquireWithTimeout(3000));
  // A live owner that stays silent costs the newcomer the full timeout and no more: 3000 ms asked,
  // 3000 ms slept, then the block changes hands.
  EXPECT_EQ(time.SleptMilliseconds() - before, 3000);
  auto next = core::AppTrack::Create(name_);
  EXPECT_FALSE(next->AcquireWithTimeout(0));
}

TEST_F(AppTrackTest, ABlockLeftByADeadOwnerIsTakenOverAtOnce) {
  test::FakeTime time;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto crashed = core::AppTrack::Create(name_);
    _exit(crashed->AcquireWithTimeout(0) ? 0 : 1);  // no destructor: the block keeps its id
  }
  int status = 0;
  // Reaping the child matters: until then its process id still exists, and a check for a live
  // owner could find it.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto next = core::AppTrack::Create(name_);
  EXPECT_TRUE(next->AcquireWithTimeout(0));
  EXPECT_EQ(time.SleptMilliseconds(), 0);
}

TEST_F(AppTrackTest, MessagesReachTheOwnersObserverCutAt4096) {
  test::FakeTime time;
  auto owner = core::AppTrack::Create(name_);
  Recorder recorder;
  owner->SetObserver(&recorder);
  ASSERT_TRUE(owner->AcquireWithTimeout(0));
  auto later = core::AppTrack::Create(name_);
  ASSERT_FALSE(later->AcquireWithTimeout(0));

  EXPECT_TRUE(later->WriteData(R"(["tarnex","--open=x"])"));
  EXPECT_TRUE(owner->ReadData());
  EXPECT_TRUE(later->WriteData(std::string(5000, 'a')));
  EXPECT_TRUE(owner->ReadData());
  // True here means the block could be read, not that a message came; the count of two below
  // confirms that this pass added none.
  EXPECT_TRUE(owner->ReadData());  // nothing ready: nothing delivered
  ASSERT_EQ(recorder.messages.size(), 2u);
  EXPECT_EQ(recorder.messages[0], R"(["tarnex","--open=x"])");
  EXPECT_EQ(recorder.messages[1], std::string(4096, 'a'));

  // An unread message keeps the slot busy: the next writer gives up after 20 s.
  EXPECT_TRUE(later->WriteData("one"));
  const long long before = time.SleptMilliseconds();
  EXPECT_FALSE(later->WriteData("two"));
  EXPECT_EQ(time.SleptMilliseconds() - before, 20000);
  EXPECT_TRUE(owner->ReadData());
  EXPECT_EQ(recorder.messages.back(), "one");
}

TEST_F(AppTrackTest, AForgedLengthDeliversAtMost4096Bytes) {
  auto owner = core::AppTrack::Create(name_);
  Recorder recorder;
  owner->SetObserver(&recorder);
  ASSERT_TRUE(owner->AcquireWithTimeout(0));
  const std::string block = core::impl::AppTrackBlockPath(name_);
  const int descriptor = open(block.c_str(), O_RDWR);
  ASSERT_GE(descriptor, 0);
  // The size is 12 bytes before the two words written below, 8 for those words and 4096 for the
  // message: 4116. MAP_SHARED makes the change visible to the owner, and the mapping outlives the
  // closed descriptor.
  void* mapping = mmap(nullptr, 4116, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  close(descriptor);
  ASSERT_NE(mapping, MAP_FAILED);
  // The second word claims a length of 1073741824 bytes, far beyond the mapping, so the reader has
  // to limit it to 4096 itself.
  const int32_t forged[] = {2, 1 << 30};
  std::memcpy(static_cast<char*>(mapping) + 12, forged, sizeof forged);
  munmap(mapping, 4116);
  EXPECT_TRUE(owner->ReadData());
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].size(), 4096u);
}

TEST_F(AppTrackTest, TenRacingStartersGiveOneOwner) {
  // Closing go starts all children together, asked carries one byte from each child once it has
  // its answer, and closing done lets them exit.
  int go[2], asked[2], done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(asked), 0);
  ASSERT_EQ(pipe(done), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 10; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // End of file arrives only when no process holds the write end, so each child must drop its
      // inherited copies of go[1] and done[1], or the reads below would block forever.
      close(go[1]);
      close(asked[0]);
      close(done[1]);
      char byte;
      if (read(go[0], &byte, 1) != 0) _exit(3);  // all start when the pipe closes
      auto track = core::AppTrack::Create(name_);
      const bool owner = track->AcquireWithTimeout(0);
      if (write(asked[1], "a", 1) != 1) _exit(3);
      // Stay alive until every starter has asked, so the owner counts as live.
      if (read(done[0], &byte, 1) != 0) _exit(3);
      _exit(owner ? 0 : 1);
    }
    children.push_back(child);
  }
  close(go[0]);
  // With the parent's write end closed, children that die early lead to end of file in the loop
  // below instead of a hang.
  close(asked[1]);
  close(done[0]);
  close(go[1]);
  char answers[10];
  size_t got = 0;
  while (got < sizeof answers) {
    // One read may return fewer bytes than asked for, so the answers are gathered until all ten
    // are in.
    const ssize_t n = read(asked[0], answers + got, sizeof answers - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(got, sizeof answers);
  close(asked[0]);
  close(done[1]);
  int owners = 0;
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 3 marks a failed pipe step, kept apart from 0 for the owner and 1 for a refused
    // starter.
    ASSERT_NE(WEXITSTATUS(status), 3);
    if (WEXITSTATUS(status) == 0) ++owners;
  }
  EXPECT_EQ(owners, 1);
  unlink(core::impl::AppTrackBlockPath(name_).c_str());  // the owner left without tidying up
}

TEST_F(AppTrackTest, AnOwnerInAnotherProcessReceivesTheMessage) {
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(result[0]);
    close(ready[0]);
    Recorder recorder;
    auto owner = core::AppTrack::Create(name_);
    owner->SetObserver(&recorder);
    if (!owner->AcquireWithTimeout(0)) _exit(1);
    if (write(ready[1], "r", 1) != 1) _exit(1);
    // Real sleeps are used here because the two processes run side by side; the pass limit ends
    // the child after roughly five seconds or more if no message comes.
    for (int pass = 0; pass < 5000 && recorder.messages.empty(); ++pass) {
      owner->ReadData();
      usleep(1000);
    }
    const std::string got = recorder.messages.empty() ? "" : recorder.messages[0];
    // _exit runs no destructors, so the owner is released by hand first.
    owner.reset();
    _exit(write(result[1], got.data(), got.size()) == static_cast<ssize_t>(got.size()) ? 0 : 1);
  }
  close(result[1]);
  close(ready[1]);
  char byte;
  // Waits until the child owns the block; otherwise this process could acquire it first and the
  // refusal below would fail. A child that exits early gives 0 bytes and fails the assertion.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  auto later = core::AppTrack::Create(name_);
  EXPECT_FALSE(later->AcquireWithTimeout(0));
  EXPECT_TRUE(later->WriteData("--open=tarnex://x"));
  std::string got(64, '\0');
  const ssize_t n = read(result[0], got.data(), got.size());
  got.resize(n > 0 ? static_cast<size_t>(n) : 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(got, "--open=tarnex://x");
}

TEST_F(AppTrackTest, WithoutNameOrMappingNothingIsShared) {
  auto unnamed = core::AppTrack::Create("");
  // An empty name lets the caller start as if it were alone, while reading and writing both report
  // false.
  EXPECT_TRUE(unnamed->AcquireWithTimeout(0));
  EXPECT_FALSE(unnamed->ReadData());
  EXPECT_FALSE(unnamed->WriteData("x"));
}

}  // namespace
