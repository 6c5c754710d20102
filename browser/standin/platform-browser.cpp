#include "browser/platform-browser.h"

#include <glib.h>

#include <mutex>

#include "browser/standin/no-browser.h"

namespace {

// The loop RunMessagePump runs. A quit that arrives before the loop has
// started running is kept as pending and carried out by the loop's first
// dispatch, so it is never lost.
std::mutex g_mutex;
GMainLoop* g_loop = nullptr;
bool g_running = false;
bool g_quit_pending = false;

gboolean OnLoopStarted(gpointer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_running = true;
  if (g_quit_pending) g_main_loop_quit(g_loop);
  g_quit_pending = false;
  return G_SOURCE_REMOVE;
}

bool RunMessagePump() {
  GMainLoop* loop = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_quit_pending) {
      g_quit_pending = false;
      return true;
    }
    loop = g_main_loop_new(nullptr, FALSE);
    g_loop = loop;
    g_running = false;
  }
  g_idle_add_full(G_PRIORITY_HIGH, OnLoopStarted, nullptr, nullptr);
  g_main_loop_run(loop);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_loop = nullptr;
    g_running = false;
    g_quit_pending = false;
  }
  g_main_loop_unref(loop);
  return true;
}

bool QuitMessagePump() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_running) {
    g_main_loop_quit(g_loop);
  } else {
    g_quit_pending = true;
  }
  return true;
}

bool Init() { return true; }
bool Remove() { return true; }

}  // namespace

constinit const WebBrowserInterface kAWKWebBrowserInterface =
    browser::standin::NoBrowserTable(RunMessagePump, QuitMessagePump, Init, Remove);
