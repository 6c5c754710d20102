/*
 * Keeps one copy of the view's pixels and one of the popup's, and writes the popup over the view
 * after a paint. OnPopupSize and OnPopupShow only change the wanted rectangle and the popup's
 * storage; OnPaint does the copying, the compositing and the comparison of the wanted rectangle
 * with the one last recorded.
 */
#include "browser/cef/paint-buffers.h"

#include <algorithm>
#include <cstring>

namespace browser::cef {
namespace {

constexpr int kBytesPerPixel = 4;

// Negative sizes count as zero, so the product cannot wrap to a huge size; 100 × 50 gives 20000.
size_t Bytes(int width, int height) {
  return static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)) * kBytesPerPixel;
}

}  // namespace

void PaintBuffers::OnPopupSize(const PaintRect& logical, double scale_factor) {
  // The casts truncate toward zero: 11 at a scale of 1.5 becomes 16.
  popup_rect_ = {static_cast<int>(logical.x * scale_factor), static_cast<int>(logical.y * scale_factor),
                 static_cast<int>(logical.width * scale_factor), static_cast<int>(logical.height * scale_factor)};
}

bool PaintBuffers::OnPopupShow(bool show) {
  if (show) return false;
  popup_rect_ = {};
  // Swapping with a new vector gives the memory back, where clear() would keep the capacity. An
  // empty popup_ also stops OnPaint from compositing.
  std::vector<uint8_t>().swap(popup_);
  popup_width_ = popup_height_ = 0;
  return true;
}

PaintBuffers::Result PaintBuffers::OnPaint(PaintElement element, const PaintRect* dirty, size_t dirty_count,
                                           const void* pixels, int width, int height) {
  Result result;
  const auto* bytes = static_cast<const uint8_t*>(pixels);
  if (pixels == nullptr || width <= 0 || height <= 0) return result;
  if (element == PaintElement::kView) {
    CopyView(dirty, dirty_count, bytes, width, height);
  } else if (!popup_rect_.empty()) {
    // The popup's pixels are the paint's own, whatever size the rectangle
    // announced: the composite reads them by the paint's width.
    popup_.resize(Bytes(width, height));
    std::memcpy(popup_.data(), bytes, popup_.size());
    popup_width_ = width;
    popup_height_ = height;
  }
  if (!view_.empty() && !popup_.empty() && !painted_popup_rect_.empty()) Composite();
  // The new rectangle is recorded after Composite, so it applies from the next paint on. A repaint
  // is requested only when a view paint replaces a rectangle that was not empty.
  if (!(popup_rect_ == painted_popup_rect_)) {
    result.repaint_popup = element == PaintElement::kView && !painted_popup_rect_.empty();
    painted_popup_rect_ = popup_rect_;
  }
  return result;
}

void PaintBuffers::CopyView(const PaintRect* dirty, size_t dirty_count, const uint8_t* pixels, int width,
                            int height) {
  const bool resized = width != view_width_ || height != view_height_;
  view_width_ = width;
  view_height_ = height;
  const bool whole = dirty_count == 1 && dirty != nullptr && dirty[0].x == 0 && dirty[0].y == 0 &&
                     dirty[0].width >= width && dirty[0].height >= height;
  // After a resize the old rows have another pitch, so the dirty rectangles cannot be relied on
  // and the whole frame is copied.
  if (resized || whole) {
    view_.resize(Bytes(width, height));
    std::memcpy(view_.data(), pixels, view_.size());
    return;
  }
  const size_t pitch = static_cast<size_t>(width) * kBytesPerPixel;
  for (size_t index = 0; index < dirty_count; ++index) {
    // In a view 100 wide, x = -10 with width 30 gives left 0 and right 20, so 80 bytes per row. A
    // rectangle wholly outside shrinks to zero width and is skipped.
    const int left = std::clamp(dirty[index].x, 0, width);
    const int right = std::clamp(dirty[index].x + dirty[index].width, left, width);
    const int top = std::clamp(dirty[index].y, 0, height);
    const int bottom = std::clamp(dirty[index].y + dirty[index].height, top, height);
    const size_t row_bytes = static_cast<size_t>(right - left) * kBytesPerPixel;
    if (row_bytes == 0) continue;
    for (int row = top; row < bottom; ++row) {
      const size_t offset = row * pitch + static_cast<size_t>(left) * kBytesPerPixel;
      std::memcpy(view_.data() + offset, pixels + offset, row_bytes);
    }
  }
}

void PaintBuffers::Composite() {
  const PaintRect& at = painted_popup_rect_;
  const int left = std::max(at.x, 0);
  const int right = std::min({at.x + at.width, at.x + popup_width_, view_width_});
  const int bottom = std::min({at.y + at.height, at.y + popup_height_, view_height_});
  // Must come before the casts below: a negative width would turn into a huge byte count.
  if (right <= left) return;
  const size_t view_pitch = static_cast<size_t>(view_width_) * kBytesPerPixel;
  const size_t popup_pitch = static_cast<size_t>(popup_width_) * kBytesPerPixel;
  const size_t row_bytes = static_cast<size_t>(right - left) * kBytesPerPixel;
  for (int row = std::max(at.y, 0); row < bottom; ++row) {
    // Skips the part of the popup cut off above or left of the view: with at.x = -5, copying
    // starts at the popup's column 5.
    const size_t source = static_cast<size_t>(row - at.y) * popup_pitch + static_cast<size_t>(left - at.x) * kBytesPerPixel;
    std::memcpy(view_.data() + row * view_pitch + static_cast<size_t>(left) * kBytesPerPixel, popup_.data() + source,
                row_bytes);
  }
}

}  // namespace browser::cef
