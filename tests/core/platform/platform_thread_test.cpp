/*
 * Checks threads and sleeping against what the kernel reports: thread ids, names and nice values
 * are read back with system calls. Tests that change a thread's name or priority do so on a thread
 * of their own, because an unprivileged thread may be unable to undo it. Sleeping is tried once
 * with a fake clock, where the time slept is simply counted, and then with the system's sleep.
 */
#include "core/platform/platform-thread.h"

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "tests/support/fake_time.h"

namespace {

int KernelThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

// On Linux the nice value belongs to a thread, so PRIO_PROCESS with a thread id reads this thread
// alone.
int Nice() { return getpriority(PRIO_PROCESS, KernelThreadId()); }

std::string ThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Runs `body` on a thread of its own (started with Platform_ThreadBegin) and
// waits for it.
template <typename Body>
void OnThread(Body body) {
  int id = 0;
  pthread_t handle;
  auto run = [](void* data) -> void* {
    (*static_cast<Body*>(data))();
    return nullptr;
  };
  // `body` lives in this call's frame, so a bare pointer to it will do only because the join below
  // waits before the frame goes.
  ASSERT_TRUE(Platform_ThreadBegin(run, &body, &id, &handle));
  EXPECT_TRUE(Platform_ThreadJoin(handle));
}

struct Seen {
  std::atomic<int> inside{0};
  std::atomic<int> kernel{0};
};

void* RecordIds(void* data) {
  auto* seen = static_cast<Seen*>(data);
  seen->inside = Platform_ThreadGetCurrentId();
  seen->kernel = KernelThreadId();
  return nullptr;
}

TEST(PlatformThread, IdIsTheKernelThreadId) {
  EXPECT_EQ(Platform_ThreadGetCurrentId(), KernelThreadId());
  Seen seen;
  int id = 0;
  pthread_t handle;
  ASSERT_TRUE(Platform_ThreadBegin(RecordIds, &seen, &id, &handle));
  EXPECT_TRUE(Platform_ThreadJoin(handle));
  EXPECT_EQ(seen.inside, id);
  EXPECT_EQ(seen.kernel, id);
  EXPECT_NE(id, Platform_ThreadGetCurrentId());
}

TEST(PlatformThread, ForkedChildHasItsOwnId) {
  const int parent = Platform_ThreadGetCurrentId();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // An id remembered from before the fork would be the parent's and fail here. _exit reports the
  // result without running the parent's exit handlers in the child.
  if (child == 0) _exit(Platform_ThreadGetCurrentId() == KernelThreadId() && KernelThreadId() != parent ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PlatformThread, IdIsKnownBeforeTheFunctionRuns) {
  static std::mutex gate;
  // While the gate is held the thread cannot finish, so a positive id must have been supplied by
  // the start itself and not by the function's end.
  std::unique_lock held(gate);
  auto wait_for_gate = [](void*) -> void* {
    std::lock_guard lock(gate);
    return nullptr;
  };
  int id = 0;
  pthread_t handle;
  ASSERT_TRUE(Platform_ThreadBegin(wait_for_gate, nullptr, &id, &handle));
  EXPECT_GT(id, 0);
  held.unlock();
  EXPECT_TRUE(Platform_ThreadJoin(handle));
}

TEST(PlatformThread, ConcurrentThreadsHaveDistinctIds) {
  constexpr int kThreads = 8;
  Seen seen[kThreads];
  pthread_t handles[kThreads];
  std::set<int> ids;
  for (int i = 0; i < kThreads; ++i) {
    int id = 0;
    ASSERT_TRUE(Platform_ThreadBegin(RecordIds, &seen[i], &id, &handles[i]));
    ids.insert(id);
  }
  for (pthread_t handle : handles) Platform_ThreadJoin(handle);
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads));
  for (const Seen& s : seen) EXPECT_TRUE(ids.count(s.inside));
}

TEST(PlatformThread, Description) {
  struct Case {
    const char* name;
    const char* kept;
  } const cases[] = {
      {"worker", "worker"},
      {"exactly15-bytes", "exactly15-bytes"},
      {"com.korvane.asyncfile", "com.korvane.asy"},
      {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
       "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"},
  };
  // Linux keeps 15 bytes of a name. The 21-byte name is cut there, but eight two-byte characters
  // (16 bytes) keep only seven (14 bytes), as a cut at 15 would split the last one.
  for (const Case& c : cases) {
    OnThread([&] {
      EXPECT_TRUE(Platform_ThreadSelfSetDescription(c.name));
      EXPECT_EQ(ThreadName(), c.kept);
    });
  }
}

TEST(PlatformThread, BackgroundContainerLowersPriority) {
  OnThread([] {
    const int before = Nice();
    EXPECT_EQ(Platform_ThreadContainerStart(true), before);
    // A higher nice value means a lower priority: 0 becomes 11, while 15 would stay 15.
    EXPECT_EQ(Nice(), std::max(before, 11));
    // Lowering the nice value again needs a privilege, so a refusal is accepted and only a
    // reported success is checked.
    if (Platform_ThreadContainerEnd(before)) {
      EXPECT_EQ(Nice(), before);
    }
  });
}

TEST(PlatformThread, BackgroundContainerNeverRaisesPriority) {
  OnThread([] {
    ASSERT_EQ(setpriority(PRIO_PROCESS, KernelThreadId(), 15), 0);
    EXPECT_EQ(Platform_ThreadContainerStart(true), 15);
    EXPECT_EQ(Nice(), 15);
    // 15 is already the current value, so going back to it needs no privilege and must succeed.
    EXPECT_TRUE(Platform_ThreadContainerEnd(15));
  });
}

TEST(PlatformThread, ForegroundContainerKeepsPriority) {
  OnThread([] {
    const int before = Nice();
    EXPECT_EQ(Platform_ThreadContainerStart(false), before);
    EXPECT_EQ(Nice(), before);
    EXPECT_TRUE(Platform_ThreadTick(nullptr));
    EXPECT_TRUE(Platform_ThreadContainerEnd(before));
  });
}

TEST(PlatformSleep, InjectedSleepAdvancesFakeClock) {
  test::FakeTime clock(50.0);
  const double start = Time_GetCurrent();
  Platform_SleepMS(1500);
  EXPECT_DOUBLE_EQ(Time_GetCurrent() - start, 1.5);
  Platform_Yield();
  // The yield counts as one millisecond: 1500 + 1. Zero and negative sleeps below add nothing.
  EXPECT_EQ(clock.SleptMilliseconds(), 1501);
  Platform_SleepMS(0);
  Platform_SleepMS(-3);
  EXPECT_EQ(clock.SleptMilliseconds(), 1501);
}

TEST(PlatformSleep, NothingToSleep) {
  // The system sleep returns at once for no time at all.
  Platform_SleepMS(0);
  Platform_SleepMS(-1);
  SUCCEED();
}

// A long sleep that a signal interrupts ends then, without being resumed.
TEST(PlatformSleep, InterruptedSleepIsNotResumed) {
  struct sigaction ignore = {};
  // An empty handler and not SIG_IGN, because an ignored signal would not interrupt the sleep.
  ignore.sa_handler = [](int) {};
  struct sigaction previous;
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &previous), 0);
  std::atomic<bool> done{false};
  int id = 0;
  pthread_t handle;
  auto sleeper = [](void* data) -> void* {
    Platform_SleepMS(600000);
    static_cast<std::atomic<bool>*>(data)->store(true);
    return nullptr;
  };
  ASSERT_TRUE(Platform_ThreadBegin(sleeper, &done, &id, &handle));
  // Sent again and again, since the first signals may arrive before the sleep has begun. The
  // handle stays valid for pthread_kill until the join. A sleep that was resumed would keep this
  // loop going for up to ten minutes.
  while (!done) {
    pthread_kill(handle, SIGUSR1);
    sched_yield();
  }
  Platform_ThreadJoin(handle);
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(done);
}

TEST(PlatformThreadDeathTest, NullOutputs) {
  int id = 0;
  pthread_t handle;
  EXPECT_DEATH(Platform_ThreadBegin(RecordIds, nullptr, nullptr, &handle), "Pointer is NULL");
  EXPECT_DEATH(Platform_ThreadBegin(RecordIds, nullptr, &id, nullptr), "Pointer is NULL");
}

}  // namespace
