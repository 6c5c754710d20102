#include "browser/webkitgtk/webkit-browser.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "browser/web-browser.h"
#include "tests/support/temp_dir.h"

namespace {

// The pump needs no display: the table is installed whatever its Init
// answers (false here, in console mode).
class PlatformPumpTest : public ::testing::Test {
 protected:
  PlatformPumpTest() { EXPECT_FALSE(WebBrowser_Init(&kAWKWebBrowserInterface)); }
  test::ScopedEnv x11_{"DISPLAY", nullptr};
  test::ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
  ~PlatformPumpTest() override {
    WebBrowser_Remove();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
};

TEST_F(PlatformPumpTest, TheLoopRunsUntilATimeoutAsksItToQuit) {
  int ticks = 0;
  g_timeout_add(
      0,
      [](gpointer user) -> gboolean {
        int& count = *static_cast<int*>(user);
        if (++count < 3) return G_SOURCE_CONTINUE;
        WebBrowser_QuitMessagePump();
        return G_SOURCE_REMOVE;
      },
      &ticks);
  EXPECT_TRUE(WebBrowser_RunMessagePump());
  EXPECT_EQ(ticks, 3);

  // The loop can run again, and each run needs its own quit.
  g_idle_add([](gpointer) -> gboolean { return WebBrowser_QuitMessagePump(), G_SOURCE_REMOVE; }, nullptr);
  EXPECT_TRUE(WebBrowser_RunMessagePump());
}

TEST_F(PlatformPumpTest, AQuitBeforeTheLoopRunsIsNotLost) {
  EXPECT_TRUE(WebBrowser_QuitMessagePump());
  EXPECT_TRUE(WebBrowser_RunMessagePump());  // returns at once
}

// Work handed to the main thread from many threads arrives whole while the
// loop runs; the last piece quits it.
TEST(PlatformPumpConcurrencyTest, InvokesFromEightThreadsAllRunOnTheLoopsThread) {
  test::ScopedEnv x11("DISPLAY", nullptr);
  test::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  WebBrowser_Init(&kAWKWebBrowserInterface);
  constexpr int kThreads = 8;
  constexpr int kInvokes = 1000;
  struct Shared {
    std::atomic<int> done{0};
    std::thread::id loop_thread = std::this_thread::get_id();
    std::atomic<int> wrong_thread{0};
  } shared;
  struct Start {
    Shared* shared;
    std::vector<std::thread> threads;
  } start{&shared, {}};
  // The threads start once the loop runs and owns the context: before, an
  // invoke from a thread may take the free context and run there.
  g_idle_add(
      [](gpointer user) -> gboolean {
        Start& s = *static_cast<Start*>(user);
        for (int t = 0; t < kThreads; ++t) {
          s.threads.emplace_back([shared = s.shared] {
            for (int i = 0; i < kInvokes; ++i) {
              g_main_context_invoke(
                  nullptr,
                  [](gpointer user) -> gboolean {
                    Shared& s = *static_cast<Shared*>(user);
                    if (std::this_thread::get_id() != s.loop_thread) ++s.wrong_thread;
                    if (++s.done == kThreads * kInvokes) WebBrowser_QuitMessagePump();
                    return G_SOURCE_REMOVE;
                  },
                  shared);
            }
          });
        }
        return G_SOURCE_REMOVE;
      },
      &start);
  EXPECT_TRUE(WebBrowser_RunMessagePump());
  for (auto& thread : start.threads) thread.join();
  EXPECT_EQ(shared.done.load(), kThreads * kInvokes);
  EXPECT_EQ(shared.wrong_thread.load(), 0);
  WebBrowser_Remove();
}

}  // namespace
