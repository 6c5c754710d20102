// GTK 3, loaded at run time: nothing of it is linked into the programs, so
// roles that never open a window never map it. Only the calls the core's
// windows use are bound; widgets are opaque pointers.
// Main thread only.
#pragma once

namespace core::linux_gtk {

using Widget = void;

struct Gtk3 {
  Widget* (*window_new)(int type);
  void (*window_set_title)(Widget* window, const char* title);
  void (*window_set_resizable)(Widget* window, int resizable);
  void (*window_set_position)(Widget* window, int position);
  void (*window_present)(Widget* window);
  Widget* (*fixed_new)();
  void (*fixed_put)(Widget* fixed, Widget* child, int x, int y);
  Widget* (*label_new)(const char* text);
  void (*label_set_xalign)(Widget* label, float xalign);
  Widget* (*progress_bar_new)();
  void (*progress_bar_set_fraction)(Widget* bar, double fraction);
  void (*widget_set_size_request)(Widget* widget, int width, int height);
  void (*container_add)(Widget* container, Widget* child);
  void (*widget_show_all)(Widget* widget);
  void (*widget_destroy)(Widget* widget);
};

// GTK_WINDOW_TOPLEVEL and GTK_WIN_POS_CENTER.
constexpr int kWindowTopLevel = 0;
constexpr int kPositionCenter = 1;

// The library, loaded and initialised (gtk_init_check) at the first call;
// null for good when it is missing or no display can be opened.
const Gtk3* Gtk3_Get();

}  // namespace core::linux_gtk
