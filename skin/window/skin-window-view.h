// The view of a skin window whose page is drawn off screen (CEF's
// windowless mode): it shows the browser's frames on a surface filling the
// native window and passes the user's mouse, wheel, key and focus input to
// the browser through the facade's simulated input.
//
// Frames arrive through the facade's view-change callback: each is copied
// once into a buffer the view keeps (grown, never shrunk, so frames of one
// size allocate nothing) and shown without a further copy.
//
// Input, as the browser receives it: mouse down and up with the button
// (1 left, 2 middle, 4 right) and at most one modifier (8 Shift, else 32
// Control, else 64 Command); moves with 1 while the left button is held; a
// leave as the move (-1, -1) with the leave flag, then a capture loss; the
// wheel in device pixels (up positive); a key down, then its character
// unless it is a keypad key (128) or has no character; a key up; focus in
// and out; the editing shortcuts as the browser's undo, redo, cut, copy,
// paste and select-all instead of keys. Positions are device pixels from
// the top left.
//
// Main thread. The owner keeps the browser and the native window alive
// while the view lives.
#pragma once

#include <vector>

#include "core/ui/native-ui.h"

namespace skin {

// What the view tells its window.
class SkinWindowViewDelegate {
 public:
  // A new frame is shown.
  virtual void OnViewChange() = 0;
  // The mouse left the view (after the browser was told).
  virtual void OnMouseLeave() = 0;
  // Whether a mouse leave is passed on (not during a page-driven move or
  // resize, nor once the window closed).
  virtual bool MouseLeavePasses() = 0;

 protected:
  ~SkinWindowViewDelegate() = default;
};

class SkinWindowView final : public core::NativeSurfaceEvents {
 public:
  // Whether pages are drawn off screen: CEF is on and the switch
  // "cef-windowless" or the application setting "cef.offscreenRender" asks
  // for it.
  static bool IsWindowless();

  // Fills `native_window` with a surface and registers for the browser's
  // frames.
  SkinWindowView(void* browser, void* native_window, SkinWindowViewDelegate* delegate);
  ~SkinWindowView();
  SkinWindowView(const SkinWindowView&) = delete;
  SkinWindowView& operator=(const SkinWindowView&) = delete;

  // The latest frame (BGRA), its size in pixels; empty before the first.
  const std::vector<unsigned char>& GetFrame() const { return frame_; }
  int GetFrameWidth() const { return width_; }
  int GetFrameHeight() const { return height_; }

  // core::NativeSurfaceEvents
  void OnSurfaceMouse(int kind, int x, int y, int modifiers) override;
  void OnSurfaceWheel(int x, int y, int delta) override;
  void OnSurfaceKey(bool down, int key, int character, int unmodified, int modifiers) override;
  void OnSurfaceFocus(bool focused) override;
  void OnSurfaceResized(int width, int height) override;
  void OnSurfaceEdit(int command) override;

 private:
  static bool OnFrame(void* view, const void* pixels, int byte_count, int width, int height);

  void* browser_ = nullptr;
  void* surface_ = nullptr;
  SkinWindowViewDelegate* delegate_ = nullptr;
  std::vector<unsigned char> frame_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace skin
