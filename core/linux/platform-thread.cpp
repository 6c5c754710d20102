// Raw threads over pthreads. Ids are kernel thread ids; a thread's priority
// is its own nice value (setpriority on the thread id).
#include "core/platform/platform-thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/core.h"
#include "core/runtime/log.h"

namespace {

// Handed from the starting thread to the new one, which records its id
// before it runs the function.
struct ThreadStart {
  void* (*function)(void*);
  void* argument;
  std::mutex mutex;
  std::condition_variable recorded;
  int id = 0;
};

std::atomic<PlatformThreadHook> g_thread_hook{nullptr};

void* RunThread(void* data) {
  auto* start = static_cast<ThreadStart*>(data);
  void* (*function)(void*) = start->function;
  void* argument = start->argument;
  {
    std::lock_guard lock(start->mutex);
    start->id = Platform_ThreadGetCurrentId();
    start->recorded.notify_one();
  }
  const PlatformThreadHook hook = g_thread_hook.load();
  if (hook != nullptr) hook(true);
  void* result = function(argument);
  if (hook != nullptr) hook(false);
  return result;
}

// The system keeps this many bytes of a thread name, without the terminator.
constexpr size_t kThreadNameLength = 15;

}  // namespace

bool Platform_ThreadBegin(void* (*function)(void*), void* argument, int* id, pthread_t* handle) {
  CHECK_POINTER(id);
  CHECK_POINTER(handle);
  CHECK_POINTER(function);
  *id = 0;
  *handle = pthread_t{};
  ThreadStart start{function, argument};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
  pthread_t thread;
  const int result = pthread_create(&thread, &attributes, RunThread, &start);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    errno = result;
    return false;
  }
  std::unique_lock lock(start.mutex);
  start.recorded.wait(lock, [&] { return start.id != 0; });
  *id = start.id;
  *handle = thread;
  return true;
}

void Platform_SetThreadHook(PlatformThreadHook hook) { g_thread_hook = hook; }

bool Platform_ThreadJoin(pthread_t handle) {
  const int result = pthread_join(handle, nullptr);
  if (result != 0) errno = result;
  return result == 0;
}

namespace {

// The calling thread's id, read once: the main-thread checks ask for it on
// every call, and gettid is a system call. A forked child's thread has an id
// of its own, so the child forgets the parent's.
thread_local pid_t t_thread_id = 0;

void ForgetThreadId() { t_thread_id = 0; }

[[maybe_unused]] const bool g_fork_handler = pthread_atfork(nullptr, nullptr, ForgetThreadId) == 0;

}  // namespace

int Platform_ThreadGetCurrentId() {
  if (t_thread_id == 0) t_thread_id = gettid();
  return static_cast<int>(t_thread_id);
}

bool Platform_ThreadSelfSetDescription(const char* name) {
  CHECK_POINTER(name);
  char cut[kThreadNameLength + 1];
  size_t length = strnlen(name, kThreadNameLength + 1);
  if (length > kThreadNameLength) {
    length = kThreadNameLength;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  memcpy(cut, name, length);
  cut[length] = '\0';
  const int result = pthread_setname_np(pthread_self(), cut);
  if (result != 0) errno = result;
  return result == 0;
}

int Platform_ThreadContainerStart(bool background) {
  const pid_t thread = gettid();
  errno = 0;
  int current = getpriority(PRIO_PROCESS, thread);
  if (current == -1 && errno != 0) current = 0;
  if (background) {
    // Nice values run from PRIO_MAX - 1 (lowest priority) to PRIO_MIN.
    constexpr int kLowest = PRIO_MAX - 1;
    const int target = static_cast<int>(std::fma(0.2, PRIO_MIN - kLowest, kLowest));
    if (current < target && setpriority(PRIO_PROCESS, thread, target) != 0)
      LOG_DEBUG("Unable to set thread priority");
  }
  return current;
}

bool Platform_ThreadContainerEnd(int priority) { return setpriority(PRIO_PROCESS, gettid(), priority) == 0; }

bool Platform_ThreadTick(void* ignored) { return true; }
