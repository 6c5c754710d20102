// A program on the host library that crashes on purpose, for the crash
// reporting tests. "--crash=<mode>" as the first argument brings the host up
// (the other arguments are the host's), queues three analytics events, arms
// crash reporting again so the companion holds them, and crashes as the
// mode says. Without it the program is tarnex itself: the crash handler and
// the crash-report sender it starts are this program too.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/data/dictionary.h"
#include "core/runtime/cmdline.h"
#include "core/threads/thread.h"
#include "core/web/analytics.h"
#include "host/crash-report.h"
#include "host/host-entry.h"
#include "host/host.h"
#include "quorvex/proxy-execute.h"
#include "workflow/app/workflow-app.h"

namespace {

// An address in the never-mapped first page: a write there faults without
// the sanitizers' null-pointer check in the way.
__attribute__((noinline)) void CrashNullWrite() {
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}

// Recurses until the stack runs out (the limit only keeps the compiler from
// calling the recursion endless).
__attribute__((noinline)) int CrashStackOverflow(int depth) {
  volatile char frame[1024];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  if (depth == INT32_MAX) return frame[0];
  return CrashStackOverflow(depth + 1) + frame[0];
}

void* OverflowOnCoreThread(void*) {
  CrashStackOverflow(0);
  return nullptr;
}

// Threads parked on a condition that never comes.
void ParkThreads(int count) {
  static std::mutex mutex;
  static std::condition_variable never;
  static std::atomic<int> parked{0};
  for (int i = 0; i < count; ++i)
    std::thread([] {
      std::unique_lock lock(mutex);
      ++parked;
      never.wait(lock, [] { return false; });
    }).detach();
  while (parked.load() < count) std::this_thread::yield();
}

// One thread in malloc and free, one in and out of the analytics lock, both
// for ever; returns once both have been round many times.
void BusyThreads() {
  static std::atomic<int> rounds_malloc{0};
  static std::atomic<int> rounds_analytics{0};
  std::thread([] {
    for (;;) {
      void* block = std::malloc(64 + rounds_malloc % 4096);
      std::free(block);
      ++rounds_malloc;
    }
  }).detach();
  std::thread([] {
    for (;;) {
      core::Analytics::Get().GetQueueSize();
      ++rounds_analytics;
    }
  }).detach();
  while (rounds_malloc.load() < 10000 || rounds_analytics.load() < 10000) std::this_thread::yield();
}

void EvaluateScript() {
  void* executor = proxy_execute_create();
  proxy_execute_get_proxies_for_url(executor, "function FindProxyForURL(url, host) { return 'DIRECT'; }",
                                    "http://example.org/");
  proxy_execute_delete(&executor);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strncmp(argv[1], "--crash=", 8) != 0) return Host_Main(argc, argv);
  const std::string mode = argv[1] + 8;
  CommandLine_Init(argc, argv);
  if (!Host_Init("", 0)) return 3;
  for (int i = 0; i < 3; ++i) {
    void* properties = Dictionary_Create();
    Dictionary_SetStringByKey(properties, "step", std::to_string(i).c_str());
    core::Analytics::Get().SendEvent("BeforeCrash", properties);
    Dictionary_Release(&properties);
  }
  host::CrashReport::Init("", true);
  if (mode == "null") CrashNullWrite();
  if (mode == "abort") std::abort();
  // What the script method "crash" of "QVR.WorkflowApp" calls.
  if (mode == "app_crash") WorkflowApp_Crash();
  if (mode == "overflow") CrashStackOverflow(0);
  if (mode == "threads") {
    ParkThreads(8);
    CrashNullWrite();
  }
  if (mode == "busy") {
    BusyThreads();
    CrashNullWrite();
  }
  if (mode == "script") {
    EvaluateScript();
    CrashNullWrite();
  }
  if (mode == "thread_overflow") {
    void* thread = nullptr;
    Thread_Begin(&thread, nullptr, OverflowOnCoreThread);
    Thread_Join(-1, &thread);
  }
  return 2;
}
