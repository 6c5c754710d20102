/*
 * Serves the content of one attached source, either a directory or a zip image held in memory,
 * through handles that are opened by name, read forward and closed. SkinFile_Attach fills the
 * process-wide state that every open reads. A handle then holds a descriptor or a zip reader, and
 * reads, seeks and the embedded stream go through whichever is set. A deflated zip entry can be
 * read raw: its stored bytes are wrapped in a gzip header and trailer instead of being inflated.
 * Attach comes first, and SetReadRaw must precede the open it should affect.
 */
#include "skin/files/skin-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/files/file.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/platform/platform-file-below.h"
#include "core/runtime/log.h"
#include "core/streams/stream.h"
#include "core/zip/zip-os.h"
#include "core/zip/zip-reader.h"
#include "skin/files/skin-store.h"

// Verbose lines of the handles ("SkinFile" at verbose level 1 or more).
#define SKIN_FILE_VERBOSE(format, ...) \
  do {                                 \
    if (Log_IsVerboseLevel("SkinFile", 1)) LOG_DEBUG("SkinFile - " format __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

namespace {

// The fixed gzip framing: 10 header bytes without optional fields, and 8 trailer bytes for CRC-32
// and length. Raw sizes are computed from both constants, so they must match what ReadZip emits.
constexpr int kGzipHeaderLength = 10;
constexpr int kGzipTrailerLength = 8;
constexpr int kSeekPiece = 8192;
constexpr uint16_t kMethodDeflate = 8;
// The "made by" host of entries whose high external attributes are a mode.
constexpr int kMadeByUnix = 3;

// A raw read moves through these in order. A plain zip read starts at kEntryData and stays there,
// so it gets no framing.
enum RawState : uint32_t { kHeaderDue = 0, kEntryData = 1, kTrailerGiven = 2 };

// Process-wide attach state.
struct Attached {
  std::string path;            // empty while nothing is attached
  bool directory = false;
  int root = -1;               // the directory's descriptor
  // Zip readers work directly on these bytes without a copy, so the image must not be resized or
  // released while a zip handle is open.
  std::vector<uint8_t> image;  // the zip image
};

// Allocated on first use and not freed, so it stays usable during static destruction.
Attached& Skin() {
  static Attached* attached = new Attached();
  return *attached;
}

}  // namespace

// At most one of `descriptor` and `reader` is set, and SkinFile_IsOpen tests just these two.
// `raw_requested` is the caller's wish and survives a close; `raw` tells what the current entry
// got.
struct SkinFile {
  unsigned tag = kSkinFileClassTag;
  int references = 1;
  std::string name;
  Stream stream;
  int descriptor = -1;        // directory entry
  void* reader = nullptr;     // zip entry
  mz_zip_file info = {};
  bool has_info = false;
  double modified = 0;
  int64_t size = 0;
  // Framing bytes that did not fit the caller's buffer. The array has the length of the header,
  // the longer of the two pieces.
  uint8_t pending[kGzipHeaderLength] = {};
  uint32_t pending_length = 0;
  uint32_t pending_position = 0;
  RawState raw_state = kHeaderDue;
  bool raw_requested = false;
  bool raw = false;

  SkinFile();
};

namespace {

// Stops on a record without the SkinFile tag, and hands the pointer back so that a getter can
// check and read in one expression.
SkinFile* Check(SkinFile* file) {
  CHECK_RECORD(file, kSkinFileClassTag);
  return file;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool StreamRead(void* impl, void* buffer, int size, int* done) {
  return SkinFile_Read(static_cast<SkinFile*>(impl), buffer, size, done);
}
bool StreamSeek(void* impl, int64_t offset, int origin) {
  return SkinFile_Seek(static_cast<SkinFile*>(impl), offset, origin);
}
// For a raw entry this is the length with the gzip framing, matching what StreamRead delivers.
bool StreamLength(void* impl, int64_t* length) {
  *length = SkinFile_GetFilesize(static_cast<SkinFile*>(impl));
  return true;
}
bool StreamIsOpen(void* impl) { return SkinFile_IsOpen(static_cast<SkinFile*>(impl)); }
bool StreamClose(void* impl) { return SkinFile_Close(static_cast<SkinFile*>(impl)); }

// Entries are positional in StreamVptr. Read, seek, length, is-open and close are provided; the
// other slots stay null.
const StreamVptr kSkinFileStream = {nullptr,      nullptr,      StreamRead,   StreamSeek, nullptr,
                                    nullptr,      StreamLength, StreamIsOpen, StreamClose};

// Lowest byte first whatever the host's byte order, as gzip requires: 0x12345678 becomes 78 56 34
// 12.
void PutLittle32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool OpenFromDisk(SkinFile* file, const std::string& name) {
  SKIN_FILE_VERBOSE("Opening from disk");
  file->raw = false;
  struct stat status;
  const int descriptor = Platform_OpenReadBeneath(Skin().root, name.c_str(), &status);
  if (descriptor < 0) {
    SKIN_FILE_VERBOSE("Cannot open %s", name.c_str());
    return false;
  }
  file->descriptor = descriptor;
  // The attached path is joined to the name with nothing between them, so it has to end with a
  // separator. A zip entry's name, in contrast, carries no attached path.
  file->name = Skin().path + name;
  file->size = status.st_size;
  file->modified = double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9;
  return true;
}

// A reader over the attached image; null when the image does not open.
void* OpenImage(int32_t* code) {
  // The reader takes a 32-bit length, so a larger image is refused before the cast could wrap.
  // Deleting the reader on failure also nulls the pointer, so callers need to test only for null
  // and have nothing to free.
  Attached& skin = Skin();
  void* reader = mz_zip_reader_create();
  *code = skin.image.size() > size_t(INT32_MAX)
              ? MZ_PARAM_ERROR
              : mz_zip_reader_open_buffer(reader, skin.image.data(), static_cast<int32_t>(skin.image.size()), 0);
  if (*code != MZ_OK) mz_zip_reader_delete(&reader);
  return reader;
}

// A link entry holds its target's name, not content of the skin.
bool IsLinkEntry(const mz_zip_file& info) {
  // On Unix hosts the mode is in the upper 16 bits of the external attributes and the host is in
  // the high byte of "made by": 0x031E gives 3. Entries from other hosts are not judged, as those
  // bits may mean something else.
  const uint32_t mode = info.external_fa >> 16;
  return (info.version_madeby >> 8) == kMadeByUnix && (mode & S_IFMT) == S_IFLNK;
}

// An enciphered entry has no password here: it would go out as its
// ciphertext in raw mode, so it does not open at all.
bool IsEncipheredEntry(const mz_zip_file& info) { return (info.flag & 1) != 0; }

// Each handle gets its own reader, so entries can be read side by side without moving each other's
// position. A failure may leave the reader set; SkinFile_Open then closes the handle.
bool OpenFromZip(SkinFile* file, const std::string& name) {
  SKIN_FILE_VERBOSE("Opening from zip");
  int32_t code = MZ_OK;
  file->reader = OpenImage(&code);
  if (file->reader == nullptr) {
    LOG_ERROR("SkinFile - Unable to open zip for read (%d)", code);
    return false;
  }
  // The last argument makes the lookup ignore case, so "App.json" finds "app.json". The handle
  // later reports the name as the archive spells it.
  code = mz_zip_reader_locate_entry(file->reader, name.c_str(), 1);
  if (code != MZ_OK) {
    SKIN_FILE_VERBOSE("Cannot locate (%s %d)", name.c_str(), code);
    return false;
  }
  mz_zip_file* info = nullptr;
  code = mz_zip_reader_entry_get_info(file->reader, &info);
  if (code != MZ_OK || info == nullptr) {
    SKIN_FILE_VERBOSE("Cannot get entry info (%d)", code);
    return false;
  }
  if (mz_zip_reader_entry_is_dir(file->reader) == MZ_OK) {
    SKIN_FILE_VERBOSE("Cannot open entry (%d)", code);
    return false;
  }
  if (IsLinkEntry(*info)) {
    SKIN_FILE_VERBOSE("Cannot open a link entry (%s)", name.c_str());
    return false;
  }
  if (IsEncipheredEntry(*info)) {
    SKIN_FILE_VERBOSE("Cannot open an encrypted entry (%s)", name.c_str());
    return false;
  }
  // The copied struct still points at texts owned by the reader. They are nulled so that no later
  // use of `info` can reach memory that goes away with the reader; the numbers stay valid.
  file->info = *info;
  file->info.filename = nullptr;
  file->info.extrafield = nullptr;
  file->info.comment = nullptr;
  file->info.linkname = nullptr;
  file->has_info = true;
  file->name = info->filename != nullptr ? info->filename : name;
  file->modified = double(info->modified_date);
  const bool deflated = info->compression_method == kMethodDeflate;
  // A stored entry has no deflate stream to wrap, so a raw request for it falls back to a plain
  // read. SkinFile_IsOpenedRaw tells which happened.
  file->raw = file->raw_requested && deflated;
  if (file->raw) {
    // Announces the framed length, for instance 1000 compressed bytes give 1000 + 10 + 8 = 1018. A
    // response length taken from it matches the bytes read.
    file->size = info->compressed_size + kGzipHeaderLength + kGzipTrailerLength;
    file->raw_state = kHeaderDue;
  } else {
    file->size = info->uncompressed_size;
    file->raw_state = kEntryData;
  }
  // Must come before the entry is opened, because opening decides whether the data is inflated.
  mz_zip_reader_set_raw(file->reader, file->raw ? 1 : 0);
  code = mz_zip_reader_entry_open(file->reader);
  if (code != MZ_OK) {
    LOG_ERROR("SkinFile - Failed to read entry in zip (%d)", code);
    return false;
  }
  return true;
}

// Hands out pending header or trailer bytes; the number copied.
int TakePending(SkinFile* file, uint8_t* out, int room) {
  const int count = std::min<int>(room, int(file->pending_length - file->pending_position));
  std::memcpy(out, file->pending + file->pending_position, size_t(count));
  file->pending_position += uint32_t(count);
  // Back to zero once drained; SkinFile_Read takes a nonzero `pending_length` as the sign to serve
  // these bytes before the source.
  if (file->pending_position == file->pending_length) file->pending_length = file->pending_position = 0;
  return count;
}

// Overwrites what is pending. ReadZip runs only when nothing is, so no bytes are lost.
void SetPending(SkinFile* file, const uint8_t* bytes, int length) {
  std::memcpy(file->pending, bytes, size_t(length));
  file->pending_length = uint32_t(length);
  file->pending_position = 0;
}

// Expects `*count` to be 0 on entry. True means that reading should go on, even if this call
// delivered no bytes.
bool ReadZip(SkinFile* file, uint8_t* out, int size, int* count) {
  if (file->raw_state == kTrailerGiven) return false;
  if (file->raw_state == kHeaderDue) {
    // Gzip magic, method 8 (deflate) and no flags; the next four bytes take the modification time
    // in whole seconds, and the last two stay 0.
    uint8_t header[kGzipHeaderLength] = {0x1f, 0x8b, 0x08, 0x00};
    PutLittle32(header + 4, uint32_t(int64_t(file->modified)));
    // Advanced before the header is handed out, so a split header is not produced twice. With a
    // 4-byte buffer, 4 bytes go out now and 6 stay pending for the next reads.
    file->raw_state = kEntryData;
    if (size < kGzipHeaderLength) {
      SetPending(file, header, kGzipHeaderLength);
      *count = TakePending(file, out, size);
      return true;
    }
    std::memcpy(out, header, kGzipHeaderLength);
    *count = kGzipHeaderLength;
    if (size == kGzipHeaderLength) return true;
  }
  // A larger buffer is filled on behind the header: with 15360 bytes, 15350 remain for entry data
  // in the same call.
  const int room = size - *count;
  const int32_t read = mz_zip_reader_entry_read(file->reader, out + *count, room);
  if (read > 0) {
    *count += read;
    return true;
  }
  if (read < 0) SKIN_FILE_VERBOSE("Entry read failed (%d)", read);
  // A read of 0 ends a plain entry, but for a raw one it means that the trailer is due. A failed
  // read gets no trailer, so a cut body does not end like a whole gzip stream.
  if (!file->raw || read < 0) return false;
  uint8_t trailer[kGzipTrailerLength];
  PutLittle32(trailer, file->info.crc);
  // Gzip keeps the length modulo 2^32, so an entry of 5 GiB is recorded as 1 GiB.
  PutLittle32(trailer + 4, uint32_t(uint64_t(file->info.uncompressed_size)));
  file->raw_state = kTrailerGiven;
  if (room >= kGzipTrailerLength) {
    std::memcpy(out + *count, trailer, kGzipTrailerLength);
    *count += kGzipTrailerLength;
  } else {
    // Too little room: the whole trailer waits for the next call, and this one may answer true
    // with a count of 0.
    SetPending(file, trailer, kGzipTrailerLength);
  }
  return true;
}

// Whether the file's tail holds a zip end-of-central-directory record, so a
// large file that is no zip (the program itself) is never read whole.
bool HasZipEnd(File* file, int64_t length) {
  // The end record has 22 fixed bytes and a comment of at most 65535, so its signature lies within
  // the last 65557 bytes.
  constexpr int64_t kTail = 22 + 65535;
  const int64_t size = std::min(length, kTail);
  std::string tail(static_cast<size_t>(size), '\0');
  int done = 0;
  // The final seek rewinds the file, because SkinFile_Attach reads the image from the start
  // through the same handle.
  if (!File_Seek(file, length - size, 0) || !File_Read(file, tail.data(), int(size), &done) || done != size ||
      !File_Seek(file, 0, 0)) {
    return false;
  }
  return tail.find(std::string_view("PK\x05\x06", 4)) != std::string::npos;
}

}  // namespace

SkinFile::SkinFile() : stream(this, &kSkinFileStream) {}

bool SkinFile_Init() { return true; }

// Open directory handles keep their own descriptors, but open zip handles still read the image and
// must be closed first. Calling it with nothing attached is harmless and also answers true.
bool SkinFile_Remove() {
  Attached& skin = Skin();
  if (skin.root >= 0) ::close(skin.root);
  skin.root = -1;
  skin.path.clear();
  skin.directory = false;
  // Swapping with an empty vector gives the memory back, whereas clear() would keep the capacity.
  std::vector<uint8_t>().swap(skin.image);
  return true;
}

// One source at a time: a second attach is refused until SkinFile_Remove. Success is recorded by
// setting `path`, which SkinFile_IsAttached tests, so a failed attempt leaves nothing attached.
bool SkinFile_Attach(const char* path) {
  Attached& skin = Skin();
  if (!skin.path.empty() || path == nullptr || *path == '\0') return false;
  const std::string target = Path_FollowLink(path);
  if (target.empty() || !Path_Exists(target.c_str())) return false;
  if (Path_IsDirectory(target.c_str())) {
    const int root = Platform_OpenRoot(target.c_str());
    if (root < 0) return false;
    skin.root = root;
    skin.directory = true;
    // The trailing slash matters here, since OpenFromDisk appends entry names directly.
    skin.path = Path_FixSlash(target, true);
    return true;
  }
  std::vector<uint8_t> image = skin::SkinStore::Get(target.c_str());
  if (image.empty()) {
    // No store: a plain zip file attaches as it is, read into memory once.
    File* file = File_Create();
    File_SetRetries(file, 1);
    int64_t length = 0;
    if (File_Open(file, target.c_str(), kFileOpenRead | kFileOpenShare | kFileOpenRegularOnly) &&
        File_Length(file, &length) && length > 0 && length <= INT32_MAX && HasZipEnd(file, length)) {
      // A short read clears the image, so a partly read archive counts as none.
      image.resize(size_t(length));
      int done = 0;
      if (!File_Read(file, image.data(), int(length), &done) || done != length) image.clear();
    }
    File_Delete(&file);
  }
  if (image.empty()) return false;
  skin.image = std::move(image);
  int32_t code = MZ_OK;
  // A trial open, dropped again at once, so that a damaged image is refused here rather than at
  // every later SkinFile_Open.
  void* reader = OpenImage(&code);
  if (reader == nullptr) {
    LOG_DEBUG("SkinFile - Not a zip (%s %d)", target.c_str(), code);
    std::vector<uint8_t>().swap(skin.image);
    return false;
  }
  mz_zip_reader_delete(&reader);
  skin.directory = false;
  skin.path = Path_FixSlash(target, false);
  return true;
}

bool SkinFile_IsAttached() { return !Skin().path.empty(); }

const char* SkinFile_GetAttachedPath() { return Skin().path.c_str(); }

// Rebuilds the name from its parts: "a//./b\\c/" with either separator becomes "a/b/c". A leading
// separator, any ".." part, or a name with nothing left, such as ".", is refused. After a refusal
// the output may hold the parts read so far, so test the answer first.
bool SkinFile_NormalizeName(const char* name, std::string* normalized) {
  CHECK_POINTER(name);
  CHECK_POINTER(normalized);
  normalized->clear();
  const std::string_view text(name);
  if (text.empty() || IsSeparator(text.front())) return false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string_view part = text.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") {
      if (!normalized->empty()) normalized->push_back('/');
      normalized->append(part);
    }
    start = end + 1;
  }
  return !normalized->empty();
}

// Answers without making a handle, and on failure leaves `*status` at its defaults. Sizes are
// those of the plain content, not of a raw read. CRC and deflate details are set for zip entries
// only.
bool SkinFile_Stat(const char* name, SkinFileStatus* status) {
  CHECK_POINTER(name);
  CHECK_POINTER(status);
  *status = SkinFileStatus();
  std::string normalized;
  if (!SkinFile_IsAttached() || !SkinFile_NormalizeName(name, &normalized)) return false;
  if (Skin().directory) {
    // Links are left to the open, which follows them while they stay below.
    struct stat entry;
    if (!Platform_StatBelow(Skin().root, normalized.c_str(), &entry) || !S_ISREG(entry.st_mode)) return false;
    status->size = entry.st_size;
    status->modified = double(entry.st_mtim.tv_sec) + double(entry.st_mtim.tv_nsec) / 1e9;
    return true;
  }
  int32_t code = MZ_OK;
  void* reader = OpenImage(&code);
  if (reader == nullptr) return false;
  // Belongs to the reader, so its values are copied out before the reader is deleted below.
  mz_zip_file* info = nullptr;
  bool known = mz_zip_reader_locate_entry(reader, normalized.c_str(), 1) == MZ_OK &&
               mz_zip_reader_entry_get_info(reader, &info) == MZ_OK && info != nullptr &&
               mz_zip_reader_entry_is_dir(reader) != MZ_OK;
  // Links and enciphered entries never open.
  known = known && !IsLinkEntry(*info) && !IsEncipheredEntry(*info);
  if (known) {
    status->size = info->uncompressed_size;
    status->modified = double(info->modified_date);
    status->crc = info->crc;
    status->has_crc = true;
    status->deflated = info->compression_method == kMethodDeflate;
  }
  mz_zip_reader_delete(&reader);
  return known;
}

// Performs a real open, so the answer follows the same rules for links, directories and enciphered
// entries as SkinFile_Open.
bool SkinFile_ContentExists(const char* name) {
  CHECK_POINTER(name);
  if (!SkinFile_IsAttached()) return false;
  SkinFile* file = SkinFile_Create();
  const bool exists = SkinFile_Open(file, name);
  SkinFile_Delete(&file);
  return exists;
}

SkinFile* SkinFile_Create() { return new SkinFile(); }

// Nulls the caller's pointer in any case but a null handle. True is returned only when the last
// reference went and the handle was closed and freed.
bool SkinFile_Delete(SkinFile** file) {
  CHECK_POINTER(file);
  if (*file == nullptr) return false;
  SkinFile* handle = Check(*file);
  *file = nullptr;
  if (--handle->references > 0) return false;
  SkinFile_Close(handle);
  delete handle;
  return true;
}

// Opening an open handle is fatal; close it first. A failed open is closed again, so the same
// handle can be used for another name.
bool SkinFile_Open(SkinFile* file, const char* name) {
  Check(file);
  CHECK_POINTER(name);
  CHECK_ASSERT(file->descriptor < 0 && file->reader == nullptr, "Already open");
  std::string normalized;
  if (!SkinFile_IsAttached() || !SkinFile_NormalizeName(name, &normalized)) {
    SKIN_FILE_VERBOSE("Cannot find %s", name);
    return false;
  }
  const bool opened = Skin().directory ? OpenFromDisk(file, normalized) : OpenFromZip(file, normalized);
  if (!opened) SkinFile_Close(file);
  return opened;
}

// Can be repeated, and also cleans up a half-finished open. The entry is closed before its reader
// goes. `raw_requested` is kept, so a reopened handle reads the same way.
bool SkinFile_Close(SkinFile* file) {
  Check(file);
  if (file->descriptor >= 0) ::close(file->descriptor);
  file->descriptor = -1;
  if (file->reader != nullptr) {
    mz_zip_reader_entry_close(file->reader);
    mz_zip_reader_delete(&file->reader);
  }
  file->has_info = false;
  file->raw = false;
  file->raw_state = kHeaderDue;
  file->pending_length = file->pending_position = 0;
  file->name.clear();
  file->size = 0;
  file->modified = 0;
  return true;
}

bool SkinFile_Reset(SkinFile* file) { return SkinFile_Close(file); }

bool SkinFile_IsOpen(SkinFile* file) {
  Check(file);
  return file->descriptor >= 0 || file->reader != nullptr;
}

// False means the end, an error or a closed handle. Callers must use `*count` in both cases: a raw
// read that fails right after the header answers false with 10 bytes delivered.
bool SkinFile_Read(SkinFile* file, void* buffer, int size, int* count) {
  Check(file);
  CHECK_POINTER(count);
  *count = 0;
  if (!SkinFile_IsOpen(file) || size <= 0) return false;
  CHECK_POINTER(buffer);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  bool more = false;
  if (file->pending_length != 0) {
    *count = TakePending(file, out, size);
    more = true;
  } else if (file->descriptor >= 0) {
    ssize_t read = 0;
    // A signal can interrupt the read before any byte arrives; that is retried instead of being
    // taken for the end.
    do {
      read = ::read(file->descriptor, out, size_t(size));
    } while (read < 0 && errno == EINTR);
    if (read > 0) *count = int(read);
    more = read > 0;
  } else {
    more = ReadZip(file, out, size, count);
  }
  SKIN_FILE_VERBOSE("Read %s(%d)", more ? "" : "complete ", *count);
  return more;
}

bool SkinFile_Seek(SkinFile* file, int64_t offset, int whence) {
  Check(file);
  if (file->descriptor >= 0) {
    const int origin = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
    return origin >= 0 && ::lseek(file->descriptor, offset, origin) >= 0;
  }
  if (file->reader == nullptr) return false;
  // Entry data can only be read forward, so just origin 0 is taken, and the offset is counted from
  // the current position. On a freshly opened entry that is the absolute offset.
  if (whence != 0 || offset < 0) {
    LOG_ERROR("SkinFile - Cannot seek from origin (%lli:%d)", static_cast<long long>(offset), whence);
    return false;
  }
  // Skips by reading and dropping: 20000 takes pieces of 8192, 8192 and 3616. In raw mode the gzip
  // header counts too, so 12 skips the header and 2 data bytes. Reaching the end early still
  // answers true.
  uint8_t discard[kSeekPiece];
  while (offset > 0) {
    int done = 0;
    const bool more = SkinFile_Read(file, discard, int(std::min<int64_t>(offset, kSeekPiece)), &done);
    offset -= done;
    if (!more) break;
  }
  return true;
}

int64_t SkinFile_GetFilesize(SkinFile* file) { return Check(file)->size; }

bool SkinFile_GetCompressedSize(SkinFile* file, int64_t* size) {
  Check(file);
  CHECK_POINTER(size);
  if (!file->has_info) return false;
  *size = file->info.compressed_size;
  // Keeps the answer equal to SkinFile_GetFilesize while the entry is read raw.
  if (file->raw) *size += kGzipHeaderLength + kGzipTrailerLength;
  return true;
}

bool SkinFile_GetUncompressedSize(SkinFile* file, int64_t* size) {
  Check(file);
  CHECK_POINTER(size);
  if (!file->has_info) return false;
  *size = file->info.uncompressed_size;
  return true;
}

bool SkinFile_GetCrc(SkinFile* file, uint32_t* crc) {
  Check(file);
  CHECK_POINTER(crc);
  if (!file->has_info) return false;
  *crc = file->info.crc;
  return true;
}

bool SkinFile_IsDeflated(SkinFile* file) {
  Check(file);
  return file->has_info && file->info.compression_method == kMethodDeflate;
}

double SkinFile_GetModifiedDate(SkinFile* file) { return Check(file)->modified; }

const char* SkinFile_GetName(SkinFile* file) { return Check(file)->name.c_str(); }

// Hands the descriptor to the caller, who must close it. A zip entry has none: -1, and the handle
// stays open.
int SkinFile_ReleaseDescriptor(SkinFile* file) {
  Check(file);
  const int descriptor = file->descriptor;
  if (descriptor < 0) return -1;
  // Cleared before the close, which would otherwise close the descriptor being given away.
  file->descriptor = -1;
  SkinFile_Close(file);
  return descriptor;
}

// Takes effect at the next open; an entry already open keeps its mode.
bool SkinFile_SetReadRaw(SkinFile* file, bool raw) {
  Check(file)->raw_requested = raw;
  return true;
}

bool SkinFile_IsOpenedRaw(SkinFile* file) { return Check(file)->raw; }

// The stream is part of the handle and dies with it. Closing through the stream closes the entry
// but does not free the handle.
Stream* SkinFile_GetStreamHandle(SkinFile* file) { return &Check(file)->stream; }

// Reads up to the size known at the open. An empty entry succeeds with an empty text; a short read
// answers false and leaves a text that must not be used.
bool SkinFile_ReadText(const char* name, std::string* text) {
  CHECK_POINTER(text);
  text->clear();
  SkinFile* file = SkinFile_Create();
  bool ok = SkinFile_Open(file, name);
  if (ok) {
    text->resize(static_cast<size_t>(SkinFile_GetFilesize(file)));
    size_t done = 0;
    int count = 0;
    while (done < text->size() &&
           SkinFile_Read(file, text->data() + done, static_cast<int>(text->size() - done), &count)) {
      done += static_cast<size_t>(count);
    }
    ok = done == text->size();
  }
  SkinFile_Delete(&file);
  return ok;
}
