// ELFFile: headers, named sections and the appended signature.
#include "core/trust/elf-file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/streams/stream.h"
#include "core/trust/pkcs7.h"
#include "core/trust/program-file-internal.h"

using core::impl::ProgramFile_Length;
using core::impl::ProgramFile_ReadAt;
using core::impl::ProgramFile_U16;
using core::impl::ProgramFile_U32;
using core::impl::ProgramFile_U64;
using core::impl::ProgramFileReader;

namespace {

constexpr int64_t kMaxNameTable = 16 * 1024 * 1024;
constexpr int64_t kMaxInfoSection = 16 * 1024 * 1024;
constexpr int64_t kMaxSignature = 1024 * 1024;
constexpr char kSignatureMagic[] = "~Module signature appended~\n";
// Without the terminating NUL, as the file ends with the newline: 28 bytes, which with the 12-byte
// record makes a 40-byte trailer.
constexpr size_t kSignatureMagicSize = sizeof kSignatureMagic - 1;
constexpr size_t kSignatureRecordSize = 12;
constexpr uint8_t kIdTypePkcs7 = 2;
constexpr uint32_t kProgramLoad = 1;  // PT_LOAD

// Both classes are widened into the same fields, so later code needs `wide` only for entry layouts
// and `big_endian` for byte order.
struct Header {
  bool wide = false;        // class 2 (64-bit)
  bool big_endian = false;  // data 2
  uint64_t section_offset = 0;
  uint16_t section_entry_size = 0;
  uint16_t section_count = 0;
  uint16_t name_index = 0;
  uint64_t program_offset = 0;
  uint16_t program_entry_size = 0;
  uint16_t program_count = 0;
};

struct Section {
  uint32_t name = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

bool ReadHeader(Stream* stream, Header* header) {
  uint8_t bytes[64] = {};
  // The identity bytes come first because the class in byte 4 decides whether the header has 52 or
  // 64 bytes; the second read then starts again at 0.
  if (!ProgramFile_ReadAt(stream, 0, bytes, 16)) return false;
  if (std::memcmp(bytes, "\x7f" "ELF", 4) != 0) return false;
  if ((bytes[4] != 1 && bytes[4] != 2) || (bytes[5] != 1 && bytes[5] != 2)) return false;
  header->wide = bytes[4] == 2;
  header->big_endian = bytes[5] == 2;
  const size_t size = header->wide ? 64 : 52;
  if (!ProgramFile_ReadAt(stream, 0, bytes, size)) return false;
  const bool be = header->big_endian;
  if (header->wide) {
    header->program_offset = ProgramFile_U64(bytes + 32, be);
    header->section_offset = ProgramFile_U64(bytes + 40, be);
    header->program_entry_size = ProgramFile_U16(bytes + 54, be);
    header->program_count = ProgramFile_U16(bytes + 56, be);
    header->section_entry_size = ProgramFile_U16(bytes + 58, be);
    header->section_count = ProgramFile_U16(bytes + 60, be);
    header->name_index = ProgramFile_U16(bytes + 62, be);
  } else {
    header->program_offset = ProgramFile_U32(bytes + 28, be);
    header->section_offset = ProgramFile_U32(bytes + 32, be);
    header->program_entry_size = ProgramFile_U16(bytes + 42, be);
    header->program_count = ProgramFile_U16(bytes + 44, be);
    header->section_entry_size = ProgramFile_U16(bytes + 46, be);
    header->section_count = ProgramFile_U16(bytes + 48, be);
    header->name_index = ProgramFile_U16(bytes + 50, be);
  }
  return true;
}

bool ReadSection(Stream* stream, const Header& h, uint16_t index, Section* section) {
  const size_t size = h.wide ? 64 : 40;
  // Entries may be larger than the fields read here but not smaller. The stride is the entry size
  // the file states: with headers at 4096 and 64-byte entries, entry 3 is at 4096 + 3 * 64 = 4288.
  if (h.section_entry_size < size || index >= h.section_count) return false;
  uint8_t bytes[64] = {};
  // The sum fits int64_t because FindSection limits the table offset to half of INT64_MAX and
  // index times entry size stays below 2^32.
  if (!ProgramFile_ReadAt(stream, int64_t(h.section_offset + uint64_t(index) * h.section_entry_size), bytes, size))
    return false;
  const bool be = h.big_endian;
  section->name = ProgramFile_U32(bytes, be);
  section->offset = h.wide ? ProgramFile_U64(bytes + 24, be) : ProgramFile_U32(bytes + 16, be);
  section->size = h.wide ? ProgramFile_U64(bytes + 32, be) : ProgramFile_U32(bytes + 20, be);
  return true;
}

// The first section whose name matches, ignoring case.
bool FindSection(Stream* stream, const char* name, Section* found) {
  Header h;
  if (!ReadHeader(stream, &h) || h.section_offset == 0 || h.section_offset > uint64_t(INT64_MAX / 2)) return false;
  Section names;
  // The name table is itself a section, read by its index, and must be loaded first because
  // section headers hold only offsets into it.
  if (!ReadSection(stream, h, h.name_index, &names) || names.size == 0 || names.size > uint64_t(kMaxNameTable))
    return false;
  std::vector<char> table(size_t(names.size));
  if (!ProgramFile_ReadAt(stream, int64_t(names.offset), table.data(), table.size())) return false;
  const size_t wanted = std::strlen(name);
  for (uint16_t i = 0; i < h.section_count; ++i) {
    Section section;
    // One unreadable header ends the search with failure, while a name offset outside the table
    // only skips that section.
    if (!ReadSection(stream, h, i, &section)) return false;
    if (section.name >= table.size()) continue;
    const char* text = table.data() + section.name;
    // The table need not end with a NUL, so the scan stops at its last byte.
    const size_t length = strnlen(text, table.size() - section.name);
    // Equal lengths rule out prefixes: ".datastore2" has 11 characters and does not match the 10
    // of ".datastore".
    if (length == wanted && strncasecmp(text, name, wanted) == 0) {
      *found = section;
      return true;
    }
  }
  return false;
}

// Whether [offset, offset+size) overlaps the file range of a PT_LOAD segment.
bool InLoadedSegment(Stream* stream, uint64_t offset, uint64_t size) {
  Header h;
  // Doubt counts as loaded: on an unreadable header or entry the answer is true, and
  // ELFFile_VerifyData then hashes the section as it stands instead of as zeros.
  if (!ReadHeader(stream, &h)) return true;
  const size_t entry = h.wide ? 56 : 32;
  // Without program headers nothing is loaded, so this test precedes the one on the entry size,
  // which may then be 0.
  if (h.program_count == 0) return false;
  if (h.program_entry_size < entry) return true;
  for (uint16_t i = 0; i < h.program_count; ++i) {
    uint8_t bytes[56] = {};
    if (!ProgramFile_ReadAt(stream, int64_t(h.program_offset + uint64_t(i) * h.program_entry_size), bytes, entry))
      return true;
    const bool be = h.big_endian;
    if (ProgramFile_U32(bytes, be) != kProgramLoad) continue;
    const uint64_t start = h.wide ? ProgramFile_U64(bytes + 8, be) : ProgramFile_U32(bytes + 4, be);
    const uint64_t length = h.wide ? ProgramFile_U64(bytes + 32, be) : ProgramFile_U32(bytes + 16, be);
    // Both ranges are half open, so ones that only touch do not overlap: contents from 100 up to
    // 200 and a segment starting at 200 give 200 < 200, which is false.
    if (offset < start + length && start < offset + size) return true;
  }
  return false;
}

// The appended signature: where the signed image ends and the CMS bytes.
bool ReadSignature(Stream* stream, int64_t* covered, std::vector<uint8_t>* signature) {
  const int64_t length = ProgramFile_Length(stream);
  const int64_t trailer = int64_t(kSignatureRecordSize + kSignatureMagicSize);
  if (length < trailer) return false;
  uint8_t bytes[kSignatureRecordSize + kSignatureMagicSize];
  if (!ProgramFile_ReadAt(stream, length - trailer, bytes, sizeof bytes)) return false;
  if (std::memcmp(bytes + kSignatureRecordSize, kSignatureMagic, kSignatureMagicSize) != 0) return false;
  if (bytes[2] != kIdTypePkcs7) return false;
  // This length is big-endian whatever the byte order of the ELF image.
  const int64_t size = ProgramFile_U32(bytes + 8, true);
  // The last test keeps `covered` from going negative. A 10000-byte file with a 1500-byte
  // signature gives 10000 - 40 - 1500 = 8460: the image is bytes 0 to 8459, and the CMS starts at
  // 8460.
  if (size == 0 || size > kMaxSignature || size > length - trailer) return false;
  *covered = length - trailer - size;
  // ELFFile_HasCertificate passes null and needs only the record's checks, so the CMS bytes are
  // not read for it.
  if (signature == nullptr) return true;
  signature->resize(size_t(size));
  return ProgramFile_ReadAt(stream, *covered, signature->data(), signature->size());
}

}  // namespace

bool ELFFile_IsValidStream(Stream* stream) {
  Header header;
  return stream != nullptr && ReadHeader(stream, &header);
}

bool ELFFile_IsValid(const char* path) {
  ProgramFileReader reader(path);
  return reader.stream() != nullptr && ELFFile_IsValidStream(reader.stream());
}

bool ELFFile_GetSectionOffset(Stream* stream, const char* name, int64_t* offset, int64_t* size) {
  *offset = *size = 0;
  Section section;
  if (!FindSection(stream, name, &section)) return false;
  const int64_t length = ProgramFile_Length(stream);
  // The offset is checked against the length before it is subtracted, as the unsigned difference
  // would otherwise wrap and admit a section beyond the end.
  if (section.size == 0 || section.size >= (uint64_t(1) << 32) || section.offset > uint64_t(length) ||
      section.size > uint64_t(length) - section.offset)
    return false;
  *offset = int64_t(section.offset);
  *size = int64_t(section.size);
  return true;
}

bool ELFFile_GetDataStoreOffset(Stream* stream, int64_t* offset, int64_t* size) {
  return ELFFile_GetSectionOffset(stream, ".datastore", offset, size);
}

bool ELFFile_GetSkinStoreOffset(Stream* stream, int64_t* offset, int64_t* size) {
  return ELFFile_GetSectionOffset(stream, ".skinstore", offset, size);
}

bool ELFFile_GetInfoDictionary(const char* path, void* dictionary) {
  ProgramFileReader reader(path);
  int64_t offset = 0, size = 0;
  if (reader.stream() == nullptr || !ELFFile_GetSectionOffset(reader.stream(), ".version.json", &offset, &size) ||
      size > kMaxInfoSection)
    return false;
  std::string text(size_t(size), '\0');
  if (!ProgramFile_ReadAt(reader.stream(), offset, text.data(), text.size())) return false;
  // A section padded with NULs after the document reads up to the first one.
  text.resize(strnlen(text.c_str(), text.size()));
  // The JSON goes into a dictionary of its own, so a failed parse cannot leave part of it in the
  // caller's.
  void* parsed = Dictionary_Create();
  core::JSON json(parsed);
  const bool loaded = !text.empty() && json.Load(std::string_view(text));
  if (loaded) {
    // Set before the merge so that keys differing only in case overwrite each other instead of
    // standing side by side.
    Dictionary_SetCaseSensitive(dictionary, false);
    Dictionary_Merge(dictionary, parsed, kDictionaryMergeOverwrite);
  }
  Dictionary_Release(&parsed);
  return loaded;
}

bool ELFFile_HasCertificate(const char* path) {
  ProgramFileReader reader(path);
  int64_t covered = 0;
  return reader.stream() != nullptr && ELFFile_IsValidStream(reader.stream()) &&
         ReadSignature(reader.stream(), &covered, nullptr);
}

bool ELFFile_Verify(CertStoreInterface* store, const char* path) {
  ProgramFileReader reader(path);
  return reader.stream() != nullptr && ELFFile_VerifyData(store, reader.stream());
}

bool ELFFile_VerifyData(CertStoreInterface* store, Stream* stream) {
  int64_t covered = 0;
  std::vector<uint8_t> signature;
  if (!ELFFile_IsValidStream(stream) || !ReadSignature(stream, &covered, &signature)) return false;
  PKCS7* pkcs7 = PKCS7_Create();
  bool verified = false;
  const HashInterface* digest = nullptr;
  if (PKCS7_BuildFromBuffer(pkcs7, signature.data(), int32_t(signature.size())))
    digest = PKCS7_GetSignerInfoHashInterface(pkcs7);
  // 32 bytes is the length of a SHA-256 digest, so a signer naming SHA-1, with 20, is refused
  // before anything is hashed.
  if (digest != nullptr && digest->kDigestSize >= 32 && !PKCS7_HasIndirectDataContent(pkcs7)) {
    // The data store's contents count as zeros when it lies outside every
    // loaded segment (it is written after signing); its header is covered.
    int64_t store_offset = 0, store_size = 0;
    // A store inside a loaded segment is hashed with its real bytes, so changing it breaks the
    // signature.
    const bool has_store = ELFFile_GetDataStoreOffset(stream, &store_offset, &store_size) &&
                           !InLoadedSegment(stream, uint64_t(store_offset), uint64_t(store_size));
    // A store that reaches past the signed image would overlap the signature, and the last range
    // below would have a negative length; such a file fails.
    const bool store_inside = !has_store || store_offset + store_size <= covered;
    Hash* hash = Hash_Create();
    Hash_SetInterface(hash, digest);
    bool hashed = store_inside;
    if (hashed && has_store) {
      // Three parts stand in for the image: with 8460 covered bytes and a store of 1024 at 4096,
      // they are bytes 0 to 4095, then 1024 zeros, then the 3340 bytes from 5120 on.
      hashed = core::impl::ProgramFile_HashRange(stream, hash, 0, store_offset);
      // One buffer of at most a page serves the whole store, however large, and the last round
      // passes only what is left.
      const std::vector<uint8_t> zeros(size_t(std::min<int64_t>(store_size, core::impl::kProgramFilePageSize)));
      for (int64_t left = store_size; hashed && left > 0; left -= int64_t(zeros.size()))
        hashed = Hash_Process(hash, zeros.data(), size_t(std::min<int64_t>(left, int64_t(zeros.size()))));
      hashed = hashed && core::impl::ProgramFile_HashRange(stream, hash, store_offset + store_size,
                                                            covered - store_offset - store_size);
    } else if (hashed) {
      hashed = core::impl::ProgramFile_HashRange(stream, hash, 0, covered);
    }
    uint8_t value[HASH_MAXSIZE] = {};
    if (hashed && Hash_GetDigest(hash, value, sizeof value))
      verified = PKCS7_VerifyDigest(pkcs7, store, value, int32_t(sizeof value));
    Hash_Delete(&hash);
  }
  PKCS7_Delete(&pkcs7);
  return verified;
}
