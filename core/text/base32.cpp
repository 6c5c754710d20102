#include "core/text/base32.h"

#include "core/core.h"

namespace core::Base32 {
namespace {

// Characters of a last group that carry bits, by the number of its bytes.
constexpr int kDigitsForBytes[6] = {0, 2, 4, 5, 7, 8};

}  // namespace

std::string Encode(const uint8_t* bytes, size_t length, const char* alphabet) {
  CHECK_POINTER(bytes);
  CHECK_POINTER(alphabet);
  std::string out;
  out.reserve((length + 4) / 5 * 8);
  for (size_t at = 0; at < length; at += 5) {
    const size_t count = length - at < 5 ? length - at : 5;
    uint64_t group = 0;
    for (size_t i = 0; i < 5; ++i) group = (group << 8) | (i < count ? bytes[at + i] : 0);
    const int digits = kDigitsForBytes[count];
    for (int i = 0; i < 8; ++i) out += i < digits ? alphabet[(group >> (35 - 5 * i)) & 0x1f] : '=';
  }
  return out;
}

}  // namespace core::Base32
