// The "file" back end: regions of real files below one directory, written
// through partial files and completed with their size, name, time and
// attributes.
#include "base/storage/storagefile.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <map>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>

#include "base/storage/storage-directory.h"
#include "core/aio/asyncfile.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/expand/str-expand.h"
#include "core/files/file.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/formats/json.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file-below.h"
#include "core/platform/platform-file.h"
#include "core/platform/platform-thread.h"
#include "core/text/str.h"
#include "core/web/webget-errors.h"

namespace {

struct Entry {
  std::string name;
  AsyncFile* file = AsyncFile_Create();
  std::atomic<int> uses{0};
  // Held by the user of the entry for one open-and-transfer; released on
  // whichever thread the transfer completes.
  std::binary_semaphore gate{1};
  bool writable = false;
  bool finished = false;

  ~Entry() {
    AsyncFile_Close(file);
    AsyncFile_Release(&file);
  }
};

struct StorageFile {
  static constexpr unsigned kTag = kStorageFileClassTag;

  ClassStruct header;
  base::Storage* storage = nullptr;
  std::string path;  // the directory, with a trailing '/'
  std::string real_root;
  int root = -1;
  std::string partial_extension = kStorageDefaultPartialExtension;
  std::string lock_directory;
  std::string ignore_path;
  bool skip_timestamp = false;
  bool skip_attributes = false;
  bool self_update = false;
  int extra_flags = 0;
  std::mutex table_lock;  // the table, the ignore set, collapsing
  std::map<std::string, Entry*> table;
  // An entry lost its last user. Waiters block on this rather than polling
  // with Thread_Wait: on a pool or queue worker that waits on the main
  // thread's wake signal and swallows the wake-ups of its event queue.
  std::condition_variable entry_released;
  bool ignore_loaded = false;
  std::set<std::string> ignore;
  std::mutex completion_lock;
  std::set<std::string> completed;
  void* log_user = nullptr;
  StorageLogCallback log = nullptr;
};

using Backend = base::DirectoryBackend<StorageFile>;

template <typename... Args>
void Log(StorageFile* self, fmt::format_string<Args...> format, Args&&... args) {
  const std::string text = fmt::format(format, std::forward<Args>(args)...);
  if (self->log != nullptr) self->log(self->log_user, "StorageFile: %s", text.c_str());
}

int SystemError() { return Platform_GetLastError(); }

bool EndsWithPartial(const StorageFile* self, const std::string& name) {
  return !self->partial_extension.empty() &&
         String_CompareEndingWithoutCase(name.c_str(), self->partial_extension.c_str());
}

bool Exists(const StorageFile* self, const std::string& name, struct stat* status = nullptr) {
  struct stat own;
  return Platform_StatBelow(self->root, name.c_str(), status != nullptr ? status : &own);
}

// Right after a failed Exists: the name cannot be there because one of its
// folders is a file or a link.
bool ParentIsNoFolder() {
  const int error = SystemError();
  return error == kPlatformErrnoBase + ENOTDIR || error == kPlatformErrnoBase + ELOOP;
}

// Removes what stands at `name` (its status from Exists): a folder with its
// content, a file or a link. Confined to the root; links are never followed.
bool Remove(StorageFile* self, const std::string& name, const struct stat& status) {
  return S_ISDIR(status.st_mode) ? Platform_RemoveTreeBelow(self->real_root.c_str(), (self->real_root + name).c_str())
                                 : Platform_UnlinkBelow(self->root, name.c_str());
}

// Removes the file or link of an older version that stands where one of
// the folders of `name` must be; 0, or the system error.
int ClearFolders(StorageFile* self, const std::string& name) {
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    const std::string folder = name.substr(0, slash);
    struct stat status;
    if (!Exists(self, folder, &status)) return 0;
    if (S_ISDIR(status.st_mode)) continue;
    Log(self, "Replace ({})", folder);
    if (Remove(self, folder, status)) return 0;
    const int error = SystemError();
    // Another writer below the same folder may have made it meanwhile.
    if (!Exists(self, folder, &status) || S_ISDIR(status.st_mode)) return 0;
    return error;
  }
  return 0;
}

// Whether the complete file stands at `name` as a file. What an older
// version left in the way (a file or link where a folder of the name must
// be, a folder or link where the file must be) makes the file missing for a
// reader (*error ENOENT where not even its partial name can exist), and is
// removed for a writer, as the metafile now has it (*error the system error
// when that fails).
bool CompleteExists(StorageFile* self, const std::string& name, bool write, int* error) {
  *error = 0;
  struct stat status;
  if (Exists(self, name, &status)) {
    if (S_ISREG(status.st_mode)) return true;
    if (write) {
      Log(self, "Replace ({})", name);
      if (!Remove(self, name, status)) *error = SystemError();
    }
    return false;
  }
  if (!ParentIsNoFolder()) return false;
  *error = write ? ClearFolders(self, name) : kPlatformErrnoBase + ENOENT;
  return false;
}

// Open: an entry for the name with its gate taken; null with *error set.
Entry* Open(StorageFile* self, const std::string& name, bool write, int* error) {
  *error = 0;
  if (name.empty() || self->root < 0 || (write && EndsWithPartial(self, name))) {
    *error = kPlatformErrnoBase + (name.empty() || self->root < 0 ? EINVAL : EPERM);
    return nullptr;
  }
  Entry* entry = nullptr;
  {
    std::unique_lock lock(self->table_lock);
    // A reader's entry has the file open for reading only: a writer waits
    // until its last reader is done.
    self->entry_released.wait(lock, [&] {
      auto found = self->table.find(name);
      return !write || found == self->table.end() || found->second->writable;
    });
    auto found = self->table.find(name);
    if (found == self->table.end()) {
      entry = new Entry();
      entry->name = name;
      entry->writable = write;
      self->table.emplace(name, entry);
    } else {
      entry = found->second;
    }
    entry->uses.fetch_add(1);
  }
  entry->gate.acquire();
  if (write) {
    // Written again: it is no longer complete.
    std::lock_guard lock(self->completion_lock);
    self->completed.erase(name);
  }
  if (AsyncFile_IsOpen(entry->file)) return entry;
  // Whoever takes the gate first opens the file, as its entry needs it: a
  // reader can reach a writer's new entry before the writer does, and the
  // writer then finds the file open for writing, under the partial name.
  const bool writable = entry->writable;
  const std::string partial = name + self->partial_extension;
  int refused = 0;
  const bool complete_exists = CompleteExists(self, name, writable, &refused);
  const std::string working = complete_exists ? name : partial;
  int mode = writable ? (kFileOpenRead | kFileOpenWrite) : (kFileOpenRead | kFileOpenShare);
  mode |= self->extra_flags;
  if (!complete_exists) mode |= kFileOpenQuietMissing;
  Log(self, "Open ({}) ({})", name, mode);
  bool opened =
      refused == 0 && AsyncFile_OpenBelow(entry->file, self->root, self->path.c_str(), working.c_str(), mode);
  if (!opened && writable && complete_exists && AsyncFile_GetLastError(entry->file) == kPlatformErrnoBase + ETXTBSY) {
    // A program running from the complete file: write a copy (a new inode)
    // under the partial name; completing it replaces the running one.
    opened = Platform_CopyBelow(self->root, name.c_str(), partial.c_str()) &&
             AsyncFile_OpenBelow(entry->file, self->root, self->path.c_str(), partial.c_str(), mode);
  }
  if (opened && writable && !self->partial_extension.empty() && !EndsWithPartial(self, AsyncFile_GetPath(entry->file)))
    opened = AsyncFile_RenameBelow(entry->file, partial.c_str());
  if (!opened) {
    *error = refused != 0 ? refused : AsyncFile_GetLastError(entry->file);
    if (*error == 0) *error = kPlatformErrnoBase + EIO;
    AsyncFile_Close(entry->file);
    entry->gate.release();
    // The last user takes the entry with it; a waiting user tries again,
    // in the entry's mode.
    std::lock_guard lock(self->table_lock);
    if (entry->uses.fetch_sub(1) == 1) {
      self->table.erase(name);
      delete entry;
      self->entry_released.notify_all();
    }
    return nullptr;
  }
  return entry;
}

// Gives the use back; the last user of an entry that is not a writer still
// waiting for completion closes it.
void Close(StorageFile* self, Entry* entry, bool finished) {
  if (finished) entry->finished = true;
  entry->gate.release();
  std::lock_guard lock(self->table_lock);
  if (entry->uses.fetch_sub(1) != 1) return;
  self->entry_released.notify_all();
  if (entry->writable && !entry->finished) return;
  Log(self, "Close ({})", entry->name);
  self->table.erase(entry->name);
  delete entry;
}

struct Transfer {
  StorageFile* self;
  Entry* entry;
  StorageRequest* request;
  StorageRequestMember* member;
  base::StorageOperation* operation;
  uint8_t* pointer;
};

// `in_callback`: called from the callback of the file's own write.
int CompleteFile(StorageFile* self, const base::FileListMember& file, int* sub_code, bool in_callback);

bool ReadDone(AsyncFile*, void* user, int64_t, void*, int bytes_done, int error) {
  auto* transfer = static_cast<Transfer*>(user);
  StorageRequest_ReleasePointer(transfer->request, &transfer->pointer);
  int code = 0;
  int sub_code = 0;
  if (error != 0) {
    code = kWebGetErrorOS;
    sub_code = kPlatformErrnoBase + error;
  } else {
    StorageRequest_AddContentLength(transfer->request, bytes_done + transfer->member->padding_length);
    if (bytes_done < transfer->member->length) code = kWebGetErrorUnderflow;
    transfer->self->storage->ResetIOTime();
  }
  Close(transfer->self, transfer->entry, false);
  base::StorageOperation* operation = transfer->operation;
  delete transfer;
  operation->Complete(code, sub_code);
  return true;
}

// The member is the last region of its file, and the whole file (data and
// padding) lies in this piece: the file is complete once it is written.
bool WholeInPiece(StorageRequest* request, const StorageRequestMember& member) {
  const base::FileListMember& file = *member.file;
  const base::PieceList& pieces = *MetaFile_GetPieceList(StorageRequest_GetMetaFileHandle(request));
  const int64_t piece_start = pieces.GetStartOffset(member.piece_index);
  return member.last_of_file && file.offset >= piece_start && file.End() <= piece_start + pieces.GetPieceSize();
}

bool WriteDone(AsyncFile*, void* user, int64_t, void*, int bytes_done, int error) {
  auto* transfer = static_cast<Transfer*>(user);
  StorageFile* self = transfer->self;
  StorageRequest_ReleasePointer(transfer->request, &transfer->pointer);
  const StorageRequestMember& member = *transfer->member;
  int code = 0;
  int sub_code = 0;
  if (error != 0 || bytes_done < member.length) {
    code = error != 0 ? kWebGetErrorOS : kWebGetErrorUnderflow;
    sub_code = error != 0 ? kPlatformErrnoBase + error : 0;
    Close(self, transfer->entry, true);
  } else {
    self->storage->ResetIOTime();
    Close(self, transfer->entry, false);
    if (WholeInPiece(transfer->request, member)) code = CompleteFile(self, *member.file, &sub_code, true);
  }
  base::StorageOperation* operation = transfer->operation;
  delete transfer;
  operation->Complete(code, sub_code);
  return true;
}

void Transfer_Start(StorageFile* self, StorageRequest* request, StorageRequestMember* member,
                    base::StorageOperation* operation, bool write) {
  if (member->length == 0) {
    operation->Complete(0, 0);
    return;
  }
  if (write && StorageRequest_GetLanded(request) == self->storage) {
    // Streamed here as it came and verified: only the completion is left,
    // or the error of a region that did not land (the copy engine fetches
    // the piece again on a retry; nothing of it counts before).
    int sub_code = StorageRequest_GetLandedWriteError(request);
    int code = sub_code != 0 ? kWebGetErrorOS : 0;
    if (code == 0 && WholeInPiece(request, *member)) code = CompleteFile(self, *member->file, &sub_code, false);
    operation->Complete(code, sub_code);
    return;
  }
  int error = 0;
  Entry* entry = Open(self, member->file->name, write, &error);
  if (entry == nullptr) {
    operation->Complete(kWebGetErrorOS, error);
    return;
  }
  auto* transfer = new Transfer{self, entry, request, member, operation, nullptr};
  transfer->pointer = StorageRequest_GetPointerAt(request, member->padded_position);
  if (write) {
    // The request's buffer stays held, unchanged, until WriteDone.
    AsyncFile_WriteHeld(entry->file, member->file_offset, transfer->pointer, member->length, transfer, WriteDone);
  } else {
    AsyncFile_Read(entry->file, member->file_offset, transfer->pointer, member->length, transfer, ReadDone);
  }
}

// The document's attribute bits as the platform's.
int PlatformAttributes(int attr) {
  return ((attr & base::kFileAttrReadOnly) ? kFileAttributeReadOnly : 0) |
         ((attr & base::kFileAttrExecutable) ? kFileAttributeExecutable : 0);
}

bool SameTime(double a, double b) { return std::llround(a * 1e6) == std::llround(b * 1e6); }

void Remember(StorageFile* self, const std::string& name) {
  std::lock_guard lock(self->completion_lock);
  self->completed.insert(name);
  Log(self, "File complete ({})", name);
}

int CompleteLink(StorageFile* self, const base::FileListMember& file, int* sub_code) {
  const char* name = file.name.c_str();
  struct stat status;
  if (Exists(self, file.name, &status)) {
    std::string target;
    if (S_ISLNK(status.st_mode) && Platform_ReadLinkBelow(self->root, name, &target) && target == file.link) {
      Remember(self, file.name);
      return 0;
    }
    if (!Remove(self, file.name, status)) {
      *sub_code = SystemError();
      return kWebGetErrorOS;
    }
  } else if (ParentIsNoFolder()) {
    *sub_code = ClearFolders(self, file.name);
    if (*sub_code != 0) return kWebGetErrorOS;
  }
  if (!Platform_SymLinkBelow(self->root, name, file.link.c_str())) {
    *sub_code = SystemError();
    return kWebGetErrorOS;
  }
  Remember(self, file.name);
  return 0;
}

int CompleteFile(StorageFile* self, const base::FileListMember& file, int* sub_code, bool in_callback) {
  *sub_code = 0;
  if (file.name.empty()) return 0;
  {
    std::lock_guard lock(self->completion_lock);
    if (self->completed.count(file.name) != 0) return 0;
  }
  if (file.IsSymLink()) return CompleteLink(self, file, sub_code);
  const bool time_counts = !self->skip_timestamp && file.mtime > 0;
  const bool attributes_count = (file.attr & base::kFileAttrPresent) != 0 && !self->skip_attributes;
  const int wanted_attributes = PlatformAttributes(file.attr);
  const std::string partial = file.name + self->partial_extension;
  bool open_partial = false;
  {
    std::lock_guard lock(self->table_lock);
    open_partial = self->table.count(file.name) != 0;
  }
  // A folder or link at the name is no complete file: the write that
  // replaces it removes it.
  struct stat status;
  const bool complete_exists = Exists(self, file.name, &status) && S_ISREG(status.st_mode);
  if (!complete_exists && !Exists(self, partial) && !open_partial && file.size > 0) {
    Log(self, "Skipping File complete ({})", file.name);
    return 0;
  }
  int error = 0;
  if (complete_exists && !open_partial && !Exists(self, partial)) {
    // Already in place: nothing to do when size, attributes and time agree.
    AsyncFile* probe = AsyncFile_Create();
    bool same = AsyncFile_OpenBelow(probe, self->root, self->path.c_str(), file.name.c_str(),
                                    kFileOpenRead | kFileOpenShare);
    if (same) {
      int attributes = 0;
      const int64_t size = AsyncFile_GetFilesizeBytes(probe);
      const double mtime = AsyncFile_GetModifiedTime(probe);
      same = size == file.size && (!attributes_count || (AsyncFile_GetAttributes(probe, &attributes) &&
                                                         (attributes & (kFileAttributeReadOnly | kFileAttributeExecutable)) ==
                                                             wanted_attributes)) &&
             (!time_counts || SameTime(mtime, file.mtime));
    }
    AsyncFile_Release(&probe);
    if (same) {
      Remember(self, file.name);
      return 0;
    }
  }
  Entry* entry = Open(self, file.name, true, &error);
  if (entry == nullptr) {
    *sub_code = error;
    return kWebGetErrorOS;
  }
  AsyncFile* handle = entry->file;
  // The last transfer gave the gate back inside its callback; the file
  // counts it as pending until that callback has returned.
  while (!in_callback && AsyncFile_HasPendingOperations(handle)) Platform_Yield();
  const auto fail = [&](const char* what) {
    *sub_code = AsyncFile_GetLastError(handle);
    Log(self, fmt::runtime(std::string(what) + " ({}) ({})"), AsyncFile_GetPath(handle), *sub_code);
    Close(self, entry, true);
    return kWebGetErrorOS;
  };
  if (!AsyncFile_TruncateAt(handle, file.size)) return fail("Failed to truncate");
  if (!AsyncFile_RenameBelow(handle, file.name.c_str())) return fail("Failed to rename file");
  if (time_counts && !AsyncFile_SetModifiedTime(handle, file.mtime)) return fail("Failed to set modified time");
  if (attributes_count && !AsyncFile_SetAttributes(handle, wanted_attributes)) return fail("Failed to set attributes");
  Close(self, entry, true);
  Remember(self, file.name);
  return 0;
}

// Loads the ignore set once; false (with the system error) while the file
// cannot be opened.
bool LoadIgnore(StorageFile* self, int* sub_code) {
  std::lock_guard lock(self->table_lock);
  if (self->ignore_loaded || self->ignore_path.empty() || !Path_Exists(self->ignore_path.c_str())) return true;
  File* file = File_Create();
  const bool opened = File_Open(file, self->ignore_path.c_str(), kFileOpenRead | kFileOpenShare);
  if (!opened) *sub_code = File_GetLastError(file);
  File_Delete(&file);
  if (!opened) return false;
  void* dictionary = Dictionary_Create();
  core::JSON json(dictionary);
  if (!json.LoadFile(self->ignore_path.c_str())) {
    Log(self, "Unable to parse ignore file ({}) ({})", self->ignore_path, json.GetLastError());
  } else {
    Dictionary_EnumerateString(Dictionary_SkipRootContainer(dictionary), [self](const char* text) {
      self->ignore.insert(text);
      return true;
    });
  }
  Dictionary_Release(&dictionary);
  self->ignore_loaded = true;
  return true;
}

int EraseFile(StorageFile* self, const base::FileListMember& file, int* sub_code) {
  *sub_code = 0;
  if (!LoadIgnore(self, sub_code)) return kWebGetErrorOS;
  if (file.name.empty()) return 0;
  {
    std::lock_guard lock(self->table_lock);
    if (self->ignore.count(file.name) != 0) return 0;
  }
  Log(self, "Erase ({})", file.name);
  struct stat status;
  // Missing, or below a link (which the erase must not follow): nothing.
  if (Exists(self, file.name, &status)) {
    if (!Remove(self, file.name, status) && !Platform_ErrorMissing(SystemError())) {
      *sub_code = SystemError();
      return kWebGetErrorOS;
    }
    std::lock_guard lock(self->table_lock);
    std::string directory = file.name;
    for (size_t slash = directory.rfind('/'); slash != std::string::npos && slash > 0; slash = directory.rfind('/')) {
      directory.resize(slash);
      if (!Platform_RemoveDirectoryBelow(self->root, directory.c_str())) break;
      Log(self, "Collapse directory ({})", directory);
    }
  }
  self->storage->ResetIOTime();
  return 0;
}

// Configuration values: the storage Dictionary's key, else the path of the
// application configuration.
bool ReadText(void* storage_config, void* config, const char* key, const char* path, std::string* out) {
  const char* text = nullptr;
  if ((key != nullptr && Dictionary_GetStringPtrByKey(storage_config, key, &text)) ||
      (path != nullptr && config != nullptr && Dictionary_GetStringPtrByPath(config, path, &text))) {
    *out = text;
    return true;
  }
  return false;
}

bool ReadFlag(void* storage_config, void* config, const char* key, const char* path, bool* out) {
  return Dictionary_GetBooleanByKey(storage_config, key, out) ||
         (config != nullptr && Dictionary_GetBooleanByPath(config, path, out));
}

bool Delete(void** handle) {
  CHECK_POINTER(handle);
  StorageFile* self = Backend::Self(*handle);
  {
    std::unique_lock lock(self->table_lock);
    self->entry_released.wait(lock, [self] {
      return std::none_of(self->table.begin(), self->table.end(),
                          [](const auto& named) { return named.second->uses.load() > 0; });
    });
  }
  for (auto& [name, entry] : self->table) delete entry;
  self->table.clear();
  return Backend::Delete(handle);
}

bool Configure(void* handle, base::Storage* storage, void* config, void* storage_config, int* out_flags) {
  StorageFile* self = Backend::Self(handle);
  self->storage = storage;
  const auto missing = [&](const char* what) {
    Storage_Log(storage, "Configuration dictionary missing %s", what);
    return false;
  };
  if (!ReadText(storage_config, config, "partialExtension", "storage.partialExtension", &self->partial_extension))
    return missing("partialExtension");
  std::string lock_directory;
  if (!ReadText(storage_config, config, nullptr, "storage.lockDirectory", &lock_directory))
    return missing("lockDirectory");
  self->lock_directory = Path_FixSlash(String_Expand(lock_directory, nullptr, nullptr), true);
  if (!ReadFlag(storage_config, config, "skipTimestamp", "storage.skipTimestamp", &self->skip_timestamp))
    return missing("skipTimestamp");
  if (!ReadFlag(storage_config, config, "skipAttributes", "storage.skipAttributes", &self->skip_attributes))
    return missing("skipAttributes");
  if (!ReadFlag(storage_config, config, "selfUpdate", "storage.selfUpdate", &self->self_update))
    return missing("selfUpdate");
  std::string path;
  if (!ReadText(storage_config, nullptr, "path", nullptr, &path)) return missing("path");
  std::string ignore;
  self->ignore_path = ReadText(storage_config, nullptr, "ignore", nullptr, &ignore) ? Path_Resolve(std::string_view(ignore)) : "";
  self->ignore_loaded = false;
  self->ignore.clear();
  {
    // A new configuration starts a new version: files completed for the
    // last one are checked again.
    std::lock_guard lock(self->completion_lock);
    self->completed.clear();
  }
  base::StorageDirectory_Open(storage, path, out_flags, &self->path, &self->root);
  self->real_root = Path_FixSlash(Platform_GetRealPath(self->path.c_str()), true);
  return true;
}

bool Dump(void* handle, base::Storage*, void* dictionary) {
  StorageFile* self = Backend::Self(handle);
  Dictionary_SetIntByKey(dictionary, "extraFileFlags", self->extra_flags);
  Dictionary_SetStringByKey(dictionary, "lockDirectory", self->lock_directory.c_str());
  Dictionary_SetStringByKey(dictionary, "outputPath", self->path.c_str());
  Dictionary_SetStringByKey(dictionary, "partialExtension", self->partial_extension.c_str());
  std::lock_guard lock(self->table_lock);
  Dictionary_SetIntByKey(dictionary, "openFiles", int64_t(self->table.size()));
  return true;
}

void Get(void* handle, StorageRequest* request, StorageRequestMember* member, base::StorageOperation* operation) {
  Transfer_Start(Backend::Self(handle), request, member, operation, false);
}

void Put(void* handle, StorageRequest* request, StorageRequestMember* member, base::StorageOperation* operation) {
  Transfer_Start(Backend::Self(handle), request, member, operation, true);
}

void Erase(void* handle, MetaFile*, int32_t, base::StorageOperation* operation) {
  Backend::Self(handle);
  operation->Complete(kStorageUnsupported, 0);
}

void FileErase(void* handle, const base::FileListMember* file, base::StorageOperation* operation) {
  int sub_code = 0;
  const int code = EraseFile(Backend::Self(handle), *file, &sub_code);
  operation->Complete(code, sub_code);
}

void FileComplete(void* handle, const base::FileListMember* file, base::StorageOperation* operation) {
  int sub_code = 0;
  const int code = CompleteFile(Backend::Self(handle), *file, &sub_code, false);
  operation->Complete(code, sub_code);
}

}  // namespace

bool StorageFile_WriteRegion(base::Storage* storage, const base::FileListMember* file, int64_t offset,
                             const uint8_t* data, int32_t length, int* sub_code) {
  CHECK_ASSERT(Storage_GetInterface(storage) == &kStorageFileInterface, "Not a file storage");
  StorageFile* self = Backend::Self(Storage_GetInterfaceHandle(storage));
  *sub_code = 0;
  if (length <= 0) return true;
  Entry* entry = Open(self, file->name, true, sub_code);
  if (entry == nullptr) return false;
  const bool ok = base::StorageDirectory_WriteNow(self->storage, entry->file, offset, data, length, sub_code);
  Close(self, entry, !ok);
  return ok;
}

const StorageInterface kStorageFileInterface = {
    .name = "StorageFile",
    .abilities = kStorageAbilityLocal,
    .Create = Backend::Create,
    .Delete = Delete,
    .SetLogCallback = Backend::SetLogCallback,
    .Configure = Configure,
    .Shutdown = Backend::Shutdown,
    .SetActive = Backend::SetActive,
    .Dump = Dump,
    .Get = Get,
    .Put = Put,
    .Erase = Erase,
    .FileErase = FileErase,
    .FileComplete = FileComplete,
};
