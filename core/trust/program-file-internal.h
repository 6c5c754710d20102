// Reading helpers shared by the program-file readers (ELF, PE, disk image,
// data store, executable checks). Private to core/trust/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/crypto/hash.h"

struct File;
struct Stream;

namespace core::impl {

// Largest piece read into memory at once while hashing a file.
constexpr int kProgramFilePageSize = 64 * 1024;

// Reads exactly `size` bytes at `offset`; false on a short read.
bool ProgramFile_ReadAt(Stream* stream, int64_t offset, void* buffer, size_t size);
// The stream's length, or -1.
int64_t ProgramFile_Length(Stream* stream);
// Feeds `length` bytes from `offset` to the hash in pieces of at most
// kProgramFilePageSize; false on a short read or a hash failure.
bool ProgramFile_HashRange(Stream* stream, Hash* hash, int64_t offset, int64_t length);

// Little- and big-endian fields of a buffer.
uint16_t ProgramFile_U16(const uint8_t* bytes, bool big_endian);
uint32_t ProgramFile_U32(const uint8_t* bytes, bool big_endian);
uint64_t ProgramFile_U64(const uint8_t* bytes, bool big_endian);

// The file a path's program reads: an application bundle's executable, the
// running executable for another directory, else the path itself.
std::string ProgramFile_ResolveExecutable(const char* path);

// An open program file: shared reading, one open attempt, regular files
// only (a directory never opens). Closes itself.
class ProgramFileReader {
 public:
  explicit ProgramFileReader(const char* path);
  ~ProgramFileReader();
  ProgramFileReader(const ProgramFileReader&) = delete;
  ProgramFileReader& operator=(const ProgramFileReader&) = delete;
  // Null when the file did not open.
  Stream* stream() const { return stream_; }

 private:
  File* file_ = nullptr;
  Stream* stream_ = nullptr;
};

}  // namespace core::impl
