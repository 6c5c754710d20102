// Windowless paints: whole frames, dirty rows, and the popup composited into
// the view within both its rectangle and its own pixels.
#include "browser/cef/paint-buffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using browser::cef::PaintBuffers;
using browser::cef::PaintElement;
using browser::cef::PaintRect;

// A frame of one colour (the pixel's four bytes all `value`).
std::vector<uint8_t> Frame(int width, int height, uint8_t value) {
  return std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, value);
}

uint8_t At(const PaintBuffers& buffers, int x, int y) { return buffers.view()[(y * buffers.view_width() + x) * 4]; }

TEST(CefPaintBuffersTest, ANewSizeCopiesTheFrameThenOnlyDirtyRowsChange) {
  PaintBuffers buffers;
  const std::vector<uint8_t> first = Frame(8, 4, 1);
  const PaintRect some{2, 1, 3, 2};
  buffers.OnPaint(PaintElement::kView, &some, 1, first.data(), 8, 4);  // the size is new: all of it
  EXPECT_EQ(buffers.view_bytes(), first.size());
  EXPECT_EQ(At(buffers, 0, 0), 1);
  const std::vector<uint8_t> second = Frame(8, 4, 2);
  const PaintRect dirty[] = {{2, 1, 3, 2}, {7, 3, 5, 5}, {-3, -3, 1, 1}};  // the second clipped, the third outside
  buffers.OnPaint(PaintElement::kView, dirty, 3, second.data(), 8, 4);
  const struct {
    int x, y;
    uint8_t value;
  } cases[] = {{2, 1, 2}, {4, 2, 2}, {5, 1, 1}, {1, 1, 1}, {2, 3, 1}, {7, 3, 2}, {0, 0, 1}};
  for (const auto& c : cases) EXPECT_EQ(At(buffers, c.x, c.y), c.value) << c.x << "," << c.y;
  const PaintRect whole{0, 0, 8, 4};
  const std::vector<uint8_t> third = Frame(8, 4, 3);
  buffers.OnPaint(PaintElement::kView, &whole, 1, third.data(), 8, 4);
  EXPECT_EQ(std::memcmp(buffers.view(), third.data(), third.size()), 0);
}

TEST(CefPaintBuffersTest, ThePopupIsCompositedWithinTheViewAndItsOwnPixels) {
  PaintBuffers buffers;
  const std::vector<uint8_t> view = Frame(10, 6, 1);
  const PaintRect whole{0, 0, 10, 6};
  buffers.OnPaint(PaintElement::kView, &whole, 1, view.data(), 10, 6);
  // In logical pixels at scale 1.5: (4, 2, 4, 4) -> (6, 3, 6, 6), past the
  // view's right and bottom edges.
  buffers.OnPopupSize({4, 2, 4, 4}, 1.5);
  // The popup's paint is smaller than its rectangle: only its pixels are read.
  const std::vector<uint8_t> popup = Frame(3, 2, 9);
  buffers.OnPaint(PaintElement::kPopup, &whole, 1, popup.data(), 3, 2);  // records the rectangle
  buffers.OnPaint(PaintElement::kPopup, &whole, 1, popup.data(), 3, 2);
  const struct {
    int x, y;
    uint8_t value;
  } cases[] = {{6, 3, 9}, {8, 4, 9}, {9, 3, 1}, {6, 5, 1}, {5, 3, 1}, {6, 2, 1}};
  for (const auto& c : cases) EXPECT_EQ(At(buffers, c.x, c.y), c.value) << c.x << "," << c.y;
  // Moved: the view's paint asks for the popup again.
  buffers.OnPopupSize({0, 0, 2, 2}, 1.0);
  EXPECT_TRUE(buffers.OnPaint(PaintElement::kView, &whole, 1, view.data(), 10, 6).repaint_popup);
  EXPECT_FALSE(buffers.OnPaint(PaintElement::kView, &whole, 1, view.data(), 10, 6).repaint_popup);
  EXPECT_EQ(At(buffers, 0, 0), 9);
  // Hidden: dropped, and the view is to be painted again without it.
  EXPECT_TRUE(buffers.OnPopupShow(false));
  EXPECT_FALSE(buffers.OnPopupShow(true));
  buffers.OnPaint(PaintElement::kView, &whole, 1, view.data(), 10, 6);
  EXPECT_EQ(At(buffers, 0, 0), 1);
}

TEST(CefPaintBuffersTest, APopupWiderThanItsRectangleIsReadByItsOwnPitch) {
  PaintBuffers buffers;
  const std::vector<uint8_t> view = Frame(6, 6, 0);
  const PaintRect whole{0, 0, 6, 6};
  buffers.OnPaint(PaintElement::kView, &whole, 1, view.data(), 6, 6);
  buffers.OnPopupSize({1, 1, 2, 2}, 1.25);  // twice the scale is not whole
  std::vector<uint8_t> popup = Frame(4, 3, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) std::memset(&popup[(y * 4 + x) * 4], 10 * y + x + 1, 4);
  buffers.OnPaint(PaintElement::kPopup, &whole, 1, popup.data(), 4, 3);
  buffers.OnPaint(PaintElement::kPopup, &whole, 1, popup.data(), 4, 3);
  // Rectangle (1, 1, 2, 2): row y of the popup at view row 1 + y.
  EXPECT_EQ(At(buffers, 1, 1), 1);
  EXPECT_EQ(At(buffers, 2, 1), 2);
  EXPECT_EQ(At(buffers, 1, 2), 11);
  EXPECT_EQ(At(buffers, 2, 2), 12);
  EXPECT_EQ(At(buffers, 3, 1), 0);
}

}  // namespace
