// Surfaces: a drawing area filling its window that shows frames drawn off
// screen (BGRA, premultiplied: cairo's ARGB32 on little-endian machines)
// and turns the user's input into the view codes of ui-module-table.h:
// editing shortcuts become editing commands, other keys key reports.
#include <cstdint>

#include "core/linux/gtk/gtk-ui.h"

namespace gtkui {
namespace {

constexpr const char* kOwnerKey = "tarnex-owner";
constexpr const char* kStateKey = "tarnex-surface";
// Points the page scrolls per wheel notch.
constexpr double kPointsPerNotch = 40;

// What a surface shows: the caller's pixels, wrapped without a copy; the
// cairo surface is made again only when the buffer or its size changes.
// While a redraw is asked for and not yet done, frames ask for none: the
// draw to come shows the pixels as they are then, so the last frame is
// always drawn. The request itself costs GTK two region allocations, so a
// frame only wakes `redraw`, a source made with the surface, and GTK is
// asked from the main loop, after the frame's caller has returned.
struct SurfaceState {
  GtkWidget* widget = nullptr;
  GSource* redraw = nullptr;
  cairo_surface_t* image = nullptr;
  const void* pixels = nullptr;
  int width = 0;
  int height = 0;
  bool draw_pending = false;
};

SurfaceState* StateOf(GtkWidget* widget) {
  return static_cast<SurfaceState*>(g_object_get_data(G_OBJECT(widget), kStateKey));
}

void FreeState(gpointer data) {
  auto* state = static_cast<SurfaceState*>(data);
  g_source_destroy(state->redraw);
  g_source_unref(state->redraw);
  if (state->image != nullptr) cairo_surface_destroy(state->image);
  delete state;
}

// The redraw source dispatches once a frame has set its ready time to now,
// and sleeps again until the next one does.
struct RedrawSource {
  GSource base;
  SurfaceState* state;
};

gboolean DispatchRedraw(GSource* source, GSourceFunc, gpointer) {
  g_source_set_ready_time(source, -1);
  gtk_widget_queue_draw(reinterpret_cast<RedrawSource*>(source)->state->widget);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kRedrawFuncs = {nullptr, nullptr, DispatchRedraw, nullptr, nullptr, nullptr};

SurfaceState* NewState(GtkWidget* widget) {
  auto* state = new SurfaceState();
  state->widget = widget;
  state->redraw = g_source_new(&kRedrawFuncs, sizeof(RedrawSource));
  reinterpret_cast<RedrawSource*>(state->redraw)->state = state;
  g_source_set_name(state->redraw, "tarnex surface redraw");
  g_source_set_ready_time(state->redraw, -1);
  g_source_attach(state->redraw, nullptr);
  return state;
}

void* OwnerOf(GtkWidget* widget) { return g_object_get_data(G_OBJECT(widget), kOwnerKey); }

int Scale(GtkWidget* widget) { return gtk_widget_get_scale_factor(widget); }

// Mouse calls carry one modifier: Shift before Control before Super.
int MouseModifier(guint state) {
  if ((state & GDK_SHIFT_MASK) != 0) return kViewShift;
  if ((state & GDK_CONTROL_MASK) != 0) return kViewControl;
  if ((state & (GDK_SUPER_MASK | GDK_META_MASK)) != 0) return kViewCommand;
  return 0;
}

int KeyModifiers(guint state) {
  int modifiers = 0;
  if ((state & GDK_SHIFT_MASK) != 0) modifiers |= kViewShift;
  if ((state & GDK_MOD1_MASK) != 0) modifiers |= kViewOption;
  if ((state & GDK_CONTROL_MASK) != 0) modifiers |= kViewControl;
  if ((state & (GDK_SUPER_MASK | GDK_META_MASK)) != 0) modifiers |= kViewCommand;
  return modifiers;
}

bool IsKeypad(guint keyval) { return keyval >= GDK_KEY_KP_Space && keyval <= GDK_KEY_KP_9; }

// The keys a Mac keyboard marks with its function modifier.
bool IsFunctionKey(guint keyval) {
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F35) return true;
  switch (keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_Up:
    case GDK_KEY_Down:
    case GDK_KEY_Home:
    case GDK_KEY_End:
    case GDK_KEY_Page_Up:
    case GDK_KEY_Page_Down:
    case GDK_KEY_Insert:
    case GDK_KEY_Delete:
      return true;
    default:
      return false;
  }
}

// The first UTF-16 unit of a key's character; 0 when it has none.
int FirstUnit(guint keyval) {
  const gunichar character = gdk_keyval_to_unicode(keyval);
  if (character == 0) return 0;
  if (character < 0x10000) return static_cast<int>(character);
  return static_cast<int>(0xd800 + ((character - 0x10000) >> 10));
}

// Device pixels, top-left origin.
void DevicePoint(GtkWidget* widget, double x, double y, int* device_x, int* device_y) {
  *device_x = static_cast<int>(x * Scale(widget));
  *device_y = static_cast<int>(y * Scale(widget));
}

int ButtonCode(guint button) {
  switch (button) {
    case 1:
      return kViewLeft;
    case 2:
      return kViewMiddle;
    case 3:
      return kViewRight;
    default:
      return 0;
  }
}

gboolean OnButton(GtkWidget* widget, GdkEventButton* event, gpointer) {
  const int button = ButtonCode(event->button);
  if (button == 0 || (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE)) return FALSE;
  if (event->type == GDK_BUTTON_PRESS) gtk_widget_grab_focus(widget);
  int x = 0, y = 0;
  DevicePoint(widget, event->x, event->y, &x, &y);
  Host().surface_mouse(OwnerOf(widget), event->type == GDK_BUTTON_PRESS ? kViewMouseDown : kViewMouseUp, x, y,
                       button | MouseModifier(event->state));
  return TRUE;
}

void Move(GtkWidget* widget, double px, double py, guint state) {
  int x = 0, y = 0;
  DevicePoint(widget, px, py, &x, &y);
  Host().surface_mouse(OwnerOf(widget), kViewMouseMove, x, y, (state & GDK_BUTTON1_MASK) != 0 ? kViewLeft : 0);
}

gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer) {
  Move(widget, event->x, event->y, event->state);
  return TRUE;
}

gboolean OnCrossing(GtkWidget* widget, GdkEventCrossing* event, gpointer) {
  if (event->type == GDK_ENTER_NOTIFY) {
    Move(widget, event->x, event->y, event->state);
  } else {
    Host().surface_mouse(OwnerOf(widget), kViewMouseLeave, -1, -1, 0);
  }
  return TRUE;
}

// Up is positive: 40 points a notch, in device pixels.
gboolean OnScroll(GtkWidget* widget, GdkEventScroll* event, gpointer) {
  double notches = 0;
  if (event->direction == GDK_SCROLL_UP) {
    notches = 1;
  } else if (event->direction == GDK_SCROLL_DOWN) {
    notches = -1;
  } else if (event->direction == GDK_SCROLL_SMOOTH) {
    notches = -event->delta_y;
  }
  if (notches == 0) return TRUE;  // horizontal scrolling is not passed on
  int x = 0, y = 0;
  DevicePoint(widget, event->x, event->y, &x, &y);
  Host().surface_wheel(OwnerOf(widget), x, y, static_cast<int>(notches * kPointsPerNotch * Scale(widget)));
  return TRUE;
}

// The editing shortcut a key is (GTK's own for text), or -1.
int EditCommand(const GdkEventKey* event) {
  struct Shortcut {
    guint keyval;
    guint modifiers;
    int command;
  };
  constexpr guint kCtrl = GDK_CONTROL_MASK;
  constexpr guint kShift = GDK_SHIFT_MASK;
  constexpr Shortcut kShortcuts[] = {
      {GDK_KEY_z, kCtrl, kViewEditUndo},          {GDK_KEY_z, kCtrl | kShift, kViewEditRedo},
      {GDK_KEY_y, kCtrl, kViewEditRedo},          {GDK_KEY_x, kCtrl, kViewEditCut},
      {GDK_KEY_Delete, kShift, kViewEditCut},     {GDK_KEY_c, kCtrl, kViewEditCopy},
      {GDK_KEY_Insert, kCtrl, kViewEditCopy},     {GDK_KEY_v, kCtrl, kViewEditPaste},
      {GDK_KEY_Insert, kShift, kViewEditPaste},   {GDK_KEY_a, kCtrl, kViewEditSelectAll},
  };
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const guint keyval = gdk_keyval_to_lower(event->keyval);
  for (const Shortcut& shortcut : kShortcuts) {
    if (shortcut.keyval == keyval && shortcut.modifiers == modifiers) return shortcut.command;
  }
  return -1;
}

gboolean OnKey(GtkWidget* widget, GdkEventKey* event, gpointer) {
  if (const int command = EditCommand(event); command >= 0) {
    if (event->type == GDK_KEY_PRESS) Host().surface_edit(OwnerOf(widget), command);
    return TRUE;
  }
  int modifiers = KeyModifiers(event->state);
  if (IsKeypad(event->keyval)) modifiers |= kViewKeypad;
  if (IsFunctionKey(event->keyval)) modifiers |= kViewFunction;
  // The character the key gives without modifiers, as the layout maps it.
  guint plain = event->keyval;
  gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gtk_widget_get_display(widget)),
                                      event->hardware_keycode, static_cast<GdkModifierType>(0), event->group,
                                      &plain, nullptr, nullptr, nullptr);
  Host().surface_key(OwnerOf(widget), event->type == GDK_KEY_PRESS, static_cast<int>(event->keyval),
                     FirstUnit(event->keyval), FirstUnit(plain), modifiers);
  return TRUE;
}

gboolean OnFocus(GtkWidget* widget, GdkEventFocus* event, gpointer) {
  Host().surface_focus(OwnerOf(widget), event->in != 0);
  return FALSE;
}

void OnAllocate(GtkWidget* widget, GdkRectangle* allocation, gpointer) {
  Host().surface_resized(OwnerOf(widget), allocation->width, allocation->height);
}

// One frame pixel on one device pixel.
gboolean OnDraw(GtkWidget* widget, cairo_t* cairo, gpointer) {
  SurfaceState* state = StateOf(widget);
  // GTK draws all it was asked to at once: this draw covers the request.
  state->draw_pending = false;
  if (state->image == nullptr) return FALSE;
  const double scale = Scale(widget);
  cairo_save(cairo);
  cairo_scale(cairo, 1 / scale, 1 / scale);
  cairo_set_source_surface(cairo, state->image, 0, 0);
  cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cairo);
  cairo_restore(cairo);
  return FALSE;
}

}  // namespace

void* SurfaceCreate(void* owner, void* window) {
  GtkWidget* area = gtk_drawing_area_new();
  g_object_set_data(G_OBJECT(area), kOwnerKey, owner);
  g_object_set_data_full(G_OBJECT(area), kStateKey, NewState(area), FreeState);
  gtk_widget_set_can_focus(area, TRUE);
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                  GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK |
                                  GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                                  GDK_FOCUS_CHANGE_MASK);
  g_signal_connect(area, "button-press-event", G_CALLBACK(OnButton), nullptr);
  g_signal_connect(area, "button-release-event", G_CALLBACK(OnButton), nullptr);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(OnMotion), nullptr);
  g_signal_connect(area, "enter-notify-event", G_CALLBACK(OnCrossing), nullptr);
  g_signal_connect(area, "leave-notify-event", G_CALLBACK(OnCrossing), nullptr);
  g_signal_connect(area, "scroll-event", G_CALLBACK(OnScroll), nullptr);
  g_signal_connect(area, "key-press-event", G_CALLBACK(OnKey), nullptr);
  g_signal_connect(area, "key-release-event", G_CALLBACK(OnKey), nullptr);
  g_signal_connect(area, "focus-in-event", G_CALLBACK(OnFocus), nullptr);
  g_signal_connect(area, "focus-out-event", G_CALLBACK(OnFocus), nullptr);
  g_signal_connect(area, "size-allocate", G_CALLBACK(OnAllocate), nullptr);
  g_signal_connect(area, "draw", G_CALLBACK(OnDraw), nullptr);
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_widget_show(area);
  return area;
}

void SurfaceDestroy(void* surface) { gtk_widget_destroy(GTK_WIDGET(surface)); }

void SurfaceShow(void* surface, const void* pixels, int width, int height) {
  GtkWidget* widget = GTK_WIDGET(surface);
  SurfaceState* state = StateOf(widget);
  if (state->image == nullptr || pixels != state->pixels || width != state->width || height != state->height) {
    if (state->image != nullptr) cairo_surface_destroy(state->image);
    state->image = cairo_image_surface_create_for_data(
        static_cast<unsigned char*>(const_cast<void*>(pixels)), CAIRO_FORMAT_ARGB32, width, height, width * 4);
    state->pixels = pixels;
    state->width = width;
    state->height = height;
  } else {
    cairo_surface_mark_dirty(state->image);
  }
  if (state->draw_pending) return;
  // A surface that is not on screen gets drawn in full when it comes there.
  state->draw_pending = gtk_widget_is_drawable(widget);
  g_source_set_ready_time(state->redraw, 0);
}

}  // namespace gtkui
