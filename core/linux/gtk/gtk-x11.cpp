// X11 ids of the module's windows, the pointer over them, and top-level
// windows of other libraries reached as foreign GdkWindows.
#include <gdk/gdkx.h>

#include "core/linux/gtk/gtk-ui.h"

namespace gtkui {
namespace {

GdkWindow* AsForeign(void* foreign) { return GDK_WINDOW(foreign); }

}  // namespace

// Realizing creates the GdkWindow without showing it, so a window has an id before its first
// WindowShow. On a display that is not X11, such as Wayland, the answer is 0.
unsigned long WindowGetXid(void* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  gtk_widget_realize(widget);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return 0;
  return gdk_x11_window_get_xid(gdk_window);
}

// The position is relative to the window's top left corner, so it can be negative or beyond the
// size while the pointer is elsewhere. False means the window is not realized or the seat has no
// pointer; the outputs are then untouched.
bool WindowGetPointer(void* window, int* x, int* y) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window == nullptr) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return false;
  gdk_window_get_device_position(gdk_window, pointer, x, y, nullptr);
  return true;
}

// The caller owns one reference to the result and gives it back with ForeignRelease.
void* ForeignWrap(unsigned long xid) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display) || xid == 0) return nullptr;
  // Adopts the window when GDK knows it already; checks that it exists
  // otherwise (an unknown id gives null, never an X error).
  GdkWindow* known = gdk_x11_window_lookup_for_display(display, xid);
  // The lookup lends its result, while the foreign constructor below hands over a new reference.
  // Taking one here makes both paths release alike.
  if (known != nullptr) return g_object_ref(known);
  return gdk_x11_window_foreign_new_for_display(display, xid);
}

void ForeignRelease(void* foreign) { g_object_unref(AsForeign(foreign)); }

bool ForeignGetGeometry(void* foreign, int* x, int* y, int* width, int* height) {
  GdkWindow* window = AsForeign(foreign);
  GdkDisplay* display = gdk_window_get_display(window);
  // The window's own program can destroy it at any moment, and GDK ends the process on an X error
  // nobody traps. The pop waits for the server and returns the error code, so the outputs are
  // written only when both queries succeeded.
  gdk_x11_display_error_trap_push(display);
  int left = 0, top = 0, w = 0, h = 0;
  gdk_window_get_geometry(window, nullptr, nullptr, &w, &h);
  // gdk_window_get_geometry gives a position relative to the parent, which may be a window
  // manager's frame; the origin is in root coordinates.
  gdk_window_get_origin(window, &left, &top);
  if (gdk_x11_display_error_trap_pop(display) != 0) return false;
  *x = left, *y = top, *width = w, *height = h;
  return true;
}

void ForeignMoveResize(void* foreign, int x, int y, int width, int height) {
  gdk_window_move_resize(AsForeign(foreign), x, y, width, height);
}

void ForeignSetTitle(void* foreign, const char* title) { gdk_window_set_title(AsForeign(foreign), title); }

// Reads the frame bits as WindowSetFrame does. Without bit 4, equal minimum and maximum pin the
// size: frame 0 with 640 by 480 allows just that. With bit 4 the empty mask sets no limits, and
// `width` and `height` go unused.
void ForeignSetFrame(void* foreign, int frame, int width, int height) {
  GdkWindow* window = AsForeign(foreign);
  gdk_window_set_decorations(window, (frame & 3) == 0 ? GDK_DECOR_ALL : static_cast<GdkWMDecoration>(0));
  GdkGeometry hints = {};
  if ((frame & 4) == 0) {
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
  }
  gdk_window_set_geometry_hints(window, &hints,
                                (frame & 4) == 0 ? static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE)
                                                 : static_cast<GdkWindowHints>(0));
}

// An owner that is not realized has no GdkWindow yet and is passed on as null, just like no owner.
// Realize it first for the link to be made.
void ForeignSetTransientFor(void* foreign, void* owner) {
  GdkWindow* parent = owner != nullptr ? gtk_widget_get_window(GTK_WIDGET(owner)) : nullptr;
  gdk_window_set_transient_for(AsForeign(foreign), parent);
}

}  // namespace gtkui
