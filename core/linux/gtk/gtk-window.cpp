// Top-level windows of the module: GtkWindows whose delete-event is turned
// into the host's close request.
#include "core/linux/gtk/gtk-ui.h"

namespace gtkui {
namespace {

// Name of the GObject data slot that ties a window to its owner: WindowCreate fills it, OnDelete
// and WindowGetOwner read it back. It is stored without a destroy notify, so destroying the window
// does not free the owner.
constexpr const char* kOwnerKey = "tarnex-owner";

GtkWindow* AsWindow(void* window) { return GTK_WINDOW(window); }

// Returning TRUE stops GTK's default handling of delete-event, which would destroy the window. It
// therefore stays alive after the request until something such as WindowDestroy removes it.
gboolean OnDelete(GtkWidget* widget, GdkEvent*, gpointer) {
  Host().window_close_requested(g_object_get_data(G_OBJECT(widget), kOwnerKey));
  return TRUE;  // the owner decides
}

// A window that is not realized has no GdkWindow and so no place on a monitor; it falls back to
// the primary one. Some displays name no primary monitor, hence the last step to monitor 0. The
// result is still null when the display has no monitors, so callers check it.
GdkMonitor* MonitorOf(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  GdkMonitor* monitor = gdk_window != nullptr ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

}  // namespace

// The frame must be set before the size: WindowSize reads the resizable flag to decide whether the
// window also needs a size request. The window stays hidden until WindowShow.
void* WindowCreate(void* owner, int width, int height, int frame) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_set_data(G_OBJECT(window), kOwnerKey, owner);
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), nullptr);
  ConnectWindowEvents(window);
  WindowSetFrame(window, frame);
  WindowSize(window, width, height);
  return window;
}

void WindowDestroy(void* window) { gtk_widget_destroy(GTK_WIDGET(window)); }

void* WindowGetOwner(void* window) { return g_object_get_data(G_OBJECT(window), kOwnerKey); }

// Either of the two low bits removes the decoration, and bit 4 makes the window resizable. So 0 is
// decorated with a fixed size, 4 is decorated and resizable, and 5 is bare but resizable.
void WindowSetFrame(void* window, int frame) {
  gtk_window_set_decorated(AsWindow(window), (frame & 3) == 0);
  gtk_window_set_resizable(AsWindow(window), (frame & 4) != 0);
}

// Rebuilds the code from GTK's state, so bit 2 does not survive a round trip: a window set with 6
// (bare, resizable) reads back as 5.
int WindowGetFrame(void* window) {
  int code = gtk_window_get_resizable(AsWindow(window)) ? 4 : 0;
  if (!gtk_window_get_decorated(AsWindow(window))) code += 1;
  return code;
}

void WindowSetTitle(void* window, const char* title) { gtk_window_set_title(AsWindow(window), title); }

// The text belongs to GTK and lasts until the title changes or the window goes; copy it to keep
// it. A window without a title gives "" instead of null.
const char* WindowGetTitle(void* window) {
  const char* title = gtk_window_get_title(AsWindow(window));
  return title != nullptr ? title : "";
}

// Replaces the hints of an earlier call as a whole, so pass the full set of limits again when one
// of them changes. A maximum or ratio of 0 or less means no such limit.
void WindowSetSizeHints(void* window, int min_width, int min_height, int max_width, int max_height,
                        double aspect_ratio) {
  GdkGeometry hints = {};
  int mask = GDK_HINT_MIN_SIZE;
  hints.min_width = min_width;
  hints.min_height = min_height;
  // GDK takes the maximum as a pair, so one limit alone needs a filler for the other: 800 by 0
  // becomes 800 by 32767.
  if (max_width > 0 || max_height > 0) {
    // X coordinates are 16-bit: that is no limit.
    hints.max_width = max_width > 0 ? max_width : G_MAXSHORT;
    hints.max_height = max_height > 0 ? max_height : G_MAXSHORT;
    mask |= GDK_HINT_MAX_SIZE;
  }
  // Equal lower and upper bounds pin the ratio of width to height: 1.5 allows 600 by 400. The base
  // size of 0 comes from the zeroed struct.
  if (aspect_ratio > 0) {
    // Of the whole content size: without a base size of 0 the window
    // manager would keep the ratio of what exceeds the minimum.
    hints.min_aspect = aspect_ratio;
    hints.max_aspect = aspect_ratio;
    mask |= GDK_HINT_ASPECT | GDK_HINT_BASE_SIZE;
  }
  gtk_window_set_geometry_hints(AsWindow(window), nullptr, &hints, static_cast<GdkWindowHints>(mask));
}

// Showing alone would leave an already visible window where it is; presenting also raises it and
// asks for the focus.
void WindowShow(void* window) {
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(AsWindow(window));
}

void WindowHide(void* window) { gtk_widget_hide(GTK_WIDGET(window)); }

bool WindowIsVisible(void* window) { return gtk_widget_get_visible(GTK_WIDGET(window)); }

// Centers in the work area, which leaves out panels and docks. With an area of 1920 by 1050 at (0,
// 30), an 800 by 600 window goes to x = 1120 / 2 = 560 and y = 30 + 450 / 2 = 255. Without a
// monitor the position stays as it was.
void WindowCenter(void* window) {
  GdkMonitor* monitor = MonitorOf(GTK_WIDGET(window));
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(AsWindow(window), &width, &height);
  gtk_window_move(AsWindow(window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

void WindowMove(void* window, int x, int y) { gtk_window_move(AsWindow(window), x, y); }

void WindowSize(void* window, int width, int height) {
  // A window that is not resizable takes its size from its request.
  if (!gtk_window_get_resizable(AsWindow(window))) gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
  // The default size serves a window not shown yet, the resize one already on screen. GTK refuses
  // to resize to zero or less, so both lengths must be positive.
  gtk_window_set_default_size(AsWindow(window), width, height);
  gtk_window_resize(AsWindow(window), width, height);
}

void WindowGetPosition(void* window, int* x, int* y) {
  int left = 0, top = 0;
  gtk_window_get_position(AsWindow(window), &left, &top);
  if (x != nullptr) *x = left;
  if (y != nullptr) *y = top;
}

void WindowGetSize(void* window, int* width, int* height) {
  int w = 0, h = 0;
  gtk_window_get_size(AsWindow(window), &w, &h);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
}

void WindowMaximize(void* window) { gtk_window_maximize(AsWindow(window)); }

void WindowMinimize(void* window) { gtk_window_iconify(AsWindow(window)); }

// Undoes both states, so a window minimized while maximized comes back at its normal size, not
// maximized.
void WindowRestore(void* window) {
  gtk_window_deiconify(AsWindow(window));
  gtk_window_unmaximize(AsWindow(window));
}

bool WindowIsMaximized(void* window) { return gtk_window_is_maximized(AsWindow(window)); }

// GTK 3 has no getter for this on the widget, so the state is read from the GdkWindow. Before the
// window is realized there is none, and the answer is false.
bool WindowIsMinimized(void* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

}  // namespace gtkui

namespace gtkui {

// Has no effect before the window is realized, and the name is not remembered: the caller must set
// the cursor again afterwards.
void WindowSetCursor(void* window, const char* css_name) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr) return;
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkCursor* cursor = gdk_cursor_new_from_name(display, css_name);
  // The cursor theme may lack the requested name. If "default" is missing too, the null cursor
  // makes the window use its parent's.
  if (cursor == nullptr) cursor = gdk_cursor_new_from_name(display, "default");
  gdk_window_set_cursor(gdk_window, cursor);
  // The GdkWindow holds its own reference, so the one from creation is dropped here.
  if (cursor != nullptr) g_object_unref(cursor);
}

// Needs a mapped window, since the pixels are read from what is on screen. `format` is a
// gdk-pixbuf type name such as "png". A failed save gives false, and its error details are
// dropped.
bool WindowSaveImage(void* window, const char* path, const char* format) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr || !gtk_widget_get_mapped(widget)) return false;
  GdkPixbuf* image = gdk_pixbuf_get_from_window(gdk_window, 0, 0, gdk_window_get_width(gdk_window),
                                                gdk_window_get_height(gdk_window));
  if (image == nullptr) return false;
  const bool saved = gdk_pixbuf_save(image, path, format, nullptr, nullptr);
  g_object_unref(image);
  return saved;
}

// Describes the window's monitor, or the default display's primary one when `window` is null.
// `bounds` and `work_area` each receive four ints: x, y, width, height. The outputs are written
// only on success and must not be null.
bool ScreenGet(void* window, bool* primary, double* scale, double* dpi, int* bounds, int* work_area) {
  GdkDisplay* display = window != nullptr ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
  if (display == nullptr) return false;
  GdkMonitor* monitor = nullptr;
  if (window != nullptr) {
    monitor = MonitorOf(GTK_WIDGET(window));
  } else {
    monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return false;
  GdkRectangle geometry = {};
  GdkRectangle work = {};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  *primary = gdk_monitor_is_primary(monitor);
  *scale = gdk_monitor_get_scale_factor(monitor);
  // Some monitors report no physical width, which would divide by zero; they count as 96 dpi.
  // Otherwise 1920 pixels over 508 mm give 1920 * 25.4 / 508 = 96. The geometry is in application
  // pixels, so the scale factor is not part of this figure.
  const int width_mm = gdk_monitor_get_width_mm(monitor);
  *dpi = width_mm > 0 ? geometry.width * 25.4 / width_mm : 96.0;
  const int values[8] = {geometry.x, geometry.y, geometry.width, geometry.height, work.x, work.y, work.width, work.height};
  for (int i = 0; i < 4; ++i) bounds[i] = values[i], work_area[i] = values[4 + i];
  return true;
}

}  // namespace gtkui
