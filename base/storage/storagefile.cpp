// The "file" back end: regions of real files below one directory, written
// through partial files and completed with their size, name, time and
// attributes.
#include "base/storage/storagefile.h"

#include <fcntl.h>
#include <limits.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <locale>
#include <mutex>
#include <map>
#include <semaphore>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/storage/storage-directory.h"
#include "core/aio/asyncfile.h"
#include "core/crypto/hash.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/expand/str-expand.h"
#include "core/files/file.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/formats/json.h"
#include "core/platform/platform-aio.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file-below.h"
#include "core/platform/platform-file.h"
#include "core/platform/platform-thread.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "core/text/strw.h"
#include "core/web/webget-errors.h"

namespace {

// The storage's own bound on its open files (see StorageFile::open_bound):
// enough to keep every asynchronous-file worker busy.
constexpr size_t kOpenBound = 64;
// Never lowered below this on EMFILE.
constexpr size_t kOpenBoundFloor = 4;

// The per-file events, counted and summarised (see Summarise).
enum Event { kEventOpened, kEventClosed, kEventCompleted, kEventSkipped, kEventErased, kEventCount };
// How often a summary line is written while events come.
constexpr double kSummarySeconds = 1.0;

}  // namespace

// An open file of the storage, shared by its users (see Join).
struct StorageFileEntry {
  std::string name;
  AsyncFile* file = AsyncFile_Create();
  std::atomic<int> uses{0};
  // Held by the user of the entry for one open-and-transfer; released on
  // whichever thread the transfer completes.
  std::binary_semaphore gate{1};
  bool writable = false;

  ~StorageFileEntry() {
    AsyncFile_Close(file);
    AsyncFile_Release(&file);
  }
};

namespace {

using Entry = StorageFileEntry;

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
  // The granule of the file system's times (Platform_TimeGranule).
  double time_granule = 0;
  int extra_flags = 0;
  std::mutex table_lock;  // the table, the ignore set, collapsing
  // The open files: an entry lives while it has users and is closed by its
  // last one, finished or not; a file written over several pieces is
  // opened again, under its partial name, for each.
  std::unordered_map<std::string, Entry*> table;
  // How many entries may be open at once; a new one waits for a slot. The
  // bound is the storage's own, far below a desktop's soft limit of 1,024
  // descriptors, so that a tree of any number of files never runs the
  // process out of them. Lowered when the system refuses a descriptor
  // anyway (EMFILE, ENFILE: the rest of the process holds them).
  size_t open_bound = kOpenBound;
  // An entry lost its last user. Waiters block on this rather than polling
  // with Thread_Wait: on a pool or queue worker that waits on the main
  // thread's wake signal and swallows the wake-ups of its event queue.
  std::condition_variable entry_released;
  // Entries out of the table whose files are still being closed; the
  // storage is deleted only once none is.
  size_t closing = 0;
  bool ignore_loaded = false;
  std::set<std::string> ignore;
  std::mutex completion_lock;
  std::unordered_set<std::string> completed;
  // Files whose partial file, not the complete one, is what this storage
  // writes: a file closed between its pieces is opened again under that
  // name even where a running program keeps its complete file in place.
  std::unordered_set<std::string> partials;
  // The name each file (device and inode) this storage opened since its
  // configuration was opened for: a second name that opens the same file
  // is two names of the tree the file system holds as one (see Claim).
  std::map<std::pair<uint64_t, uint64_t>, std::string> claims;
  // Whether the tree's file system takes a name in any letter case for one
  // (exFAT, FAT): -1 until probed (FoldsCase). Where it does, the names
  // opened for writing are claimed by their folded form as well, since a
  // FUSE file system may show one file under two names as two inodes.
  int folds_case = -1;
  std::unordered_map<std::string, std::string> folded_claims;
  // Files whose new bytes a piece rebuilt from a delta wrote into their
  // partial file (PutChanged) while their complete file, the old version,
  // stays where it is for the deltas still to read it: read under the
  // complete name, written and completed under the partial one.
  std::unordered_set<std::string> staged;
  void* log_user = nullptr;
  StorageLogCallback log = nullptr;
  // Per-file events are summarised in a line a second rather than a line
  // each, so that a debug log of a tree of many files costs what its
  // summaries do; the verbose item "StorageFile" logs each as well.
  bool log_each = false;
  std::array<std::atomic<int64_t>, kEventCount> events{};
  std::atomic<double> summary_due{0};
  std::atomic<size_t> open_files{0};
};

using Backend = base::DirectoryBackend<StorageFile>;

template <typename... Args>
void Log(StorageFile* self, fmt::format_string<Args...> format, Args&&... args) {
  const std::string text = fmt::format(format, std::forward<Args>(args)...);
  if (self->log != nullptr) self->log(self->log_user, "StorageFile: %s", text.c_str());
}

// The line of the events since the last one; with `now` false only once its
// second is over (one thread of those that find it over writes it).
void Summarise(StorageFile* self, bool now) {
  if (self->log == nullptr) return;
  const double time = Time_GetCurrent();
  double due = self->summary_due.load();
  if (!now && time < due) return;
  if (!self->summary_due.compare_exchange_strong(due, time + kSummarySeconds)) return;
  std::array<int64_t, kEventCount> counts{};
  int64_t total = 0;
  for (int i = 0; i < kEventCount; ++i) total += counts[i] = self->events[i].exchange(0);
  if (total == 0) return;
  Log(self, "Files: {} opened, {} closed, {} completed, {} not written yet, {} erased; {} open",
      counts[kEventOpened], counts[kEventClosed], counts[kEventCompleted], counts[kEventSkipped],
      counts[kEventErased], self->open_files.load());
}

// A per-file event: counted for the summary, logged itself when asked.
template <typename... Args>
void LogEvent(StorageFile* self, Event event, fmt::format_string<Args...> format, Args&&... args) {
  self->events[event].fetch_add(1, std::memory_order_relaxed);
  if (self->log == nullptr) return;
  if (self->log_each) Log(self, format, std::forward<Args>(args)...);
  Summarise(self, false);
}

int SystemError() { return Platform_GetLastError(); }

bool EndsWithPartial(const StorageFile* self, const std::string& name) {
  return !self->partial_extension.empty() &&
         String_CompareEndingWithoutCase(name.c_str(), self->partial_extension.c_str());
}

// The partial name of `name`: its name with the partial extension, or,
// where that leaf would pass the longest name a file system takes
// (NAME_MAX), a sibling that always fits and that a resume derives again
// the same way: the leaf's first bytes (whole UTF-8 characters), "~", 32
// hexadecimal digits of the leaf's SHA-256 and the extension.
std::string PartialName(const StorageFile* self, const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string& extension = self->partial_extension;
  if (extension.empty() || name.size() - start + extension.size() <= NAME_MAX) return name + extension;
  constexpr size_t kDigits = 32;
  const std::string_view leaf = std::string_view(name).substr(start);
  const size_t room = size_t(NAME_MAX) - std::min<size_t>(NAME_MAX, extension.size() + kDigits + 1);
  size_t keep = std::min(leaf.size(), room);
  while (keep > 0 && keep < leaf.size() && (uint8_t(leaf[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, start + keep) + "~" +
         Hash_QuickString(&kSHA256HashInterface, reinterpret_cast<const uint8_t*>(leaf.data()), leaf.size(), kDigits) +
         extension;
}

// The statuses of the complete and the partial file of `name`, links not
// followed (Platform_StatBelowWithSuffix where the partial name is the
// name with the extension).
void StatBoth(StorageFile* self, const std::string& name, struct stat* status, bool* found, struct stat* partial,
              bool* partial_found) {
  const std::string partial_name = PartialName(self, name);
  if (partial_name == name + self->partial_extension) {
    Platform_StatBelowWithSuffix(self->root, name.c_str(), self->partial_extension.c_str(), status, found, partial,
                                 partial_found);
    return;
  }
  *found = Platform_StatBelow(self->root, name.c_str(), status);
  *partial_found = Platform_StatBelow(self->root, partial_name.c_str(), partial);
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

// After a create of `name` failed with ENOENT, EINVAL or EILSEQ: whether
// the file system refuses the name itself. A create of its partial name
// (O_EXCL, folders made as a write makes them) fails so again while the
// root stands; a folder gone (the tree removed) is no refusal. A probe
// that succeeds is removed again.
bool NameRefused(const StorageFile* self, const std::string& name) {
  const auto root_stands = [self] {
    struct stat status;
    return Platform_FStat(self->root, &status) && status.st_nlink > 0;
  };
  if (!root_stands()) return false;
  const std::string probe = PartialName(self, name);
  const int descriptor =
      Platform_OpenBelow(self->root, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL,
                         kPlatformPermissionRead | kPlatformPermissionWrite, kBelowParentsCreate);
  if (descriptor >= 0) {
    Platform_CloseDescriptor(descriptor);
    Platform_UnlinkBelow(self->root, probe.c_str());
    return false;
  }
  const int error = errno;
  return (error == ENOENT || error == EINVAL || error == EILSEQ) && root_stands();
}

// Records the failure `error` (a system error) of a write, make or link of
// `name` as unfit where no retry can mend it for this tree on this file
// system (Storage_SetUnfit): a name too long, one the file system refuses,
// a link it cannot hold, a file too large for it. Anything else (a full
// disk, a read-only medium, a permission, a folder gone) may clear and is
// left to the retries.
void NoteFailure(StorageFile* self, const std::string& name, int error, bool link = false) {
  const int errno_value = error - kPlatformErrnoBase;
  int unfit = 0;
  const char* cause = nullptr;
  if (errno_value == ENAMETOOLONG) {
    unfit = kStorageSubNameTooLong;
    cause = "the name is too long for it";
  } else if (errno_value == EFBIG) {
    unfit = kStorageSubFileTooLarge;
    cause = "the file is too large for it";
  } else if (link && (errno_value == EPERM || errno_value == ENOSYS || errno_value == EOPNOTSUPP)) {
    unfit = kStorageSubLinkRefused;
    cause = "it cannot hold symbolic links";
  } else if ((errno_value == EINVAL || errno_value == EILSEQ || errno_value == ENOENT) && NameRefused(self, name)) {
    unfit = kStorageSubNameRefused;
    cause = "it refuses the name";
  }
  if (unfit == 0) return;
  Storage_SetUnfit(self->storage, unfit,
                   fmt::format("The file system of {} cannot hold the file {}: {} ({})", self->path, name, cause,
                               error));
}

// The name with its letters in one case, as a file system that folds case
// compares names: each character of the Basic Multilingual Plane (where
// exFAT's and FAT's case tables lie) as the C.UTF-8 locale lowers it, ASCII
// alone where that locale is missing.
std::string Fold(const std::string& name) {
  static const std::locale* const utf8 = [] {
    try {
      return new std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
      return new std::locale(std::locale::classic());
    }
  }();
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(*utf8);
  std::string folded;
  folded.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    int length = 0;
    const char16_t value = CharUtf8_ConvertToUtf16(name.c_str() + at, length);
    char bytes[8];
    int written = 0;
    if (length <= 0 || length > 3 ||
        !CharUtf64_CopyToUtf8(uint64_t(ctype.tolower(wchar_t(value))), bytes, sizeof bytes, &written) || written == 0) {
      // Not a character this folds: kept as it is.
      length = std::max(length, 1);
      folded.append(name, at, size_t(length));
    } else {
      folded.append(bytes, size_t(written));
    }
    at += size_t(length);
  }
  return folded;
}

// Whether the tree's file system folds letter case: a probe file of the
// partial extension (never a tree name) made in the root is looked up in
// upper case, once per configuration, and removed.
bool FoldsCase(StorageFile* self) {
  std::lock_guard lock(self->completion_lock);
  if (self->folds_case >= 0) return self->folds_case == 1;
  const std::string probe = "kelvo-case-probe" + self->partial_extension;
  std::string upper = probe;
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  Platform_UnlinkBelow(self->root, probe.c_str());
  const int descriptor = Platform_OpenBelow(self->root, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL,
                                            kPlatformPermissionRead | kPlatformPermissionWrite, kBelowParentsExisting);
  if (descriptor < 0) return false;  // asked again at the next write
  Platform_CloseDescriptor(descriptor);
  struct stat status;
  self->folds_case = upper != probe && Platform_StatBelow(self->root, upper.c_str(), &status) ? 1 : 0;
  Platform_UnlinkBelow(self->root, probe.c_str());
  return self->folds_case == 1;
}

// The sentence of two names of the tree that are one file on its file system.
void NoteCollision(StorageFile* self, const std::string& first, const std::string& second) {
  Storage_SetUnfit(self->storage, kStorageSubNameCollision,
                   fmt::format("The file system of {} cannot hold the files {} and {}: it takes both names for "
                               "one file (names that differ only in letter case)",
                               self->path, first, second));
}

// Claims `name`, about to be opened for writing, by its folded form where
// the file system folds case: false (recorded as unfit, naming both) where
// another name of the tree opened for writing since the configuration folds
// to the same.
bool ClaimName(StorageFile* self, const std::string& name) {
  if (!FoldsCase(self)) return true;
  std::string other;
  {
    std::lock_guard lock(self->completion_lock);
    auto [found, added] = self->folded_claims.emplace(Fold(name), name);
    if (added || found->second == name) return true;
    other = found->second;
  }
  NoteCollision(self, other, name);
  return false;
}

// Claims the file of `status`, just opened for writing `name`, for
// `name`. Another name of the tree that opened the same file before and
// still does (its complete or partial name resolves to it) means the file
// system holds both names as one (letter case folded): false with EEXIST,
// recorded as unfit, naming both. A file of another name that is gone (its
// inode taken again) is claimed anew.
bool Claim(StorageFile* self, const std::string& name, const struct stat& status) {
  const std::pair<uint64_t, uint64_t> key{uint64_t(status.st_dev), uint64_t(status.st_ino)};
  std::string other;
  {
    std::lock_guard lock(self->completion_lock);
    auto [found, added] = self->claims.emplace(key, name);
    if (added || found->second == name) return true;
    other = found->second;
  }
  const auto same = [&](const std::string& at) {
    struct stat there;
    return Exists(self, at, &there) && there.st_dev == status.st_dev && there.st_ino == status.st_ino;
  };
  if (!same(other) && !same(PartialName(self, other))) {
    std::lock_guard lock(self->completion_lock);
    self->claims[key] = name;
    return true;
  }
  NoteCollision(self, other, name);
  return false;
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

// Whether the system refused a descriptor for want of one.
bool OutOfDescriptors(int error) {
  return error == kPlatformErrnoBase + EMFILE || error == kPlatformErrnoBase + ENFILE;
}

// Becomes a user of the name's entry, making it (closed) where there is
// none. A writer waits while a reader's entry stands; a new entry waits
// for a slot below the open bound unless `bounded` is false (the
// completion in a transfer's own callback: the workers that close the
// other entries must never wait on one another).
Entry* Join(StorageFile* self, const std::string& name, bool write, bool bounded) {
  std::unique_lock lock(self->table_lock);
  Entry* entry = nullptr;
  self->entry_released.wait(lock, [&] {
    auto found = self->table.find(name);
    if (found == self->table.end()) return !bounded || self->table.size() < self->open_bound;
    if (write && !found->second->writable) return false;
    entry = found->second;
    return true;
  });
  if (entry == nullptr) {
    entry = new Entry();
    entry->name = name;
    entry->writable = write;
    self->table.emplace(name, entry);
    self->open_files.store(self->table.size());
  }
  entry->uses.fetch_add(1);
  return entry;
}

// Gives the use back; the last user closes the file, finished or not, and
// takes the entry with it, which frees its slot.
void Close(StorageFile* self, Entry* entry) {
  entry->gate.release();
  {
    std::lock_guard lock(self->table_lock);
    if (entry->uses.fetch_sub(1) != 1) return;
    self->table.erase(entry->name);
    self->open_files.store(self->table.size());
    ++self->closing;
  }
  // The descriptor is closed outside the table's lock: a close of a file
  // just written costs the file system some work, and every other open
  // and close of the storage waits on that lock.
  LogEvent(self, kEventClosed, "Close ({})", entry->name);
  delete entry;
  std::lock_guard lock(self->table_lock);
  --self->closing;
  self->entry_released.notify_all();
}

// After the system refused a descriptor: while other entries are open
// (they close as their transfers end), the bound drops below their number
// and the caller waits for a slot and tries again; true then.
bool LowerBound(StorageFile* self) {
  std::lock_guard lock(self->table_lock);
  if (self->table.size() <= 1) return false;
  self->open_bound = std::max(kOpenBoundFloor, self->table.size() - 1);
  Log(self, "Out of descriptors: at most {} open files", self->open_bound);
  return true;
}

// Opens the entry's file as its mode needs; false with *error set.
// `existing`: a writer's partial file only where it stands (never made).
bool OpenFile(StorageFile* self, Entry* entry, bool existing, int* error) {
  const std::string& name = entry->name;
  // A reader can reach a writer's new entry before the writer does, and
  // the writer then finds the file open for writing, under the partial name.
  const bool writable = entry->writable;
  const std::string partial = PartialName(self, name);
  bool partial_works = false;
  {
    std::lock_guard lock(self->completion_lock);
    partial_works = self->partials.count(name) != 0 || (writable && self->staged.count(name) != 0);
  }
  if (writable && !ClaimName(self, name)) {
    *error = kPlatformErrnoBase + EEXIST;
    return false;
  }
  int refused = 0;
  const bool complete_exists = !partial_works && CompleteExists(self, name, writable, &refused);
  const std::string working = complete_exists ? name : partial;
  int mode = writable ? (kFileOpenRead | kFileOpenWrite) : (kFileOpenRead | kFileOpenShare);
  mode |= self->extra_flags;
  if (!complete_exists) mode |= kFileOpenQuietMissing;
  // Read-write without kFileOpenAppend creates a missing file.
  if (existing && writable && !complete_exists) mode |= kFileOpenAppend;
  LogEvent(self, kEventOpened, "Open ({}) ({})", name, mode);
  bool opened =
      refused == 0 && AsyncFile_OpenBelow(entry->file, self->root, self->path.c_str(), working.c_str(), mode);
  std::string at = working;
  if (!opened && writable && complete_exists && AsyncFile_GetLastError(entry->file) == kPlatformErrnoBase + ETXTBSY) {
    // A program running from the complete file: write a copy (a new inode)
    // under the partial name; completing it replaces the running one.
    opened = Platform_CopyBelow(self->root, name.c_str(), partial.c_str()) &&
             AsyncFile_OpenBelow(entry->file, self->root, self->path.c_str(), partial.c_str(), mode);
    at = partial;
  }
  // Before anything is written or renamed: the file opened must be this
  // name's alone.
  struct stat status;
  if (opened && writable && Platform_StatBelow(self->root, at.c_str(), &status) && !Claim(self, name, status)) {
    AsyncFile_Close(entry->file);
    *error = kPlatformErrnoBase + EEXIST;
    return false;
  }
  if (opened && writable && !self->partial_extension.empty() && !EndsWithPartial(self, AsyncFile_GetPath(entry->file)))
    opened = AsyncFile_RenameBelow(entry->file, partial.c_str());
  if (opened) {
    if (writable && !self->partial_extension.empty()) {
      std::lock_guard lock(self->completion_lock);
      self->partials.insert(name);
      self->staged.erase(name);
    }
    return true;
  }
  *error = refused != 0 ? refused : AsyncFile_GetLastError(entry->file);
  if (*error == 0) *error = kPlatformErrnoBase + EIO;
  AsyncFile_Close(entry->file);
  return false;
}

// Open: an entry for the name with its gate taken; null with *error set.
// `bounded`: see Join; `existing`: see OpenFile.
Entry* Open(StorageFile* self, const std::string& name, bool write, int* error, bool bounded = true,
            bool existing = false) {
  *error = 0;
  if (self->root < 0) {
    *error = base::StorageDirectory_OpenError(self->path);
    return nullptr;
  }
  if (name.empty() || (write && EndsWithPartial(self, name))) {
    *error = kPlatformErrnoBase + (name.empty() ? EINVAL : EPERM);
    return nullptr;
  }
  while (true) {
    Entry* entry = Join(self, name, write, bounded);
    entry->gate.acquire();
    if (write) {
      // Written again: it is no longer complete.
      std::lock_guard lock(self->completion_lock);
      self->completed.erase(name);
    }
    // Whoever takes the gate first opens the file, as its entry needs it.
    if (AsyncFile_IsOpen(entry->file) || OpenFile(self, entry, existing, error)) return entry;
    // A waiting user tries again, in the entry's mode.
    const bool again = bounded && OutOfDescriptors(*error) && LowerBound(self);
    Close(self, entry);
    if (!again) {
      if (write && !existing) NoteFailure(self, name, *error);
      return nullptr;
    }
    *error = 0;
  }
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
  Close(transfer->self, transfer->entry);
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
    if (error != 0) NoteFailure(self, member.file->name, sub_code);
    Close(self, transfer->entry);
  } else {
    self->storage->ResetIOTime();
    Close(self, transfer->entry);
    if (WholeInPiece(transfer->request, member)) code = CompleteFile(self, *member.file, &sub_code, true);
  }
  base::StorageOperation* operation = transfer->operation;
  delete transfer;
  operation->Complete(code, sub_code);
  return true;
}

// Whether an open of the complete name failed because nothing that can be
// read stands there (missing, a link, a folder, or a file on the way): the
// reader then looks for the partial file, as OpenFile does.
bool NotReadable(int error) {
  return error == kPlatformErrnoBase + ENOENT || error == kPlatformErrnoBase + ELOOP ||
         error == kPlatformErrnoBase + ENOTDIR || error == kPlatformErrnoBase + EISDIR;
}

// Reads the member's region on this thread: one confined open of the file
// (its partial name where this storage writes that one, or where no
// complete file stands), positioned reads, one close. Small files are read
// where their piece is being read rather than handed to the
// asynchronous-file workers and back, which costs more than the read.
// 0 or the error code, with *sub_code.
int ReadNow(StorageFile* self, StorageRequest* request, StorageRequestMember* member, int* sub_code) {
  const std::string& name = member->file->name;
  bool partial_works = false;
  {
    std::lock_guard lock(self->completion_lock);
    partial_works = self->partials.count(name) != 0;
  }
  struct stat status;
  int descriptor = -1;
  int error = 0;
  if (!partial_works) {
    descriptor = Platform_OpenExistingBelow(self->root, name.c_str(), O_RDONLY, &status);
    error = descriptor < 0 ? SystemError() : 0;
    if (descriptor >= 0 && !S_ISREG(status.st_mode)) {
      Platform_CloseDescriptor(descriptor);
      descriptor = -1;
      error = kPlatformErrnoBase + EISDIR;
    }
  }
  if (descriptor < 0 && (partial_works || NotReadable(error))) {
    const std::string partial = PartialName(self, name);
    descriptor = Platform_OpenExistingBelow(self->root, partial.c_str(), O_RDONLY, &status);
    error = descriptor < 0 ? SystemError() : 0;
    if (descriptor < 0 && NotReadable(error)) error = kPlatformErrnoBase + ENOENT;
  }
  if (descriptor < 0) {
    *sub_code = error;
    return kWebGetErrorOS;
  }
  LogEvent(self, kEventOpened, "Open ({}) ({})", name, O_RDONLY);
  uint8_t* pointer = StorageRequest_GetPointerAt(request, member->padded_position);
  int64_t done = 0;
  while (done < member->length) {
    const ssize_t got =
        Platform_ReadAt(descriptor, pointer + done, size_t(member->length - done), member->file_offset + done);
    if (got <= 0) {
      error = got < 0 ? SystemError() : 0;
      break;
    }
    done += got;
  }
  StorageRequest_ReleasePointer(request, &pointer);
  Platform_CloseDescriptor(descriptor);
  LogEvent(self, kEventClosed, "Close ({})", name);
  if (error != 0) {
    *sub_code = error;
    return kWebGetErrorOS;
  }
  StorageRequest_AddContentLength(request, int32_t(done) + member->padding_length);
  self->storage->ResetIOTime();
  return done < member->length ? kWebGetErrorUnderflow : 0;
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
  if (!write && self->root >= 0 && !member->file->name.empty() && self->extra_flags == 0) {
    // The entry still orders the read after a writer of the same file; a
    // file a writer holds open is read through that writer's handle.
    Entry* entry = Join(self, member->file->name, false, true);
    entry->gate.acquire();
    if (!AsyncFile_IsOpen(entry->file)) {
      const int code = ReadNow(self, request, member, &error);
      Close(self, entry);
      operation->Complete(code, error);
      return;
    }
    auto* transfer = new Transfer{self, entry, request, member, operation, nullptr};
    transfer->pointer = StorageRequest_GetPointerAt(request, member->padded_position);
    AsyncFile_Read(entry->file, member->file_offset, transfer->pointer, member->length, transfer, ReadDone);
    return;
  }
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

// To the microsecond, or to the granule of a file system that keeps coarser
// times (FAT's 2 seconds).
bool SameTime(const StorageFile* self, double a, double b) {
  if (self->time_granule > 0) return std::floor(a / self->time_granule) == std::floor(b / self->time_granule);
  return std::llround(a * 1e6) == std::llround(b * 1e6);
}

void Remember(StorageFile* self, const std::string& name) {
  std::lock_guard lock(self->completion_lock);
  self->completed.insert(name);
  self->partials.erase(name);
  self->staged.erase(name);
  LogEvent(self, kEventCompleted, "File complete ({})", name);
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
    NoteFailure(self, file.name, *sub_code, true);
    return kWebGetErrorOS;
  }
  Remember(self, file.name);
  return 0;
}

// A stamp the file system refused to hold (Platform_ErrorStampUnheld): the
// file keeps its verified bytes without it, and the log says so.
void WarnUnheld(StorageFile* self, const std::string& name, int error) {
  Log(self,
      "WARNING: the file system cannot hold the time or attributes of ({}) ({}: {}); the file is kept without them",
      name, error, Platform_TranslateError(error));
}

// Completes the file through its open entry, which this gives back: its
// partial file takes its size, time and attributes, and last its name (a
// failure leaves it under the partial name, for a retry to find).
// `in_callback`: as for CompleteFile; `write_back`: this storage wrote the
// file and its write-back is yet to start (a streamed piece's writes start
// their own).
int FinishFile(StorageFile* self, const base::FileListMember& file, Entry* entry, bool in_callback, bool write_back,
               int* sub_code) {
  const bool time_counts = !self->skip_timestamp && file.mtime > 0;
  const bool attributes_count = (file.attr & base::kFileAttrPresent) != 0 && !self->skip_attributes;
  AsyncFile* handle = entry->file;
  // The last transfer gave the gate back inside its callback; the file
  // counts it as pending until that callback has returned.
  if (!in_callback) AsyncFile_WaitPending(handle);
  const auto fail = [&](const char* what) {
    *sub_code = AsyncFile_GetLastError(handle);
    Log(self, fmt::runtime(std::string(what) + " ({}) ({})"), AsyncFile_GetPath(handle), *sub_code);
    NoteFailure(self, file.name, *sub_code);
    Close(self, entry);
    return kWebGetErrorOS;
  };
  // A stamp refused for good is no failure (see WarnUnheld).
  const auto stamped = [&](bool done) {
    if (done || !Platform_ErrorStampUnheld(AsyncFile_GetLastError(handle))) return done;
    WarnUnheld(self, file.name, AsyncFile_GetLastError(handle));
    return true;
  };
  // A file written whole already has its size; a truncation of it to the
  // same size costs the file system more than the status that says so.
  if (AsyncFile_GetFilesizeBytes(handle) != file.size && !AsyncFile_TruncateAt(handle, file.size))
    return fail("Failed to truncate");
  // What this storage wrote goes to the disk now, while other files still
  // come, rather than all in the data sync before the version is recorded
  // (which alone makes it durable). Pages already on their way cost no
  // second write.
  if (write_back) AsyncFile_StartWriteBack(handle, 0, file.size);
  if (time_counts && !stamped(AsyncFile_SetModifiedTime(handle, file.mtime)))
    return fail("Failed to set modified time");
  if (attributes_count && !stamped(AsyncFile_SetAttributes(handle, PlatformAttributes(file.attr))))
    return fail("Failed to set attributes");
  if (!AsyncFile_RenameBelow(handle, file.name.c_str())) return fail("Failed to rename file");
  // Complete before the entry goes: a writer that comes next opens the
  // complete file again, not a partial one.
  Remember(self, file.name);
  Close(self, entry);
  return 0;
}

// What a completion by name came to.
enum class ByName { kCompleted, kUnlike, kFailed };

// Completes the partial file this storage wrote and closed by its names
// alone: the rename, time and attributes of one folder resolution, with no
// descriptor opened for them. The name's entry is held meanwhile, so no
// writer opens the file under it. kUnlike where the partial file is not
// there as written (missing, another size) or was opened again since: the
// caller looks at what stands there. `bounded`: see Join.
ByName CompleteByName(StorageFile* self, const base::FileListMember& file, const double* mtime, int attributes,
                      bool bounded, int* sub_code) {
  Entry* entry = Join(self, file.name, true, bounded);
  entry->gate.acquire();
  ByName result = ByName::kUnlike;
  if (!AsyncFile_IsOpen(entry->file)) {
    const std::string partial = PartialName(self, file.name);
    bool unlike = false;
    int unheld = 0;
    if (Platform_CompleteBelow(self->root, partial.c_str(), file.name.c_str(), file.size, mtime, attributes,
                               &unlike, &unheld)) {
      if (unheld != 0) WarnUnheld(self, file.name, unheld);
      // Complete before the entry goes, as a completion through the file.
      Remember(self, file.name);
      result = ByName::kCompleted;
    } else if (!unlike) {
      *sub_code = SystemError();
      Log(self, "Failed to complete file ({}) ({})", file.name, *sub_code);
      result = ByName::kFailed;
    }
  }
  Close(self, entry);
  return result;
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
  bool open_partial = false;
  {
    std::lock_guard lock(self->table_lock);
    open_partial = self->table.count(file.name) != 0;
  }
  bool written_here = false;
  {
    std::lock_guard lock(self->completion_lock);
    written_here = self->partials.count(file.name) != 0 || self->staged.count(file.name) != 0;
  }
  int error = 0;
  if (written_here && !open_partial && !self->partial_extension.empty()) {
    const ByName by_name = CompleteByName(self, file, time_counts ? &file.mtime : nullptr,
                                          attributes_count ? wanted_attributes : -1, !in_callback, sub_code);
    if (by_name == ByName::kCompleted) return 0;
    if (by_name == ByName::kFailed) return kWebGetErrorOS;
  }
  if (written_here && !open_partial) {
    // The partial file this storage wrote and closed: opened as it stands,
    // with no status of either name first. Where it is gone, the statuses
    // below say what is there.
    Entry* entry = Open(self, file.name, true, &error, !in_callback, true);
    if (entry != nullptr) return FinishFile(self, file, entry, in_callback, true, sub_code);
    if (!Platform_ErrorMissing(error)) {
      *sub_code = error;
      return kWebGetErrorOS;
    }
    error = 0;
  }
  // A folder or link at the name is no complete file: the write that
  // replaces it removes it.
  struct stat status;
  struct stat partial_status;
  bool complete_found = false;
  bool partial_exists = false;
  StatBoth(self, file.name, &status, &complete_found, &partial_status, &partial_exists);
  const bool complete_exists = complete_found && S_ISREG(status.st_mode);
  if (!complete_exists && !partial_exists && !open_partial && file.size > 0) {
    LogEvent(self, kEventSkipped, "Skipping File complete ({})", file.name);
    return 0;
  }
  if (complete_exists && !open_partial && !partial_exists) {
    // Already in place: nothing to do when size, attributes and time agree,
    // as the status of the file itself (no link followed) says.
    const int attributes = ((status.st_mode & 0222) == 0 ? kFileAttributeReadOnly : 0) |
                           ((status.st_mode & 0111) == 0111 ? kFileAttributeExecutable : 0);
    const double mtime = double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9;
    if (status.st_size == file.size && (!attributes_count || attributes == wanted_attributes) &&
        (!time_counts || SameTime(self, mtime, file.mtime))) {
      Remember(self, file.name);
      return 0;
    }
    if (written_here && !self->partial_extension.empty()) {
      // What this storage wrote under the partial name is gone, and what
      // stands is not it: a new partial file would complete as zeros over
      // that file, and stamps alone would vouch for bytes nobody wrote.
      *sub_code = kPlatformErrnoBase + ENOENT;
      Log(self, "The written file ({}) is gone", file.name);
      return kWebGetErrorOS;
    }
    if (status.st_size == file.size) {
      // Its bytes in place and only its stamps not (a completion refused
      // after its rename, a tree dated by another program): the stamps
      // alone are done again, and the bytes are never opened for writing.
      int unheld = 0;
      if (!Platform_StampBelow(self->root, file.name.c_str(), time_counts ? &file.mtime : nullptr,
                               attributes_count ? wanted_attributes : -1, &unheld)) {
        *sub_code = SystemError();
        Log(self, "Failed to complete file ({}) ({})", file.name, *sub_code);
        return kWebGetErrorOS;
      }
      if (unheld != 0) WarnUnheld(self, file.name, unheld);
      Remember(self, file.name);
      return 0;
    }
  }
  Entry* entry = Open(self, file.name, true, &error, !in_callback);
  if (entry == nullptr) {
    *sub_code = error;
    return kWebGetErrorOS;
  }
  return FinishFile(self, file, entry, in_callback, written_here || open_partial, sub_code);
}

// A piece rebuilt from a delta, put over the version its source run was
// read from (PutChanged). The run holds the old bytes of the piece's files
// as the tree holds them (verified against the old metafile when they were
// read), so each region is compared with them, and only a file with a
// region that differs (or a new size, or no old bytes at hand) is written.
// Such a file is staged: its new bytes go into its partial file, never into
// the complete file, which keeps the old version until the file's
// completion renames the partial file over it. So a kill or a power cut
// leaves each file old or new, and the old bytes stay readable for the
// deltas still to come (a staged file is read under its complete name).

// Whether the old bytes of the member's region, as the source run holds
// them, equal `bytes`. False where the run does not hold all of them, or
// where the file is new, a link, or of another size.
bool RegionKept(StorageRequest* source, const StorageRequestMember& member, const uint8_t* bytes) {
  const base::FileListMember* old =
      MetaFile_GetFileList(StorageRequest_GetMetaFileHandle(source))->FindByName(member.file->name);
  if (old == nullptr || old->IsSymLink() || member.file->IsSymLink() || old->size != member.file->size) return false;
  const std::vector<StorageRequestMember>& run = StorageRequest_MembersGet(source);
  const bool padded = StorageRequest_HasFlag(source, kStorageRequestFlagPad);
  const int64_t start = old->offset + member.file_offset;
  const int64_t end = start + member.length;
  // The run's members follow the stream: the first one that ends past the
  // region's start, then on while they hold the file.
  auto next = std::upper_bound(run.begin(), run.end(), start, [](int64_t offset, const StorageRequestMember& m) {
    return offset < m.stream_offset + m.length;
  });
  uint8_t* held = StorageRequest_GetPointerAt(source, 0);
  bool kept = held != nullptr;
  for (int64_t at = start; kept && at < end; ++next) {
    if (next == run.end() || next->stream_offset > at || next->file->name != old->name) {
      kept = false;
      break;
    }
    const int64_t count = std::min(end, next->stream_offset + next->length) - at;
    const int64_t position = (padded ? next->padded_position : next->compact_position) + (at - next->stream_offset);
    kept = std::memcmp(held + position, bytes + (at - start), size_t(count)) == 0;
    at += count;
  }
  StorageRequest_ReleasePointer(source, &held);
  return kept;
}

// Writes the member's region into its file's partial file, which the file's
// first changed region makes: from nothing where the region is the whole
// file, else as a copy of the complete file (the old bytes of the regions
// that other pieces keep) cut to the new size. The complete file stays.
int Stage(StorageFile* self, const StorageRequestMember& member, const uint8_t* bytes, int* sub_code) {
  const base::FileListMember& file = *member.file;
  if (self->root < 0) {
    *sub_code = base::StorageDirectory_OpenError(self->path);
    return kWebGetErrorOS;
  }
  if (EndsWithPartial(self, file.name)) {
    *sub_code = kPlatformErrnoBase + EPERM;
    return kWebGetErrorOS;
  }
  Entry* entry = Join(self, file.name, true, true);
  entry->gate.acquire();
  const auto fail = [&](int error) {
    *sub_code = error != 0 ? error : kPlatformErrnoBase + EIO;
    Log(self, "Failed to stage ({}) ({})", file.name, *sub_code);
    AsyncFile_Close(entry->file);
    Close(self, entry);
    return kWebGetErrorOS;
  };
  bool begun = false;
  {
    std::lock_guard lock(self->completion_lock);
    begun = self->staged.count(file.name) != 0 || self->partials.count(file.name) != 0;
    self->completed.erase(file.name);
  }
  const bool was_open = AsyncFile_IsOpen(entry->file);
  if (!was_open) {
    const std::string partial = file.name + self->partial_extension;
    int mode = kFileOpenRead | kFileOpenWrite | self->extra_flags;
    if (!begun) {
      // What an older version left in the way goes; a complete file stays.
      int refused = 0;
      const bool complete = CompleteExists(self, file.name, true, &refused);
      if (refused != 0) return fail(refused);
      const bool whole = member.file_offset == 0 && member.length == file.size;
      if (!whole && complete && !Platform_CopyBelow(self->root, file.name.c_str(), partial.c_str()))
        return fail(SystemError());
      if (whole || !complete) mode |= kFileOpenTruncate;
    }
    LogEvent(self, kEventOpened, "Open ({}) ({})", partial, mode);
    if (!AsyncFile_OpenBelow(entry->file, self->root, self->path.c_str(), partial.c_str(), mode))
      return fail(AsyncFile_GetLastError(entry->file));
    if (!begun && AsyncFile_GetFilesizeBytes(entry->file) != file.size && !AsyncFile_TruncateAt(entry->file, file.size))
      return fail(AsyncFile_GetLastError(entry->file));
    std::lock_guard lock(self->completion_lock);
    if (self->partials.count(file.name) == 0) self->staged.insert(file.name);
  }
  if (!base::StorageDirectory_WriteNow(self->storage, entry->file, member.file_offset, bytes, member.length, file.size,
                                       sub_code))
    return fail(*sub_code);
  // Closed before the gate opens: a reader that comes next reads the
  // complete file, the old version, not this one.
  if (!was_open) AsyncFile_Close(entry->file);
  Close(self, entry);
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
  LogEvent(self, kEventErased, "Erase ({})", file.name);
  // The file, and the partial file an interrupted write left of it: once
  // the name goes, nothing will complete or resume that partial file. What
  // is missing, or below a link (which the erase must not follow), is left;
  // at the partial name only a regular file is removed.
  const std::string partial = PartialName(self, file.name);
  bool removed = false;
  for (const std::string* name : {&file.name, &partial}) {
    if (name == &partial && partial == file.name) break;
    struct stat status;
    if (!Exists(self, *name, &status) || (name == &partial && !S_ISREG(status.st_mode))) continue;
    if (!Remove(self, *name, status) && !Platform_ErrorMissing(SystemError())) {
      *sub_code = SystemError();
      return kWebGetErrorOS;
    }
    removed = true;
  }
  if (removed) {
    std::lock_guard lock(self->table_lock);
    std::string directory = file.name;
    for (size_t slash = directory.rfind('/'); slash != std::string::npos && slash > 0; slash = directory.rfind('/')) {
      directory.resize(slash);
      if (!Platform_RemoveDirectoryBelow(self->root, directory.c_str())) break;
      if (self->log_each) Log(self, "Collapse directory ({})", directory);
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
      return self->closing == 0 && std::none_of(self->table.begin(), self->table.end(), [](const auto& named) {
               return named.second->uses.load() > 0;
             });
    });
  }
  for (auto& [name, entry] : self->table) delete entry;
  self->table.clear();
  return Backend::Delete(handle);
}

bool Configure(void* handle, base::Storage* storage, void* config, void* storage_config, int* out_flags) {
  StorageFile* self = Backend::Self(handle);
  self->storage = storage;
  Summarise(self, true);
  self->log_each = Log_IsVerboseLevel("StorageFile", 1);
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
    self->partials.clear();
    self->claims.clear();
    self->folded_claims.clear();
    self->folds_case = -1;
    self->staged.clear();
  }
  base::StorageDirectory_Open(storage, path, out_flags, &self->path, &self->root);
  self->real_root = Path_FixSlash(Platform_GetRealPath(self->path.c_str()), true);
  self->time_granule = self->root >= 0 ? Platform_TimeGranule(self->root) : 0;
  return true;
}

// The events of the last second go with the storage's work.
bool Shutdown(void* handle, base::Storage* storage) {
  Summarise(Backend::Self(handle), true);
  return Backend::Shutdown(handle, storage);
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

void PutChanged(void* handle, StorageRequest* request, StorageRequestMember* member,
                base::StorageOperation* operation) {
  StorageFile* self = Backend::Self(handle);
  int code = 0;
  int sub_code = 0;
  if (member->length > 0 && !member->file->name.empty()) {
    uint8_t* bytes = StorageRequest_GetPointerAt(request, member->padded_position);
    const bool kept = RegionKept(StorageRequest_GetRebuiltFrom(request), *member, bytes);
    // Without partial names nothing can be staged: a changed region is
    // written in place as any put writes it (a later delta that reads it
    // then fails its source and is fetched whole).
    if (!kept && self->partial_extension.empty()) {
      StorageRequest_ReleasePointer(request, &bytes);
      return Transfer_Start(self, request, member, operation, true);
    }
    if (!kept) code = Stage(self, *member, bytes, &sub_code);
    StorageRequest_ReleasePointer(request, &bytes);
  }
  operation->Complete(code, sub_code);
}

void FileErase(void* handle, const base::FileListMember* file, base::StorageOperation* operation) {
  int sub_code = 0;
  const int code = EraseFile(Backend::Self(handle), *file, &sub_code);
  operation->Complete(code, sub_code);
}

bool FileIsComplete(void* handle, const base::FileListMember* file) {
  StorageFile* self = Backend::Self(handle);
  std::lock_guard lock(self->completion_lock);
  return !file->name.empty() && self->completed.count(file->name) != 0;
}

void FileComplete(void* handle, const base::FileListMember* file, base::StorageOperation* operation) {
  int sub_code = 0;
  const int code = CompleteFile(Backend::Self(handle), *file, &sub_code, false);
  operation->Complete(code, sub_code);
}

void FilesComplete(void* handle, const base::FileListMember* files, size_t count) {
  StorageFile* self = Backend::Self(handle);
  // Consecutive files mostly share a folder.
  Platform_HoldFoldersBelow(self->root);
  for (size_t i = 0; i < count; ++i) {
    int sub_code = 0;
    CompleteFile(self, files[i], &sub_code, false);
  }
  Platform_LetFoldersGo();
}

}  // namespace

bool StorageFile_WriteRegion(base::Storage* storage, const base::FileListMember* file, int64_t offset,
                             const uint8_t* data, int32_t length, StorageFileEntry** held, int* sub_code) {
  CHECK_ASSERT(Storage_GetInterface(storage) == &kStorageFileInterface, "Not a file storage");
  StorageFile* self = Backend::Self(Storage_GetInterfaceHandle(storage));
  *sub_code = 0;
  if (length <= 0) return true;
  if (*held != nullptr && (*held)->name != file->name) StorageFile_LetGo(storage, held);
  if (*held == nullptr) *held = Open(self, file->name, true, sub_code);
  if (*held == nullptr) return false;
  if (base::StorageDirectory_WriteNow(self->storage, (*held)->file, offset, data, length, file->size, sub_code))
    return true;
  NoteFailure(self, file->name, *sub_code);
  return false;
}

void StorageFile_LetGo(base::Storage* storage, StorageFileEntry** held) {
  if (*held == nullptr) return;
  CHECK_ASSERT(Storage_GetInterface(storage) == &kStorageFileInterface, "Not a file storage");
  Close(Backend::Self(Storage_GetInterfaceHandle(storage)), *held);
  *held = nullptr;
}

void StorageFile_HoldFolders(base::Storage* storage) {
  CHECK_ASSERT(Storage_GetInterface(storage) == &kStorageFileInterface, "Not a file storage");
  Platform_HoldFoldersBelow(Backend::Self(Storage_GetInterfaceHandle(storage))->root);
}

void StorageFile_LetFoldersGo(base::Storage* storage) {
  CHECK_ASSERT(Storage_GetInterface(storage) == &kStorageFileInterface, "Not a file storage");
  Platform_LetFoldersGo();
}

void StorageFile_CompleteLanded(base::Storage* storage, StorageRequest* request, StorageFileEntry** held) {
  CHECK_ASSERT(Storage_GetInterface(storage) == &kStorageFileInterface, "Not a file storage");
  StorageFile* self = Backend::Self(Storage_GetInterfaceHandle(storage));
  const std::vector<StorageRequestMember>& members = StorageRequest_MembersGet(request);
  // The held file first, through the descriptor its writes went to; the
  // others open theirs once it is given back.
  const base::FileListMember* finished = nullptr;
  if (*held != nullptr) {
    for (const StorageRequestMember& member : members) {
      if (member.file->name != (*held)->name || !WholeInPiece(request, member)) continue;
      int sub_code = 0;
      Entry* entry = *held;
      *held = nullptr;
      finished = member.file;
      // Its writes started the write-back of all of it as they went
      // (StorageDirectory_WriteNow): a second start per file would cost a
      // file system call, not a byte sooner on the disk.
      FinishFile(self, *finished, entry, false, false, &sub_code);
      break;
    }
    StorageFile_LetGo(storage, held);
  }
  for (const StorageRequestMember& member : members) {
    if (member.file == finished || !WholeInPiece(request, member)) continue;
    int sub_code = 0;
    CompleteFile(self, *member.file, &sub_code, false);
  }
}

void StorageFile_CheckNames(base::Storage* storage, const base::FileList& files) {
  CHECK_ASSERT(Storage_GetInterface(storage) == &kStorageFileInterface, "Not a file storage");
  StorageFile* self = Backend::Self(Storage_GetInterfaceHandle(storage));
  if (self->root < 0 || !FoldsCase(self)) return;
  std::unordered_map<std::string, const std::string*> folded;
  folded.reserve(files.members.size());
  for (const base::FileListMember& file : files.members) {
    if (file.name.empty()) continue;
    const auto [found, added] = folded.emplace(Fold(file.name), &file.name);
    if (added || *found->second == file.name) continue;
    NoteCollision(self, *found->second, file.name);
    return;
  }
}

const StorageInterface kStorageFileInterface = {
    .name = "StorageFile",
    .abilities = kStorageAbilityLocal,
    .Create = Backend::Create,
    .Delete = Delete,
    .SetLogCallback = Backend::SetLogCallback,
    .Configure = Configure,
    .Shutdown = Shutdown,
    .SetActive = Backend::SetActive,
    .Dump = Dump,
    .Get = Get,
    .Put = Put,
    .Erase = Erase,
    .FileErase = FileErase,
    .FileComplete = FileComplete,
    .Sync = Backend::Sync,
    .FileIsComplete = FileIsComplete,
    .FilesComplete = FilesComplete,
    .PutChanged = PutChanged,
};
