// MachOFile: headers, the code-signature blobs and page hashes.
#include "core/trust/macho-file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/formats/plist.h"
#include "core/runtime/log.h"
#include "core/trust/pkcs7.h"
#include "core/trust/program-file-internal.h"

using core::impl::ProgramFile_Length;
using core::impl::ProgramFile_ReadAt;
using core::impl::ProgramFile_U32;
using core::impl::ProgramFileReader;

namespace {

// Recognises Mach-O images, checks their embedded code signature and extracts their embedded
// property list. Work starts by turning the file into slice offsets; a walk over a slice's load
// commands then finds the signature area or the wanted section. Verification goes from the
// signature area's index to the CMS message and the code directories, compares a directory's page
// hashes with the image, and only then hands the digest of that same directory to the CMS
// verifier. Helpers share no global state: file offsets travel between them in a small slice
// record, and each helper reports bad input by returning false.
constexpr uint32_t kMagic32 = 0xfeedface;
constexpr uint32_t kMagic64 = 0xfeedfacf;
constexpr uint32_t kMagicUniversal = 0xcafebabe;
constexpr uint32_t kLoadCodeSignature = 0x1d;
constexpr uint32_t kSuperBlob = 0xfade0cc0;
constexpr uint32_t kCodeDirectoryBlob = 0xfade0c02;
constexpr uint32_t kSignatureBlob = 0xfade0b01;
constexpr uint32_t kSlotCodeDirectory = 0;
constexpr uint32_t kSlotAlternate = 0x1000;
constexpr uint32_t kSlotSignature = 0x10000;
// The counts and lengths held to these limits come from the file itself, so they are checked
// before a buffer is sized or a loop is run by them.
constexpr uint32_t kMaxSlices = 16;
constexpr uint32_t kMaxBlobs = 64;
constexpr int64_t kMaxSignature = 1024 * 1024;
constexpr int64_t kMaxCodeDirectory = 16 * 1024 * 1024;
// VerifyPages reads header bytes up to offset 39 straight from the blob; VerifySlice drops any
// directory shorter than this before calling it.
constexpr size_t kCodeDirectoryFixed = 44;
constexpr uint32_t kLoadSegment = 0x1;
constexpr uint32_t kLoadSegment64 = 0x19;
constexpr int64_t kMaxInfoPlist = 16 * 1024 * 1024;

// Both offsets count from the start of the file, not of the slice. The size is the load command's
// own claim and serves ReadIndex and ReadBlob as the bound for what they read.
struct Slice {
  int64_t offset = 0;
  int64_t signature_offset = 0;  // file offset of the SuperBlob
  int64_t signature_size = 0;
};

// Signature blobs are big-endian even though the image around them is read as little-endian, so
// the two kinds of read must not be mixed.
uint32_t Be(const uint8_t* bytes) { return ProgramFile_U32(bytes, true); }

// The slice offsets: one for a thin image; for a universal file the first
// architecture's, or with `every` each architecture's (all must be
// Mach-O); false for anything else or a nested universal file.
bool SliceOffsets(Stream* stream, bool every, std::vector<int64_t>* offsets) {
  uint8_t bytes[8];
  if (!ProgramFile_ReadAt(stream, 0, bytes, sizeof bytes)) return false;
  const uint32_t magic = ProgramFile_U32(bytes, false);
  // The thin magics are compared as little-endian words only. A big-endian thin image therefore
  // fails, which is what lets the load commands be read as little-endian later on.
  if (magic == kMagic32 || magic == kMagic64) {
    offsets->push_back(0);
    return true;
  }
  // A universal header may come in either byte order; the order found here also governs the count
  // and the architecture entries.
  const bool big = Be(bytes) == kMagicUniversal;
  if (!big && magic != kMagicUniversal) return false;
  const uint32_t count = ProgramFile_U32(bytes + 4, big);
  // Java class files begin with the same magic and have their version where the count is: version
  // 52 reads as 52 slices and is refused here. Refusing zero also means that success leaves at
  // least one offset for the callers.
  if (count == 0 || count > kMaxSlices) return false;
  for (uint32_t i = 0; i < (every ? count : 1); ++i) {
    uint8_t arch[20];
    // Entries are 20 bytes long and follow the 8-byte header, so the third one starts at 48.
    if (!ProgramFile_ReadAt(stream, 8 + int64_t(i) * 20, arch, sizeof arch)) return false;
    const int64_t offset = ProgramFile_U32(arch + 8, big);
    uint8_t inner[4];
    if (!ProgramFile_ReadAt(stream, offset, inner, 4)) return false;
    const uint32_t slice_magic = ProgramFile_U32(inner, false);
    if (slice_magic != kMagic32 && slice_magic != kMagic64) return false;
    offsets->push_back(offset);
  }
  return true;
}

// Calls `visit` (kind, file offset, size) for each load command of the
// slice until it answers false; false when the commands are malformed or
// `visit` failed. `*wide` tells a 64-bit image.
template <typename Visit>
bool WalkCommands(Stream* stream, int64_t slice_offset, bool* wide, Visit visit) {
  // A 32-bit header has only 28 bytes; the four read beyond it are not used, and the commands
  // start right after the real header.
  uint8_t header[32];
  if (!ProgramFile_ReadAt(stream, slice_offset, header, sizeof header)) return false;
  *wide = ProgramFile_U32(header, false) == kMagic64;
  const uint32_t count = ProgramFile_U32(header + 16, false);
  const uint32_t commands_size = ProgramFile_U32(header + 20, false);
  int64_t at = slice_offset + (*wide ? 32 : 28);
  // For a 64-bit slice at 4096 with 1000 bytes of commands, the walk runs from 4128 to 5128. It
  // ends at the count or at this bound, whichever comes first.
  const int64_t end = at + commands_size;
  for (uint32_t i = 0; i < count && at + 8 <= end; ++i) {
    uint8_t command[8];
    if (!ProgramFile_ReadAt(stream, at, command, sizeof command)) return false;
    const uint32_t size = ProgramFile_U32(command + 4, false);
    // A command shorter than its own 8-byte header is refused, as a size of zero would keep the
    // walk on the same spot.
    if (size < 8 || at + size > end) return false;
    // Being stopped by the visitor counts as success here. A visitor that stops because of an
    // error has to record that in a variable of its caller, as both users do with `valid`.
    if (!visit(ProgramFile_U32(command, false), at, size)) return true;
    at += size;
  }
  return true;
}

// The slice's LC_CODE_SIGNATURE; false without one.
bool FindSignature(Stream* stream, int64_t slice_offset, Slice* slice) {
  bool wide = false, found = false, valid = true;
  const bool walked = WalkCommands(stream, slice_offset, &wide, [&](uint32_t kind, int64_t at, uint32_t size) {
    if (kind != kLoadCodeSignature) return true;
    uint8_t command[16];
    // The first signature command decides: a short or unreadable one fails the search, and later
    // ones are not looked at.
    valid = size >= 16 && ProgramFile_ReadAt(stream, at, command, sizeof command);
    if (valid) {
      found = true;
      slice->offset = slice_offset;
      // The command stores the offset relative to its slice: 0x8000 in a slice at 0x4000 gives
      // 0xc000 in the file.
      slice->signature_offset = slice_offset + ProgramFile_U32(command + 8, false);
      slice->signature_size = ProgramFile_U32(command + 12, false);
    }
    return false;
  });
  return walked && valid && found;
}

// The file offset and size of section __TEXT,__info_plist of the slice.
bool FindInfoPlist(Stream* stream, int64_t slice_offset, int64_t* offset, int64_t* size) {
  bool wide = false, found = false, valid = true;
  const bool walked = WalkCommands(stream, slice_offset, &wide, [&](uint32_t kind, int64_t at, uint32_t command_size) {
    // `wide` is captured by reference and is set by WalkCommands before the first visit, so these
    // sizes already fit the image.
    const size_t segment_size = wide ? 72 : 56;
    const size_t section_size = wide ? 80 : 68;
    uint8_t segment[72];
    if (kind != (wide ? kLoadSegment64 : kLoadSegment) || command_size < segment_size) return true;
    valid = ProgramFile_ReadAt(stream, at, segment, segment_size);
    if (!valid) return false;
    // The name field is 16 bytes and need not end in a NUL, hence the bounded comparison.
    if (std::strncmp(reinterpret_cast<char*>(segment + 8), "__TEXT", 16) != 0) return true;
    const uint32_t sections = ProgramFile_U32(segment + segment_size - 8, false);
    // Dividing avoids a product that could overflow. A 64-bit command of 232 bytes has room for
    // (232 - 72) / 80 = 2 sections, so a count of 3 is refused.
    valid = sections <= (command_size - segment_size) / section_size;
    for (uint32_t j = 0; valid && j < sections; ++j) {
      uint8_t section[80];
      valid = ProgramFile_ReadAt(stream, at + int64_t(segment_size + j * section_size), section, section_size);
      // After a failed read, `continue` ends the loop because its condition tests `valid`, and the
      // visitor then returns false.
      if (!valid || std::strncmp(reinterpret_cast<char*>(section), "__info_plist", 16) != 0) continue;
      *size = wide ? int64_t(core::impl::ProgramFile_U64(section + 40, false)) : ProgramFile_U32(section + 36, false);
      *offset = slice_offset + ProgramFile_U32(section + (wide ? 48 : 40), false);
      found = true;
      return false;
    }
    // A __TEXT segment without the section does not end the search; the walk goes on to the next
    // command.
    return valid;
  });
  return walked && valid && found;
}

// One index entry of the SuperBlob; the offset counts from the start of the SuperBlob, not of the
// file or the slice.
struct BlobIndex {
  uint32_t type;
  uint32_t offset;
};

bool ReadIndex(Stream* stream, const Slice& slice, std::vector<BlobIndex>* index) {
  uint8_t header[12];
  if (slice.signature_size < 12 || !ProgramFile_ReadAt(stream, slice.signature_offset, header, sizeof header) ||
      Be(header) != kSuperBlob)
    return false;
  const uint32_t count = Be(header + 8);
  // The whole index must fit in the signature area: three entries need 12 + 3 * 8 = 36 bytes.
  if (count == 0 || count > kMaxBlobs || 12 + int64_t(count) * 8 > slice.signature_size) return false;
  std::vector<uint8_t> entries(size_t(count) * 8);
  if (!ProgramFile_ReadAt(stream, slice.signature_offset + 12, entries.data(), entries.size())) return false;
  for (uint32_t i = 0; i < count; ++i) index->push_back({Be(&entries[i * 8]), Be(&entries[i * 8 + 4])});
  return true;
}

// The blob at `offset` in the SuperBlob, read whole when its magic matches
// and it lies inside the signature area.
bool ReadBlob(Stream* stream, const Slice& slice, uint32_t offset, uint32_t magic, int64_t limit,
              std::vector<uint8_t>* blob) {
  uint8_t header[8];
  // Comparing with the space left, rather than adding to the offset, keeps large values from
  // wrapping. With an area of 1000 bytes and an offset of 900, the blob may have at most 100.
  if (offset > slice.signature_size || slice.signature_size - offset < 8 ||
      !ProgramFile_ReadAt(stream, slice.signature_offset + offset, header, sizeof header) || Be(header) != magic)
    return false;
  const uint32_t length = Be(header + 4);
  // The length includes the 8-byte blob header, so a blob with nothing after it is refused too.
  if (length <= 8 || length > limit || length > slice.signature_size - offset) return false;
  blob->resize(length);
  return ProgramFile_ReadAt(stream, slice.signature_offset + offset, blob->data(), blob->size());
}

bool ReadCms(Stream* stream, const Slice& slice, std::vector<uint8_t>* cms) {
  std::vector<BlobIndex> index;
  if (!ReadIndex(stream, slice, &index)) return false;
  for (const BlobIndex& entry : index) {
    if (entry.type != kSlotSignature) continue;
    // Only the first entry of the signature slot is tried. The extra 8 bytes allow for the blob
    // header, which is cut off next so that the caller gets the bare CMS message.
    if (!ReadBlob(stream, slice, entry.offset, kSignatureBlob, kMaxSignature + 8, cms)) return false;
    cms->erase(cms->begin(), cms->begin() + 8);
    return true;
  }
  return false;
}

// Page hashes of one CodeDirectory against the slice's bytes.
bool VerifyPages(Stream* stream, const Slice& slice, const std::vector<uint8_t>& blob) {
  const uint8_t* cd = blob.data();
  const uint32_t hash_offset = Be(cd + 16);
  const uint32_t slots = Be(cd + 28);
  const uint32_t code_limit = Be(cd + 32);
  const uint8_t hash_size = cd[36];
  const uint8_t hash_type = cd[37];
  const uint8_t page_shift = cd[39];
  // The directory names its own page digest, which may differ from the signer's digest that
  // VerifySlice uses over the directory itself. Any other type ends in a refusal.
  const HashInterface* digest = hash_type == 1 ? &kSHA1HashInterface : hash_type == 2 ? &kSHA256HashInterface : nullptr;
  if (digest == nullptr || hash_size != digest->kDigestSize || page_shift < 12 || page_shift > 16) return false;
  const uint64_t page = uint64_t(1) << page_shift;
  // Rounds up, since the last page may be partial: a limit of 10000 with 4096-byte pages gives 3
  // pages, the last one 1808 bytes long.
  const uint64_t pages = (uint64_t(code_limit) + page - 1) / page;
  if (slots == 0 || slots < pages || code_limit < slice.signature_offset - slice.offset) return false;
  // The sum is done in 64 bits so that it cannot wrap; after this check the comparisons below stay
  // inside the blob.
  if (uint64_t(hash_offset) + uint64_t(slots) * hash_size > blob.size()) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(page));
  uint8_t value[HASH_MAXSIZE];
  for (uint64_t i = 0; i < pages; ++i) {
    const size_t size = size_t(std::min<uint64_t>(page, code_limit - i * page));
    if (!ProgramFile_ReadAt(stream, slice.offset + int64_t(i * page), bytes.data(), size) ||
        !Hash_QuickDigest(digest, bytes.data(), size, value, sizeof value))
      return false;
    if (std::memcmp(value, cd + hash_offset + i * hash_size, hash_size) != 0) {
      LOG_WARNING("MachO verification failed, code page hash does not match %d", int(i));
      return false;
    }
  }
  return true;
}

// Accepts the slice when a code directory matches the image and its digest passes the CMS check.
// The page hashes alone prove nothing about the signer, and the signature alone nothing about the
// code, so both steps are needed.
bool VerifySlice(CertStoreInterface* store, Stream* stream, int64_t slice_offset) {
  Slice slice;
  std::vector<uint8_t> cms;
  if (!FindSignature(stream, slice_offset, &slice) || !ReadCms(stream, slice, &cms)) return false;
  PKCS7* pkcs7 = PKCS7_Create();
  bool verified = false;
  std::vector<BlobIndex> index;
  // Mach-O signatures must not carry the indirect-data content that PEFile_VerifyData requires, so
  // a message made for one format is not taken for the other.
  if (PKCS7_BuildFromBuffer(pkcs7, cms.data(), int32_t(cms.size())) && !PKCS7_HasIndirectDataContent(pkcs7) &&
      PKCS7_GetSignerInfoHashInterface(pkcs7) != nullptr && ReadIndex(stream, slice, &index)) {
    const HashInterface* digest = PKCS7_GetSignerInfoHashInterface(pkcs7);
    for (const BlobIndex& entry : index) {
      if (entry.type != kSlotCodeDirectory && entry.type != kSlotAlternate) continue;
      std::vector<uint8_t> blob;
      // An unusable directory is passed over instead of failing the slice, because another one in
      // the index may still do.
      if (!ReadBlob(stream, slice, entry.offset, kCodeDirectoryBlob, kMaxCodeDirectory, &blob) ||
          blob.size() < kCodeDirectoryFixed)
        continue;
      uint8_t value[HASH_MAXSIZE] = {};
      if (!Hash_QuickDigest(digest, blob.data(), blob.size(), value, sizeof value)) {
        LOG_WARNING("MachO verification failed, code directory hash failure");
        continue;
      }
      if (!VerifyPages(stream, slice, blob)) continue;
      // The first directory whose pages match settles the result; if the signature does not cover
      // it, later ones are not tried. The whole zero-filled buffer is passed, not just the
      // digest's own length.
      verified = PKCS7_VerifyDigest(pkcs7, store, value, int32_t(sizeof value));
      break;
    }
  }
  PKCS7_Delete(&pkcs7);
  return verified;
}

}  // namespace

bool MachOFile_IsValidStream(Stream* stream) {
  std::vector<int64_t> offsets;
  return stream != nullptr && SliceOffsets(stream, false, &offsets);
}

bool MachOFile_IsValid(const char* path) {
  ProgramFileReader reader(path);
  return reader.stream() != nullptr && MachOFile_IsValidStream(reader.stream());
}

bool MachOFile_HasCertificate(const char* path) {
  ProgramFileReader reader(path);
  std::vector<int64_t> offsets;
  Slice slice;
  std::vector<uint8_t> cms;
  // Indexing the first offset is valid because SliceOffsets succeeds only after adding one.
  // Nothing is verified here, the message is merely found.
  return reader.stream() != nullptr && SliceOffsets(reader.stream(), false, &offsets) &&
         FindSignature(reader.stream(), offsets[0], &slice) && ReadCms(reader.stream(), slice, &cms) && !cms.empty();
}

bool MachOFile_Verify(CertStoreInterface* store, const char* path) {
  ProgramFileReader reader(path);
  return reader.stream() != nullptr && MachOFile_VerifyData(store, reader.stream());
}

bool MachOFile_VerifyData(CertStoreInterface* store, Stream* stream) {
  std::vector<int64_t> offsets;
  // Verification needs every slice.
  if (!SliceOffsets(stream, true, &offsets)) return false;
  // There is at least one offset, so an empty loop can never report success.
  for (int64_t offset : offsets)
    if (!VerifySlice(store, stream, offset)) return false;
  return true;
}

bool MachOFile_GetInfoDictionary(const char* path, void* dictionary) {
  ProgramFileReader reader(path);
  Stream* stream = reader.stream();
  std::vector<int64_t> offsets;
  int64_t offset = 0, size = 0;
  // The size may come from a 64-bit field and turn negative, hence the lower bound. An offset past
  // the end makes the space left negative, which any positive size exceeds.
  if (stream == nullptr || !SliceOffsets(stream, false, &offsets) ||
      !FindInfoPlist(stream, offsets[0], &offset, &size) || size <= 0 || size > kMaxInfoPlist ||
      size > ProgramFile_Length(stream) - offset)
    return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!ProgramFile_ReadAt(stream, offset, bytes.data(), bytes.size())) return false;
  // Parsing into a dictionary of its own keeps a half-read list out of the caller's, which is
  // touched only after a successful load.
  void* plist = Dictionary_Create();
  bool loaded = false;
  if (bytes.size() >= 6 && std::memcmp(bytes.data(), "bplist", 6) == 0) {
    core::PlistBinary reader_binary(nullptr, plist);
    loaded = reader_binary.Load(bytes.data(), bytes.size());
  } else {
    core::PlistXML reader_xml(nullptr, plist);
    loaded = reader_xml.Load(bytes.data(), bytes.size());
  }
  if (loaded) Dictionary_Merge(dictionary, plist, kDictionaryMergeOverwrite);
  Dictionary_Release(&plist);
  return loaded;
}
