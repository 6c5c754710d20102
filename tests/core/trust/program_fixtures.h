// Minimal program files for the readers' structural checks: a PE32+ image
// without sections and a thin 64-bit Mach-O image, each carrying the
// signature bytes a test gives, and universal files around Mach-O slices.
// The peers in signature_peer_test.cpp make real, signed ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

inline void PutLe(std::string* bytes, size_t at, uint32_t value, int width = 4) {
  for (int i = 0; i < width; ++i) (*bytes)[at + i] = char(value >> (8 * i));
}

inline void PutBe(std::string* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = char(value >> (8 * (3 - i)));
}

// A PE32+ image of headers only; its certificate table, at the end of the
// file, is `table` as it is (empty: no certificate directory entry).
inline std::string MakePe(const std::string& table) {
  constexpr uint32_t kNt = 64;
  constexpr uint32_t kHeaders = kNt + 24 + 240;
  std::string pe(kHeaders, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  PutLe(&pe, 60, kNt);
  pe.replace(kNt, 4, std::string("PE\0\0", 4));
  PutLe(&pe, kNt + 20, 240, 2);     // SizeOfOptionalHeader
  PutLe(&pe, kNt + 24, 0x20b, 2);   // PE32+
  PutLe(&pe, kNt + 84, kHeaders);   // SizeOfHeaders
  PutLe(&pe, kNt + 132, 16);        // NumberOfRvaAndSizes
  if (!table.empty()) {
    PutLe(&pe, kNt + 168, kHeaders);  // certificate table: file offset, size
    PutLe(&pe, kNt + 172, uint32_t(table.size()));
  }
  return pe + table;
}

// A WIN_CERTIFICATE whose dwLength is `length` around the bytes, padded
// with zeros to `size` bytes when that is longer.
inline std::string WinCertificate(uint32_t length, const std::string& der, size_t size = 0) {
  std::string record(8, '\0');
  PutLe(&record, 0, length);
  PutLe(&record, 4, 0x0200, 2);
  PutLe(&record, 6, 2, 2);
  record += der;
  if (record.size() < size) record.resize(size, '\0');
  return record;
}

// A thin 64-bit Mach-O image whose LC_CODE_SIGNATURE names a SuperBlob
// holding one signature blob with the CMS bytes.
inline std::string MakeMachO(const std::string& cms) {
  std::string image(32 + 16, '\0');
  PutLe(&image, 0, 0xfeedfacf);
  PutLe(&image, 16, 1);   // ncmds
  PutLe(&image, 20, 16);  // sizeofcmds
  std::string blobs(20 + 8, '\0');
  PutBe(&blobs, 0, 0xfade0cc0);
  PutBe(&blobs, 4, uint32_t(blobs.size() + cms.size()));
  PutBe(&blobs, 8, 1);
  PutBe(&blobs, 12, 0x10000);  // the signature slot
  PutBe(&blobs, 16, 20);
  PutBe(&blobs, 20, 0xfade0b01);
  PutBe(&blobs, 24, uint32_t(8 + cms.size()));
  blobs += cms;
  PutLe(&image, 32, 0x1d);  // LC_CODE_SIGNATURE
  PutLe(&image, 36, 16);
  PutLe(&image, 40, uint32_t(image.size()));
  PutLe(&image, 44, uint32_t(blobs.size()));
  return image + blobs;
}

// A universal file (big-endian header) with one architecture record per
// slice, the slices following the records in order.
inline std::string MakeUniversal(const std::vector<std::string>& slices) {
  std::string file(8 + 20 * slices.size(), '\0');
  PutBe(&file, 0, 0xcafebabe);
  PutBe(&file, 4, uint32_t(slices.size()));
  for (size_t i = 0; i < slices.size(); ++i) {
    PutBe(&file, 8 + 20 * i + 8, uint32_t(file.size()));
    PutBe(&file, 8 + 20 * i + 12, uint32_t(slices[i].size()));
    file += slices[i];
  }
  return file;
}

}  // namespace test
