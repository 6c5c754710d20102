// Cross-thread hand-off: EventQueue_AddReal to a core thread's queue beside
// a mutex + std::deque + condition variable queue, each drained by one
// consumer thread. "Latency" is one post and its callback's answer per
// iteration; "Throughput" posts batches and waits for the last callback.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "bench/allocation_count.h"
#include "core/core.h"
#include "core/runtime/debug.h"
#include "core/threads/eventqueue.h"
#include "core/threads/signal.h"
#include "core/threads/thread.h"

namespace {

// Count compares against this number, so a throughput loop must post exactly this many callbacks
// per round or its wait does not end.
constexpr int kBatch = 1000;

void CoreUp(const benchmark::State&) { Debug_Init("bench.log", "8.0.43", 0); }
void CoreDown(const benchmark::State&) { Debug_Remove(); }

struct Consumed {
  std::atomic<int64_t> count{0};
  // The loops wait on this again and again with no reset in between, so they rely on a signal that
  // clears itself when a wait returns.
  core::Signal answered{true};
};

bool Answer(void* user, void*) {
  static_cast<Consumed*>(user)->answered.Set(true);
  return true;
}

bool Count(void* user, void*) {
  auto* consumed = static_cast<Consumed*>(user);
  // fetch_add returns the old value: the callback that finds 999 makes it 1000 and is the only one
  // of the batch to answer.
  if (consumed->count.fetch_add(1) + 1 == kBatch) consumed->answered.Set(true);
  return true;
}

void* CoreLoop(void*) {
  // Asks for the exit with a wait of 0, so the question itself does not hold up the queue;
  // ~CoreConsumer is what signals it.
  while (!Thread_WaitForExit(0)) {
    Thread_Wait(100);
    Thread_Tick();
  }
  return nullptr;
}

// A core thread with its queue, for one benchmark run.
class CoreConsumer {
 public:
  CoreConsumer() {
    Thread_Begin(&handle_, nullptr, CoreLoop);
    queue_ = Thread_GetEventQueue(Thread_GetId(handle_));
  }
  ~CoreConsumer() {
    EventQueue_Release(&queue_);
    // The id is read from the handle, so this has to come before Thread_Join, which is given the
    // handle's address.
    Thread_SignalExit(Thread_GetId(handle_));
    Thread_Join(-1, &handle_);
  }
  EventQueue* queue() { return queue_; }

 private:
  void* handle_ = nullptr;
  EventQueue* queue_ = nullptr;
};

void EventQueueLatency(benchmark::State& state) {
  CoreConsumer consumer;
  Consumed consumed;
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    EventQueue_Add(consumer.queue(), &consumed, nullptr, 0, Answer);
    consumed.answered.Wait(-1);
  }
  allocations.Report(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

void EventQueueThroughput(benchmark::State& state) {
  CoreConsumer consumer;
  Consumed consumed;
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    // No callback of the previous round can still add to the count: the answer came from its last
    // one.
    consumed.count = 0;
    for (int i = 0; i < kBatch; ++i) EventQueue_Add(consumer.queue(), &consumed, nullptr, 0, Count);
    consumed.answered.Wait(-1);
  }
  // Per post, not per batch: 10 iterations count as 10000 operations.
  allocations.Report(state.iterations() * kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The baseline: a locked deque of callbacks and a condition variable.
class DequeConsumer {
 public:
  struct Item {
    bool (*function)(void*, void*);
    void* user;
  };

  DequeConsumer() : thread_([this] { Run(); }) {}
  ~DequeConsumer() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex, so the change cannot fall between the consumer's test of the
      // condition and its going to sleep, where the notification would be lost.
      stop_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }
  void Post(Item item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(item);
    }
    ready_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return stop_ || !items_.empty(); });
      // Reached with an empty deque only when stop_ is set. Items posted before the stop are still
      // run, since a non-empty deque goes on to the swap.
      if (items_.empty()) return;
      std::deque<Item> taken;
      // Takes everything queued in one step, so the callbacks run without the lock and Post is not
      // held up by them.
      taken.swap(items_);
      lock.unlock();
      for (const Item& item : taken) item.function(item.user, nullptr);
      // The wait at the top of the loop needs the lock held, as its condition reads stop_ and
      // items_.
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Item> items_;
  bool stop_ = false;
  // Declared last, so it starts after the members that Run uses have been constructed.
  std::thread thread_;
};

void DequeLatency(benchmark::State& state) {
  DequeConsumer consumer;
  Consumed consumed;
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    consumer.Post({Answer, &consumed});
    consumed.answered.Wait(-1);
  }
  allocations.Report(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

void DequeThroughput(benchmark::State& state) {
  DequeConsumer consumer;
  Consumed consumed;
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    consumed.count = 0;
    for (int i = 0; i < kBatch; ++i) consumer.Post({Count, &consumed});
    consumed.answered.Wait(-1);
  }
  allocations.Report(state.iterations() * kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Wall time, because the callbacks run on another thread, whose CPU time the default measure would
// leave out.
BENCHMARK(EventQueueLatency)->Setup(CoreUp)->Teardown(CoreDown)->UseRealTime();
BENCHMARK(DequeLatency)->UseRealTime();
BENCHMARK(EventQueueThroughput)->Setup(CoreUp)->Teardown(CoreDown)->UseRealTime();
BENCHMARK(DequeThroughput)->UseRealTime();

}  // namespace
