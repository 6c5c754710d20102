/* The floor of the host's start-up benchmark: a bare GLib program that
   ends in its first 15 ms timeout. Like the host's marked entry, it writes
   the entry of main and its first timeout to descriptor 3 as two
   CLOCK_MONOTONIC nanosecond counts when the benchmark hands it a pipe. */
#include <glib.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int64_t main_entered;
static int marker = -1;

static int64_t now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static gboolean first_tick(gpointer loop) {
  if (marker >= 0) {
    const int64_t stamps[2] = {main_entered, now()};
    /* A short marker fails the run on the benchmark's side. */
    const ssize_t written = write(marker, stamps, sizeof stamps);
    (void)written;
    close(marker);
  }
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(void) {
  main_entered = now();
  struct stat status;
  if (fstat(3, &status) == 0 && S_ISFIFO(status.st_mode)) marker = 3;
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_timeout_add(15, first_tick, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
