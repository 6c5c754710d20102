// The polling loop of the worker and the self-update process on the real
// default GLib context: its rounds dispatch pending GLib sources, so timers
// here change what the loop sees between rounds.
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/aio/asyncsocket.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "core/threads/thread.h"
#include "host/host-loop.h"
#include "host/host.h"
#include "tests/support/main_thread.h"
#include "workflow/run/workflow-run.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task.h"

namespace {

class PollingLoopTest : public ::testing::Test {
 protected:
  PollingLoopTest() { NotificationCenter_Init(); }
  ~PollingLoopTest() override {
    if (WorkflowApp_IsInitialized()) WorkflowApp_RemoveMinimal();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    NotificationCenter_Remove();
  }
  // Runs `change` once `milliseconds` have passed on the GLib clock.
  static void After(int milliseconds, void (*change)()) {
    g_timeout_add(milliseconds, [](gpointer change) {
      reinterpret_cast<void (*)()>(change)();
      return G_SOURCE_REMOVE;
    }, reinterpret_cast<gpointer>(change));
  }
  test::MainThread main_;
};

TEST_F(PollingLoopTest, SelfUpdateEndsOnlyAfterItsWorkflowWasActiveAndStopped) {
  WorkflowApp_InitMinimal("--wfselfupdate");
  static bool stopped = false;
  stopped = false;
  // A run of a document that cannot be had stays open until it is
  // cancelled: a while after it was seen starting, however late that is.
  static Task* run = nullptr;
  run = nullptr;
  NotificationCenter_AddObserver("WorkflowRun", "RunStart", &run, [](void*, const char*, const char*, const char*,
                                                                     void* payload) {
    const char* id = nullptr;
    if (Dictionary_GetStringPtrByKey(payload, "task", &id)) run = static_cast<Task*>(Class_ConvertFromInstanceId(id));
    After(30, [] {
      if (run != nullptr) Task_Cancel(run);
      stopped = true;
    });
    return true;
  });
  After(30, [] {
    NotificationCenter_FireWithJSON("WorkflowRun", "Start", nullptr, R"({"url": "file:///nonexistent/flow.yaml"})");
  });
  EXPECT_TRUE(HostLoop_RunPolling(true));
  NotificationCenter_RemoveObservers(&run);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(WorkflowRun_GetRunningCount(), 0);
}

TEST_F(PollingLoopTest, SelfUpdateWhoseWorkflowNeverStartsKeepsPollingUntilQuit) {
  WorkflowApp_InitMinimal("--wfselfupdate");
  static bool quit = false;
  quit = false;
  After(60, [] {
    quit = true;
    Host_PlatformRequestQuit();
  });
  const HostLoopHooks* previous = HostLoop_SetHooks(nullptr);
  EXPECT_TRUE(HostLoop_RunPolling(true));
  HostLoop_SetHooks(previous);
  EXPECT_TRUE(quit);
}

TEST_F(PollingLoopTest, WorkerEndsWhenItsEndPointIsGone) {
  // Not initialised: the runtime counts as disconnected.
  EXPECT_TRUE(HostLoop_RunPolling(false));
}

// An echo of one accepted connection whose events belong to the main thread.
struct MainThreadEcho {
  AsyncSocket* listener = AsyncSocket_Create();
  AsyncSocket* accepted = nullptr;
  std::mutex mutex;
  std::string pending;
  std::atomic<int> read_thread{0};
  std::atomic<bool> read_while_watching{false};

  MainThreadEcho() {
    static constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};
    EXPECT_TRUE(AsyncSocket_Open(listener, kAsyncSocketTcp));
    EXPECT_TRUE(AsyncSocket_Bind(listener, kLoopback, 0));
    EXPECT_TRUE(AsyncSocket_Listen(listener, 4));
    AsyncSocket_SetAcceptCallback(listener, this, Accept);
    AsyncSocket_StartAccepting(listener);
  }
  ~MainThreadEcho() {
    AsyncSocket_Close(listener);
    AsyncSocket_Release(&listener);
    if (accepted == nullptr) return;
    AsyncSocket_Close(accepted);
    AsyncSocket_SetReadSizeCallback(accepted, nullptr, nullptr);
    AsyncSocket_SetWriteSizeCallback(accepted, nullptr, nullptr);
    AsyncSocket_SetReadCallback(accepted, nullptr, nullptr);
    AsyncSocket_SetWriteCallback(accepted, nullptr, nullptr);
    AsyncSocket_Release(&accepted);
  }
  int Port() {
    uint8_t address[4];
    int port = 0;
    AsyncSocket_GetLocalIP(listener, address, &port);
    return port;
  }

  static bool Accept(AsyncSocket*, void* user, AsyncSocket* socket) {
    auto* self = static_cast<MainThreadEcho*>(user);
    self->accepted = AsyncSocket_AddRef(socket);
    AsyncSocket_SetReadSizeCallback(socket, self, [](AsyncSocket*, void*) { return 64; });
    AsyncSocket_SetReadCallback(socket, self, Read);
    AsyncSocket_SetWriteSizeCallback(socket, self, [](AsyncSocket*, void* user) {
      auto* echo = static_cast<MainThreadEcho*>(user);
      std::lock_guard guard(echo->mutex);
      return static_cast<int>(echo->pending.size());
    });
    AsyncSocket_SetWriteCallback(socket, self, [](AsyncSocket*, void* user, uint8_t* buffer, int capacity) {
      auto* echo = static_cast<MainThreadEcho*>(user);
      std::lock_guard guard(echo->mutex);
      const int count = std::min(capacity, static_cast<int>(echo->pending.size()));
      std::memcpy(buffer, echo->pending.data(), static_cast<size_t>(count));
      echo->pending.erase(0, static_cast<size_t>(count));
      return count;
    });
    AsyncSocket_SetEventThread(socket, Thread_GetMainId());
    AsyncSocket_StartReading(socket);
    return true;
  }
  static bool Read(AsyncSocket* socket, void* user, const uint8_t* bytes, int count) {
    auto* self = static_cast<MainThreadEcho*>(user);
    self->read_thread = Thread_GetCurrentId();
    self->read_while_watching = AsyncSocket_GetThreadDescriptor() >= 0;
    {
      std::lock_guard guard(self->mutex);
      self->pending.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    }
    AsyncSocket_StartWriting(socket);
    return true;
  }
};

// The rounds watch the main thread's sockets: a client's bytes are read
// and answered on the main thread while the loop runs, and the client's
// quit request after the answer ends the loop.
TEST_F(PollingLoopTest, RoundsServeTheMainThreadsSockets) {
  WorkflowApp_InitMinimal("--wfselfupdate");
  AsyncSocket_Init();
  std::string reply;
  {
    MainThreadEcho echo;
    static int port = 0;
    static std::string* answer = nullptr;
    static std::thread client;
    port = echo.Port();
    answer = &reply;
    // The client starts from inside the loop, once the rounds watch.
    After(10, [] {
      client = std::thread([] {
        const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::send(descriptor, "ping", 4, 0) == 4) {
          char buffer[4];
          size_t got = 0;
          while (got < sizeof buffer) {
            const ssize_t n = ::recv(descriptor, buffer + got, sizeof buffer - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
          }
          answer->assign(buffer, got);
        }
        ::close(descriptor);
        Host_PlatformRequestQuit();
      });
    });
    const HostLoopHooks* previous = HostLoop_SetHooks(nullptr);
    EXPECT_TRUE(HostLoop_RunPolling(true));
    HostLoop_SetHooks(previous);
    client.join();
    EXPECT_EQ(echo.read_thread.load(), Thread_GetCurrentId());
    EXPECT_TRUE(echo.read_while_watching.load());
  }
  EXPECT_EQ(reply, "ping");
  AsyncSocket_Remove();
}

}  // namespace
