/* The windowed floor of the host's start-up benchmark: a bare GTK program
   that connects to the display (gtk_init, as the host's windowing module
   does before its first window) and ends in its first 15 ms timeout. It
   stamps descriptor 3 as the GLib floor does (bench/glib_first_tick.c). */
#include <gtk/gtk.h>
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

static gboolean first_tick(gpointer unused) {
  (void)unused;
  if (marker >= 0) {
    const int64_t stamps[2] = {main_entered, now()};
    /* A short marker fails the run on the benchmark's side. */
    const ssize_t written = write(marker, stamps, sizeof stamps);
    (void)written;
    close(marker);
  }
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  main_entered = now();
  struct stat status;
  if (fstat(3, &status) == 0 && S_ISFIFO(status.st_mode)) marker = 3;
  if (!gtk_init_check(&argc, &argv)) return 1;
  g_timeout_add(15, first_tick, NULL);
  gtk_main();
  return 0;
}
