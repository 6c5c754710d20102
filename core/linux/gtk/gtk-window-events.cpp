// What a top-level window of the module reports to its owner: focus,
// mapping, geometry and window-manager state, and the pointer during a
// page-driven move or resize (a seat grab of our own, not a window-manager
// drag, so frameless windows move the same under any window manager).
#include "core/linux/gtk/gtk-ui.h"

namespace gtkui {
namespace {

constexpr const char* kOwnerKey = "tarnex-owner";
constexpr const char* kDragKey = "tarnex-dragging";

void* OwnerOf(GtkWidget* widget) { return g_object_get_data(G_OBJECT(widget), kOwnerKey); }

bool Dragging(GtkWidget* widget) { return g_object_get_data(G_OBJECT(widget), kDragKey) != nullptr; }

gboolean OnFocus(GtkWidget* widget, GdkEventFocus* event, gpointer) {
  Host().window_activated(OwnerOf(widget), event->in != 0);
  return FALSE;
}

gboolean OnMap(GtkWidget* widget, GdkEvent*, gpointer) {
  Host().window_shown(OwnerOf(widget), true);
  return FALSE;
}

// An iconified window is unmapped too but stays shown as far as the
// program is concerned: only an unmap after a hide counts.
gboolean OnUnmap(GtkWidget* widget, GdkEvent*, gpointer) {
  if (!gtk_widget_get_visible(widget)) Host().window_shown(OwnerOf(widget), false);
  return FALSE;
}

// The event's own origin is relative to the window manager's frame; the
// frame extents give the origin on the screen, as gtk_window_move takes it.
gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer) {
  GdkRectangle frame = {event->x, event->y, event->width, event->height};
  if (GdkWindow* gdk_window = gtk_widget_get_window(widget)) gdk_window_get_frame_extents(gdk_window, &frame);
  Host().window_configured(OwnerOf(widget), frame.x, frame.y, frame.height, event->width, event->height);
  return FALSE;
}

gboolean OnWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
  constexpr int kWatched = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED;
  if ((event->changed_mask & kWatched) == 0) return FALSE;
  Host().window_state_changed(OwnerOf(widget), (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0,
                              (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  return FALSE;
}

void EndDrag(GtkWidget* widget, int x, int y) {
  g_object_set_data(G_OBJECT(widget), kDragKey, nullptr);
  gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  Host().window_drag(OwnerOf(widget), x, y, true);
}

gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer) {
  if (!Dragging(widget)) return FALSE;
  Host().window_drag(OwnerOf(widget), static_cast<int>(event->x_root), static_cast<int>(event->y_root), false);
  return TRUE;
}

gboolean OnRelease(GtkWidget* widget, GdkEventButton* event, gpointer) {
  if (!Dragging(widget) || event->button != 1) return FALSE;
  EndDrag(widget, static_cast<int>(event->x_root), static_cast<int>(event->y_root));
  return FALSE;  // the page sees its button go up
}

// Another client took the pointer: the drag ends where the pointer is.
gboolean OnGrabBroken(GtkWidget* widget, GdkEvent*, gpointer) {
  if (!Dragging(widget)) return FALSE;
  int x = 0, y = 0;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  gdk_device_get_position(pointer, nullptr, &x, &y);
  EndDrag(widget, x, y);
  return FALSE;
}

}  // namespace

void ConnectWindowEvents(GtkWidget* window) {
  gtk_widget_add_events(window, GDK_FOCUS_CHANGE_MASK | GDK_STRUCTURE_MASK | GDK_POINTER_MOTION_MASK |
                                    GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(OnFocus), nullptr);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(OnFocus), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(OnMap), nullptr);
  g_signal_connect(window, "unmap-event", G_CALLBACK(OnUnmap), nullptr);
  // Before GTK's own handler, which ends the emission.
  g_signal_connect(window, "configure-event", G_CALLBACK(OnConfigure), nullptr);
  g_signal_connect(window, "window-state-event", G_CALLBACK(OnWindowState), nullptr);
  g_signal_connect(window, "motion-notify-event", G_CALLBACK(OnMotion), nullptr);
  g_signal_connect(window, "button-release-event", G_CALLBACK(OnRelease), nullptr);
  g_signal_connect(window, "grab-broken-event", G_CALLBACK(OnGrabBroken), nullptr);
}

bool WindowBeginDrag(void* window, int* x, int* y) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr || Dragging(widget)) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  if (gdk_seat_grab(seat, gdk_window, GDK_SEAT_CAPABILITY_POINTER, FALSE, nullptr, nullptr, nullptr, nullptr) !=
      GDK_GRAB_SUCCESS)
    return false;
  g_object_set_data(G_OBJECT(widget), kDragKey, widget);
  gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, x, y);
  return true;
}

}  // namespace gtkui
