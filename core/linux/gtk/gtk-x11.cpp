// X11 ids of the module's windows and the pointer over them.
#include <gdk/gdkx.h>

#include "core/linux/gtk/gtk-ui.h"

namespace gtkui {

unsigned long WindowGetXid(void* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  gtk_widget_realize(widget);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return 0;
  return gdk_x11_window_get_xid(gdk_window);
}

bool WindowGetPointer(void* window, int* x, int* y) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window == nullptr) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return false;
  gdk_window_get_device_position(gdk_window, pointer, x, y, nullptr);
  return true;
}

}  // namespace gtkui
