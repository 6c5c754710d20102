// Delta windows from outside, decoded against a source buffer. Input: two
// bytes (big-endian) with the source length L, then L source bytes (fewer
// when the input ends first), then the window. The decoder must neither
// crash nor read outside the window and the source nor write outside the
// output buffer, and must never move the position past the capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/runtime/core-class.h"
#include "core/streams/vcdiff.h"

namespace {
constexpr uint32_t kCapacity = 1 << 17;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t source_length = (size_t{data[0]} << 8) | data[1];
  if (source_length > size - 2) source_length = size - 2;
  // Own heap blocks, so the sanitizers see a read past either end.
  const std::vector<uint8_t> source(data + 2, data + 2 + source_length);
  const std::vector<uint8_t> window(data + 2 + source_length, data + size);
  std::vector<uint8_t> out(kCapacity);

  VCDiffDecoder* decoder = VCDiffDecoder_Create();
  VCDiffDecoder_SetDeltaBuffer(decoder, window.data(), uint32_t(window.size()));
  VCDiffDecoder_SetSourceBuffer(decoder, source.data(), uint32_t(source.size()));
  if (VCDiffDecoder_Init(decoder)) {
    uint32_t position = 0;
    VCDiffDecoder_Decode(decoder, out.data(), kCapacity, &position);
    if (position > kCapacity) std::abort();
  }
  Class_Release(reinterpret_cast<void**>(&decoder));
  return 0;
}
