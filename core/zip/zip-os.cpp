#include "core/zip/zip-os.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/files/file.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/platform/platform-file.h"
#include "core/runtime/time.h"
#include "core/text/strw.h"
#include "core/text/utf8-codec.h"
#include "core/zip/zip-text-internal.h"

namespace {

struct mz_stream_os {
  mz_stream stream;
  File* file;
  int32_t error;
};

mz_stream_os* Os(void* stream) { return static_cast<mz_stream_os*>(stream); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool SetTime(const char* path, int64_t seconds, bool access, bool modification) {
  if (seconds == 0) return true;
  struct tm value = {};
  if (!Time_ConvertEncodedToGMTTm(static_cast<double>(seconds), &value)) return false;
  return Platform_SetFileTime(path, nullptr, false, nullptr, access ? &value : nullptr,
                              modification ? &value : nullptr);
}

// The I/O table of minizip over a file stream: each open makes a new
// stream. minizip reads headers in pieces of a few bytes, so reading goes
// through a buffer; writing goes straight to the stream.
constexpr size_t kBridgeBuffer = 64 * 1024;

struct BridgeFile {
  void* stream;
  bool reading;
  std::vector<uint8_t> buffer;
  int64_t buffer_offset = 0;  // file offset of buffer[0]
  size_t used = 0;            // bytes of the buffer already handed out
  size_t filled = 0;
  int64_t position = 0;       // the position minizip sees
};

bool Reposition(BridgeFile* file, int64_t target) {
  if (target >= file->buffer_offset && target <= file->buffer_offset + static_cast<int64_t>(file->filled)) {
    file->used = static_cast<size_t>(target - file->buffer_offset);
    file->position = target;
    return true;
  }
  if (mz_stream_os_seek(file->stream, target, MZ_SEEK_SET) != MZ_OK) return false;
  file->buffer_offset = target;
  file->used = file->filled = 0;
  file->position = target;
  return true;
}

voidpf BridgeOpen(voidpf opaque, const void* filename, int mode) {
  int32_t stream_mode = 0;
  const bool reading = (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ;
  if (reading)
    stream_mode = MZ_OPEN_MODE_READ;
  else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
    stream_mode = MZ_OPEN_MODE_READWRITE | MZ_OPEN_MODE_APPEND;
  else
    stream_mode = MZ_OPEN_MODE_READWRITE | MZ_OPEN_MODE_CREATE;
  void* stream = mz_stream_os_create();
  if (mz_stream_os_open(stream, static_cast<const char*>(filename), stream_mode) != MZ_OK) {
    mz_stream_os_delete(&stream);
    return nullptr;
  }
  auto* file = new BridgeFile{stream, reading, {}};
  if (reading) file->buffer.resize(kBridgeBuffer);
  return file;
}

uLong BridgeRead(voidpf, voidpf handle, void* buffer, uLong size) {
  auto* file = static_cast<BridgeFile*>(handle);
  auto* out = static_cast<uint8_t*>(buffer);
  uLong done = 0;
  while (done < size) {
    if (file->used == file->filled) {
      file->buffer_offset = file->position;
      file->used = file->filled = 0;
      const int32_t got = mz_stream_os_read(file->stream, file->buffer.data(), static_cast<int32_t>(file->buffer.size()));
      if (got <= 0) break;
      file->filled = static_cast<size_t>(got);
    }
    const size_t step = std::min<size_t>(size - done, file->filled - file->used);
    std::memcpy(out + done, file->buffer.data() + file->used, step);
    file->used += step;
    file->position += static_cast<int64_t>(step);
    done += step;
  }
  return done;
}

uLong BridgeWrite(voidpf, voidpf handle, const void* data, uLong size) {
  auto* file = static_cast<BridgeFile*>(handle);
  if (file->reading) return 0;
  const int32_t put = mz_stream_os_write(file->stream, data, static_cast<int32_t>(size));
  if (put < 0) return 0;
  file->position += put;
  return static_cast<uLong>(put);
}

ZPOS64_T BridgeTell(voidpf, voidpf handle) {
  auto* file = static_cast<BridgeFile*>(handle);
  if (file->reading) return static_cast<ZPOS64_T>(file->position);
  const int64_t position = mz_stream_os_tell(file->stream);
  return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
}

long BridgeSeek(voidpf, voidpf handle, ZPOS64_T offset, int origin) {
  auto* file = static_cast<BridgeFile*>(handle);
  // minizip passes offsets from the end as wrapped unsigned values.
  const int64_t signed_offset = static_cast<int64_t>(offset);
  if (!file->reading) return mz_stream_os_seek(file->stream, signed_offset, origin) == MZ_OK ? 0 : -1;
  int64_t target = 0;
  switch (origin) {
    case MZ_SEEK_SET: target = signed_offset; break;
    case MZ_SEEK_CUR: target = file->position + signed_offset; break;
    case MZ_SEEK_END: {
      if (mz_stream_os_seek(file->stream, 0, MZ_SEEK_END) != MZ_OK) return -1;
      const int64_t length = mz_stream_os_tell(file->stream);
      if (length < 0) return -1;
      file->used = file->filled = 0;
      file->buffer_offset = length;
      target = length + signed_offset;
      break;
    }
    default: return -1;
  }
  if (target < 0) return -1;
  return Reposition(file, target) ? 0 : -1;
}

int BridgeClose(voidpf, voidpf handle) {
  auto* file = static_cast<BridgeFile*>(handle);
  mz_stream_os_delete(&file->stream);
  delete file;
  return 0;
}

int BridgeError(voidpf, voidpf handle) { return mz_stream_os_error(static_cast<BridgeFile*>(handle)->stream); }

}  // namespace

mz_stream_vtbl mz_stream_os_vtbl = {
    mz_stream_os_open,  mz_stream_os_is_open, mz_stream_os_read,   mz_stream_os_write,
    mz_stream_os_tell,  mz_stream_os_seek,    mz_stream_os_close,  mz_stream_os_error,
    mz_stream_os_create, mz_stream_os_delete, nullptr,             nullptr,
};

int32_t mz_stream_get_prop_int64(void* stream, int32_t prop, int64_t* value) {
  if (stream == nullptr || value == nullptr) return MZ_PARAM_ERROR;
  mz_stream* base = static_cast<mz_stream*>(stream);
  if (base->vtbl == nullptr || base->vtbl->get_prop_int64 == nullptr) return MZ_PARAM_ERROR;
  return base->vtbl->get_prop_int64(stream, prop, value);
}

void* mz_stream_os_create() {
  auto* os = static_cast<mz_stream_os*>(MEMORY_ALLOC(sizeof(mz_stream_os), kMemoryZeroFill));
  os->stream.vtbl = &mz_stream_os_vtbl;
  return os;
}

void mz_stream_os_delete(void** stream) {
  if (stream == nullptr || *stream == nullptr) return;
  mz_stream_os_close(*stream);
  MEMORY_FREE(*stream);
  *stream = nullptr;
}

int32_t mz_stream_os_open(void* stream, const char* path, int32_t mode) {
  if (path == nullptr) return MZ_PARAM_ERROR;
  mz_stream_os* os = Os(stream);
  int file_mode = 0;
  if ((mode & MZ_OPEN_MODE_READWRITE) == MZ_OPEN_MODE_READ)
    file_mode = kFileOpenRead | kFileOpenShare;
  else if (mode & MZ_OPEN_MODE_APPEND)
    file_mode = kFileOpenRead | kFileOpenWrite | kFileOpenAppend | kFileOpenShare;
  else if (mode & MZ_OPEN_MODE_CREATE)
    file_mode = kFileOpenRead | kFileOpenWrite | kFileOpenTruncate | kFileOpenShare;
  else
    return MZ_PARAM_ERROR;
  if (file_mode & kFileOpenWrite) Path_EnsureWritable(path);
  mz_stream_os_close(stream);
  os->file = File_Create();
  if (File_Open(os->file, path, file_mode)) return MZ_OK;
  os->error = File_GetLastError(os->file);
  File_Delete(&os->file);
  return MZ_OPEN_ERROR;
}

int32_t mz_stream_os_is_open(void* stream) {
  mz_stream_os* os = Os(stream);
  return os->file != nullptr && File_IsOpen(os->file) ? MZ_OK : MZ_OPEN_ERROR;
}

int32_t mz_stream_os_read(void* stream, void* buffer, int32_t size) {
  mz_stream_os* os = Os(stream);
  if (mz_stream_os_is_open(stream) != MZ_OK) return MZ_OPEN_ERROR;
  int count = 0;
  if (File_Read(os->file, buffer, size, &count)) return count;
  if (File_GetLastError(os->file) == 0) return count;
  os->error = File_GetLastError(os->file);
  return MZ_READ_ERROR;
}

int32_t mz_stream_os_write(void* stream, const void* data, int32_t size) {
  mz_stream_os* os = Os(stream);
  if (mz_stream_os_is_open(stream) != MZ_OK) return MZ_OPEN_ERROR;
  int count = 0;
  if (File_Write(os->file, data, size, &count) && count == size) return count;
  os->error = File_GetLastError(os->file);
  return MZ_WRITE_ERROR;
}

int64_t mz_stream_os_tell(void* stream) {
  mz_stream_os* os = Os(stream);
  int64_t position = 0;
  if (os->file != nullptr && File_Tell(os->file, &position)) return position;
  os->error = os->file != nullptr ? File_GetLastError(os->file) : 0;
  return MZ_TELL_ERROR;
}

int32_t mz_stream_os_seek(void* stream, int64_t offset, int32_t origin) {
  mz_stream_os* os = Os(stream);
  if (origin != MZ_SEEK_SET && origin != MZ_SEEK_CUR && origin != MZ_SEEK_END) return MZ_SEEK_ERROR;
  if (os->file != nullptr && File_Seek(os->file, offset, origin)) return MZ_OK;
  os->error = os->file != nullptr ? File_GetLastError(os->file) : 0;
  return MZ_SEEK_ERROR;
}

int32_t mz_stream_os_close(void* stream) {
  mz_stream_os* os = Os(stream);
  if (os->file != nullptr) {
    File_Close(os->file);
    File_Delete(&os->file);
  }
  return MZ_OK;
}

int32_t mz_stream_os_error(void* stream) { return Os(stream)->error; }

void mz_stream_os_fill_filefunc(zlib_filefunc64_def* functions) {
  CHECK_POINTER(functions);
  *functions = {};
  functions->zopen64_file = BridgeOpen;
  functions->zread_file = BridgeRead;
  functions->zwrite_file = BridgeWrite;
  functions->ztell64_file = BridgeTell;
  functions->zseek64_file = BridgeSeek;
  functions->zclose_file = BridgeClose;
  functions->zerror_file = BridgeError;
}

uint8_t* mz_os_utf8_string_create(const char* text, int32_t encoding) {
  if (text == nullptr) return nullptr;
  std::string converted;
  switch (encoding) {
    case 437: converted = core::zip::Cp437ToUtf8(text); break;
    case 65001:
      if (!core::utf8::IsWellFormed(text)) return nullptr;
      converted = text;
      break;
    case 1252: {
      char* ansi = StringAnsi_CreateUtf8(text);
      converted = ansi;
      delete[] ansi;
      break;
    }
    default: return nullptr;
  }
  auto* out = static_cast<uint8_t*>(MEMORY_ALLOC(converted.size() + 1, kMemoryZeroFill));
  std::memcpy(out, converted.c_str(), converted.size() + 1);
  return out;
}

void mz_os_utf8_string_delete(uint8_t** text) {
  if (text == nullptr || *text == nullptr) return;
  MEMORY_FREE(*text);
  *text = nullptr;
}

int32_t mz_os_unlink(const char* path) {
  if (path == nullptr) return MZ_PARAM_ERROR;
  return Path_EraseFile(path, 1, nullptr) ? MZ_OK : MZ_INTERNAL_ERROR;
}

int32_t mz_os_file_exists(const char* path) {
  if (path == nullptr) return MZ_PARAM_ERROR;
  return Path_Exists(path) ? MZ_OK : MZ_INTERNAL_ERROR;
}

int32_t mz_os_is_dir(const char* path) {
  if (path == nullptr) return MZ_PARAM_ERROR;
  return Path_IsDirectory(path) ? MZ_OK : MZ_EXIST_ERROR;
}

int32_t mz_os_is_dir_separator(int32_t c) { return c == '/' || c == '\\' ? 1 : 0; }

int32_t mz_dir_make(const char* path) {
  if (path == nullptr) return MZ_PARAM_ERROR;
  return Path_CreateDirectory(path, false, nullptr) ? MZ_OK : MZ_INTERNAL_ERROR;
}

int32_t mz_os_make_symlink(const char* path, const char* target) {
  if (path == nullptr || target == nullptr) return MZ_PARAM_ERROR;
  const size_t length = std::strlen(target);
  const bool names_directory = length > 0 && IsSeparator(target[length - 1]);
  return Path_CreateSymLink(path, target, names_directory) ? MZ_OK : MZ_INTERNAL_ERROR;
}

int32_t mz_path_resolve(const char* path, char* output, int32_t max_output) {
  if (path == nullptr || output == nullptr || max_output <= 0) return MZ_PARAM_ERROR;
  const std::string resolved = Path_Resolve(std::string_view(path));
  const size_t copied = std::min(resolved.size(), static_cast<size_t>(max_output - 1));
  std::memcpy(output, resolved.data(), copied);
  output[copied] = 0;
  return copied == resolved.size() ? MZ_OK : MZ_INTERNAL_ERROR;
}

int32_t mz_path_remove_filename(char* path) {
  if (path == nullptr) return MZ_PARAM_ERROR;
  size_t cut = std::strlen(path);
  while (cut > 0 && !IsSeparator(path[cut - 1]) && path[cut - 1] != ':') --cut;
  path[cut] = 0;
  return MZ_OK;
}

int32_t mz_os_set_file_date(const char* path, int64_t modified_date, int64_t accessed_date, int64_t creation_date) {
  if (path == nullptr) return MZ_PARAM_ERROR;
  // A creation time cannot be set here; it is accepted as the platform does.
  if (creation_date != 0) {
    struct tm value = {};
    if (!Time_ConvertEncodedToGMTTm(static_cast<double>(creation_date), &value) ||
        !Platform_SetFileTime(path, nullptr, false, &value, nullptr, nullptr))
      return MZ_INTERNAL_ERROR;
  }
  if (!SetTime(path, accessed_date, true, false) || !SetTime(path, modified_date, false, true))
    return MZ_INTERNAL_ERROR;
  return MZ_OK;
}

int32_t mz_os_set_file_attribs(const char* path, uint32_t attributes) {
  if (path == nullptr) return MZ_PARAM_ERROR;
  constexpr uint32_t kWriteOrExecute = S_IWUSR | S_IWGRP | S_IWOTH | S_IXUSR | S_IXGRP | S_IXOTH;
  constexpr uint32_t kRead = S_IRUSR | S_IRGRP | S_IROTH;
  const bool read_only = (attributes & kWriteOrExecute) == 0 && (attributes & kRead) != 0;
  if (!read_only) return MZ_OK;
  return Path_SetAttributes(path, kFileAttributeReadOnly, nullptr) ? MZ_OK : MZ_INTERNAL_ERROR;
}

uint64_t mz_os_ms_time() { return static_cast<uint64_t>(Time_GetCurrent() * 1000.0); }

int32_t mz_dir_has_unsafe_symlink(const char* path, const char* base) {
  if (path == nullptr || base == nullptr || *path == 0) return MZ_PARAM_ERROR;
  const std::string base_text = base;
  size_t inner = base_text.size();
  while (inner > 0 && IsSeparator(base_text[inner - 1])) --inner;
  const std::string text = path;
  size_t position = 0;
  while (position < text.size()) {
    while (position < text.size() && IsSeparator(text[position])) ++position;
    while (position < text.size() && !IsSeparator(text[position])) ++position;
    const std::string prefix = text.substr(0, position);
    if (!Path_IsSymLink(prefix.c_str())) continue;
    const std::string target = Path_ReadLink(prefix.c_str());
    if (target.empty() || IsSeparator(target[0])) return MZ_EXIST_ERROR;
    // The link's directory: the prefix without its last component and the
    // separators before it.
    size_t cut = prefix.size();
    while (cut > 0 && !IsSeparator(prefix[cut - 1])) --cut;
    while (cut > 0 && IsSeparator(prefix[cut - 1])) --cut;
    std::string location = prefix.substr(0, cut);
    if (!location.empty() && !IsSeparator(location.back())) location.push_back('/');
    location += target;
    Path_Resolve(location);
    const bool inside = location.size() >= base_text.size() && location.size() >= inner &&
                        location.compare(0, base_text.size(), base_text) == 0 &&
                        (location.size() == inner || IsSeparator(location[inner]));
    if (!inside) return MZ_EXIST_ERROR;
  }
  return MZ_OK;
}
