// Delta pieces as a piece server sends them: a window from xdelta3 of the
// old pieces to the new one, converted to our reduced format, behind a
// piece header with the vcdiff flag and the source run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/core/streams/vcdiff_convert.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace test::delta {

using Bytes = std::vector<uint8_t>;

// The single window of xdelta3's delta from `source` to `target`; the
// converter's piece fields go into it when `converter.with_pieces` is set.
inline bool Window(const TempDir& dir, const Bytes& source, const Bytes& target, vcdiff::Converter converter,
                   vcdiff::Window* window) {
  if (!RunCommand("xdelta3 -e -n -S none -A -D -f -s " + WriteBytes(dir, "source", source) + " " +
                  WriteBytes(dir, "target", target) + " " + dir / "delta")) {
    ADD_FAILURE() << "xdelta3 failed";
    return false;
  }
  const std::string delta = ReadFile(dir / "delta");
  std::vector<vcdiff::Window> windows;
  vcdiff::Stats stats;
  std::string error;
  if (!converter.Convert(Bytes(delta.begin(), delta.end()), &windows, &stats, &error) || windows.size() != 1) {
    ADD_FAILURE() << "conversion: " << error << " windows " << windows.size();
    return false;
  }
  *window = windows[0];
  return true;
}

// Header (vcdiff flag, the run first .. first + count) followed by the window.
inline Bytes Piece(int32_t first, int count, const Bytes& window) {
  Bytes piece = {0x6e, 0x2b, 0x3b, 0x61, 0, 4, uint8_t(uint32_t(first) >> 24), uint8_t(uint32_t(first) >> 16),
                 uint8_t(uint32_t(first) >> 8), uint8_t(first), uint8_t(count)};
  piece.insert(piece.end(), window.begin(), window.end());
  return piece;
}

}  // namespace test::delta
