// Skin store containers: whatever the region holds, decoding stays inside it
// and either gives a zip image (the tag verified) or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "skin/files/skin-store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> image = skin::SkinStore::Decode(data, size);
  // A payload is never longer than the region that carried it.
  if (image.size() > size) std::abort();
  return 0;
}
