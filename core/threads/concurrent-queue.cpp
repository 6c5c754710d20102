// Concurrent queues over a lazily grown set of worker threads, and queue groups.
#include "core/threads/concurrent-queue.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/core.h"
#include "core/platform/platform-info.h"
#include "core/platform/platform-thread.h"

namespace {

struct Job {
  void* user;
  ConcurrentQueueJob function;
};

struct Worker {
  pthread_t handle;
  int id;
};

// Workers per processor, and the least the default allows.
constexpr int kWorkersPerProcessor = 2;
constexpr int kMinimumDefaultWorkers = 8;

int DefaultWorkers() {
  int processors = 1;
  Platform_GetCPUCount(&processors);
  return std::max(kMinimumDefaultWorkers, kWorkersPerProcessor * processors);
}

}  // namespace

struct ConcurrentQueue {
  uint32_t tag = kConcurrentQueueClassTag;
  std::string label;
  int maximum = 0;
  std::mutex mutex;
  std::condition_variable work;  // a job was queued or the queue stops
  std::condition_variable idle;  // a worker ended
  std::deque<Job> jobs;
  std::vector<Worker> workers;
  int idle_workers = 0;  // asleep on `work` or about to be
  int live_workers = 0;
  std::atomic<int> queued{0};    // jobs in `jobs`, read without the mutex
  std::atomic<int> spinning{0};  // workers looking for a job before they sleep
  // The process may run on one processor only: workers run one at a time.
  bool one_processor = false;
  bool stopping = false;
};

namespace {

// The worker's queue and the jobs to run after its current one.
thread_local ConcurrentQueue* t_worker_queue = nullptr;
thread_local std::vector<Job>* t_after_current = nullptr;

// The queue whose wake-ups this thread holds back, how deeply, and how many
// it owes (ConcurrentQueue_HoldWakes).
thread_local ConcurrentQueue* t_held_queue = nullptr;
thread_local int t_hold_depth = 0;
thread_local int t_held_wakes = 0;

// Wakes the sleepers this thread owes `queue`; with one processor one
// worker takes the jobs in turn, as several would.
void WakeHeld(ConcurrentQueue* queue) {
  int wakes = std::exchange(t_held_wakes, 0);
  if (queue->one_processor) wakes = std::min(wakes, 1);
  for (int i = 0; i < wakes; ++i) queue->work.notify_one();
}

ConcurrentQueue* Self(ConcurrentQueue* queue) {
  CHECK_RECORD(queue, kConcurrentQueueClassTag);
  return queue;
}

// A worker that finished a job looks for the next one this long before it
// sleeps: completions often queue follow-up work at once (a read handler
// queueing a send pass, a request answered by the next one), and waking a
// sleeping worker costs a system call and a trip through the scheduler.
constexpr auto kSpinTime = std::chrono::microseconds(20);
// Pause rounds between looks at the clock.
constexpr int kSpinRoundsPerLook = 64;

// Without the mutex: whether a job showed up while spinning.
bool SpinForJob(ConcurrentQueue* queue) {
  queue->spinning.fetch_add(1);
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  bool found = false;
  while (!found && std::chrono::steady_clock::now() < until) {
    for (int round = 0; round < kSpinRoundsPerLook && !found; ++round) {
      found = queue->queued.load(std::memory_order_acquire) > 0;
      if (!found) __builtin_ia32_pause();
    }
  }
  queue->spinning.fetch_sub(1);
  return found;
}

void* WorkerMain(void* argument) {
  auto* queue = static_cast<ConcurrentQueue*>(argument);
  Platform_ThreadSelfSetDescription(queue->label.c_str());
  std::vector<Job> after_current;
  t_worker_queue = queue;
  t_after_current = &after_current;
  // With one processor to run on, a spin only keeps the thread that would
  // queue the job from running: the worker goes to sleep at once.
  const bool may_spin = !queue->one_processor;
  std::unique_lock guard(queue->mutex);
  bool spun = !may_spin;
  for (;;) {
    if (queue->jobs.empty()) {
      if (queue->stopping) break;
      if (!spun) {
        guard.unlock();
        SpinForJob(queue);
        guard.lock();
        spun = true;
        continue;
      }
      ++queue->idle_workers;
      queue->work.wait(guard);
      --queue->idle_workers;
      continue;
    }
    const Job job = queue->jobs.front();
    queue->jobs.pop_front();
    queue->queued.fetch_sub(1, std::memory_order_relaxed);
    guard.unlock();
    job.function(job.user);
    while (!after_current.empty()) {
      const Job next = after_current.front();
      after_current.erase(after_current.begin());
      next.function(next.user);
    }
    spun = !may_spin;
    guard.lock();
  }
  --queue->live_workers;
  queue->idle.notify_all();
  t_worker_queue = nullptr;
  t_after_current = nullptr;
  return nullptr;
}

// With the queue's mutex held.
void StartWorker(ConcurrentQueue* queue) {
  Worker worker{};
  if (!Platform_ThreadBegin(WorkerMain, queue, &worker.id, &worker.handle)) return;
  queue->workers.push_back(worker);
  ++queue->live_workers;
}

bool IsWorker(ConcurrentQueue* queue) {
  const int id = Platform_ThreadGetCurrentId();
  return std::any_of(queue->workers.begin(), queue->workers.end(),
                     [id](const Worker& worker) { return worker.id == id; });
}

}  // namespace

ConcurrentQueue* ConcurrentQueue_Create(const char* label, int maximum_workers) {
  CHECK_POINTER(label);
  void* memory = MEMORY_ALLOC(sizeof(ConcurrentQueue), kMemoryZeroFill);
  auto* queue = new (memory) ConcurrentQueue;
  queue->label = label;
  queue->maximum = maximum_workers > 0 ? maximum_workers : DefaultWorkers();
  int processors = 1;
  queue->one_processor = Platform_GetUsableCPUCount(&processors) && processors <= 1;
  return queue;
}

bool ConcurrentQueue_AsyncAfterCurrent(ConcurrentQueue* queue, void* user, ConcurrentQueueJob job) {
  ConcurrentQueue* self = Self(queue);
  CHECK_POINTER(job);
  if (t_worker_queue != self) return ConcurrentQueue_Async(self, user, job);
  t_after_current->push_back({user, job});
  return true;
}

bool ConcurrentQueue_Async(ConcurrentQueue* queue, void* user, ConcurrentQueueJob job) {
  ConcurrentQueue* self = Self(queue);
  CHECK_POINTER(job);
  // The first job a job queues is that worker's next one: no lock, no
  // wake-up, and the data it was given is still in this processor's cache.
  if (t_worker_queue == self && t_after_current->empty()) {
    t_after_current->push_back({user, job});
    return true;
  }
  std::unique_lock guard(self->mutex);
  CHECK_ASSERT(!self->stopping, "Queue [%s] is being deleted", self->label.c_str());
  self->jobs.push_back({user, job});
  self->queued.fetch_add(1, std::memory_order_release);
  // A spinning or idle worker takes the job; otherwise one more starts while
  // the maximum allows, so a job never waits behind a blocked worker.
  const int ready = self->idle_workers + self->spinning.load();
  if (static_cast<int>(self->jobs.size()) > ready && self->live_workers < self->maximum) StartWorker(self);
  // A spinning worker sees the job without a wake-up, and so does a worker
  // of this queue queueing from its own job (a completion queueing the next
  // operation), which looks for work as soon as its job returns: waking a
  // sleeper for it would only move the work to another thread. A job that
  // then waits for what it queued wakes a sleeper first (WakeForWait). The
  // woken worker needs the mutex, so it is released before the wake-up.
  const int takers = self->spinning.load() + (t_worker_queue == self ? 1 : 0);
  const bool wake = takers < static_cast<int>(self->jobs.size());
  guard.unlock();
  if (wake && t_held_queue == self) {
    ++t_held_wakes;
  } else if (wake) {
    self->work.notify_one();
  }
  return true;
}

void ConcurrentQueue_HoldWakes(ConcurrentQueue* queue) {
  ConcurrentQueue* self = Self(queue);
  CHECK_ASSERT(t_held_queue == nullptr || t_held_queue == self, "Wake-ups of another queue held");
  t_held_queue = self;
  ++t_hold_depth;
}

void ConcurrentQueue_ReleaseWakes(ConcurrentQueue* queue) {
  ConcurrentQueue* self = Self(queue);
  CHECK_ASSERT(t_held_queue == self && t_hold_depth > 0, "Wake-ups released without a hold");
  if (--t_hold_depth > 0) return;
  t_held_queue = nullptr;
  WakeHeld(self);
}

bool ConcurrentQueue_Delete(ConcurrentQueue** queue) {
  CHECK_POINTER(queue);
  if (*queue == nullptr) return true;
  ConcurrentQueue* self = Self(*queue);
  std::vector<Worker> workers;
  {
    std::unique_lock guard(self->mutex);
    CHECK_ASSERT(!IsWorker(self), "Queue [%s] deleted from its own worker", self->label.c_str());
    self->stopping = true;
    // Jobs still queued run before the workers end; a queue that never
    // started a worker gets one for them.
    if (!self->jobs.empty() && self->live_workers == 0) StartWorker(self);
    self->work.notify_all();
    self->idle.wait(guard, [self] { return self->live_workers == 0; });
    workers.swap(self->workers);
  }
  for (const Worker& worker : workers) Platform_ThreadJoin(worker.handle);
  self->~ConcurrentQueue();
  MEMORY_FREE(self);
  *queue = nullptr;
  return true;
}

const char* ConcurrentQueue_GetLabel(ConcurrentQueue* queue) { return Self(queue)->label.c_str(); }

int ConcurrentQueue_GetMaximumWorkers(ConcurrentQueue* queue) { return Self(queue)->maximum; }

int ConcurrentQueue_GetWorkerCount(ConcurrentQueue* queue) {
  ConcurrentQueue* self = Self(queue);
  std::lock_guard guard(self->mutex);
  return static_cast<int>(self->workers.size());
}

// A thread about to wait: the jobs it queued without a wake-up must not wait
// for it.
static void WakeForWait() {
  if (t_held_queue != nullptr) WakeHeld(t_held_queue);
  ConcurrentQueue* queue = t_worker_queue;
  if (queue == nullptr) return;
  {
    std::lock_guard guard(queue->mutex);
    for (const Job& job : *t_after_current) queue->jobs.push_back(job);
    queue->queued.fetch_add(static_cast<int>(t_after_current->size()));
    t_after_current->clear();
    if (queue->jobs.empty()) return;
    if (static_cast<int>(queue->jobs.size()) > queue->idle_workers + queue->spinning.load() &&
        queue->live_workers < queue->maximum)
      StartWorker(queue);
  }
  queue->work.notify_all();
}

namespace core {

void QueueGroup::Enter() { count_.fetch_add(1, std::memory_order_seq_cst); }

void QueueGroup::Leave() {
  const int before = count_.fetch_sub(1, std::memory_order_seq_cst);
  CHECK_ASSERT(before > 0, "Group left more often than entered");
  // A waiter counts itself under the mutex before it tests the count, so
  // either it sees this change or this sees it and wakes it.
  if (waiters_.load(std::memory_order_seq_cst) > 0) {
    std::lock_guard guard(mutex_);
    changed_.notify_all();
  }
}

bool QueueGroup::Wait(int milliseconds, const std::atomic<int>* allowed) {
  WakeForWait();
  std::unique_lock guard(mutex_);
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  auto done = [this, allowed] {
    const int limit = allowed != nullptr ? allowed->load(std::memory_order_acquire) : 0;
    return count_.load(std::memory_order_seq_cst) <= limit;
  };
  bool reached = true;
  if (milliseconds < 0) {
    changed_.wait(guard, done);
  } else {
    reached = changed_.wait_for(guard, std::chrono::milliseconds(milliseconds), done);
  }
  waiters_.fetch_sub(1, std::memory_order_seq_cst);
  return reached;
}

void QueueGroup::Notify() {
  std::lock_guard guard(mutex_);
  changed_.notify_all();
}

}  // namespace core
