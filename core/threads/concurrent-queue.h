// Concurrent queues: a named pool of worker threads running queued jobs in
// parallel, taken from one FIFO in the order they were queued, and queue
// groups that count work until it has finished.
//
// Workers start lazily, one more whenever a job is queued while every
// running worker is busy, up to the queue's maximum; they may block in
// system calls (file reads and writes), which is why the default maximum
// exceeds the processor count. Jobs must not rely on any order among
// themselves. Deleting a queue runs every job still queued, then ends the
// workers.
//
// Threading: every function may be called from any thread, also from inside
// a job (except ConcurrentQueue_Delete on the job's own queue).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

constexpr unsigned kConcurrentQueueClassTag = 0x4c0b7e35;

struct ConcurrentQueue;
using ConcurrentQueueJob = void (*)(void* user);

// A queue with no workers yet. `label` names the workers (the system keeps
// 15 bytes). `maximum_workers` of 0 or less chooses max(8, 2 x processors).
// Fatal for a null label.
ConcurrentQueue* ConcurrentQueue_Create(const char* label, int maximum_workers);
// Queues job(user). From a job of this queue, the first job it queues runs
// on the same worker right after it (a completion queueing the next
// operation keeps its thread); a job that waits for such a job must wait
// through QueueGroup::Wait, which hands it to the other workers first (a
// queue of one worker has none).
// Fatal for a null queue or job, and on a queue being deleted.
bool ConcurrentQueue_Async(ConcurrentQueue* queue, void* user, ConcurrentQueueJob job);
// From one of the queue's workers: runs job(user) on the same worker right
// after the job it is running returns, without waking another worker (a
// reply handed on from a handler), unless the job waits in QueueGroup::Wait
// first. From any other thread: ConcurrentQueue_Async.
bool ConcurrentQueue_AsyncAfterCurrent(ConcurrentQueue* queue, void* user, ConcurrentQueueJob job);
// Between HoldWakes and the matching ReleaseWakes the jobs this thread
// queues on `queue` are queued at once (a worker that is awake takes them),
// but the sleeping workers they call for are woken only at the release: a
// thread that answers a batch of events pays one round of wake-ups for it.
// A process that may run on one processor wakes one worker for them all.
// Holds nest, on one queue per thread at a time; a QueueGroup::Wait inside
// a hold wakes what is owed first. Fatal for a release without a hold.
void ConcurrentQueue_HoldWakes(ConcurrentQueue* queue);
void ConcurrentQueue_ReleaseWakes(ConcurrentQueue* queue);
// Runs the jobs still queued, waits for the running ones, ends the workers,
// frees the queue and clears *queue. A null *queue is true at once. Fatal
// from one of the queue's own workers.
bool ConcurrentQueue_Delete(ConcurrentQueue** queue);
const char* ConcurrentQueue_GetLabel(ConcurrentQueue* queue);
// The most workers the queue starts, and how many it has started.
int ConcurrentQueue_GetMaximumWorkers(ConcurrentQueue* queue);
int ConcurrentQueue_GetWorkerCount(ConcurrentQueue* queue);

namespace core {

// Counts work that has been entered and has not left yet; Wait blocks until
// the count is 0. Enter and Leave pair up; leaving more than entered is fatal.
class QueueGroup {
 public:
  QueueGroup() = default;
  QueueGroup(const QueueGroup&) = delete;
  QueueGroup& operator=(const QueueGroup&) = delete;

  void Enter();
  void Leave();
  // Waits up to `milliseconds` (negative: for ever) for the count to drop to
  // `allowed` or less; whether it did. `allowed` is read again on each wake-up
  // (Notify wakes the waiters after it changed).
  bool Wait(int milliseconds, const std::atomic<int>* allowed = nullptr);
  void Notify();
  int Count() const { return count_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<int> count_{0};
  // Threads inside Wait: Enter and Leave touch the mutex only when one is.
  std::atomic<int> waiters_{0};
};

}  // namespace core
