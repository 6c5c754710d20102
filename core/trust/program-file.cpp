// Reading helpers shared by the program-file readers.
#include <algorithm>

#include "core/files/file.h"
#include "core/streams/stream.h"
#include "core/trust/program-file-internal.h"

namespace core::impl {

// Seeks from the start of the stream, then loops because one read may return fewer bytes than
// asked. A read of zero or less before the buffer is full fails and leaves it partly written; a
// size of 0 only seeks.
bool ProgramFile_ReadAt(Stream* stream, int64_t offset, void* buffer, size_t size) {
  if (offset < 0 || !Stream_Seek(stream, offset, 0)) return false;
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    // Stream_Read counts in int, so one request is capped at 1 GiB: 3 GiB takes at least three
    // rounds.
    const int want = int(std::min<size_t>(size - done, 1 << 30));
    const int count = Stream_Read(stream, bytes + done, want);
    if (count <= 0) return false;
    done += size_t(count);
  }
  return true;
}

int64_t ProgramFile_Length(Stream* stream) {
  int64_t length = -1;
  return Stream_Length(stream, &length) ? length : -1;
}

bool ProgramFile_HashRange(Stream* stream, Hash* hash, int64_t offset, int64_t length) {
  // One buffer serves the whole range: 150000 bytes pass through as 65536, 65536 and 18928. A zero
  // or negative length hashes nothing and answers true.
  std::vector<uint8_t> page(size_t(std::min<int64_t>(std::max<int64_t>(length, 0), kProgramFilePageSize)));
  while (length > 0) {
    const size_t step = size_t(std::min<int64_t>(length, kProgramFilePageSize));
    if (!ProgramFile_ReadAt(stream, offset, page.data(), step) || !Hash_Process(hash, page.data(), step))
      return false;
    offset += int64_t(step);
    length -= int64_t(step);
  }
  return true;
}

uint16_t ProgramFile_U16(const uint8_t* b, bool big_endian) {
  return big_endian ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]);
}

// Bytes 12 34 56 78 give 0x12345678 big-endian and 0x78563412 little-endian.
uint32_t ProgramFile_U32(const uint8_t* b, bool big_endian) {
  const uint32_t high = ProgramFile_U16(b + (big_endian ? 0 : 2), big_endian);
  const uint32_t low = ProgramFile_U16(b + (big_endian ? 2 : 0), big_endian);
  return high << 16 | low;
}

uint64_t ProgramFile_U64(const uint8_t* b, bool big_endian) {
  const uint64_t high = ProgramFile_U32(b + (big_endian ? 0 : 4), big_endian);
  const uint64_t low = ProgramFile_U32(b + (big_endian ? 4 : 0), big_endian);
  return high << 32 | low;
}

ProgramFileReader::ProgramFileReader(const char* path) {
  if (path == nullptr || *path == '\0') return;
  file_ = File_Create();
  File_SetRetries(file_, 1);
  if (File_Open(file_, path, kFileOpenShare | kFileOpenQuietMissing | kFileOpenRegularOnly))
    stream_ = File_GetStreamHandle(file_);
}

ProgramFileReader::~ProgramFileReader() {
  // A failed open leaves file_ set and stream_ null, so the file object is released on that path
  // too.
  if (file_ == nullptr) return;
  File_Close(file_);
  File_Delete(&file_);
}

}  // namespace core::impl
