// core::DataStore: the small block of data written into a program file or
// disk image after it was built (by tooling outside this system), in a
// place code signing leaves alone: the certificate table area of a PE file,
// the code-signature area a disk image's "koly" trailer names, or the
// section ".datastore" of an ELF file (tested in this order).
//
// Format V1: "QVRDATASTORE" anywhere in the region, then text up to a NUL,
// the region's end or 4096 bytes. Format V2: "QVRDS", a version '1'..'3', a
// big-endian capacity in KiB, payload length, (version '3') uncompressed
// length, CRC-32 over all of that with the CRC as zeros and the whole payload
// area; version '3' with a non-zero uncompressed length holds zlib or gzip
// data. A store is never trusted beyond its region; regions above 64 MiB
// and uncompressed stores above 16 MiB are refused.
//
// Disk images: DMGFile_* read the 512-byte trailer. Any thread.
#pragma once

#include <cstdint>
#include <string>

struct Stream;

constexpr char kDataStoreV1Signature[] = "QVRDATASTORE";
constexpr char kDataStoreV2Signature[] = "QVRDS";

namespace core {

class DataStore {
 public:
  // The store bytes of the file at `path` (V1 text without terminator, or
  // the V2 payload, inflated for version '3'); empty when there is none or
  // it is invalid (the reasons are DEBUG lines). Null or empty path: the
  // running application, or the disk image it runs from when that image's
  // path ends in ".dmg".
  static std::string Get(const char* path);
  // The same over an open stream.
  static std::string GetFromStream(Stream* stream);
};

}  // namespace core

// Whether the stream ends with a 512-byte trailer starting "koly".
bool DMGFile_IsValidStream(Stream* stream);
// The trailer's code-signature offset and length; zeros and false without a
// trailer or for a length of 2^32 or more.
bool DMGFile_GetDataStoreOffset(Stream* stream, int64_t* offset, int64_t* length);
