// DMGFile: the trailer of a disk image.
#include <cstring>

#include "core/trust/data-store.h"
#include "core/trust/program-file-internal.h"

namespace {

constexpr int64_t kTrailerSize = 512;

bool ReadTrailer(Stream* stream, uint8_t* trailer) {
  const int64_t length = core::impl::ProgramFile_Length(stream);
  // The length test comes first so that the read offset cannot be negative; a file of exactly 512
  // bytes is all trailer and is read from 0.
  return length >= kTrailerSize &&
         core::impl::ProgramFile_ReadAt(stream, length - kTrailerSize, trailer, size_t(kTrailerSize)) &&
         std::memcmp(trailer, "koly", 4) == 0;
}

}  // namespace

bool DMGFile_IsValidStream(Stream* stream) {
  uint8_t trailer[kTrailerSize];
  return ReadTrailer(stream, trailer);
}

bool DMGFile_GetDataStoreOffset(Stream* stream, int64_t* offset, int64_t* length) {
  *offset = *length = 0;
  uint8_t trailer[kTrailerSize];
  if (!ReadTrailer(stream, trailer)) return false;
  const uint64_t at = core::impl::ProgramFile_U64(trailer + 296, true);
  const uint64_t size = core::impl::ProgramFile_U64(trailer + 304, true);
  // The second test keeps the cast to int64_t from turning a huge offset negative. Both outputs
  // are still zero here, so a refused trailer leaves no half-set region.
  if (size >= (uint64_t(1) << 32) || at > uint64_t(INT64_MAX)) return false;
  *offset = int64_t(at);
  *length = int64_t(size);
  return true;
}
