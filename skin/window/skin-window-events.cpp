// What the native window reports, raised to the page as "SkinWindow"
// events, and the page-driven move and resize that follow the pointer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "browser/web-browser.h"
#include "core/notify/notification.h"
#include "core/runtime/log.h"
#include "skin/window/skin-window-object.h"

namespace skin {
namespace {

const char* Bool(bool value) { return value ? "true" : "false"; }

}  // namespace

// Converts a top-left y into the bottom-left origin used in the move events, against the primary
// screen. On a screen 1080 high starting at 0, a frame at y 100 with height 200 gives 1080 - 300 =
// 780; a point passes height 0. Without screen information y comes back unchanged.
int SkinWindow::BottomLeftY(int y, int64_t height) const {
  NativeScreenInfo primary;
  if (!NativeScreenInfo_Get(nullptr, &primary)) return y;
  const int64_t bottom_left = int64_t{primary.y} + primary.height - (y + height);
  return static_cast<int>(std::clamp<int64_t>(bottom_left, INT32_MIN, INT32_MAX));
}

// Summed in 64 bits, so that the far edges, decoration included, can be tested against the int
// range without overflowing.
bool SkinWindow::FrameFitsAt(int x, int y) const {
  return int64_t{x} + frame_width_ <= INT32_MAX && int64_t{y} + frame_height_ + decoration_height_ <= INT32_MAX;
}

void SkinWindow::OnActivated(bool active) {
  if (closed_ || active == flags.is_activated) return;
  // The browser is told first that the mouse capture is gone, while the window still counts as
  // active.
  if (!active && browser_ != nullptr) WebBrowser_SimulateCaptureLost(browser_);
  flags.is_activated = active;
  NotificationCenter_Fire("SkinWindow", active ? "Activate" : "Deactivate", GetId(), nullptr);
}

// Reports only changes: SkinWindow_Show and SkinWindow_Hide note the state themselves, so a native
// report of the same state raises no second event.
void SkinWindow::NoteShown(bool shown) {
  if (closed_ || shown == shown_) return;
  shown_ = shown;
  NotificationCenter_FireWithJSON("SkinWindow", shown ? "Show" : "Hide", GetId(), "{\"frameNotification\": %s}",
                                  Bool(frame_notification_));
}

void SkinWindow::OnShown(bool shown) {
  if (shown && !flags.can_show) {
    if (native_ != nullptr) NativeWindow_Hide(native_);  // kept off screen, and nothing raised
    return;
  }
  NoteShown(shown);
}

void SkinWindow::OnConfigured(int x, int y, int frame_height, int width, int height) {
  if (closed_) return;
  // The height of the decoration, such as 630 - 600 = 30; FrameFitsAt counts it in.
  decoration_height_ = frame_height - height;
  // The move has already happened, so it is only logged and still queued.
  if ((x != frame_x_ || y != frame_y_) && !moving_ && !flags.can_move)
    LOG_DEBUG("%s unsupported on when issued for OS x window frame", "SkinWindow.CanMove");
  // The size first: the move's bottom-left origin depends on it.
  QueueSize(width, height);
  QueueMove(x, y);
}

void SkinWindow::OnStateChanged(bool maximized, bool minimized) {
  if (closed_) return;
  if (minimized != minimized_) {
    minimized_ = minimized;
    if (!minimized && !flags.can_restore) LOG_DEBUG("%s output not supported", "SkinWindow.OnStateChanged");
    NotificationCenter_FireWithJSON("SkinWindow", minimized ? "Minimize" : "Restore", GetId(),
                                    "{\"frameNotification\": %s}", Bool(frame_notification_));
  }
  if (maximized == maximized_) return;
  if (maximized && !flags.can_maximize) {
    // maximized_ stays false, so the report of the restored window raises nothing.
    if (native_ != nullptr) NativeWindow_Restore(native_);  // the zoom is refused
    return;
  }
  maximized_ = maximized;
  // Leaving the zoom through the window manager shows as "Move" and "Size".
  if (maximized)
    NotificationCenter_FireWithJSON("SkinWindow", "Maximize", GetId(), "{\"frameNotification\": %s}",
                                    Bool(frame_notification_));
}

// Records the pointer and the frame at the start. OnDrag works from these and not from the last
// step, so rounding and limits do not add up. A drag already under way is kept.
void SkinWindow::BeginDrag(bool resize) {
  if (native_ == nullptr || moving_ || resizing_) return;
  int x = 0, y = 0;
  if (!NativeWindow_BeginDrag(native_, &x, &y)) return;
  drag_start_x_ = x;
  drag_start_y_ = y;
  drag_frame_x_ = NativeWindow_GetX(native_);
  drag_frame_y_ = NativeWindow_GetY(native_);
  NativeWindow_GetSize(native_, &drag_frame_width_, &drag_frame_height_);
  if (resize) {
    resizing_ = true;
    return;
  }
  moving_ = true;
  NotificationCenter_FireWithJSON("SkinWindow", "BeginMove", GetId(), "{\"x\": %d, \"y\": %d}", x,
                                  BottomLeftY(y, 0));
}

void SkinWindow::SetFrameOrigin(int x, int y) {
  if (!flags.can_move || (x == frame_x_ && y == frame_y_)) return;
  QueueMove(x, y);
  NativeWindow_Move(native_, x, y);
}

// The ratio is kept by letting one axis lead. With ratio 2 and a 400 x 200 start, dx 40 and dy 30
// compare 40 < 60, so height 230 leads and width becomes 460; with dy 10, width 440 leads and
// height becomes 220.
void SkinWindow::ResizeTo(int x, int y) {
  const int dx = x - drag_start_x_;
  const int dy = y - drag_start_y_;
  double width = drag_frame_width_ + dx;
  double height = drag_frame_height_ + dy;
  if (aspect_ratio_ > 0) {
    if (std::abs(dx) < aspect_ratio_ * std::abs(dy)) {
      width = aspect_ratio_ * height;
    } else {
      height = width / aspect_ratio_;
    }
  }
  // Limits come after the ratio and outrank it; the minimum, applied last, also beats a smaller
  // maximum. A maximum of 0 means none.
  if (max_width_ > 0 && width > max_width_) width = max_width_;
  if (max_height_ > 0 && height > max_height_) height = max_height_;
  const int content_width = std::max(static_cast<int>(width), min_width_);
  const int content_height = std::max(static_cast<int>(height), min_height_);
  if (content_width == frame_width_ && content_height == frame_height_) return;
  QueueSize(content_width, content_height);
  NativeWindow_Size(native_, content_width, content_height);
}

// The release only ends the drag; its position is reported but not applied.
void SkinWindow::OnDrag(int x, int y, bool released) {
  if (!released) {
    if (moving_) SetFrameOrigin(drag_frame_x_ + x - drag_start_x_, drag_frame_y_ + y - drag_start_y_);
    if (resizing_) ResizeTo(x, y);
    return;
  }
  // x and y are the starting point, and deltaY is turned round so that upward is positive: from
  // 300 to 250 gives 50.
  if (moving_)
    NotificationCenter_FireWithJSON("SkinWindow", "EndMove", GetId(),
                                    "{\"x\": %d, \"y\": %d, \"deltaX\": %d, \"deltaY\": %d}", drag_start_x_,
                                    BottomLeftY(drag_start_y_, 0), x - drag_start_x_, drag_start_y_ - y);
  moving_ = false;
  resizing_ = false;
}

void SkinWindow::OnViewChange() { NotificationCenter_Fire("SkinWindow", "ViewChange", GetId(), nullptr); }

void SkinWindow::OnMouseLeave() { NotificationCenter_Fire("SkinWindow", "MouseLeave", GetId(), nullptr); }

}  // namespace skin
