#include "quorvex/threadpool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "core/runtime/debug.h"
#include "core/runtime/log-internal.h"
#include "core/runtime/log.h"
#include "quorvex/event.h"
#include "tests/support/core_environment.h"
#include "tests/support/temp_dir.h"

namespace {

// A job that reports it started, then blocks until its gate opens.
struct GatedJob {
  event_s* started = event_create();
  event_s* gate = event_create();
  pthread_t thread{};
  ~GatedJob() {
    event_delete(&started);
    event_delete(&gate);
  }
};

void RunGated(void* data) {
  auto* job = static_cast<GatedJob*>(data);
  job->thread = pthread_self();
  event_set(job->started);
  event_wait(job->gate, -1);
}

TEST(ThreadPoolConcurrency, GrowsToTheMaximumWhileEveryThreadIsBusy) {
  threadpool_s* pool = threadpool_create(1, 3);
  ASSERT_NE(pool, nullptr);
  GatedJob jobs[4];
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(threadpool_enqueue(pool, &jobs[i], RunGated));
    ASSERT_TRUE(event_wait(jobs[i].started, -1)) << i;
  }
  ASSERT_TRUE(threadpool_enqueue(pool, &jobs[3], RunGated));
  // Three threads are all blocked: the fourth job has no thread to run on.
  EXPECT_FALSE(event_wait(jobs[3].started, 0));

  event_set(jobs[0].gate);
  ASSERT_TRUE(event_wait(jobs[3].started, -1));
  for (auto& job : jobs) event_set(job.gate);
  EXPECT_TRUE(threadpool_wait(pool));

  std::set<pthread_t> threads;
  for (auto& job : jobs) threads.insert(job.thread);
  EXPECT_EQ(threads.size(), 3u);
  EXPECT_TRUE(threadpool_delete(&pool));
  EXPECT_EQ(pool, nullptr);
}

TEST(ThreadPool, DeleteFreesQueuedJobsWithoutRunningThem) {
  // A pool allowed no threads keeps every job queued.
  threadpool_s* pool = threadpool_create(0, 0);
  int ran = 0;
  for (int i = 0; i < 3; i++) ASSERT_TRUE(threadpool_enqueue(pool, &ran, [](void* data) { ++*static_cast<int*>(data); }));
  EXPECT_TRUE(threadpool_delete(&pool));
  EXPECT_EQ(ran, 0);
}

TEST(ThreadPool, WaitWithoutJobsReturnsAtOnce) {
  threadpool_s* pool = threadpool_create(0, 2);
  EXPECT_TRUE(threadpool_wait(pool));
  EXPECT_TRUE(threadpool_delete(&pool));
  EXPECT_FALSE(threadpool_delete(&pool));
  EXPECT_FALSE(threadpool_delete(nullptr));
}

TEST(ThreadPoolConcurrency, RunsEveryJobAndWaitsForThem) {
  threadpool_s* pool = threadpool_create(1, 3);
  std::atomic<int> ran{0};
  auto count = [](void* data) { static_cast<std::atomic<int>*>(data)->fetch_add(1); };
  for (int i = 0; i < 50; i++) ASSERT_TRUE(threadpool_enqueue(pool, &ran, count));
  EXPECT_TRUE(threadpool_wait(pool));
  EXPECT_EQ(ran.load(), 50);
  EXPECT_TRUE(threadpool_delete(&pool));
}

// A job queued from a thread outside the pool, as a back end's completion
// is: once the job has run and the pool is idle, its owner deletes the pool
// while the queuing thread may still be inside threadpool_enqueue.
TEST(ThreadPoolConcurrency, OwnerDeletesThePoolRightAfterAJobQueuedFromOutside) {
  for (int round = 0; round < 20; round++) {
    threadpool_s* pool = threadpool_create(1, 4);
    ASSERT_NE(pool, nullptr);
    std::atomic<bool> ran{false};
    std::thread outside([&] {
      threadpool_enqueue(pool, &ran, [](void* data) { static_cast<std::atomic<bool>*>(data)->store(true); });
    });
    while (!ran.load()) std::this_thread::yield();
    EXPECT_TRUE(threadpool_wait(pool));
    EXPECT_TRUE(threadpool_delete(&pool));
    outside.join();
  }
}

// A pool that runs a job per file of a tree logs no line per job at DEBUG:
// the jobs of a second come as one line, beside each worker's start and stop.
TEST(ThreadPoolLog, JobsAreSummarisedNotLoggedEach) {
  test::TempDir dir;
  const std::string path = dir / "pool.log";
  {
    test::ScopedCore core(kDebugFlagLog, path.c_str());
    core::Log().SetLevel(kLogLevelDebug);
    threadpool_s* pool = threadpool_create(1, 2);
    std::atomic<int> ran{0};
    for (int i = 0; i < 2000; ++i)
      ASSERT_TRUE(threadpool_enqueue(pool, &ran, [](void* user) { ++*static_cast<std::atomic<int>*>(user); }));
    EXPECT_TRUE(threadpool_wait(pool));
    EXPECT_TRUE(threadpool_delete(&pool));
    EXPECT_EQ(ran.load(), 2000);
  }
  const std::string text = test::ReadFile(path);
  int lines = 0;
  for (size_t at = text.find("threadpool - "); at != std::string::npos; at = text.find("threadpool - ", at + 1)) ++lines;
  EXPECT_GE(lines, 2) << "a worker's start and stop";
  EXPECT_LE(lines, 12) << text.substr(0, 2000);
  EXPECT_EQ(text.find("threadpool - job"), std::string::npos);
}

}  // namespace
