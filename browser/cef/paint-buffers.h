// The pixels of a windowless browser: CEF paints the view and its popup
// (a select list, for instance) separately; the view buffer holds the
// view with the popup composited in, ready for the native view.
//
// Pixels are 4 bytes (BGRA), rows without padding. One browser's paints
// come on CEF's UI thread; the object is not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace browser::cef {

struct PaintRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const PaintRect&) const = default;
};

enum class PaintElement { kView = 0, kPopup = 1 };

class PaintBuffers {
 public:
  // The popup's rectangle in view pixels (CEF gives it in logical pixels).
  void OnPopupSize(const PaintRect& logical, double scale_factor);
  // Hiding drops the popup and its pixels; true when the view must be
  // painted again (without it).
  bool OnPopupShow(bool show);

  struct Result {
    // The popup moved or changed size since it was last composited: it must
    // be painted again.
    bool repaint_popup = false;
  };
  // Takes one paint of `width` × `height` pixels. For the view, a new size
  // or a dirty rectangle covering the whole view copies the whole frame,
  // else only the dirty rows (clipped to the view); for the popup the whole
  // frame is kept. The popup is then composited into the view at its
  // rectangle, clipped to the view and to the popup's own pixels. No
  // allocation while the sizes stay the same.
  Result OnPaint(PaintElement element, const PaintRect* dirty, size_t dirty_count, const void* pixels, int width,
                 int height);

  const uint8_t* view() const { return view_.data(); }
  size_t view_bytes() const { return view_.size(); }
  int view_width() const { return view_width_; }
  int view_height() const { return view_height_; }

 private:
  void CopyView(const PaintRect* dirty, size_t dirty_count, const uint8_t* pixels, int width, int height);
  void Composite();

  std::vector<uint8_t> view_;
  int view_width_ = 0;
  int view_height_ = 0;
  std::vector<uint8_t> popup_;
  int popup_width_ = 0;   // of the popup's last paint
  int popup_height_ = 0;
  PaintRect popup_rect_;
  PaintRect painted_popup_rect_;
};

}  // namespace browser::cef
