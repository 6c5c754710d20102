/*
 * Drives sockets and per-thread pollers through start, use and teardown, from normal runs to fatal
 * misuse. The queue that AsyncSocket_Init starts is shared by the whole process, so outside the
 * death cases a test that calls Init ends with Remove. The tests of closed sockets and of thread
 * watching run without a queue. A socket goes through create, open, bind, listen, close and
 * release in that order.
 */
#include "core/aio/asyncsocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/threads/thread.h"
#include "tests/core/aio/descriptors.h"
#include "tests/support/death_cases.h"
#include "tests/support/fake_time.h"

namespace {

const uint8_t kLoopback[4] = {127, 0, 0, 1};

// The open listener keeps its watch alive, so the first Remove has to wait and then return with
// the watch still running. It answers true even when it gives up, so only the time slept shows
// that it waited.
TEST(AsyncSocketQueueTest, RemoveGivesUpOnAWatchedSocketAfterTenSeconds) {
  AsyncSocket_Init();
  AsyncSocket* listener = AsyncSocket_Create();
  ASSERT_TRUE(AsyncSocket_Open(listener, kAsyncSocketTcp));
  // Port 0 lets the system pick a free port, so runs side by side don't collide.
  ASSERT_TRUE(AsyncSocket_Bind(listener, kLoopback, 0));
  ASSERT_TRUE(AsyncSocket_Listen(listener, 4));
  {
    test::FakeTime time;
    EXPECT_TRUE(AsyncSocket_Remove());
    EXPECT_GE(time.SleptMilliseconds(), 10000);
  }
  // Still up: the watch ends normally and Remove then finishes.
  AsyncSocket_Close(listener);
  AsyncSocket_Release(&listener);
  EXPECT_TRUE(AsyncSocket_Remove());
  AsyncSocket_Init();  // a fresh start is allowed after a full Remove
  EXPECT_TRUE(AsyncSocket_Remove());
}

// The socket is created but not opened, so it has no handle. Calls that need one answer false
// instead of asserting, while StartWriting and Close answer true.
TEST(AsyncSocketQueueTest, OperationsOnAClosedSocketAnswerFalse) {
  AsyncSocket* socket = AsyncSocket_Create();
  uint8_t address[4] = {1, 2, 3, 4};
  int port = 7;
  EXPECT_FALSE(AsyncSocket_Bind(socket, kLoopback, 0));
  EXPECT_FALSE(AsyncSocket_Listen(socket, 1));
  EXPECT_FALSE(AsyncSocket_SetNagel(socket, true));
  EXPECT_FALSE(AsyncSocket_GetIP(socket, address, &port));
  EXPECT_FALSE(AsyncSocket_GetLocalIP(socket, address, &port));
  // A failed address query still overwrites its outputs: the 1 and the 7 set above have become 0,
  // so old values don't pass for an answer.
  EXPECT_EQ(address[0], 0);
  EXPECT_EQ(port, 0);
  EXPECT_TRUE(AsyncSocket_StartWriting(socket));
  EXPECT_FALSE(AsyncSocket_IsWriting(socket));
  EXPECT_TRUE(AsyncSocket_Close(socket));
  AsyncSocket_Release(&socket);
  EXPECT_EQ(socket, nullptr);
}

// Any thread may wake a watching thread while that thread makes and ends
// its poller (no queue runs, so each stop ends it): a waker never uses a
// poller that is gone.
TEST(AsyncSocketThreadConcurrencyTest, WakersNeverUseAPollerThatIsGone) {
  // Zero means that no id is published yet; the wakers spin until the watching thread has stored
  // its own.
  std::atomic<int> watcher{0};
  std::atomic<bool> done{false};
  std::thread watching([&] {
    watcher = Thread_GetCurrentId();
    for (int round = 0; round < 2000; ++round) {
      EXPECT_TRUE(AsyncSocket_WatchThread(true));
      AsyncSocket_RunThreadEvents(0);
      EXPECT_TRUE(AsyncSocket_WatchThread(false));
    }
    // Set after the last round, so the wakers keep going through the final stop. One that has just
    // read false may still wake the id after its thread has ended.
    done = true;
  });
  std::vector<std::thread> wakers;
  for (int i = 0; i < 3; ++i) {
    wakers.emplace_back([&] {
      while (watcher.load() == 0) std::this_thread::yield();
      while (!done.load()) AsyncSocket_WakeThread(watcher.load());
    });
  }
  watching.join();
  for (std::thread& waker : wakers) waker.join();
  EXPECT_EQ(AsyncSocket_GetThreadDescriptor(), -1);
}

// A thread that ends while it watches leaves no poller behind.
TEST(AsyncSocketThreadConcurrencyTest, AThreadThatEndsWatchingLeavesNoPoller) {
  // Counted before the first thread starts: one descriptor left behind per round would make the
  // final count 3 higher.
  const int before = test::OpenDescriptors();
  for (int round = 0; round < 3; ++round) {
    std::thread([] {
      ASSERT_TRUE(AsyncSocket_WatchThread(true));
      EXPECT_GE(AsyncSocket_GetThreadDescriptor(), 0);
    }).join();
  }
  EXPECT_EQ(test::OpenDescriptors(), before);
}

TEST(AsyncSocketDeathTest, BrokenPreconditionsAreFatal) {
  test::ExpectDeaths({
      {[] {
         AsyncSocket_Init();
         AsyncSocket_Init();
       },
       "Assertion failed \\(!g_async_socket.dispatch_queue\\) AsyncSocket already initialized"},
      {[] {
         AsyncSocket* socket = AsyncSocket_Create();
         AsyncSocket_Open(socket, kAsyncSocketTcp);
         AsyncSocket_Open(socket, kAsyncSocketTcp);
       },
       "Assertion failed \\(self->handle == INVALID_SOCKET\\) Attempted to open an in-use socket \\([0-9]+, -1\\)"},
      {[] {
         // The socket is opened first, so that the null address is what stops Bind. On a closed
         // socket Bind would just answer false.
         AsyncSocket* socket = AsyncSocket_Create();
         AsyncSocket_Open(socket, kAsyncSocketTcp);
         AsyncSocket_Bind(socket, nullptr, 0);
       },
       "Pointer is NULL"},
      {[] {
         // Open and Bind work without a queue; Listen is the first step that needs one, for its
         // read source.
         AsyncSocket* socket = AsyncSocket_Create();
         AsyncSocket_Open(socket, kAsyncSocketTcp);
         AsyncSocket_Bind(socket, kLoopback, 0);
         AsyncSocket_Listen(socket, 1);  // no queue: nowhere to watch
       },
       "Assertion failed \\(socket_context->read_source != nullptr\\) Unable to create read source"},
  });
}

}  // namespace
