/* The marker of the start-up floors (bench/glib_first_tick.c,
   bench/gtk_first_tick.c): when the benchmark hands a program a pipe as
   descriptor 3, the entry of main and its first timeout are written there
   as two CLOCK_MONOTONIC nanosecond counts. */
#ifndef BENCH_FIRST_TICK_MARKER_H_
#define BENCH_FIRST_TICK_MARKER_H_

#include <stdint.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int64_t first_tick_main_entered;
static int first_tick_marker = -1;

static int64_t first_tick_now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* At the entry of main. */
static void first_tick_enter(void) {
  first_tick_main_entered = first_tick_now();
  struct stat status;
  if (fstat(3, &status) == 0 && S_ISFIFO(status.st_mode)) first_tick_marker = 3;
}

/* At the first timeout. */
static void first_tick_stamp(void) {
  if (first_tick_marker < 0) return;
  const int64_t stamps[2] = {first_tick_main_entered, first_tick_now()};
  /* A short marker fails the run on the benchmark's side. */
  const ssize_t written = write(first_tick_marker, stamps, sizeof stamps);
  (void)written;
  close(first_tick_marker);
  first_tick_marker = -1;
}

#endif /* BENCH_FIRST_TICK_MARKER_H_ */
