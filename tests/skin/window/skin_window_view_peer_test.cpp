// The off-screen view of a skin window on a virtual display at scale 2: the
// frames it shows and the browser calls that GdkEvents fed to its surface
// become, on a recording browser back end.
#include "skin/window/skin-window-view.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "browser/web-browser.h"
#include "core/notify/notification.h"
#include "core/ui/native-ui.h"
#include "tests/support/gui_pump.h"
#include "tests/support/main_thread.h"
#include "tests/support/recording_browser.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"

// From gdk/gdkx.h, whose X11 macros break gtest's headers.
extern "C" void gdk_x11_display_set_window_scale(GdkDisplay* display, gint scale);

namespace {

// Puts a SkinWindowView into a real GTK window and checks the traffic in both directions. Input
// starts as a hand-built GdkEvent, goes through Feed into the view's surface and comes out as text
// in the recording browser's log. Pictures go the other way: the back end's view callback hands
// over pixels, the view keeps and draws them, and the tests read them back from a saved image. The
// delegate counts what the view reports and decides whether a mouse leave is passed on. The
// fixture builds back end, window and view in that order for each test and takes them down in
// reverse.
struct Delegate final : skin::SkinWindowViewDelegate {
  void OnViewChange() override { ++changes; }
  void OnMouseLeave() override { ++leaves; }
  bool MouseLeavePasses() override { return leave_passes; }
  int changes = 0;
  int leaves = 0;
  bool leave_passes = true;
};

// The window needs a receiver for its events; ignoring close requests leaves its end to the
// fixture's destructor.
struct NoEvents final : core::NativeWindowEvents {
  void OnCloseRequested() override {}
};

// Runs the GLib sources that are ready and returns as soon as none is; it does not wait for later
// ones.
void Iterate() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class SkinWindowViewPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = &test::SharedXDisplay(); }

  SkinWindowViewPeerTest() {
    NotificationCenter_Init();
    back_end_.Reset();
    WebBrowser_Init(test::RecordingBrowser::Table());
    back_end_.embedded = true;
    // Without a display window_, view_ and area_ stay null, and the ASSERT_NE at the start of each
    // test is there to stop it.
    if (!NativeUI_IsGraphical()) return;
    // Set before the window exists, so it is created at scale 2 and its 100 points are 200 device
    // pixels. The display is shared, so the destructor sets the scale back to 1.
    gdk_x11_display_set_window_scale(gdk_display_get_default(), 2);
    window_ = NativeWindow_Create(&events_, 100, 100, 0);
    // The window manager would focus the window at a moment of its own,
    // between the events the tests feed: only fed events reach the view.
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    NativeWindow_Show(window_);
    view_ = new skin::SkinWindowView(back_end_.handle(), window_, &delegate_);
    area_ = gtk_bin_get_child(GTK_BIN(window_));
    // Feed needs the GdkWindow of the surface, which a widget has only once it is realized, so the
    // fixture waits until it is mapped.
    EXPECT_TRUE(test::PumpUntil([&] { return gtk_widget_get_mapped(area_); }));
    Iterate();
    // Showing and mapping the window may already have made browser calls; the tests compare only
    // what they cause themselves.
    back_end_.calls.clear();
  }
  ~SkinWindowViewPeerTest() override {
    // The view was built on window_ and goes first, while that window still exists.
    delete view_;
    NativeWindow_Destroy(&window_);
    Iterate();
    if (NativeUI_IsGraphical()) gdk_x11_display_set_window_scale(gdk_display_get_default(), 1);
    WebBrowser_Remove();
    NotificationCenter_Remove();
  }

  // Feeds one event to the surface; the browser calls it made.
  std::string Feed(GdkEvent* event) {
    back_end_.calls.clear();
    // gdk_event_free drops a reference on the event's window, so the event gets one of its own
    // here; otherwise the surface's reference would be lost.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area_)));
    // Delivers straight to the widget, past the X server and the main loop, so the log is complete
    // when this returns. The event is then freed: each one can be fed once.
    gtk_widget_event(area_, event);
    gdk_event_free(event);
    return back_end_.calls;
  }
  // Positions are in points, not device pixels. As in GDK, `state` holds the modifiers and buttons
  // from just before the event, which is why a release of button 1 is built with GDK_BUTTON1_MASK.
  static GdkEvent* Button(GdkEventType type, double x, double y, guint button, guint state) {
    GdkEvent* event = gdk_event_new(type);
    event->button.x = x;
    event->button.y = y;
    event->button.button = button;
    event->button.state = state;
    return event;
  }
  static GdkEvent* Motion(double x, double y, guint state) {
    GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
    event->motion.x = x;
    event->motion.y = y;
    event->motion.state = state;
    return event;
  }
  static GdkEvent* Scroll(GdkScrollDirection direction, double delta_y) {
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    event->scroll.x = 5;
    event->scroll.y = 6;
    event->scroll.direction = direction;
    event->scroll.delta_y = delta_y;
    return event;
  }
  static GdkEvent* Key(GdkEventType type, guint keyval, guint state) {
    GdkEvent* event = gdk_event_new(type);
    event->key.keyval = keyval;
    event->key.state = state;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // Fills in a physical key that yields this keyval, so that code which translates from keycode
    // and group finds the same key. If the layout has none, both keep the zero that gdk_event_new
    // gave them.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys,
                                          &count) &&
        count > 0) {
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    return event;
  }

  static inline test::XDisplay* display_ = nullptr;
  test::MainThread main_;
  test::RecordingBrowser& back_end_ = test::RecordingBrowser::Get();
  NoEvents events_;
  // The view holds a pointer to this; the destructor's body deletes the view before members are
  // destroyed.
  Delegate delegate_;
  void* window_ = nullptr;
  skin::SkinWindowView* view_ = nullptr;
  GtkWidget* area_ = nullptr;
};

TEST_F(SkinWindowViewPeerTest, MouseWheelKeysAndFocusReachTheBrowserInDevicePixels) {
  ASSERT_NE(area_, nullptr);
  ASSERT_EQ(gtk_widget_get_scale_factor(area_), 2);
  constexpr guint kShift = GDK_SHIFT_MASK;
  constexpr guint kControl = GDK_CONTROL_MASK;
  // Positions double at scale 2: y 20.7 becomes 41.4 and arrives as 41. Button 1 gives 1 plain and
  // 9 with Shift, so Shift adds 8. A wheel step is 80, positive for up; a smooth delta_y of 1.5
  // points down and becomes -1.5 * 80 = -120. A move's third number is 1 only while button 1 is
  // held.
  const struct {
    GdkEvent* event;
    const char* calls;
  } cases[] = {
      {Button(GDK_BUTTON_PRESS, 0, 0, 1, 0), "SimulateMouseDown(0,0,1) "},
      {Button(GDK_BUTTON_RELEASE, 10, 20.7, 1, GDK_BUTTON1_MASK), "SimulateMouseUp(20,41,1) "},
      // Shift wins over Control; a Shift+click is a click.
      {Button(GDK_BUTTON_PRESS, 3, 4, 3, kShift | kControl), "SimulateMouseDown(6,8,12) "},
      {Button(GDK_BUTTON_PRESS, 3, 4, 1, kShift), "SimulateMouseDown(6,8,9) "},
      {Button(GDK_BUTTON_PRESS, 3, 4, 2, kControl | GDK_SUPER_MASK), "SimulateMouseDown(6,8,34) "},
      {Button(GDK_BUTTON_PRESS, 3, 4, 8, 0), ""},  // a side button
      {Button(GDK_2BUTTON_PRESS, 3, 4, 1, 0), ""},  // the second press came on its own
      {Motion(7, 8, GDK_BUTTON1_MASK), "SimulateMouseMove(14,16,1,0) "},
      {Motion(7, 8, GDK_BUTTON3_MASK), "SimulateMouseMove(14,16,0,0) "},
      {Scroll(GDK_SCROLL_UP, 0), "SimulateMouseWheel(10,12,80) "},
      {Scroll(GDK_SCROLL_DOWN, 0), "SimulateMouseWheel(10,12,-80) "},
      {Scroll(GDK_SCROLL_SMOOTH, 1.5), "SimulateMouseWheel(10,12,-120) "},
      {Scroll(GDK_SCROLL_LEFT, 0), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Feed(c.event), c.calls);

  GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
  focus->focus_change.in = TRUE;
  EXPECT_EQ(Feed(focus), "SimulateFocus(1) ");

  // A leave becomes a move to -1,-1 with the last argument set, then the end of any mouse capture,
  // and is reported to the delegate. When MouseLeavePasses answers false, the browser hears
  // nothing of it.
  GdkEvent* leave = gdk_event_new(GDK_LEAVE_NOTIFY);
  EXPECT_EQ(Feed(leave), "SimulateMouseMove(-1,-1,0,1) SimulateCaptureLost ");
  EXPECT_EQ(delegate_.leaves, 1);
  delegate_.leave_passes = false;  // during a page-driven move
  EXPECT_EQ(Feed(gdk_event_new(GDK_LEAVE_NOTIFY)), "");

  // Keys give their keyval, character and modifiers, and type only
  // characters.
  const struct {
    GdkEvent* event;
    std::string calls;
  } keys[] = {
      {Key(GDK_KEY_PRESS, GDK_KEY_a, 0), "SimulateKeyDown(97,97,1,0) SimulateCharacter(97,97,1,0) "},
      {Key(GDK_KEY_RELEASE, GDK_KEY_a, 0), "SimulateKeyUp(97,97,1,0) "},
      {Key(GDK_KEY_PRESS, GDK_KEY_A, GDK_SHIFT_MASK), "SimulateKeyDown(65,65,1,8) SimulateCharacter(65,65,1,8) "},
      {Key(GDK_KEY_PRESS, GDK_KEY_a, GDK_CONTROL_MASK | GDK_MOD1_MASK),
       "SimulateKeyDown(97,97,1,48) SimulateCharacter(97,97,1,48) "},
      // Keypad keys: 128 and no character event (without Num Lock the
      // layout's plain key is KP_Begin, which has no character).
      {Key(GDK_KEY_PRESS, GDK_KEY_KP_5, GDK_MOD2_MASK),
       "SimulateKeyDown(" + std::to_string(GDK_KEY_KP_5) + ",53,0,128) "},
      // Keys without a character type nothing (no U+0000).
      {Key(GDK_KEY_PRESS, GDK_KEY_Left, 0), "SimulateKeyDown(" + std::to_string(GDK_KEY_Left) + ",0,0,256) "},
      {Key(GDK_KEY_PRESS, GDK_KEY_F5, 0), "SimulateKeyDown(" + std::to_string(GDK_KEY_F5) + ",0,0,256) "},
      {Key(GDK_KEY_PRESS, GDK_KEY_Page_Down, GDK_SUPER_MASK),
       "SimulateKeyDown(" + std::to_string(GDK_KEY_Page_Down) + ",0,0,320) "},
      {Key(GDK_KEY_PRESS, GDK_KEY_Shift_L, GDK_SHIFT_MASK),
       "SimulateKeyDown(" + std::to_string(GDK_KEY_Shift_L) + ",0,0,8) "},
      {Key(GDK_KEY_PRESS, GDK_KEY_Return, 0), "SimulateKeyDown(65293,13,1,0) SimulateCharacter(65293,13,1,0) "},
  };
  // The last argument is a sum: Shift gives 8, Control with Alt 48, and Super adds 64 to the 256
  // of Page_Down, making 320. Among the presses, a SimulateCharacter follows just where the third
  // argument is 1; the keypad 5 has a character (53) but a 0 there, and so types nothing.
  for (const auto& c : keys) EXPECT_EQ(Feed(c.event), c.calls);

  // Editing shortcuts are the browser's editing commands: neither their
  // presses nor their releases reach it as keys.
  constexpr guint kControlShift = GDK_CONTROL_MASK | GDK_SHIFT_MASK;
  // Num Lock (GDK_MOD2_MASK) and Caps Lock must not hide a shortcut, even when Caps Lock turns the
  // keyval into V. Shift does count, as it turns undo into redo, and so does Alt: Control+Alt+A
  // above stayed an ordinary key.
  const struct {
    guint keyval;
    guint state;
    const char* call;
  } shortcuts[] = {
      {GDK_KEY_z, kControl, "SimulateUndo "},       {GDK_KEY_Z, kControlShift, "SimulateRedo "},
      {GDK_KEY_y, kControl, "SimulateRedo "},       {GDK_KEY_x, kControl, "SimulateCut "},
      {GDK_KEY_Delete, kShift, "SimulateCut "},     {GDK_KEY_c, kControl | GDK_MOD2_MASK, "SimulateCopy "},
      {GDK_KEY_Insert, kControl, "SimulateCopy "},  {GDK_KEY_V, kControl | GDK_LOCK_MASK, "SimulatePaste "},
      {GDK_KEY_Insert, kShift, "SimulatePaste "},   {GDK_KEY_a, kControl, "SimulateSelectAll "},
  };
  for (const auto& c : shortcuts) {
    EXPECT_EQ(Feed(Key(GDK_KEY_PRESS, c.keyval, c.state)), c.call) << c.keyval;
    EXPECT_EQ(Feed(Key(GDK_KEY_RELEASE, c.keyval, c.state)), "") << c.keyval;
  }
}

TEST_F(SkinWindowViewPeerTest, FramesAreKeptInOneBufferAndShownOnePixelPerDevicePixel) {
  ASSERT_NE(back_end_.view_callback, nullptr);
  // BGRA: red 0xf0, green 0x80, blue 0x10, opaque.
  constexpr int kWidth = 200, kHeight = 200;
  std::vector<unsigned char> pixels(kWidth * kHeight * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = 0x10;
    pixels[i + 1] = 0x80;
    pixels[i + 2] = 0xf0;
    pixels[i + 3] = 0xff;
  }
  ASSERT_TRUE(back_end_.view_callback(back_end_.view_context, pixels.data(), int(pixels.size()), kWidth, kHeight));
  const unsigned char* buffer = view_->GetFrame().data();
  for (int frame = 0; frame < 3; ++frame)
    ASSERT_TRUE(back_end_.view_callback(back_end_.view_context, pixels.data(), int(pixels.size()), kWidth, kHeight));
  EXPECT_EQ(view_->GetFrame().data(), buffer);  // no allocation per frame
  // One frame before the loop and three in it, each reported once.
  EXPECT_EQ(delegate_.changes, 4);
  // A frame larger than its bytes is refused.
  EXPECT_FALSE(back_end_.view_callback(back_end_.view_context, pixels.data(), 16, kWidth, kHeight));

  // Saved once GTK has drawn the surface with the frame.
  int draws = 0;
  // Connected after the default handling, so the count rises once the surface's own drawing has
  // run. The unary plus turns the lambda into the plain function pointer that G_CALLBACK can cast.
  const gulong drawn = g_signal_connect_after(area_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer count) {
    ++*static_cast<int*>(count);
    return FALSE;
  }), &draws);
  gtk_widget_queue_draw(area_);
  ASSERT_TRUE(test::PumpGuiUntil(main_, [&] { return draws > 0; }));
  g_signal_handler_disconnect(area_, drawn);
  // Waits until the X server has handled every request sent so far; without it the picture could
  // be taken before the drawing arrives.
  gdk_display_sync(gdk_display_get_default());
  test::TempDir folder;
  const std::string path = folder / "shown.png";
  ASSERT_TRUE(NativeWindow_SaveImage(window_, path.c_str()));
  GdkPixbuf* shown = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  ASSERT_NE(shown, nullptr);
  // 100 points at scale 2: the 200-pixel frame covers the window.
  EXPECT_EQ(gdk_pixbuf_get_width(shown), 200);
  // Samples pixel 150,150, which a frame shown in only the first 100 by 100 pixels would miss.
  // Rows may be padded, hence the rowstride. The pixbuf stores red first, unlike the BGRA frame.
  const guchar* row = gdk_pixbuf_get_pixels(shown) + 150 * gdk_pixbuf_get_rowstride(shown);
  const guchar* pixel = row + 150 * gdk_pixbuf_get_n_channels(shown);
  EXPECT_NEAR(pixel[0], 0xf0, 8);
  EXPECT_NEAR(pixel[1], 0x80, 8);
  EXPECT_NEAR(pixel[2], 0x10, 8);
  g_object_unref(shown);
}

TEST_F(SkinWindowViewPeerTest, FramesFasterThanGtkDrawsShowTheLastAndAFrameAfterADrawIsDrawnAgain) {
  ASSERT_NE(back_end_.view_callback, nullptr);
  constexpr int kSize = 200;
  std::vector<unsigned char> pixels(kSize * kSize * 4);
  // Hands the view an opaque frame of one colour (BGRA).
  const auto frame = [&](unsigned char red, unsigned char green, unsigned char blue) {
    for (size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = blue;
      pixels[i + 1] = green;
      pixels[i + 2] = red;
      pixels[i + 3] = 0xff;
    }
    ASSERT_TRUE(back_end_.view_callback(back_end_.view_context, pixels.data(), int(pixels.size()), kSize, kSize));
  };
  int draws = 0;
  const gulong drawn = g_signal_connect_after(area_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer count) {
    ++*static_cast<int*>(count);
    return FALSE;
  }), &draws);
  test::TempDir folder;
  // The colour GTK shows in the middle of the window once it has drawn.
  const auto shown_after = [&](int draw_count) {
    // A lambda returning a string cannot use ASSERT, so failures are only recorded here, and an
    // unreadable image comes back as "none", which matches no expected colour.
    EXPECT_TRUE(test::PumpGuiUntil(main_, [&] { return draws >= draw_count; }));
    gdk_display_sync(gdk_display_get_default());
    const std::string path = folder / ("shown" + std::to_string(draw_count) + ".png");
    EXPECT_TRUE(NativeWindow_SaveImage(window_, path.c_str()));
    GdkPixbuf* shown = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (shown == nullptr) return std::string("none");
    const guchar* pixel = gdk_pixbuf_get_pixels(shown) + 100 * gdk_pixbuf_get_rowstride(shown) +
                          100 * gdk_pixbuf_get_n_channels(shown);
    char colour[16];
    // Dropping the low four bits forgives small differences in colour: 0xf7 prints as f0 and 0x0c
    // as 00.
    std::snprintf(colour, sizeof(colour), "%02x%02x%02x", pixel[0] & 0xf0, pixel[1] & 0xf0, pixel[2] & 0xf0);
    g_object_unref(shown);
    return std::string(colour);
  };
  frame(0xf0, 0, 0);
  frame(0, 0xf0, 0);  // before GTK drew the first
  // No main loop turn lies between the two calls, so GTK's first draw finds only the second, green
  // frame.
  EXPECT_EQ(shown_after(1), "00f000");
  // GTK may have drawn more than once by now, so the next wait starts from the actual count.
  // Nothing here queues a redraw: the blue frame itself has to cause the draw that is waited for.
  const int after_first = draws;
  frame(0, 0, 0xf0);
  EXPECT_EQ(shown_after(after_first + 1), "0000f0");
  g_signal_handler_disconnect(area_, drawn);
}

}  // namespace
