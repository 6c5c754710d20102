/*
 * Finds an enciphered skin image in a file or a memory block and returns it decrypted. Both entry
 * points wrap their source in a bounds-checked read callback with offsets relative to the region,
 * so disk and memory share the search and the decoding. A file's region is first narrowed by its
 * format; then the magic is located and the container read field by field with one running offset.
 * Failures come back as an empty vector.
 */
#include "skin/files/skin-store.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "core/core.h"
#include "core/crypto/aes.h"
#include "core/crypto/hmac.h"
#include "core/files/file.h"
#include "core/runtime/log.h"
#include "core/trust/elf-file.h"
#include "core/trust/pe-file.h"

namespace skin {
namespace {

// The array's size counts the terminating NUL, which the container does not hold: 7 - 1 = 6 bytes.
constexpr size_t kMagicLength = sizeof(kSkinStoreV1Signature) - 1;
constexpr size_t kTagLength = 16;
constexpr uint32_t kMaxIvLength = 12;
constexpr size_t kKeyLength = 32;
// The region is searched for the magic in pieces of this size.
constexpr int64_t kScanPiece = 1 << 20;

// Reads exactly `size` bytes at `offset` of the region; false past its end.
using RegionRead = std::function<bool(int64_t offset, void* buffer, size_t size)>;

uint32_t BigEndian32(const uint8_t* bytes) {
  // The bytes are widened to unsigned before shifting, since 128 or more shifted by 24 does not
  // fit a signed int. 00 01 00 00 gives 65536.
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

bool ReadField(const RegionRead& read, int64_t* at, uint32_t* value) {
  uint8_t bytes[4];
  if (!read(*at, bytes, sizeof bytes)) return false;
  *value = BigEndian32(bytes);
  *at += 4;
  return true;
}

// Allocates before reading, so the caller has to bound a length taken from the file first.
bool ReadBytes(const RegionRead& read, int64_t* at, uint32_t length, std::vector<uint8_t>* bytes) {
  bytes->resize(length);
  if (length != 0 && !read(*at, bytes->data(), length)) return false;
  *at += length;
  return true;
}

// The container that starts at `at` (the magic), decrypted.
std::vector<uint8_t> DecodeAt(const RegionRead& read, int64_t at) {
  at += kMagicLength;
  uint32_t iterations = 0;
  uint32_t salt_length = 0;
  uint32_t iv_length = 0;
  uint32_t cipher_length = 0;
  std::vector<uint8_t> salt;
  std::vector<uint8_t> iv;
  std::vector<uint8_t> material;
  std::vector<uint8_t> payload;
  uint8_t tag[kTagLength];
  // The order of the terms is the container's layout, as the reads move `at`. Those with a null
  // buffer only test that the length lies in the region, so a bogus length near 4 GB is refused
  // before memory is allocated for it. The key material needs no such test: it is at most 4194304
  // / 32 = 131072 bytes.
  if (!ReadField(read, &at, &iterations) || iterations < kSkinStoreMinIterations ||
      iterations > kSkinStoreMaxIterations || !ReadField(read, &at, &salt_length) ||
      !read(at, nullptr, salt_length) || !ReadBytes(read, &at, salt_length, &salt) ||
      !ReadField(read, &at, &iv_length) || iv_length < 1 || iv_length > kMaxIvLength ||
      !ReadBytes(read, &at, iv_length, &iv) || !ReadField(read, &at, &cipher_length) ||
      !ReadBytes(read, &at, iterations / 32, &material) || !read(at, nullptr, cipher_length) ||
      !ReadBytes(read, &at, cipher_length, &payload) || !read(at, tag, kTagLength)) {
    LOG_DEBUG("SkinStore - No usable store container");
    return {};
  }
  if (iterations >= kSkinStoreReversedIterations) std::reverse(material.begin(), material.end());
  uint8_t key[kKeyLength];
  if (!HMACSHA1_DeriveKey(material.data(), material.size(), salt.data(), salt.size(), iterations, key,
                          sizeof key)) {
    return {};
  }
  AES* aes = AES_Create();
  // Decrypts the payload in place. The outcome is kept in `ok` so that the AES object is freed on
  // both paths.
  const bool ok = AES_SetMode(aes, kAESModeGCM) &&
                  AES_SetDecryptKey(aes, key, sizeof key, iv.data(), static_cast<int32_t>(iv.size())) &&
                  AES_DecryptFinal(aes, payload.data(), static_cast<int32_t>(payload.size()), tag, kTagLength);
  AES_Delete(&aes);
  std::memset(key, 0, sizeof key);
  if (!ok) {
    LOG_DEBUG("SkinStore - The store does not decrypt");
    return {};
  }
  return payload;
}

// Finds the first magic in a region of `size` bytes, reading it in pieces.
bool FindMagic(const RegionRead& read, int64_t size, int64_t* at) {
  std::vector<uint8_t> piece;
  for (int64_t start = 0; start + int64_t(kMagicLength) <= size; start += kScanPiece) {
    // Pieces overlap by 5 bytes, so a magic across a boundary is seen whole: one at 1048575 ends
    // at 1048580, the last byte of the first piece.
    const int64_t length = std::min<int64_t>(kScanPiece + int64_t(kMagicLength) - 1, size - start);
    piece.resize(static_cast<size_t>(length));
    if (!read(start, piece.data(), piece.size())) return false;
    const std::string_view text(reinterpret_cast<const char*>(piece.data()), piece.size());
    const size_t found = text.find(std::string_view(kSkinStoreV1Signature, kMagicLength));
    if (found != std::string_view::npos) {
      *at = start + int64_t(found);
      return true;
    }
  }
  return false;
}

// Only the first magic counts: when its container does not decode, the search does not go on.
std::vector<uint8_t> DecodeRegion(const RegionRead& read, int64_t size) {
  int64_t at = 0;
  if (size <= 5 || !FindMagic(read, size, &at)) return {};
  return DecodeAt(read, at);
}

// The region of the file that may hold the store: [offset, offset + size).
bool FindRegion(Stream* stream, int64_t length, int64_t* offset, int64_t* size) {
  *offset = 0;
  *size = length;
  if (PEFile_IsValidStream(stream)) {
    int64_t image = 0;
    int64_t table = 0;
    int64_t table_size = 0;
    if (!PEFile_GetImageSize(stream, &image)) return false;
    // A table at or before the image's end cannot bound the tail, so the file's end does. With an
    // image of 1000, a table at 5000 and a length of 6000, the region is 4000 bytes from 1000.
    const int64_t end = PEFile_GetDataStoreOffset(stream, &table, &table_size) && table > image ? table : length;
    *offset = image;
    *size = std::max<int64_t>(0, std::min(end, length) - image);
    return true;
  }
  if (ELFFile_IsValidStream(stream)) return ELFFile_GetSkinStoreOffset(stream, offset, size);
  return true;
}

}  // namespace

std::vector<uint8_t> SkinStore::Get(const char* path) {
  CHECK_POINTER(path);
  File* file = File_Create();
  File_SetRetries(file, 1);
  std::vector<uint8_t> image;
  if (File_Open(file, path, kFileOpenRead | kFileOpenShare | kFileOpenQuietMissing | kFileOpenRegularOnly)) {
    Stream* stream = File_GetStreamHandle(file);
    int64_t length = 0;
    int64_t offset = 0;
    int64_t size = 0;
    if (File_Length(file, &length) && FindRegion(stream, length, &offset, &size)) {
      if (size == 0 || offset + size > length) size = length - offset;
      const RegionRead read = [&](int64_t at, void* buffer, size_t count) {
        // Testing `count` first keeps the subtraction from going negative. In a region of 100
        // bytes, 20 bytes can be read at 80 but not at 81.
        if (at < 0 || count > uint64_t(size) || at > size - int64_t(count)) return false;
        if (buffer == nullptr || count == 0) return true;
        int done = 0;
        size_t total = 0;
        if (!File_Seek(file, offset + at, 0)) return false;
        while (total < count) {
          const int piece = static_cast<int>(std::min<size_t>(count - total, 1 << 30));
          // A read that succeeds with no bytes counts as failure; otherwise the loop would not
          // end.
          if (!File_Read(file, static_cast<uint8_t*>(buffer) + total, piece, &done) || done <= 0) return false;
          total += size_t(done);
        }
        return true;
      };
      image = DecodeRegion(read, size);
    }
  }
  File_Delete(&file);
  return image;
}

std::vector<uint8_t> SkinStore::Decode(const uint8_t* region, size_t size) {
  const RegionRead read = [&](int64_t at, void* buffer, size_t count) {
    if (at < 0 || count > size || uint64_t(at) > size - count) return false;
    if (buffer != nullptr && count != 0) std::memcpy(buffer, region + at, count);
    return true;
  };
  return DecodeRegion(read, int64_t(size));
}

}  // namespace skin
