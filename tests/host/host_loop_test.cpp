// The host's main loop on a real GLib main context: ticks, the pending
// pass, the main-thread wake-up, nested iterations, quit requests and the
// exit flush.
#include "host/host-loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "core/core.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/ui/native-ui.h"
#include "host/host.h"
#include "tests/support/main_thread.h"

namespace {

class HostLoopTest : public ::testing::Test {
 protected:
  HostLoopTest() {
    current_ = this;
    Thread_SetUnhandledSignal(Host_PlatformMainThreadSignal);
    acquired_ = HostLoop_AcquireMainContext();
    loop_ = g_main_loop_new(nullptr, FALSE);
    previous_ = HostLoop_SetHooks(&kHooks);
  }
  ~HostLoopTest() override {
    Host_PlatformRemove();
    // Sources the test left (a flush queued after the end) are dropped.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    HostLoop_SetHooks(previous_);
    g_main_loop_unref(loop_);
    if (acquired_) HostLoop_ReleaseMainContext();
    current_ = nullptr;
  }

  // Runs the loop until the pump is asked to quit, or for at most
  // `milliseconds` of GLib time.
  void Run(int milliseconds) {
    const guint limit = g_timeout_add(milliseconds, QuitLoop, loop_);
    g_main_loop_run(loop_);
    if (!timed_out_) g_source_remove(limit);
    timed_out_ = false;
  }
  static gboolean QuitLoop(gpointer loop) {
    current_->timed_out_ = true;
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }
  // Iterates the main context, blocking, `count` times (a modal wait).
  static void Iterate(int count) {
    for (int i = 0; i < count; ++i) g_main_context_iteration(nullptr, TRUE);
  }

  static bool Pass() {
    HostLoopTest& t = *current_;
    ++t.passes_;
    if (t.on_pass_) t.on_pass_();
    return t.passes_ < t.passes_until_end_;
  }
  static bool Ready() { return current_->ready_; }
  static bool Flush() {
    ++current_->flushes_;
    if (current_->on_flush_) current_->on_flush_();
    return EventQueue_Flush(nullptr);
  }
  static bool QuitPump() {
    ++current_->quits_;
    g_main_loop_quit(current_->loop_);
    return true;
  }
  static bool IsRunning() { return current_->running_; }
  static bool Shutdown() {
    ++current_->shutdowns_;
    return true;
  }
  static constexpr HostLoopHooks kHooks = {Pass, Ready, Flush, QuitPump, IsRunning, Shutdown};
  // The duties' answer and the loop's clock, for the idle-aware tick.
  static double NextPass(double now) {
    ++current_->questions_;
    return current_->next_pass_ ? current_->next_pass_(now) : std::numeric_limits<double>::infinity();
  }
  static double Clock() { return current_->clock_; }
  static constexpr HostLoopHooks kDutyHooks = {Pass, Ready, Flush, QuitPump, IsRunning, Shutdown, NextPass, Clock};

  // Iterates without blocking until nothing is ready.
  static void Drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Iterates, blocking, until `done`; a test that breaks fails after 10 s
  // instead of hanging.
  void IterateUntil(const std::function<bool()>& done) {
    bool expired = false;
    const guint limit = g_timeout_add(10000, [](gpointer flag) {
      *static_cast<bool*>(flag) = true;
      return G_SOURCE_REMOVE;
    }, &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(limit);
    EXPECT_FALSE(expired);
  }

  // Adds an event that counts in `ran` (and with `quit` ends the loop),
  // from a thread of its own.
  static void AddFromAnotherThread(std::atomic<int>* ran, bool quit = false) {
    std::thread([ran, quit] {
      const auto count = [](void* user, void*) {
        ++*static_cast<std::atomic<int>*>(user);
        return true;
      };
      const auto count_and_quit = [](void* user, void*) {
        ++*static_cast<std::atomic<int>*>(user);
        g_main_loop_quit(current_->loop_);
        return true;
      };
      EventQueue_Add(nullptr, ran, nullptr, 0, quit ? +count_and_quit : +count);
    }).join();
  }

  static inline HostLoopTest* current_ = nullptr;

 public:
  test::MainThread main_;
  GMainLoop* loop_ = nullptr;
  const HostLoopHooks* previous_ = nullptr;
  bool acquired_ = false;
  bool timed_out_ = false;
  bool ready_ = true;
  bool running_ = false;
  int passes_ = 0;
  int passes_until_end_ = 1 << 30;
  int flushes_ = 0;
  int quits_ = 0;
  int shutdowns_ = 0;
  std::function<void()> on_pass_;
  std::function<void()> on_flush_;
  std::function<double(double)> next_pass_;
  double clock_ = 1000.0;
  int questions_ = 0;
};

TEST_F(HostLoopTest, TicksRunPassesUntilOneAnswersFalse) {
  passes_until_end_ = 3;
  Host_PlatformInit();
  Run(5000);
  EXPECT_FALSE(timed_out_);
  EXPECT_EQ(passes_, 3);
  EXPECT_EQ(quits_, 1);
  EXPECT_TRUE(HostLoop_IsQuitting());
  // Once quitting, ticks go on but run nothing.
  Run(4 * kHostTickMilliseconds);
  EXPECT_EQ(passes_, 3);
}

TEST_F(HostLoopTest, BeforeTheSkinIsReadyTicksDoNothing) {
  ready_ = false;
  Host_PlatformInit();
  Run(5 * kHostTickMilliseconds);
  EXPECT_EQ(passes_, 0);
  ready_ = true;
  passes_until_end_ = 1;
  Run(5000);
  EXPECT_EQ(passes_, 1);
}

TEST_F(HostLoopTest, OnePassAtATimeAndNoFlushDuringIt) {
  passes_until_end_ = 2;
  std::atomic<int> ran{0};
  on_pass_ = [&] {
    if (passes_ != 1) return;
    // A wake-up from another thread while the pass runs queues no flush
    // during the pass; the pass takes the events itself, and one flush
    // follows it for what came after.
    AddFromAnotherThread(&ran);
    // A modal wait inside the pass: the next tick is armed only after the
    // pass, so only the wait's own timer fires.
    bool waited = false;
    g_timeout_add(3 * kHostTickMilliseconds, [](gpointer flag) {
      *static_cast<bool*>(flag) = true;
      return G_SOURCE_REMOVE;
    }, &waited);
    while (!waited) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(passes_, 1);
    EXPECT_EQ(flushes_, 0);
    EventQueue_Flush(nullptr);
  };
  Host_PlatformInit();
  Run(5000);
  EXPECT_EQ(passes_, 2);
  EXPECT_EQ(flushes_, 1);
  EXPECT_EQ(ran.load(), 1);
}

// An event added after the pass's own flush does not wait for the next
// tick: the flush that follows the pass runs it.
TEST_F(HostLoopTest, AnEventAddedLateInAPassRunsBeforeTheNextTick) {
  std::atomic<int> ran{0};
  on_pass_ = [&] {
    if (passes_ == 1) AddFromAnotherThread(&ran, true);
  };
  Host_PlatformInit();
  Run(5000);
  EXPECT_FALSE(timed_out_);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(passes_, 1);
}

TEST_F(HostLoopTest, ManyAddsFromEightThreadsLeadToOneFlush) {
  ready_ = true;
  Host_PlatformInit();
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 125; ++i)
        EventQueue_Add(nullptr, &ran, nullptr, 0, [](void* user, void*) {
          ++*static_cast<std::atomic<int>*>(user);
          return true;
        });
    });
  for (std::thread& thread : threads) thread.join();
  // One non-blocking round dispatches what the threads queued.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran.load(), 1000);
  EXPECT_EQ(flushes_, 1);
}

TEST_F(HostLoopTest, AFlushWithANestedIterationSkipsPassesAndFlushes) {
  Host_PlatformInit();
  std::atomic<int> nested_passes{-1};
  struct Nested {
    HostLoopTest* test;
    std::atomic<int>* passes;
  } nested{this, &nested_passes};
  std::thread([&] {
    EventQueue_Add(nullptr, &nested, nullptr, 0, [](void* user, void*) {
      auto* n = static_cast<Nested*>(user);
      const int before = n->test->passes_;
      // Another thread wakes the main thread while this event runs.
      std::thread([] { EventQueue_Add(nullptr, nullptr, nullptr, 0, [](void*, void*) { return true; }); }).join();
      Iterate(5);
      *n->passes = n->test->passes_ - before;
      return true;
    });
  }).join();
  while (nested_passes.load() < 0) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(nested_passes.load(), 0);
  EXPECT_EQ(flushes_, 1);
  // Afterwards ticks pass again and the second event is flushed.
  passes_until_end_ = passes_ + 1;
  Run(5000);
  EXPECT_GE(passes_, 1);
}

TEST_F(HostLoopTest, QuitSignalShutsDownWhileRunningElseEndsTheLoop) {
  Host_PlatformInstallQuitSignals();
  running_ = true;
  Host_PlatformInit();
  std::raise(SIGTERM);
  Run(4 * kHostTickMilliseconds);
  EXPECT_EQ(shutdowns_, 1);
  EXPECT_EQ(quits_, 0);
  running_ = false;
  std::raise(SIGINT);
  Run(5000);
  EXPECT_FALSE(timed_out_);
  EXPECT_EQ(quits_, 1);
  EXPECT_EQ(shutdowns_, 1);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
}

TEST_F(HostLoopTest, ExitFlushStopsOnDelayedAndReaddingEvents) {
  static int readds = 0;
  readds = 0;
  EventQueue_AddDelay(nullptr, &readds, 10.0, nullptr, 0, [](void*, void*) { return true; });
  EXPECT_FALSE(HostLoop_FlushForExit(100));
  EventQueue_RemoveInstance(nullptr, &readds);
  // An event that keeps adding itself.
  struct Self {
    static bool Run(void* user, void*) {
      ++readds;
      EventQueue_Add(nullptr, user, nullptr, 0, Run);
      return true;
    }
  };
  EventQueue_Add(nullptr, &readds, nullptr, 0, Self::Run);
  EXPECT_FALSE(HostLoop_FlushForExit(100));
  EXPECT_GE(readds, 100);
  EXPECT_LE(readds, 200);
  EventQueue_RemoveInstance(nullptr, &readds);
  EXPECT_TRUE(HostLoop_FlushForExit(100));
}

}  // namespace

namespace {

TEST_F(HostLoopTest, WithoutTheTickAWakeUpQueuesNothing) {
  std::thread([] { EventQueue_Add(nullptr, nullptr, nullptr, 0, [](void*, void*) { return true; }); }).join();
  EXPECT_FALSE(g_main_context_pending(nullptr));
  EXPECT_EQ(flushes_, 0);
  EXPECT_TRUE(EventQueue_Flush(nullptr));
}

}  // namespace

namespace {

// The message box of a fatal stop on the main thread: a modal loop that
// iterates the main context for five ticks, as a real box does until it is
// answered.
int ModalBox(void*, const char* text, const char*, int) {
  std::fprintf(stderr, "%s\n", text);
  bool shown = false;
  g_timeout_add(5 * kHostTickMilliseconds, [](gpointer done) {
    *static_cast<bool*>(done) = true;
    return G_SOURCE_REMOVE;
  }, &shown);
  while (!shown) g_main_context_iteration(nullptr, TRUE);
  return 0;
}

// The stop shows its message while a pass and a flush are due, neither of
// which the dying process may run (both would crash here): the breakpoint
// trap ends it.
TEST_F(HostLoopTest, AFatalStopOnTheMainThreadEndsInTheTrapWithNothingOfTheHostRun) {
  EXPECT_EXIT(
      {
        on_pass_ = [] { std::raise(SIGSEGV); };
        on_flush_ = [] { std::raise(SIGSEGV); };
        NativeUI_Init();
        NativeUI_MessageBoxOverride(ModalBox);
        Host_PlatformInit();
        Host_PlatformMainThreadSignal(Thread_GetCurrentId(), true);
        EventQueue_Add(nullptr, nullptr, nullptr, 0, [](void*, void*) { return std::raise(SIGSEGV) == 0; });
        DEBUG_ABORT("WebPool::Shutdown must be called before destruction");
      },
      ::testing::KilledBySignal(SIGTRAP), "ABORT - WebPool::Shutdown must be called before destruction");
}

}  // namespace

namespace {

constexpr double kPeriod = kHostTickMilliseconds / 1000.0;

// The idle-aware tick on the loop's own clock: a pass runs when the duties
// want one, a period after the last at the earliest, and the loop waits in
// its poll for exactly that long (no real time passes in these tests).
TEST_F(HostLoopTest, ADutyWithWorkGetsAPassAtTheTimeItNames) {
  HostLoop_SetHooks(&kDutyHooks);
  struct Case {
    const char* what;
    double wanted;  // seconds from now
    int wait;       // the poll time-out the tick asks for (ms)
  };
  const Case cases[] = {
      {"work now", 0, 0},
      {"work overdue", -5, 0},
      {"a timer", 0.004, 4},
      {"a timer seconds away", 2.5, 2500},
      {"a timer a fraction of a millisecond later is not early", 0.0601, 61},
  };
  Host_PlatformInit();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The loop sleeps, its last pass a while ago.
    next_pass_ = nullptr;
    clock_ += 1;
    Drain();
    ASSERT_EQ(HostLoop_GetTickWait(), -1);
    const int before = passes_;
    const double wanted = clock_ + c.wanted;
    next_pass_ = [wanted](double) { return wanted; };
    // The duty's work came with another source's dispatch; the tick asks
    // before the loop sleeps again.
    g_idle_add([](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, FALSE);
    g_main_context_iteration(nullptr, FALSE);
    if (c.wait > 0) {
      EXPECT_EQ(passes_, before);
      EXPECT_EQ(HostLoop_GetTickWait(), c.wait);
      clock_ += c.wait / 1000.0;
      Drain();
    }
    EXPECT_EQ(passes_, before + 1);
  }
  // Work still there after a pass: the next one a period after its end.
  next_pass_ = [](double now) { return now; };
  Drain();
  EXPECT_EQ(HostLoop_GetTickWait(), kHostTickMilliseconds);
}

TEST_F(HostLoopTest, NothingDueTheLoopSleepsUntilWoken) {
  HostLoop_SetHooks(&kDutyHooks);
  Host_PlatformInit();
  Drain();
  EXPECT_EQ(passes_, 0);
  EXPECT_EQ(HostLoop_GetTickWait(), -1);
  // Hours later on the loop's clock: still nothing.
  clock_ += 3 * 3600;
  Drain();
  EXPECT_EQ(passes_, 0);
  // A pass request from another thread ends the poll: the pass runs at once
  // (the last one is longer than a period ago), and the loop sleeps again.
  std::thread([] { HostLoop_RequestPass(); }).join();
  IterateUntil([&] { return passes_ == 1; });
  Drain();
  EXPECT_EQ(passes_, 1);
  EXPECT_EQ(HostLoop_GetTickWait(), -1);
  // So does a wake-up of the main thread that is no event.
  clock_ += kPeriod;
  std::thread([] { Thread_Signal(Thread_GetMainId()); }).join();
  IterateUntil([&] { return passes_ == 2; });
  // A request right after a pass waits for the period's end.
  HostLoop_RequestPass();
  Drain();
  EXPECT_EQ(passes_, 2);
  EXPECT_EQ(HostLoop_GetTickWait(), kHostTickMilliseconds);
  clock_ += kPeriod;
  Drain();
  EXPECT_EQ(passes_, 3);
}

// A quit signal is taken by a loop that sleeps.
TEST_F(HostLoopTest, AQuitSignalWakesASleepingLoop) {
  HostLoop_SetHooks(&kDutyHooks);
  Host_PlatformInstallQuitSignals();
  Host_PlatformInit();
  Drain();
  ASSERT_EQ(HostLoop_GetTickWait(), -1);
  std::raise(SIGTERM);
  IterateUntil([&] { return quits_ == 1; });
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
}

// While the duties want every tick, the tick asks them once per pass, not
// at every round of the loop.
TEST_F(HostLoopTest, WhileBusyTheDutiesAreAskedOncePerTick) {
  HostLoop_SetHooks(&kDutyHooks);
  next_pass_ = [](double now) { return now; };
  Host_PlatformInit();
  Drain();
  ASSERT_EQ(passes_, 1);
  const int asked = questions_;
  for (int i = 0; i < 20; ++i) {
    g_idle_add([](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
    Drain();
  }
  EXPECT_EQ(questions_, asked);
  EXPECT_EQ(passes_, 1);
  clock_ += kPeriod;
  Drain();
  EXPECT_EQ(passes_, 2);
}

// A delayed event another thread adds wakes a sleeping loop, which then
// plans its pass for the event's time.
TEST_F(HostLoopTest, ADelayedEventFromAnotherThreadWakesASleepingLoop) {
  static constexpr HostLoopHooks kQueueHooks = {
      Pass, Ready, Flush, QuitPump, IsRunning, Shutdown, [](double) {
        double due = std::numeric_limits<double>::infinity();
        EventQueue_GetNextDueTime(nullptr, &due);
        return due;
      },
      nullptr};
  HostLoop_SetHooks(&kQueueHooks);
  Host_PlatformInit();
  Drain();
  ASSERT_EQ(HostLoop_GetTickWait(), -1);
  static int ran = 0;
  std::thread([] { EventQueue_AddDelay(nullptr, &ran, 3600, nullptr, 0, [](void*, void*) { return true; }); }).join();
  IterateUntil([&] { return flushes_ == 1; });
  Drain();
  EXPECT_GT(HostLoop_GetTickWait(), 3590 * 1000);
  EXPECT_LE(HostLoop_GetTickWait(), 3600 * 1000);
  EXPECT_EQ(passes_, 0);
  EventQueue_RemoveInstance(nullptr, &ran);
}

}  // namespace
