/* The windowed floor of the host's start-up benchmark: a bare GTK program
   that connects to the display (gtk_init, as the host's windowing module
   does before its first window) and ends in its first 15 ms timeout,
   stamped as bench/first_tick_marker.h says. */
#include <gtk/gtk.h>

#include "first_tick_marker.h"

static gboolean first_tick(gpointer unused) {
  (void)unused;
  first_tick_stamp();
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  first_tick_enter();
  if (!gtk_init_check(&argc, &argv)) return 1;
  g_timeout_add(15, first_tick, NULL);
  gtk_main();
  return 0;
}
