/* The floor of the host's start-up benchmark: a bare GLib program that
   ends in its first 15 ms timeout, stamped as bench/first_tick_marker.h
   says. */
#include <glib.h>

#include "first_tick_marker.h"

static gboolean first_tick(gpointer loop) {
  first_tick_stamp();
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(void) {
  first_tick_enter();
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_timeout_add(15, first_tick, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
