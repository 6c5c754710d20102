#include "core/zip/zip-reader.h"

#include <sys/stat.h>

#include <minizip/unzip.h>
#include <zlib.h>

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/platform/platform-file.h"
#include "core/text/str.h"
#include "core/zip/zip-crypt-internal.h"
#include "core/zip/zip-memory-io.h"
#include "core/zip/zip-os.h"
#include "core/zip/zip-text-internal.h"

namespace {

constexpr uint32_t kZipReaderTag = 0x5a495052;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kMethodAes = 99;
constexpr uint16_t kExtraTimestamp = 0x5455;
constexpr uint16_t kExtraNtfs = 0x000a;
constexpr uint16_t kExtraAes = 0x9901;
constexpr uint32_t kDosDirectory = 0x10;
constexpr int kMadeByUnix = 3;
constexpr size_t kChunk = 64 * 1024;
// Longer link targets are no links this reader makes.
constexpr int64_t kMaximumLinkTarget = 4096;
constexpr uint32_t kDefaultProgressInterval = 1000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeEpoch = 11644473600LL;

// The compressed stream of the current entry, as the zip handle hands it out.
struct CompressStream {
  mz_stream stream;
  int64_t total_in;
};

int32_t CompressGetProp(void* stream, int32_t prop, int64_t* value) {
  if (prop != MZ_STREAM_PROP_TOTAL_IN) return MZ_SUPPORT_ERROR;
  *value = static_cast<CompressStream*>(stream)->total_in;
  return MZ_OK;
}

mz_stream_vtbl g_compress_vtbl = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, CompressGetProp, nullptr};

struct ZipHandle {
  CompressStream compress;
};

struct Reader {
  uint32_t tag = kZipReaderTag;
  unzFile zip = nullptr;
  std::string archive_path;   // empty for a memory image
  void* source = nullptr;     // a second stream on the file, for AES entries
  std::vector<uint8_t> copy;
  ZipMemoryImage image = {};
  std::string pattern;
  bool has_pattern = false;
  bool ignore_case = false;
  std::string password;
  bool has_password = false;
  bool raw = false;
  int32_t encoding = 0;
  mz_zip_reader_progress_cb progress = nullptr;
  void* progress_user = nullptr;
  uint32_t interval = kDefaultProgressInterval;
  mz_zip_reader_entry_cb entry_cb = nullptr;
  void* entry_user = nullptr;
  ZipHandle handle = {{{&g_compress_vtbl, nullptr}, 0}};

  // The current entry.
  bool positioned = false;
  mz_zip_file info = {};
  std::string name;
  std::string stored_name;
  std::vector<uint8_t> extra;
  std::string comment;
  uint16_t method = 0;  // the real method, after AES

  // The open entry.
  bool open = false;
  bool passthrough = false;  // raw bytes handed out
  bool inflating = false;
  bool finished = false;
  z_stream inflater = {};
  core::zip::EntryDecryptor decryptor;
  bool aes = false;
  // minizip opens no AES entries: their stored bytes are read here from
  // this position of the archive.
  bool own_reads = false;
  int64_t position = 0;
  int64_t data_left = 0;  // stored bytes still to read (without the AES code)
  std::vector<uint8_t> input;
  size_t input_used = 0;
  int64_t out_total = 0;
  uLong crc = 0;
};

Reader* Self(void* handle) {
  CHECK_RECORD(handle, kZipReaderTag);
  return static_cast<Reader*>(handle);
}

uint32_t Little(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

uint64_t Little64(const uint8_t* p) { return Little(p, 4) | (static_cast<uint64_t>(Little(p + 4, 4)) << 32); }

// Calls `visit(id, data, size)` for each field of an extra block.
template <typename Visit>
void ForEachExtra(const std::vector<uint8_t>& extra, Visit visit) {
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    const uint32_t id = Little(&extra[at], 2), size = Little(&extra[at + 2], 2);
    if (at + 4 + size > extra.size()) break;
    visit(id, &extra[at + 4], size);
    at += 4 + size;
  }
}

time_t DosTime(const tm_unz& date) {
  struct tm value = {};
  value.tm_sec = static_cast<int>(date.tm_sec);
  value.tm_min = static_cast<int>(date.tm_min);
  value.tm_hour = static_cast<int>(date.tm_hour);
  value.tm_mday = static_cast<int>(date.tm_mday);
  value.tm_mon = static_cast<int>(date.tm_mon);
  value.tm_year = static_cast<int>(date.tm_year) - 1900;
  value.tm_isdst = -1;
  const time_t seconds = mktime(&value);
  return seconds < 0 ? 0 : seconds;
}

void CloseEntry(Reader* self) {
  if (!self->open) return;
  if (self->inflating) inflateEnd(&self->inflater);
  self->inflating = false;
  self->decryptor.Reset();
  if (!self->own_reads) unzCloseCurrentFile(self->zip);
  self->open = false;
}

// Reads the current entry's description.
int32_t LoadEntry(Reader* self) {
  unz_file_info64 raw = {};
  char name[65536];
  if (unzGetCurrentFileInfo64(self->zip, &raw, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
    return MZ_FORMAT_ERROR;
  self->stored_name.assign(name, std::min<size_t>(raw.size_filename, sizeof name - 1));
  self->extra.assign(raw.size_file_extra, 0);
  std::string comment(raw.size_file_comment, '\0');
  if (unzGetCurrentFileInfo64(self->zip, &raw, nullptr, 0, self->extra.empty() ? nullptr : self->extra.data(),
                              static_cast<uLong>(self->extra.size()), comment.empty() ? nullptr : comment.data(),
                              static_cast<uLong>(comment.size())) != UNZ_OK)
    return MZ_FORMAT_ERROR;
  self->comment = comment;
  const std::string_view extra_view(reinterpret_cast<const char*>(self->extra.data()), self->extra.size());
  self->name = core::zip::EntryNameToUtf8(self->stored_name, (raw.flag & kFlagUtf8) != 0, extra_view);

  mz_zip_file& info = self->info;
  info = {};
  info.version_madeby = static_cast<uint16_t>(raw.version);
  info.version_needed = static_cast<uint16_t>(raw.version_needed);
  info.flag = static_cast<uint16_t>(raw.flag);
  info.compression_method = static_cast<uint16_t>(raw.compression_method);
  info.modified_date = DosTime(raw.tmu_date);
  info.crc = static_cast<uint32_t>(raw.crc);
  info.compressed_size = static_cast<int64_t>(raw.compressed_size);
  info.uncompressed_size = static_cast<int64_t>(raw.uncompressed_size);
  info.filename_size = static_cast<uint16_t>(raw.size_filename);
  info.extrafield_size = static_cast<uint16_t>(raw.size_file_extra);
  info.comment_size = static_cast<uint16_t>(raw.size_file_comment);
  info.disk_number = static_cast<uint32_t>(raw.disk_num_start);
  info.internal_fa = static_cast<uint16_t>(raw.internal_fa);
  info.external_fa = static_cast<uint32_t>(raw.external_fa);
  info.disk_offset = static_cast<int64_t>(unzGetOffset64(self->zip));
  info.zip64 = raw.compressed_size >= 0xFFFFFFFFu || raw.uncompressed_size >= 0xFFFFFFFFu;
  self->method = info.compression_method;
  bool timestamp = false;
  ForEachExtra(self->extra, [&](uint32_t id, const uint8_t* data, uint32_t size) {
    if (id == kExtraTimestamp && size >= 5 && (data[0] & 1)) {
      info.modified_date = static_cast<time_t>(static_cast<int32_t>(Little(data + 1, 4)));
      timestamp = true;
    } else if (id == kExtraNtfs && size >= 32 && !timestamp && Little(data + 4, 2) == 1 && Little(data + 6, 2) >= 24) {
      auto convert = [](uint64_t filetime) {
        return static_cast<time_t>(static_cast<int64_t>(filetime / 10000000u) - kFileTimeEpoch);
      };
      info.modified_date = convert(Little64(data + 8));
      info.accessed_date = convert(Little64(data + 16));
      info.creation_date = convert(Little64(data + 24));
    } else if (id == kExtraAes && size >= 7) {
      info.aes_version = static_cast<uint16_t>(Little(data, 2));
      info.aes_encryption_mode = data[4];
      info.aes_compression_method = static_cast<uint16_t>(Little(data + 5, 2));
    }
  });
  if (info.compression_method == kMethodAes) self->method = info.aes_compression_method;
  info.filename = self->name.c_str();
  info.extrafield = self->extra.data();
  info.comment = self->comment.c_str();
  info.linkname = "";
  self->positioned = true;
  return MZ_OK;
}

bool Matches(Reader* self) {
  if (!self->has_pattern) return true;
  return self->ignore_case ? String_CompareWildcardWithoutCase(self->name, self->pattern.c_str())
                           : String_CompareWildcard(self->name, self->pattern.c_str());
}

// From the entry minizip is on, the first that matches.
int32_t SettleOnMatch(Reader* self, int found) {
  for (;;) {
    if (found == UNZ_END_OF_LIST_OF_FILE) {
      self->positioned = false;
      return MZ_END_OF_LIST;
    }
    if (found != UNZ_OK) return MZ_FORMAT_ERROR;
    const int32_t loaded = LoadEntry(self);
    if (loaded != MZ_OK) return loaded;
    if (Matches(self)) return MZ_OK;
    found = unzGoToNextFile(self->zip);
  }
}

bool IsLink(const mz_zip_file& info) {
  return (info.version_madeby >> 8) == kMadeByUnix && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

bool IsDirectory(const Reader* self) {
  const mz_zip_file& info = self->info;
  if (!self->name.empty() && (self->name.back() == '/' || self->name.back() == '\\')) return true;
  if ((info.version_madeby >> 8) == kMadeByUnix && ((info.external_fa >> 16) & S_IFMT) == S_IFDIR) return true;
  return (info.external_fa & kDosDirectory) != 0;
}

// Bytes of the archive at an offset; fewer at its end, -1 on failure.
int ReadArchive(Reader* self, int64_t offset, uint8_t* buffer, size_t length) {
  if (self->archive_path.empty()) {
    if (offset < 0 || static_cast<uint64_t>(offset) >= self->image.size) return 0;
    const size_t count = std::min<size_t>(length, self->image.size - static_cast<size_t>(offset));
    std::memcpy(buffer, self->image.data + offset, count);
    return static_cast<int>(count);
  }
  if (self->source == nullptr) {
    self->source = mz_stream_os_create();
    if (mz_stream_os_open(self->source, self->archive_path.c_str(), MZ_OPEN_MODE_READ) != MZ_OK) {
      mz_stream_os_delete(&self->source);
      return -1;
    }
  }
  if (mz_stream_os_seek(self->source, offset, MZ_SEEK_SET) != MZ_OK) return -1;
  size_t done = 0;
  while (done < length) {
    const int32_t got = mz_stream_os_read(self->source, buffer + done, static_cast<int32_t>(length - done));
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int>(done);
}

// Where the stored bytes of the current entry begin, from its central record
// and its local header (whose method must agree); -1 when they are damaged.
// `header` receives where the local header begins.
int64_t LocateData(Reader* self, int64_t* header = nullptr) {
  uint8_t central[46];
  const int64_t record = static_cast<int64_t>(unzGetOffset64(self->zip));
  if (ReadArchive(self, record, central, sizeof central) != static_cast<int>(sizeof central) ||
      Little(central, 4) != 0x02014b50)
    return -1;
  uint64_t offset = Little(central + 42, 4);
  if (offset == 0xFFFFFFFFu) {
    // The zip64 field holds the sizes that overflowed, then the offset.
    ForEachExtra(self->extra, [&](uint32_t id, const uint8_t* data, uint32_t size) {
      if (id != 0x0001) return;
      uint32_t at = 0;
      if (Little(central + 24, 4) == 0xFFFFFFFFu) at += 8;
      if (Little(central + 20, 4) == 0xFFFFFFFFu) at += 8;
      if (at + 8 <= size) offset = Little64(data + at);
    });
  }
  uint8_t local[30];
  if (ReadArchive(self, static_cast<int64_t>(offset), local, sizeof local) != static_cast<int>(sizeof local) ||
      Little(local, 4) != 0x04034b50 || Little(local + 8, 2) != self->info.compression_method)
    return -1;
  if (header != nullptr) *header = static_cast<int64_t>(offset);
  return static_cast<int64_t>(offset) + 30 + Little(local + 26, 2) + Little(local + 28, 2);
}

// Reads stored bytes of the entry (without any AES code) into `buffer`.
int32_t ReadStored(Reader* self, uint8_t* buffer, size_t length) {
  const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(length), self->data_left));
  if (want == 0) return 0;
  const int got = self->own_reads ? ReadArchive(self, self->position, buffer, want)
                                  : unzReadCurrentFile(self->zip, buffer, static_cast<unsigned>(want));
  if (got < 0) return MZ_READ_ERROR;
  self->position += got;
  if (got == 0) return MZ_CRC_ERROR;  // the archive ends inside the entry
  self->data_left -= got;
  self->handle.compress.total_in += got;
  return got;
}

// The stored bytes must be followed by the AES code that authenticates
// them.
int32_t FinishStored(Reader* self) {
  if (!self->aes) return MZ_OK;
  uint8_t code[core::zip::EntryDecryptor::kAesCode];
  if (ReadArchive(self, self->position, code, sizeof code) != static_cast<int>(sizeof code)) return MZ_CRC_ERROR;
  self->handle.compress.total_in += sizeof code;
  return self->decryptor.Authenticate(code) ? MZ_OK : MZ_CRC_ERROR;
}

int32_t CheckEnd(Reader* self) {
  if (self->out_total != self->info.uncompressed_size) return MZ_CRC_ERROR;
  // AE-2 entries carry no CRC: their code stands for it.
  const bool has_crc = !(self->aes && self->info.aes_version == 2);
  if (has_crc && self->crc != self->info.crc) return MZ_CRC_ERROR;
  return MZ_OK;
}

int32_t ReadPlain(Reader* self, uint8_t* out, size_t length) {
  if (self->finished) return CheckEnd(self);
  size_t produced = 0;
  while (produced == 0) {
    if (self->input_used == self->input.size() && self->data_left > 0) {
      self->input.resize(kChunk);
      const int32_t got = ReadStored(self, self->input.data(), kChunk);
      if (got < 0) return got;
      self->input.resize(static_cast<size_t>(got));
      self->input_used = 0;
      self->decryptor.Decrypt(self->input.data(), self->input.size());
      if (self->data_left == 0) {
        const int32_t authentic = FinishStored(self);
        if (authentic != MZ_OK) return authentic;
      }
    }
    const size_t available = self->input.size() - self->input_used;
    if (!self->inflating) {
      if (available == 0) break;
      produced = std::min(available, length);
      std::memcpy(out, self->input.data() + self->input_used, produced);
      self->input_used += produced;
    } else {
      self->inflater.next_in = self->input.data() + self->input_used;
      self->inflater.avail_in = static_cast<uInt>(available);
      self->inflater.next_out = out;
      self->inflater.avail_out = static_cast<uInt>(length);
      const int status = inflate(&self->inflater, Z_NO_FLUSH);
      self->input_used = self->input.size() - self->inflater.avail_in;
      produced = length - self->inflater.avail_out;
      if (status == Z_STREAM_END) {
        self->finished = true;
        if (produced == 0) break;
      } else if (status == Z_BUF_ERROR && self->data_left == 0 && self->input_used == self->input.size()) {
        return MZ_CRC_ERROR;  // the deflated data ends early
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        return MZ_CRC_ERROR;
      }
    }
    if (self->out_total + static_cast<int64_t>(produced) > self->info.uncompressed_size) return MZ_CRC_ERROR;
  }
  if (produced == 0) {
    self->finished = true;
    return CheckEnd(self);
  }
  self->crc = crc32(self->crc, out, static_cast<uInt>(produced));
  self->out_total += static_cast<int64_t>(produced);
  return static_cast<int32_t>(produced);
}

// Names that could leave the folder are refused; the answer is the name
// with '/' separators.
bool SafeName(const std::string& name, std::string* relative) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  std::string text = name;
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text[0] == '/') return false;
  if (text.size() >= 2 && text[1] == ':') return false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  *relative = text;
  return true;
}

bool Inside(const std::string& base, const std::string& path) {
  // `base` ends with '/'.
  return path + "/" == base || path.compare(0, base.size(), base) == 0;
}

struct Extraction {
  Reader* reader;
  std::string base;  // the real folder, with '/'
  std::set<std::string> safe_directories;
  struct Link {
    std::string path;
    std::string target;
  };
  std::vector<Link> links;
  struct Directory {
    std::string path;
    mz_zip_file info;
  };
  std::vector<Directory> directories;
};

// The text up to and with the last '/' (entry paths use no other
// separator; ':' is a character of the name on this system).
std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Makes the directory when it may be made: its nearest existing ancestor
// must lie inside the folder once links are followed.
int32_t PrepareDirectory(Extraction& x, const std::string& directory) {
  if (x.safe_directories.count(directory)) return MZ_OK;
  std::string existing = directory;
  while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
  while (!Platform_FileExists(existing.c_str())) {
    // Every turn cuts at least one character, so the climb ends.
    const size_t slash = existing.rfind('/');
    if (slash == std::string::npos || slash + 1 < x.base.size()) return MZ_EXIST_ERROR;
    existing.resize(slash);
  }
  std::string real = Platform_GetRealPath(existing.c_str());
  if (real.empty() || !Inside(x.base, real)) return MZ_EXIST_ERROR;
  if (mz_dir_has_unsafe_symlink(directory.c_str(), x.base.c_str()) != MZ_OK) return MZ_EXIST_ERROR;
  if (mz_dir_make(directory.c_str()) != MZ_OK) return MZ_INTERNAL_ERROR;
  real = Platform_GetRealPath(directory.c_str());
  if (real.empty() || !Inside(x.base, real)) return MZ_EXIST_ERROR;
  x.safe_directories.insert(directory);
  return MZ_OK;
}

// Whether a link at `path` with a relative `target` resolves inside the
// folder, walking the target one component at a time from the link's real
// directory through the links that exist now, as the system would follow
// them. A missing component is taken as the directory it names (so ".."
// after it comes back). Longer chains than the system follows are refused.
bool LinkStaysInside(const Extraction& x, const std::string& path, const std::string& target) {
  constexpr int kMaximumExpansions = 40;
  const std::string real = Platform_GetRealPath(ParentOf(path).c_str());
  if (real.empty() || !Inside(x.base, real)) return false;
  std::vector<std::string> reached;  // components below the folder
  std::vector<std::string> pending;  // still to walk, the next one last
  auto push_pending = [&pending](const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('/', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) names.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    pending.insert(pending.end(), names.rbegin(), names.rend());
  };
  push_pending(real.size() > x.base.size() ? real.substr(x.base.size()) : std::string());
  while (!pending.empty()) {
    reached.push_back(pending.back());
    pending.pop_back();
  }
  push_pending(target);
  int expansions = 0;
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      if (reached.empty()) return false;
      reached.pop_back();
      continue;
    }
    std::string at = x.base;
    for (const std::string& component : reached) at += component + "/";
    at += name;
    struct stat status;
    if (Platform_LStat(at.c_str(), &status) && S_ISLNK(status.st_mode)) {
      const std::string next = Path_ReadLink(at.c_str());
      if (++expansions > kMaximumExpansions || next.empty() || next[0] == '/') return false;
      push_pending(next);
      continue;
    }
    reached.push_back(name);
  }
  return true;
}

// Nothing is ever written or changed through a link at the entry's path.
int32_t ClearLink(const std::string& path) {
  if (!Path_IsSymLink(path.c_str())) return MZ_OK;
  return mz_os_unlink(path.c_str());
}

void ApplyStatus(const std::string& path, const mz_zip_file& info) {
  mz_os_set_file_date(path.c_str(), info.modified_date, info.accessed_date, info.creation_date);
  if ((info.version_madeby >> 8) == kMadeByUnix) {
    // The rwx bits of a Unix-made entry, so programs stay runnable; no set-id.
    const int mode = static_cast<int>((info.external_fa >> 16) & 0777);
    if (mode != 0) Path_SetMode(path.c_str(), mode, nullptr);
    mz_os_set_file_attribs(path.c_str(), (info.external_fa >> 16) & 0777);
  } else if (info.external_fa & kFileAttributeReadOnly) {
    Path_SetAttributes(path.c_str(), kFileAttributeReadOnly, nullptr);
  }
}

int32_t ReadWhole(Reader* self, std::string* data, int64_t limit) {
  uint8_t buffer[4096];
  for (;;) {
    const int32_t got = mz_zip_reader_entry_read(self, buffer, sizeof buffer);
    if (got < 0) return got;
    if (got == 0) return MZ_OK;
    data->append(reinterpret_cast<char*>(buffer), static_cast<size_t>(got));
    if (static_cast<int64_t>(data->size()) > limit) return MZ_EXIST_ERROR;
  }
}

int32_t SaveFile(Extraction& x, const std::string& path) {
  Reader* self = x.reader;
  int32_t status = ClearLink(path);
  if (status != MZ_OK) return status;
  status = mz_zip_reader_entry_open(self);
  if (status != MZ_OK) return status;
  void* stream = mz_stream_os_create();
  status = mz_stream_os_open(stream, path.c_str(), MZ_OPEN_MODE_WRITE | MZ_OPEN_MODE_CREATE);
  std::vector<uint8_t> buffer(kChunk);
  int64_t written = 0;
  uint64_t next_progress = mz_os_ms_time() + self->interval;
  while (status == MZ_OK) {
    const int32_t got = mz_zip_reader_entry_read(self, buffer.data(), static_cast<int32_t>(buffer.size()));
    if (got <= 0) {
      status = got;
      break;
    }
    if (mz_stream_os_write(stream, buffer.data(), got) != got) {
      status = MZ_WRITE_ERROR;
      break;
    }
    written += got;
    if (self->progress != nullptr && mz_os_ms_time() >= next_progress) {
      status = self->progress(self, self->progress_user, &self->info, written);
      next_progress = mz_os_ms_time() + self->interval;
    }
  }
  if (status == MZ_OK && self->progress != nullptr)
    status = self->progress(self, self->progress_user, &self->info, written);
  const bool opened = mz_stream_os_is_open(stream) == MZ_OK;
  mz_stream_os_delete(&stream);
  mz_zip_reader_entry_close(self);
  if (status != MZ_OK) {
    // A partial or damaged file is not left behind as if it were the entry.
    if (opened) mz_os_unlink(path.c_str());
    return status;
  }
  ApplyStatus(path, self->info);
  return MZ_OK;
}

int32_t SaveEntry(Extraction& x) {
  Reader* self = x.reader;
  std::string relative;
  if (!SafeName(self->name, &relative)) return MZ_EXIST_ERROR;
  std::string path = x.base + relative;
  const bool directory = IsDirectory(self);
  Path_Fix(path, directory ? kPathFixAddTrailing : kPathFixRemoveTrailing);
  if (path.size() <= x.base.size() && !directory) return MZ_EXIST_ERROR;
  // No system call could take it: refused before any work.
  if (path.size() >= PATH_MAX) return MZ_EXIST_ERROR;
  if (self->entry_cb != nullptr) {
    const int32_t answer = self->entry_cb(self, self->entry_user, &self->info, path.c_str());
    if (answer != MZ_OK) return answer;
  }
  if (directory) {
    if (path.size() <= x.base.size()) return MZ_OK;
    int32_t status = ClearLink(Path_FixSlash(std::string_view(path), false));
    if (status == MZ_OK) status = PrepareDirectory(x, path);
    if (status == MZ_OK) x.directories.push_back({path, self->info});
    return status;
  }
  const std::string parent = ParentOf(path);
  const int32_t status = PrepareDirectory(x, parent);
  if (status != MZ_OK) return status;
  if (!IsLink(self->info)) return SaveFile(x, path);

  std::string target;
  int32_t read = mz_zip_reader_entry_open(self);
  if (read == MZ_OK) read = ReadWhole(self, &target, kMaximumLinkTarget);
  mz_zip_reader_entry_close(self);
  if (read != MZ_OK) return read;
  if (target.empty() || target.find('\0') != std::string::npos || target[0] == '/' || target[0] == '\\')
    return MZ_EXIST_ERROR;
  std::string location = parent + target;
  Path_Fix(location, kPathFixRemoveTrailing);
  if (!Inside(x.base, location)) return MZ_EXIST_ERROR;
  x.links.push_back({path, target});
  return MZ_OK;
}

// Links are judged again once all of them exist: one made later can turn
// another's target ("l1 -> l2/..", then "l2 -> .") into a way out. Those
// are removed again before anything could go through them.
int32_t MakeLinks(Extraction& x) {
  for (const Extraction::Link& link : x.links) {
    int32_t status = PrepareDirectory(x, ParentOf(link.path));
    if (status != MZ_OK) return status;
    if (Path_IsDirectory(link.path.c_str())) return MZ_EXIST_ERROR;
    if (mz_os_unlink(link.path.c_str()) != MZ_OK) return MZ_INTERNAL_ERROR;
    status = mz_os_make_symlink(link.path.c_str(), link.target.c_str());
    if (status != MZ_OK) return status;
  }
  // Removing one can change where another leads: judge until none fails.
  int32_t status = MZ_OK;
  std::vector<bool> removed(x.links.size(), false);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < x.links.size(); ++i) {
      if (removed[i] || LinkStaysInside(x, x.links[i].path, x.links[i].target)) continue;
      mz_os_unlink(x.links[i].path.c_str());
      removed[i] = changed = true;
      status = MZ_EXIST_ERROR;
    }
  }
  return status;
}

// Every entry's local header and stored bytes must lie apart from every
// other's: records that share data are a bomb (a small archive that
// extracts to far more than it holds), as unzip judges them too.
int32_t CheckNoOverlap(Reader* self) {
  struct Extent {
    int64_t begin, end;
  };
  std::vector<Extent> extents;
  int found = unzGoToFirstFile(self->zip);
  for (; found == UNZ_OK; found = unzGoToNextFile(self->zip)) {
    const int32_t loaded = LoadEntry(self);
    if (loaded != MZ_OK) return loaded;
    int64_t header = 0;
    const int64_t data = LocateData(self, &header);
    if (data < 0) return MZ_FORMAT_ERROR;
    extents.push_back({header, data + self->info.compressed_size});
  }
  self->positioned = false;
  if (found != UNZ_END_OF_LIST_OF_FILE) return MZ_FORMAT_ERROR;
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < extents.size(); ++i)
    if (extents[i].begin < extents[i - 1].end) return MZ_FORMAT_ERROR;
  return MZ_OK;
}

}  // namespace

void* mz_zip_reader_create() { return new (MEMORY_ALLOC(sizeof(Reader), 0)) Reader; }

void mz_zip_reader_delete(void** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  Reader* self = Self(*handle);
  mz_zip_reader_close(self);
  self->~Reader();
  MEMORY_FREE(self);
  *handle = nullptr;
}

int32_t mz_zip_reader_open_file(void* handle, const char* path) {
  if (handle == nullptr || path == nullptr) return MZ_PARAM_ERROR;
  Reader* self = Self(handle);
  mz_zip_reader_close(self);
  zlib_filefunc64_def functions;
  mz_stream_os_fill_filefunc(&functions);
  self->zip = unzOpen2_64(path, &functions);
  if (self->zip == nullptr) return MZ_OPEN_ERROR;
  self->archive_path = path;
  return MZ_OK;
}

int32_t mz_zip_reader_open_buffer(void* handle, uint8_t* buffer, int32_t length, uint8_t copy) {
  if (handle == nullptr || buffer == nullptr || length < 0) return MZ_PARAM_ERROR;
  Reader* self = Self(handle);
  mz_zip_reader_close(self);
  if (copy) {
    self->copy.assign(buffer, buffer + length);
    self->image = {self->copy.data(), self->copy.size()};
  } else {
    self->image = {buffer, static_cast<size_t>(length)};
  }
  self->zip = ZipMemory_Open(&self->image);
  return self->zip != nullptr ? MZ_OK : MZ_OPEN_ERROR;
}

int32_t mz_zip_reader_close(void* handle) {
  if (handle == nullptr) return MZ_PARAM_ERROR;
  Reader* self = Self(handle);
  CloseEntry(self);
  if (self->zip != nullptr) unzClose(self->zip);
  self->zip = nullptr;
  mz_stream_os_delete(&self->source);
  self->archive_path.clear();
  self->positioned = false;
  self->copy.clear();
  return MZ_OK;
}

int32_t mz_zip_reader_set_pattern(void* handle, const char* pattern, uint8_t ignore_case) {
  if (handle == nullptr) return MZ_PARAM_ERROR;
  Reader* self = Self(handle);
  self->has_pattern = pattern != nullptr;
  self->pattern = pattern != nullptr ? pattern : "";
  self->ignore_case = ignore_case != 0;
  return MZ_OK;
}

int32_t mz_zip_reader_set_password(void* handle, const char* password) {
  if (handle == nullptr) return MZ_PARAM_ERROR;
  Reader* self = Self(handle);
  self->has_password = password != nullptr;
  self->password = password != nullptr ? password : "";
  return MZ_OK;
}

int32_t mz_zip_reader_set_raw(void* handle, uint8_t raw) {
  if (handle == nullptr) return MZ_PARAM_ERROR;
  Self(handle)->raw = raw != 0;
  return MZ_OK;
}

int32_t mz_zip_reader_set_encoding(void* handle, int32_t encoding) {
  if (handle == nullptr) return MZ_PARAM_ERROR;
  Self(handle)->encoding = encoding;
  return MZ_OK;
}

int32_t mz_zip_reader_set_progress_cb(void* handle, void* userdata, mz_zip_reader_progress_cb callback) {
  if (handle == nullptr) return MZ_PARAM_ERROR;
  Reader* self = Self(handle);
  self->progress = callback;
  self->progress_user = userdata;
  return MZ_OK;
}

int32_t mz_zip_reader_set_progress_interval(void* handle, uint32_t milliseconds) {
  if (handle == nullptr) return MZ_PARAM_ERROR;
  Self(handle)->interval = milliseconds;
  return MZ_OK;
}

int32_t mz_zip_reader_set_entry_cb(void* handle, void* userdata, mz_zip_reader_entry_cb callback) {
  if (handle == nullptr) return MZ_PARAM_ERROR;
  Reader* self = Self(handle);
  self->entry_cb = callback;
  self->entry_user = userdata;
  return MZ_OK;
}

int32_t mz_zip_reader_goto_first_entry(void* handle) {
  if (handle == nullptr) return MZ_PARAM_ERROR;
  Reader* self = Self(handle);
  if (self->zip == nullptr) return MZ_PARAM_ERROR;
  CloseEntry(self);
  return SettleOnMatch(self, unzGoToFirstFile(self->zip));
}

int32_t mz_zip_reader_goto_next_entry(void* handle) {
  if (handle == nullptr) return MZ_PARAM_ERROR;
  Reader* self = Self(handle);
  if (self->zip == nullptr || !self->positioned) return MZ_PARAM_ERROR;
  CloseEntry(self);
  return SettleOnMatch(self, unzGoToNextFile(self->zip));
}

int32_t mz_zip_reader_locate_entry(void* handle, const char* filename, uint8_t ignore_case) {
  if (handle == nullptr || filename == nullptr) return MZ_PARAM_ERROR;
  Reader* self = Self(handle);
  if (self->zip == nullptr) return MZ_PARAM_ERROR;
  CloseEntry(self);
  for (int found = unzGoToFirstFile(self->zip); found == UNZ_OK; found = unzGoToNextFile(self->zip)) {
    if (LoadEntry(self) != MZ_OK) return MZ_FORMAT_ERROR;
    const bool same = ignore_case ? strcasecmp(self->name.c_str(), filename) == 0 : self->name == filename;
    if (same) return MZ_OK;
  }
  self->positioned = false;
  return MZ_END_OF_LIST;
}

int32_t mz_zip_reader_entry_get_info(void* handle, mz_zip_file** file_info) {
  if (handle == nullptr || file_info == nullptr) return MZ_PARAM_ERROR;
  Reader* self = Self(handle);
  if (!self->positioned) return MZ_PARAM_ERROR;
  *file_info = &self->info;
  return MZ_OK;
}

int32_t mz_zip_reader_entry_is_dir(void* handle) {
  if (handle == nullptr) return MZ_PARAM_ERROR;
  Reader* self = Self(handle);
  if (!self->positioned) return MZ_PARAM_ERROR;
  return IsDirectory(self) ? MZ_OK : MZ_EXIST_ERROR;
}

int32_t mz_zip_reader_entry_open(void* handle) {
  if (handle == nullptr) return MZ_PARAM_ERROR;
  Reader* self = Self(handle);
  if (!self->positioned) return MZ_PARAM_ERROR;
  CloseEntry(self);
  const mz_zip_file& info = self->info;
  if (self->method != kMethodStored && self->method != kMethodDeflated) return MZ_SUPPORT_ERROR;
  const bool encrypted = (info.flag & kFlagEncrypted) != 0;
  if (encrypted && !self->has_password) return MZ_PASSWORD_ERROR;
  self->own_reads = info.compression_method == kMethodAes;
  if (self->own_reads) {
    self->position = LocateData(self);
    if (self->position < 0) return MZ_FORMAT_ERROR;
  } else {
    int method = 0, level = 0;
    if (unzOpenCurrentFile3(self->zip, &method, &level, 1, nullptr) != UNZ_OK) return MZ_FORMAT_ERROR;
  }
  self->open = true;
  self->handle.compress.total_in = 0;
  self->input.clear();
  self->input_used = 0;
  self->out_total = 0;
  self->crc = crc32(0, nullptr, 0);
  self->finished = false;
  self->aes = false;
  self->data_left = info.compressed_size;
  self->passthrough = self->raw && !encrypted && self->method == kMethodDeflated;
  if (encrypted) {
    int32_t status = MZ_OK;
    if (info.compression_method == kMethodAes) {
      const size_t salt_length = core::zip::EntryDecryptor::AesSaltLength(info.aes_encryption_mode);
      const size_t overhead = salt_length + core::zip::EntryDecryptor::kAesVerifier + core::zip::EntryDecryptor::kAesCode;
      uint8_t header[16 + core::zip::EntryDecryptor::kAesVerifier];
      const size_t header_length = salt_length + core::zip::EntryDecryptor::kAesVerifier;
      if (salt_length == 0 || info.compressed_size < static_cast<int64_t>(overhead)) {
        status = MZ_FORMAT_ERROR;
      } else if (ReadStored(self, header, header_length) != static_cast<int32_t>(header_length)) {
        status = MZ_CRC_ERROR;
      } else if (!self->decryptor.StartAes(self->password, info.aes_encryption_mode, header, header + salt_length)) {
        status = MZ_PASSWORD_ERROR;
      }
      self->aes = true;
      self->data_left -= static_cast<int64_t>(core::zip::EntryDecryptor::kAesCode);
    } else {
      uint8_t header[core::zip::EntryDecryptor::kPkwareHeader];
      // With a data descriptor the check byte comes from the time, else
      // from the CRC.
      unz_file_info64 raw = {};
      unzGetCurrentFileInfo64(self->zip, &raw, nullptr, 0, nullptr, 0, nullptr, 0);
      const uint8_t expected = (info.flag & kFlagDescriptor) ? static_cast<uint8_t>(raw.dosDate >> 8)
                                                              : static_cast<uint8_t>(info.crc >> 24);
      if (ReadStored(self, header, sizeof header) != static_cast<int32_t>(sizeof header))
        status = MZ_CRC_ERROR;
      else if (!self->decryptor.StartPkware(self->password, header, expected))
        status = MZ_PASSWORD_ERROR;
    }
    if (status != MZ_OK) {
      CloseEntry(self);
      return status;
    }
  }
  if (!self->passthrough && self->method == kMethodDeflated) {
    self->inflater = {};
    if (inflateInit2(&self->inflater, -MAX_WBITS) != Z_OK) {
      CloseEntry(self);
      return MZ_INTERNAL_ERROR;
    }
    self->inflating = true;
  }
  return MZ_OK;
}

int32_t mz_zip_reader_entry_read(void* handle, void* buffer, int32_t length) {
  if (handle == nullptr || buffer == nullptr || length < 0) return MZ_PARAM_ERROR;
  Reader* self = Self(handle);
  if (!self->open) return MZ_PARAM_ERROR;
  if (length == 0) return 0;
  if (self->passthrough) return ReadStored(self, static_cast<uint8_t*>(buffer), static_cast<size_t>(length));
  return ReadPlain(self, static_cast<uint8_t*>(buffer), static_cast<size_t>(length));
}

int32_t mz_zip_reader_entry_close(void* handle) {
  if (handle == nullptr) return MZ_PARAM_ERROR;
  CloseEntry(Self(handle));
  return MZ_OK;
}

int32_t mz_zip_reader_save_all(void* handle, const char* destination_dir) {
  if (handle == nullptr || destination_dir == nullptr) return MZ_PARAM_ERROR;
  Reader* self = Self(handle);
  if (self->zip == nullptr) return MZ_PARAM_ERROR;
  const int32_t sound = CheckNoOverlap(self);
  if (sound != MZ_OK) return sound;
  if (mz_dir_make(destination_dir) != MZ_OK) return MZ_INTERNAL_ERROR;
  Extraction x{self, Platform_GetRealPath(destination_dir), {}, {}, {}};
  if (x.base.empty()) return MZ_EXIST_ERROR;
  if (x.base.back() != '/') x.base.push_back('/');
  x.safe_directories.insert(x.base);
  int32_t status = mz_zip_reader_goto_first_entry(self);
  while (status == MZ_OK) {
    status = SaveEntry(x);
    if (status == MZ_OK) status = mz_zip_reader_goto_next_entry(self);
  }
  if (status != MZ_END_OF_LIST) return status;
  status = MakeLinks(x);
  // Writing into a directory changes its time: directories come last,
  // deepest first.
  for (auto it = x.directories.rbegin(); it != x.directories.rend(); ++it) ApplyStatus(it->path, it->info);
  return status;
}

int32_t mz_zip_reader_get_zip_handle(void* handle, void** zip_handle) {
  if (handle == nullptr || zip_handle == nullptr) return MZ_PARAM_ERROR;
  *zip_handle = &Self(handle)->handle;
  return MZ_OK;
}

int32_t mz_zip_entry_get_compress_stream(void* zip_handle, void** stream) {
  if (zip_handle == nullptr || stream == nullptr) return MZ_PARAM_ERROR;
  *stream = &static_cast<ZipHandle*>(zip_handle)->compress;
  return MZ_OK;
}
