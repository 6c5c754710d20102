#include "quorvex/threadpool.h"

#include <pthread.h>

#include <cstdlib>

#include "core/runtime/log.h"
#include "core/runtime/time.h"

namespace {

// The jobs of a second are summarised in one line at DEBUG; the verbose
// item "threadpool" (level 1) logs each job's steps as well.
constexpr double kSummarySeconds = 1.0;

struct Job {
  void* user_data;
  threadpool_callback callback;
  Job* next;
};

struct WorkerThread {
  pthread_t handle;
  WorkerThread* next;
};

}  // namespace

struct threadpool_s {
  bool stop;
  int minimum;
  int maximum;
  int jobs_running;
  pthread_cond_t work;  // a job was queued or the pool stops
  pthread_cond_t idle;  // the pool became idle or a thread ended
  int jobs_queued;
  pthread_mutex_t mutex;
  int thread_count;
  WorkerThread* threads;
  Job* head;
  Job* tail;
  // Under the mutex: jobs run since the last summary and when the next is
  // due. A pool that runs a job per file of a tree would otherwise log
  // several lines per file.
  bool log_each;
  long long jobs_done;
  double summary_due;
};

static unsigned long long WorkerId() { return static_cast<unsigned long long>(pthread_self()); }

// Per-job steps, only under the verbose item.
#define JOB_DEBUG(pool, ...)                    \
  do {                                          \
    if ((pool)->log_each) LOG_DEBUG(__VA_ARGS__); \
  } while (false)

// Called with the pool mutex held after a job ran: the summary line once
// its second is over.
static void Summarise(threadpool_s* pool) {
  pool->jobs_done++;
  if (!Log_IsLevelTaken(kLogLevelDebug)) return;
  const double now = Time_GetCurrent();
  if (now < pool->summary_due) return;
  if (pool->summary_due > 0)
    LOG_DEBUG("threadpool - pool 0x%lx - %lld jobs run, %d threads, %d queued", reinterpret_cast<unsigned long>(pool),
              pool->jobs_done, pool->thread_count, pool->jobs_queued);
  pool->jobs_done = 0;
  pool->summary_due = now + kSummarySeconds;
}

static void* threadpool_do_work(void* argument) {
  auto* pool = static_cast<threadpool_s*>(argument);
  LOG_DEBUG("threadpool - worker 0x%llx - started", WorkerId());
  pthread_mutex_lock(&pool->mutex);
  while (!pool->stop) {
    Job* job = pool->head;
    if (job == nullptr) {
      JOB_DEBUG(pool, "threadpool - worker 0x%llx - waiting for job", WorkerId());
      pthread_cond_wait(&pool->work, &pool->mutex);
      continue;
    }
    pool->head = job->next;
    if (pool->head == nullptr) pool->tail = nullptr;
    pool->jobs_queued--;
    pool->jobs_running++;
    JOB_DEBUG(pool, "threadpool - job 0x%lx - dequeue", reinterpret_cast<unsigned long>(job));
    pthread_mutex_unlock(&pool->mutex);

    // System objects a job makes need no per-job release scope on this platform.
    JOB_DEBUG(pool, "threadpool - worker 0x%llx - processing job 0x%lx", WorkerId(), reinterpret_cast<unsigned long>(job));
    job->callback(job->user_data);
    JOB_DEBUG(pool, "threadpool - worker 0x%llx - job complete 0x%lx", WorkerId(), reinterpret_cast<unsigned long>(job));
    free(job);

    pthread_mutex_lock(&pool->mutex);
    Summarise(pool);
    pool->jobs_running--;
    if (pool->jobs_running == 0 && pool->jobs_queued == 0) pthread_cond_broadcast(&pool->idle);
  }
  pool->thread_count--;
  pthread_cond_broadcast(&pool->idle);
  pthread_mutex_unlock(&pool->mutex);
  LOG_DEBUG("threadpool - worker 0x%llx - stopped", WorkerId());
  return nullptr;
}

threadpool_s* threadpool_create(int minimum, int maximum) {
  auto* pool = static_cast<threadpool_s*>(calloc(1, sizeof(threadpool_s)));
  if (pool == nullptr) return nullptr;
  pool->minimum = minimum;
  pool->maximum = maximum;
  pool->log_each = Log_IsVerboseLevel("threadpool", 1);
  pthread_mutex_init(&pool->mutex, nullptr);
  pthread_cond_init(&pool->work, nullptr);
  pthread_cond_init(&pool->idle, nullptr);
  return pool;
}

// Called with the pool mutex held.
static bool StartWorker(threadpool_s* pool) {
  auto* thread = static_cast<WorkerThread*>(calloc(1, sizeof(WorkerThread)));
  if (thread == nullptr) return false;
  if (pthread_create(&thread->handle, nullptr, threadpool_do_work, pool) != 0) {
    free(thread);
    return false;
  }
  thread->next = pool->threads;
  pool->threads = thread;
  pool->thread_count++;
  return true;
}

bool threadpool_enqueue(threadpool_s* pool, void* user_data, threadpool_callback callback) {
  auto* job = static_cast<Job*>(calloc(1, sizeof(Job)));
  if (job == nullptr) return false;
  job->user_data = user_data;
  job->callback = callback;

  pthread_mutex_lock(&pool->mutex);
  if (pool->tail != nullptr)
    pool->tail->next = job;
  else
    pool->head = job;
  pool->tail = job;
  pool->jobs_queued++;
  JOB_DEBUG(pool, "threadpool - job 0x%lx - enqueue", reinterpret_cast<unsigned long>(job));

  while (pool->thread_count < pool->minimum && StartWorker(pool)) {
  }
  if (pool->jobs_running == pool->thread_count && pool->thread_count < pool->maximum) StartWorker(pool);
  // One job needs one worker: waking every idle one would only have the
  // others contend for the mutex and sleep again. Under the mutex: once it
  // is released a worker may run the job, the pool become idle and its
  // owner delete it.
  pthread_cond_signal(&pool->work);
  pthread_mutex_unlock(&pool->mutex);
  return true;
}

bool threadpool_wait(threadpool_s* pool) {
  pthread_mutex_lock(&pool->mutex);
  while (pool->stop ? pool->thread_count > 0 : pool->jobs_queued > 0 || pool->jobs_running > 0)
    pthread_cond_wait(&pool->idle, &pool->mutex);
  pthread_mutex_unlock(&pool->mutex);
  return true;
}

bool threadpool_delete(threadpool_s** pointer) {
  if (pointer == nullptr || *pointer == nullptr) return false;
  threadpool_s* pool = *pointer;

  pthread_mutex_lock(&pool->mutex);
  pool->stop = true;
  pthread_cond_broadcast(&pool->work);
  pthread_mutex_unlock(&pool->mutex);

  // Workers never touch the thread list, so it is walked unlocked.
  while (pool->threads != nullptr) {
    WorkerThread* thread = pool->threads;
    pool->threads = thread->next;
    pthread_join(thread->handle, nullptr);
    free(thread);
  }
  while (pool->head != nullptr) {
    Job* job = pool->head;
    pool->head = job->next;
    free(job);
  }
  pthread_mutex_destroy(&pool->mutex);
  pthread_cond_destroy(&pool->work);
  pthread_cond_destroy(&pool->idle);
  free(pool);
  *pointer = nullptr;
  return true;
}
