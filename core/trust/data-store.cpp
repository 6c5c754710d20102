// core::DataStore: finding and reading the embedded data store.
#include "core/trust/data-store.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/crypto/hash.h"
#include "core/platform/platform-info.h"
#include "core/runtime/log.h"
#include "core/trust/elf-file.h"
#include "core/trust/executable.h"
#include "core/trust/pe-file.h"
#include "core/trust/program-file-internal.h"

namespace {

// Room for the largest version '3' store: 16 header bytes, a 4-byte CRC and 65535 KiB of payload
// area make 67107860 bytes, which is below this limit of 67108884.
constexpr int64_t kMaxRegion = 64 * 1024 * 1024 + 20;
constexpr uint32_t kMaxUncompressed = 16 * 1024 * 1024;
constexpr size_t kV1MaxText = 4096;
constexpr size_t kV1Size = sizeof kDataStoreV1Signature - 1;
constexpr size_t kV2Size = sizeof kDataStoreV2Signature - 1;

// The first format that recognises the stream decides: when its look-up then finds no region, the
// later formats are not tried.
bool FindRegion(Stream* stream, int64_t* offset, int64_t* size) {
  if (PEFile_IsValidStream(stream)) return PEFile_GetDataStoreOffset(stream, offset, size);
  if (DMGFile_IsValidStream(stream)) return DMGFile_GetDataStoreOffset(stream, offset, size);
  if (ELFFile_IsValidStream(stream)) return ELFFile_GetDataStoreOffset(stream, offset, size);
  return false;
}

std::string Inflate(const uint8_t* bytes, uint32_t length, uint32_t uncompressed) {
  // The result is `uncompressed` bytes long whenever it is not empty; what inflate leaves unfilled
  // stays NUL.
  std::string out(uncompressed, '\0');
  z_stream z{};
  // 47 is 15, the largest window, plus 32, which makes zlib detect a zlib or gzip header by
  // itself.
  if (inflateInit2(&z, 47) != Z_OK) {
    LOG_DEBUG("Data store uncompress error (%d)", Z_STREAM_ERROR);
    return {};
  }
  z.next_in = const_cast<Bytef*>(bytes);
  z.avail_in = length;
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uncompressed;
  const int result = inflate(&z, Z_SYNC_FLUSH);
  inflateEnd(&z);
  if (result != Z_OK && result != Z_STREAM_END) {
    LOG_DEBUG("Data store uncompress error (%d)", result);
    return {};
  }
  return out;
}

std::string ReadV2(const uint8_t* region, size_t size) {
  const size_t fixed = 12;
  // Sixteen bytes cover the fixed fields and the CRC of versions '1' and '2'; version '3' is
  // checked again below, once `crc_at` is known.
  if (size < fixed + 4) return {};
  const char version = char(region[5]);
  if (version < '1' || version > '3') return {};
  const uint32_t capacity = core::impl::ProgramFile_U16(region + 6, true);
  const uint32_t length = core::impl::ProgramFile_U32(region + 8, true);
  const size_t crc_at = version == '3' ? 16 : 12;
  const size_t area = size_t(capacity) * 1024;
  // The first test keeps the subtraction in the second from wrapping. With version '1' and a
  // capacity of 2, the region must hold 12 + 4 + 2048 = 2064 bytes from the signature on.
  if (size < crc_at + 4 || size - crc_at - 4 < area) return {};
  const uint32_t uncompressed = version == '3' ? core::impl::ProgramFile_U32(region + 12, true) : 0;
  if (length > area) {
    LOG_DEBUG("Data store size greater than allowed (%d > %d)", int(length), int(capacity));
    return {};
  }
  const uint32_t stored = core::impl::ProgramFile_U32(region + crc_at, true);
  static constexpr uint8_t kZeros[4] = {};
  // The CRC runs over the header, four zero bytes in place of the stored CRC, and the whole area,
  // so bytes after the payload's end count too.
  uint32_t crc = CRC_Update(0, region, crc_at);
  crc = CRC_Update(crc, kZeros, 4);
  crc = CRC_Update(crc, region + crc_at + 4, area);
  if (crc != stored) {
    LOG_DEBUG("Data store crc hash invalid (0x%08x != 0x%08x)", stored, crc);
    return {};
  }
  const uint8_t* payload = region + crc_at + 4;
  if (uncompressed == 0) return std::string(reinterpret_cast<const char*>(payload), length);
  // Tested before Inflate, which allocates the full uncompressed size up front.
  if (uncompressed > kMaxUncompressed) {
    LOG_DEBUG("Data store uncompress error (%d)", Z_BUF_ERROR);
    return {};
  }
  return Inflate(payload, length, uncompressed);
}

bool EndsWithDmg(const std::string& path) {
  return path.size() >= 4 && strncasecmp(path.c_str() + path.size() - 4, ".dmg", 4) == 0;
}

}  // namespace

std::string core::DataStore::GetFromStream(Stream* stream) {
  int64_t offset = 0, size = 0;
  if (stream == nullptr || !FindRegion(stream, &offset, &size) || size <= 0 || size > kMaxRegion) return {};
  std::vector<uint8_t> region(size_t(size), 0);
  if (!core::impl::ProgramFile_ReadAt(stream, offset, region.data(), region.size())) return {};
  const std::string_view view(reinterpret_cast<const char*>(region.data()), region.size());
  // V1 is searched first and wins when both signatures occur. Neither can be mistaken for the
  // other, as they differ at the fifth character.
  size_t at = view.find(std::string_view(kDataStoreV1Signature, kV1Size));
  if (at != std::string_view::npos) {
    std::string_view text = view.substr(at + kV1Size, kV1MaxText);
    return std::string(text.substr(0, text.find('\0')));
  }
  at = view.find(std::string_view(kDataStoreV2Signature, kV2Size));
  if (at == std::string_view::npos) return {};
  return ReadV2(region.data() + at, region.size() - at);
}

std::string core::DataStore::Get(const char* path) {
  std::string file = path != nullptr ? path : "";
  if (file.empty()) {
    file = Executable_GetCurrentModuleAppPath();
    const std::string image = Platform_GetDiskImageFromPath(file.c_str());
    if (EndsWithDmg(image)) file = image;
  }
  // A bundle path becomes the program inside it, since the formats are recognised from a file's
  // bytes; a disk image's path comes back unchanged.
  core::impl::ProgramFileReader reader(core::impl::ProgramFile_ResolveExecutable(file.c_str()).c_str());
  return GetFromStream(reader.stream());
}
