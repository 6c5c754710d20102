// A pool of worker threads between a minimum and a maximum count, started
// lazily, running queued jobs in queue order (in parallel, so jobs must not
// rely on order among themselves). Threads wait for work until the pool stops.
// Log (DEBUG): a worker's start and stop, and a line a second with the jobs
// run in it; each job's steps (enqueue, dequeue, run, done, wait) only under
// the verbose item "threadpool" (level 1), read when the pool is made.
#pragma once

struct threadpool_s;
using threadpool_callback = void (*)(void* user_data);

// A new pool with no threads yet; null when memory runs out.
threadpool_s* threadpool_create(int minimum, int maximum);
// Queues a job and starts threads as needed: up to the minimum, then one more
// when every thread is busy and the maximum is not reached. False only when
// the job cannot be allocated.
bool threadpool_enqueue(threadpool_s* pool, void* user_data, threadpool_callback callback);
// Blocks until no job is queued or running; when the pool is stopping, until
// every thread has ended.
bool threadpool_wait(threadpool_s* pool);
// Stops the pool, joins every thread (a running job finishes first), frees
// the jobs that never ran without running them, frees the pool and clears
// the pointer. False for a null pointer.
bool threadpool_delete(threadpool_s** pool);
