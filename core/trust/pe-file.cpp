// PEFile: headers, certificate table and the Authenticode image digest.
#include "core/trust/pe-file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "core/crypto/asn1-internal.h"
#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/text/strw.h"
#include "core/trust/pkcs7.h"
#include "core/trust/program-file-internal.h"

using core::impl::ProgramFile_Length;
using core::impl::ProgramFile_ReadAt;
using core::impl::ProgramFile_U16;
using core::impl::ProgramFile_U32;
using core::impl::ProgramFileReader;

namespace {

// Reads Windows PE images: their headers, their attached certificate, the digest that certificate
// signs and their version strings. The entry points begin with the same header pass, which fills
// one record of file offsets and sizes that the later steps depend on. Verification takes the
// certificate's DER bytes and the sorted section list, hashes the image with the digest algorithm
// the signer names, and lets the PKCS7 code compare and judge the result. Version data takes
// another path: the resource section is loaded whole and searched in memory, first for named
// strings and then for the binary version numbers that fill the gaps.
constexpr uint16_t kMagicPE32 = 0x10b;
constexpr uint16_t kMagicPE32Plus = 0x20b;
// Also fixes the size of the stack table in ReadResourceSection, which must refuse larger counts
// before it reads.
constexpr uint32_t kMaxSections = 96;
constexpr int64_t kMaxSignature = 1024 * 1024;
constexpr uint32_t kCertificateDirectory = 4;
// A WIN_CERTIFICATE counts from 11 bytes: its 8-byte header and a start of
// DER.
constexpr uint32_t kMinCertificate = 11;
constexpr uint32_t kMaxResources = 16 * 1024 * 1024;
constexpr uint32_t kFixedFileInfoSignature = 0xfeef04bd;

// Filled by ReadHeaders straight from the file. The certificate fields mean something only once
// HasCertificateDirectory has agreed, since the optional header may be too short to hold them.
struct Headers {
  uint32_t nt = 0;  // e_lfanew
  bool plus = false;
  uint16_t section_count = 0;
  uint16_t optional_size = 0;
  uint32_t size_of_headers = 0;
  uint32_t directory_count = 0;
  int64_t checksum_at = 0;
  int64_t certificate_entry_at = 0;
  uint32_t certificate_offset = 0;
  uint32_t certificate_size = 0;
};

// A section's raw data in the file, as size and file offset; its address in memory plays no part
// here.
struct Section {
  uint32_t size = 0;
  uint32_t pointer = 0;
};

bool ReadHeaders(Stream* stream, Headers* h) {
  uint8_t dos[64];
  if (!ProgramFile_ReadAt(stream, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  h->nt = ProgramFile_U32(dos + 60, false);
  uint8_t nt[24 + 240] = {};
  // Only 26 bytes are read at first, enough to reach the magic that tells how long the optional
  // header is.
  if (h->nt > (1u << 30) || !ProgramFile_ReadAt(stream, h->nt, nt, 24 + 2)) return false;
  if (std::memcmp(nt, "PE\0\0", 4) != 0) return false;
  const uint16_t magic = ProgramFile_U16(nt + 24, false);
  if (magic != kMagicPE32 && magic != kMagicPE32Plus) return false;
  h->plus = magic == kMagicPE32Plus;
  // The optional header with its full 16 data directories. They are read even if the image
  // declares fewer, so a file that ends before them is refused.
  const size_t standard = h->plus ? 240 : 224;
  if (!ProgramFile_ReadAt(stream, h->nt, nt, 24 + standard)) return false;
  h->section_count = ProgramFile_U16(nt + 6, false);
  h->optional_size = ProgramFile_U16(nt + 20, false);
  h->size_of_headers = ProgramFile_U32(nt + 84, false);
  h->checksum_at = int64_t(h->nt) + 88;
  // Offsets from here on count from the PE signature: 4 bytes of signature and 20 of file header
  // come before the optional header. The 64-bit layout puts the directories 16 bytes later.
  const int directories = h->plus ? 132 : 116;
  h->directory_count = ProgramFile_U32(nt + directories, false);
  // The certificate entry is the fifth of 8 bytes each: 132 + 4 + 32 = 168 for PE32+, 116 + 4 + 32
  // = 152 for PE32.
  const int entry = directories + 4 + int(kCertificateDirectory) * 8;
  h->certificate_entry_at = int64_t(h->nt) + entry;
  h->certificate_offset = ProgramFile_U32(nt + entry, false);
  h->certificate_size = ProgramFile_U32(nt + entry + 4, false);
  return true;
}

// The certificate directory is usable when the headers are long enough to
// hold it.
bool HasCertificateDirectory(const Headers& h) {
  // The end of the entry measured from the start of the optional header: 168 - 24 + 8 = 152 for
  // PE32+ and 136 for PE32.
  const uint32_t end = uint32_t(h.certificate_entry_at - h.nt - 24 + 8);
  return h.directory_count > kCertificateDirectory && h.optional_size >= end;
}

bool ReadSections(Stream* stream, const Headers& h, std::vector<Section>* sections) {
  if (h.section_count > kMaxSections) return false;
  std::vector<uint8_t> table(size_t(h.section_count) * 40);
  // The table follows the optional header at its declared size, not at the size ReadHeaders
  // assumed. With the PE header at 128 and 240 optional bytes it starts at 392, and three sections
  // end at 512.
  const int64_t at = int64_t(h.nt) + 24 + h.optional_size;
  if (!table.empty() && !ProgramFile_ReadAt(stream, at, table.data(), table.size())) return false;
  // The headers must hold the whole section table.
  if (at + int64_t(table.size()) > int64_t(h.size_of_headers)) return false;
  for (size_t i = 0; i < h.section_count; ++i) {
    Section section{ProgramFile_U32(&table[i * 40 + 16], false), ProgramFile_U32(&table[i * 40 + 20], false)};
    // Sections without bytes in the file, such as zero-filled data, have nothing to hash or
    // measure.
    if (section.size != 0 && section.pointer != 0) sections->push_back(section);
  }
  // HashImage needs file order, because it refuses a section that starts before the previous one
  // ended.
  std::stable_sort(sections->begin(), sections->end(),
                   [](const Section& a, const Section& b) { return a.pointer < b.pointer; });
  return true;
}

// The raw bytes of the first section named ".rsrc" (any case).
bool ReadResourceSection(Stream* stream, const Headers& h, std::vector<uint8_t>* bytes) {
  if (h.section_count > kMaxSections) return false;
  // The whole section table, on the stack (a pointer into a heap copy of it
  // makes GCC 12 see a free of a pointer inside the block).
  std::array<uint8_t, kMaxSections * 40> table;
  const size_t length = size_t(h.section_count) * 40;
  const int64_t at = int64_t(h.nt) + 24 + h.optional_size;
  if (length == 0 || !ProgramFile_ReadAt(stream, at, table.data(), length)) return false;
  for (size_t i = 0; i < h.section_count; ++i) {
    const uint8_t* entry = table.data() + i * 40;
    // The name field is 8 bytes padded with NULs, so a longer name such as ".rsrc1" does not
    // match.
    if (strncasecmp(reinterpret_cast<const char*>(entry), ".rsrc", 8) != 0) continue;
    const uint32_t size = ProgramFile_U32(entry + 16, false);
    // The size is checked before the buffer grows to it; a bad first match ends the search.
    if (size < 1 || size > kMaxResources) return false;
    bytes->resize(size);
    return ProgramFile_ReadAt(stream, ProgramFile_U32(entry + 20, false), bytes->data(), bytes->size());
  }
  return false;
}

// The version resource's blocks inside the .rsrc bytes. Every offset is
// checked against the section; every step moves forward.
class VersionResource {
 public:
  // Keeps a reference, not a copy: the vector must outlive this object and stay unchanged.
  explicit VersionResource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  // Every String of the StringFileInfo block as a string item; true when
  // one was read.
  bool ReadStrings(void* dictionary) const {
    const size_t key = Find(u"StringFileInfo");
    if (key == kNone || key < 6) return false;
    // Find gives the place of the key text, and a block begins 6 bytes earlier with its length,
    // value length and type.
    const size_t block = key - 6;
    const size_t block_end = std::min(bytes_.size(), block + U16(block));
    bool read = false;
    // The key takes 14 letters and a NUL, 30 bytes, after which the first string table starts at a
    // multiple of four. A table needs 24 bytes for its own head: 6 of lengths and type, and an
    // 8-letter key with its NUL.
    for (size_t table = Align(key + 30); table + 24 <= block_end;) {
      const size_t table_length = U16(table);
      if (table_length < 24) break;
      const size_t table_end = std::min(block_end, table + table_length);
      for (size_t string = Align(table + 24); string + 6 < table_end;) {
        // The value length counts UTF-16 units, not bytes. For a string at 100 with an 8-letter
        // key, the key runs from 106 to 122 and the value starts at 124; 5 units end it at 134,
        // and the next string starts at 136.
        const size_t value_units = U16(string + 2);
        const size_t name = string + 6;
        const size_t name_end = TextEnd(name, table_end);
        if (name_end == kNone) break;
        const size_t value = Align(name_end + 2);
        const size_t value_end = std::min(table_end, value + 2 * value_units);
        if (value > value_end) break;
        // A value without a NUL yields kNone, the largest size_t, so the minimum falls back to the
        // end of the value.
        const size_t text_end = std::min(value_end, TextEnd(value, value_end));
        const std::string key_text = Text(name, name_end);
        if (!key_text.empty()) {
          Dictionary_SetStringByKey(dictionary, key_text.c_str(), Text(value, text_end).c_str());
          read = true;
        }
        const size_t next = Align(value_end);
        // Guards against standing still: the loop ends unless the next string lies further on.
        if (next <= string) break;
        string = next;
      }
      const size_t next = Align(table + table_length);
      if (next <= table) break;
      table = next;
    }
    return read;
  }

  // Missing "FileVersion" and "ProductVersion" from the fixed file info;
  // true when it was found.
  bool ReadFixedInfo(void* dictionary) const {
    const size_t key = Find(u"VS_VERSION_INFO");
    if (key == kNone) return false;
    // The key with its NUL takes 32 bytes, and two bytes of padding bring the fixed info to a
    // multiple of four.
    const size_t fixed = key + 34;
    if (fixed + 24 > bytes_.size() || U32(fixed) != kFixedFileInfoSignature) return false;
    struct Field {
      const char* name;
      size_t at;
    };
    for (const Field& field : {Field{"FileVersion", fixed + 8}, Field{"ProductVersion", fixed + 16}}) {
      // An entry that is already there wins, so ReadStrings has to run first for the textual
      // versions to take precedence.
      if (Dictionary_ContainsKey(dictionary, field.name)) continue;
      const uint32_t high = U32(field.at), low = U32(field.at + 4);
      const std::string text = std::to_string(high >> 16) + "." + std::to_string(high & 0xffff) + "." +
                               std::to_string(low >> 16) + "." + std::to_string(low & 0xffff);
      Dictionary_SetStringByKey(dictionary, field.name, text.c_str());
    }
    return true;
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;

  // Rounds up to a multiple of four, so 5 gives 8 and 8 stays 8. Offsets count from the start of
  // the section bytes.
  static size_t Align(size_t at) { return (at + 3) & ~size_t(3); }
  // Reads outside the section give 0, which the callers take as an empty length or the end of a
  // text.
  uint16_t U16(size_t at) const { return at + 2 <= bytes_.size() ? ProgramFile_U16(&bytes_[at], false) : 0; }
  uint32_t U32(size_t at) const { return at + 4 <= bytes_.size() ? ProgramFile_U32(&bytes_[at], false) : 0; }

  // The offset of the UTF-16 text (with its NUL), or kNone.
  size_t Find(std::u16string_view text) const {
    std::string pattern;
    for (char16_t unit : text) pattern += {char(unit & 0xff), char(unit >> 8)};
    // Including the NUL keeps a longer text that merely begins the same way from matching.
    pattern += {'\0', '\0'};
    const auto* begin = reinterpret_cast<const char*>(bytes_.data());
    const std::string_view haystack(begin, bytes_.size());
    // A match at an odd offset would straddle two UTF-16 units, so the search moves on by one byte
    // and tries again.
    for (size_t at = haystack.find(pattern); at != std::string_view::npos; at = haystack.find(pattern, at + 1))
      if (at % 2 == 0) return at;
    return kNone;
  }
  // The offset of the NUL unit ending the text at `at`, below `end`, or kNone.
  size_t TextEnd(size_t at, size_t end) const {
    for (; at + 2 <= end; at += 2)
      if (U16(at) == 0) return at;
    return kNone;
  }
  std::string Text(size_t begin, size_t end) const {
    std::u16string units;
    for (size_t at = begin; at + 2 <= end; at += 2) units.push_back(char16_t(U16(at)));
    return core::FromUtf16(units);
  }

  const std::vector<uint8_t>& bytes_;
};

// The first WIN_CERTIFICATE's dwLength when it exceeds 10, lies inside the
// certificate table and its first 11 bytes can be read; 0 otherwise.
uint32_t CertificateLength(Stream* stream, const Headers& h) {
  if (!HasCertificateDirectory(h)) return 0;
  uint8_t record[kMinCertificate];
  if (!ProgramFile_ReadAt(stream, h.certificate_offset, record, sizeof record)) return 0;
  const uint32_t length = ProgramFile_U32(record, false);
  // The lower bound matters to ReadCertificate, which subtracts the 8-byte header from this
  // length.
  if (length < kMinCertificate || length > h.certificate_size || int64_t(length) - 8 > kMaxSignature) return 0;
  return length;
}

// The DER bytes of the first WIN_CERTIFICATE. Signers pad the entry to a
// multiple of eight bytes with whatever they please; that alignment is no
// part of the signature (the image digest leaves the table out).
bool ReadCertificate(Stream* stream, const Headers& h, std::vector<uint8_t>* der) {
  const uint32_t length = CertificateLength(stream, h);
  if (length == 0) return false;
  der->resize(length - 8);
  if (!ProgramFile_ReadAt(stream, int64_t(h.certificate_offset) + 8, der->data(), der->size())) return false;
  const core::impl::ASN1Header header = core::impl::ASN1ReadHeader(der->data(), int64_t(der->size()), 0);
  const int64_t extent = header.header + header.length;
  // Trims only what can be alignment, fewer than 8 bytes. If 1008 bytes hold a DER value of 1005,
  // the last 3 go; with 8 or more left over, or an indefinite length, the bytes stay as they are
  // and the PKCS7 parser gets them all.
  if (header.length >= 0 && !header.indefinite && extent <= int64_t(der->size()) && int64_t(der->size()) - extent < 8)
    der->resize(size_t(extent));
  return true;
}

// The Authenticode image digest.
bool HashImage(Stream* stream, const Headers& h, const std::vector<Section>& sections, Hash* hash) {
  using core::impl::ProgramFile_HashRange;
  const int64_t length = ProgramFile_Length(stream);
  const int64_t certificate_at = h.certificate_offset;
  const int64_t headers_end = h.size_of_headers;
  // The certificate table is left out of the digest, so it has to end exactly at the end of the
  // file; otherwise bytes behind it would go unnoticed.
  if (int64_t(certificate_at) + h.certificate_size != length) return false;
  if (headers_end < h.certificate_entry_at + 8 || headers_end > certificate_at) return false;
  // Skips the 4-byte checksum and the 8-byte certificate entry, which signing itself changes. With
  // the PE header at 128 in a PE32+ image, the ranges are 0 to 216, 220 to 296, and 304 to the end
  // of the headers.
  if (!ProgramFile_HashRange(stream, hash, 0, h.checksum_at) ||
      !ProgramFile_HashRange(stream, hash, h.checksum_at + 4, h.certificate_entry_at - h.checksum_at - 4) ||
      !ProgramFile_HashRange(stream, hash, h.certificate_entry_at + 8, headers_end - h.certificate_entry_at - 8))
    return false;
  int64_t total = headers_end;
  int64_t end = headers_end;
  for (const Section& section : sections) {
    // Sections may neither overlap the headers or each other nor reach into the certificate table.
    if (section.pointer < end || int64_t(section.pointer) + section.size > certificate_at) return false;
    if (!ProgramFile_HashRange(stream, hash, section.pointer, section.size)) return false;
    end = int64_t(section.pointer) + section.size;
    total += section.size;
  }
  // Data after the sections is signed as well. With 1024 bytes of headers, one section of 2048
  // right behind them, and a 5000-byte file ending in a 1000-byte table, the 928 bytes from 3072
  // on are added.
  if (length > total + h.certificate_size)
    return ProgramFile_HashRange(stream, hash, total, length - h.certificate_size - total);
  return true;
}

}  // namespace

bool PEFile_IsValidStream(Stream* stream) {
  Headers headers;
  return stream != nullptr && ReadHeaders(stream, &headers);
}

bool PEFile_IsValid(const char* path) {
  ProgramFileReader reader(path);
  return reader.stream() != nullptr && PEFile_IsValidStream(reader.stream());
}

// Reports the directory entry as written, without comparing it with the stream's length; on
// failure both outputs are zero.
bool PEFile_GetDataStoreOffset(Stream* stream, int64_t* offset, int64_t* size) {
  *offset = *size = 0;
  Headers h;
  if (!ReadHeaders(stream, &h) || !HasCertificateDirectory(h) || h.certificate_size == 0) return false;
  *offset = h.certificate_offset;
  *size = h.certificate_size;
  return true;
}

bool PEFile_GetImageSize(Stream* stream, int64_t* size) {
  *size = 0;
  Headers h;
  std::vector<Section> sections;
  if (!ReadHeaders(stream, &h) || !ReadSections(stream, h, &sections)) return false;
  int64_t end = h.size_of_headers;
  // Takes the furthest end, never less than the headers. Appended data and the certificate table
  // do not count unless a section covers them.
  for (const Section& section : sections) end = std::max(end, int64_t(section.pointer) + section.size);
  *size = end;
  return true;
}

bool PEFile_HasCertificate(const char* path) {
  ProgramFileReader reader(path);
  Headers h;
  // Tells only that a plausible certificate entry is present; its content is neither parsed nor
  // verified.
  return reader.stream() != nullptr && ReadHeaders(reader.stream(), &h) && CertificateLength(reader.stream(), h) != 0;
}

bool PEFile_Verify(CertStoreInterface* store, const char* path) {
  ProgramFileReader reader(path);
  return reader.stream() != nullptr && PEFile_VerifyData(store, reader.stream());
}

bool PEFile_VerifyData(CertStoreInterface* store, Stream* stream) {
  Headers h;
  std::vector<uint8_t> der;
  std::vector<Section> sections;
  // ReadCertificate also checks that the certificate directory exists, which HashImage relies on
  // when it uses those header fields.
  if (!ReadHeaders(stream, &h) || !ReadCertificate(stream, h, &der) || !ReadSections(stream, h, &sections))
    return false;
  PKCS7* pkcs7 = PKCS7_Create();
  bool verified = false;
  // The indirect-data content is what carries the image digest in an Authenticode signature; a
  // message without it says nothing about this file.
  if (PKCS7_BuildFromBuffer(pkcs7, der.data(), int32_t(der.size())) && PKCS7_HasIndirectDataContent(pkcs7) &&
      PKCS7_GetSignerInfoHashInterface(pkcs7) != nullptr) {
    Hash* hash = Hash_Create();
    // The signer's algorithm must be set before HashImage feeds the first bytes.
    Hash_SetInterface(hash, PKCS7_GetSignerInfoHashInterface(pkcs7));
    uint8_t digest[HASH_MAXSIZE] = {};
    if (HashImage(stream, h, sections, hash) && Hash_GetDigest(hash, digest, sizeof digest))
      verified = PKCS7_VerifyDigest(pkcs7, store, digest, int32_t(sizeof digest));
    Hash_Delete(&hash);
  }
  PKCS7_Delete(&pkcs7);
  return verified;
}

bool PEFile_GetInfoDictionary(const char* path, void* dictionary) {
  ProgramFileReader reader(path);
  Headers h;
  std::vector<uint8_t> resources;
  if (reader.stream() == nullptr || !ReadHeaders(reader.stream(), &h) ||
      !ReadResourceSection(reader.stream(), h, &resources))
    return false;
  const VersionResource version(resources);
  // Both readers run before the results are combined, so finding strings does not keep the fixed
  // info from supplying a missing version.
  const bool strings = version.ReadStrings(dictionary);
  const bool fixed = version.ReadFixedInfo(dictionary);
  return strings || fixed;
}
