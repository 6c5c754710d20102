// Building binary property lists from raw objects, for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

// A binary list of the raw objects: offsets of `offset_size` bytes (an
// offset size above 8 writes zero bytes for the rest), object references of
// `reference_size` bytes, and the object count of the trailer (-1: the real one).
inline std::string Binary(const std::vector<std::string>& objects, uint64_t top = 0, uint8_t offset_size = 2,
                          uint8_t reference_size = 1, int64_t count = -1) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const uint64_t table = out.size();
  for (uint64_t offset : offsets) {
    for (int i = offset_size - 1; i >= 0; --i) out += static_cast<char>(i < 8 ? offset >> (8 * i) : 0);
  }
  std::string trailer(6, '\0');
  trailer += static_cast<char>(offset_size);
  trailer += static_cast<char>(reference_size);
  const auto be64 = [&trailer](uint64_t value) {
    for (int i = 7; i >= 0; --i) trailer += static_cast<char>(value >> (8 * i));
  };
  be64(count < 0 ? objects.size() : static_cast<uint64_t>(count));
  be64(top);
  be64(table);
  return out + trailer;
}

}  // namespace test
