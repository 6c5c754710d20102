// Confined file operations: openat walks from a root descriptor, never
// following a link on the way.
#include "core/platform/platform-file-below.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/platform/platform-descriptor.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file.h"
#include "core/runtime/file-errors.h"

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Whether the name is relative components separated by '/', none empty,
// "." or "..".
bool Valid(std::string_view name) {
  if (name.empty()) return false;
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The components of a name that is Valid.
void Split(std::string_view name, std::vector<std::string>* parts) {
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    parts->emplace_back(name.substr(start, end - start));
    start = end + 1;
  }
}

// How often a walk that makes folders starts again when a folder it made or
// opened was removed under it (an erase collapsing an emptied folder); bounds
// the work against a remover that never stops.
constexpr int kCreateAttempts = 8;

// True when the directory open as `descriptor` has been removed: nothing can
// be made in it any more, and the walk must start again from the root.
bool Removed(int descriptor) {
  struct stat status;
  return ::fstat(descriptor, &status) == 0 && status.st_nlink == 0;
}

// Opens the folder `part` below `current`, making it (and replacing a link
// there, as `parents` allows) when missing. Other threads may make or remove
// the same folder meanwhile: a folder that appears after a failed open is
// opened again. A folder just removed is still found by its name until its
// remover lets go of the folder above; making it again waits for that, where
// opening it again would find the removed one once more. -1 with errno on
// failure.
int OpenFolder(int current, const char* part, PlatformBelowParents parents) {
  int next = ::openat(current, part, kDirectoryFlags);
  if (parents == kBelowParentsExisting) return next;
  for (int attempt = 0;; ++attempt) {
    bool make = true;
    if (next >= 0) {
      if (!Removed(next)) return next;
      ::close(next);
      next = -1;
      errno = ENOENT;
    } else {
      const int open_error = errno;
      struct stat status;
      if (::fstatat(current, part, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(status.st_mode)) {
          if (parents != kBelowParentsReplaceLinks) {
            errno = ELOOP;
            return -1;
          }
          if (::unlinkat(current, part, 0) != 0 && errno != ENOENT) return -1;
        } else if (!S_ISDIR(status.st_mode) || open_error != ENOENT) {
          errno = open_error;
          return -1;
        } else {
          make = false;  // made by another thread since the open failed
        }
      } else if (errno != ENOENT) {
        return -1;
      }
      errno = open_error;
    }
    if (attempt == kCreateAttempts) return -1;
    if (make && ::mkdirat(current, part, 0777) != 0 && errno != EEXIST) return -1;
    next = ::openat(current, part, kDirectoryFlags);
  }
}

// One walk from the root to the leaf's parent.
int WalkToParent(int root, const std::vector<std::string>& parts, PlatformBelowParents parents) {
  int current = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
  for (size_t i = 0; current >= 0 && i + 1 < parts.size(); ++i) {
    const int next = OpenFolder(current, parts[i].c_str(), parents);
    const int error = errno;
    ::close(current);
    errno = error;
    current = next;
  }
  return current;
}

// Whether the kernel resolves folders below a root itself (openat2);
// cleared on its first refusal.
std::atomic<bool> g_resolve_beneath{true};

// The leaf's parent in one call where the kernel resolves it; -1 with
// errno, ENOSYS when it cannot (then the caller walks).
int ResolveParent(int root, std::string_view name, size_t slash) {
  if (slash == std::string_view::npos) return ::fcntl(root, F_DUPFD_CLOEXEC, 0);
  if (!g_resolve_beneath.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  const int parent = Platform_OpenFolderBelow(root, std::string(name.substr(0, slash)).c_str());
  if (parent < 0 && errno == ENOSYS) g_resolve_beneath.store(false, std::memory_order_relaxed);
  return parent;
}

// The parent directory of the leaf, opened below the root (a new
// descriptor), and the leaf's own name; -1 with errno on failure. The
// kernel resolves the folders where it can; the walk runs where it cannot,
// and where folders are to be made or links on the way replaced. A walk
// that makes folders starts again when one on its way was removed (ENOENT
// where it had just made or opened a folder).
int OpenParent(int root, const char* name, PlatformBelowParents parents, std::string* leaf) {
  CHECK_POINTER(name);
  const std::string_view whole(name);
  if (root < 0 || !Valid(whole)) {
    errno = root < 0 ? EBADF : EINVAL;
    return -1;
  }
  const size_t slash = whole.rfind('/');
  const int resolved = ResolveParent(root, whole, slash);
  if (resolved >= 0) {
    *leaf = whole.substr(slash == std::string_view::npos ? 0 : slash + 1);
    return resolved;
  }
  std::vector<std::string> parts;
  Split(whole, &parts);
  // A missing folder or a link on the way is the walk's to deal with when
  // it may make or replace them; otherwise the answer stands.
  if (errno != ENOSYS && (parents == kBelowParentsExisting || (errno != ENOENT && errno != ELOOP))) return -1;
  int current = WalkToParent(root, parts, parents);
  for (int attempt = 1; current < 0 && errno == ENOENT && parents != kBelowParentsExisting && attempt < kCreateAttempts;
       ++attempt)
    current = WalkToParent(root, parts, parents);
  if (current >= 0) *leaf = parts.back();
  return current;
}

// The folder the calling thread holds below a root (Platform_HoldFoldersBelow):
// the parent it last resolved there, open for the next name in it.
struct FolderHold {
  int depth = 0;
  int root = -1;
  std::string folder;  // its name below the root
  int descriptor = -1;
};
thread_local FolderHold t_hold;

void LetHeldFolderGo() {
  if (t_hold.descriptor >= 0) ::close(t_hold.descriptor);
  t_hold.descriptor = -1;
  t_hold.folder.clear();
}

// The leaf's parent and the leaf's name, as OpenParent gives them, taken
// from the thread's hold where it holds that folder and kept there where it
// does not yet. *held: the descriptor is the hold's (the caller must not
// close it); otherwise it is the caller's.
int HeldParent(int root, const char* name, PlatformBelowParents parents, std::string* leaf, bool* held) {
  *held = false;
  const std::string_view whole(name);
  const size_t slash = whole.rfind('/');
  if (t_hold.depth == 0 || t_hold.root != root || slash == std::string_view::npos || !Valid(whole))
    return OpenParent(root, name, parents, leaf);
  const std::string_view folder = whole.substr(0, slash);
  if (t_hold.descriptor < 0 || folder != t_hold.folder) {
    const int parent = OpenParent(root, name, parents, leaf);
    if (parent < 0) return -1;
    LetHeldFolderGo();
    t_hold.descriptor = parent;
    t_hold.folder.assign(folder);
  } else {
    leaf->assign(whole.substr(slash + 1));
  }
  *held = true;
  return t_hold.descriptor;
}

// After a call through the held folder `parent` failed with ENOENT: true
// when that folder has been removed since it was resolved, which the hold
// then lets go (the caller resolves the name anew).
bool HeldFolderRemoved(int parent) {
  if (!Removed(parent)) return false;
  LetHeldFolderGo();
  return true;
}

// Runs `call` with the parent descriptor and the leaf name. When folders
// are made, a call that fails with ENOENT because its parent was removed
// meanwhile runs again in a parent made anew; so does any call through a
// held folder that was removed.
template <typename Call>
bool AtParent(int root, const char* name, PlatformBelowParents parents, Call call) {
  CHECK_POINTER(name);
  // A leaf of the root itself has the root as its parent: no descriptor of
  // its own to open and close.
  const std::string_view whole(name);
  const bool at_root = root >= 0 && whole.find('/') == std::string_view::npos && Valid(whole);
  for (int attempt = 0;; ++attempt) {
    std::string leaf;
    bool held = false;
    const int parent = at_root ? root : HeldParent(root, name, parents, &leaf, &held);
    if (parent < 0) return false;
    const bool ok = call(parent, at_root ? name : leaf.c_str());
    const int error = errno;
    const bool missing = !ok && error == ENOENT && attempt + 1 < kCreateAttempts;
    const bool again =
        missing && (held ? HeldFolderRemoved(parent) : parents != kBelowParentsExisting && Removed(parent));
    if (!at_root && !held) ::close(parent);
    errno = error;
    if (!again) return ok;
  }
}

// Whether `to` is a valid name in the folder that holds `from` (its leaf
// in *leaf then): one descriptor of that folder serves both.
bool SiblingLeaf(std::string_view from, std::string_view to, std::string* leaf) {
  const size_t slash = from.rfind('/');
  if (slash != to.rfind('/') || !Valid(to) ||
      (slash != std::string_view::npos && from.substr(0, slash) != to.substr(0, slash)))
    return false;
  leaf->assign(to.substr(slash == std::string_view::npos ? 0 : slash + 1));
  return true;
}

// The times of a utimensat that keeps the access time as now and sets the
// modification time `seconds` with its fraction; false (EINVAL) for a time
// before 1970 or not finite.
bool ModifiedTimes(double seconds, struct timespec times[2]) {
  if (!(seconds >= 0) || !std::isfinite(seconds)) {
    errno = EINVAL;
    return false;
  }
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  double whole = 0;
  const double fraction = std::modf(seconds, &whole);
  times[1].tv_sec = time_t(whole);
  times[1].tv_nsec = long(std::llround(fraction * 1e9));
  if (times[1].tv_nsec >= 1000000000L) {
    times[1].tv_sec += 1;
    times[1].tv_nsec -= 1000000000L;
  }
  return true;
}

// The stamps of a completion on the leaf (its status in `status`): the
// modification time where `times` is not null, then the attributes where
// they are not -1. A stamp the file system cannot hold is skipped, with its
// error in *unheld; false with errno for any other refusal.
bool Stamp(int parent, const char* leaf, const struct timespec* times, int attributes, const struct stat& status,
           int* unheld) {
  const auto refused = [unheld] {
    const int error = kPlatformErrnoBase + errno;
    if (!Platform_ErrorStampUnheld(error)) return false;
    *unheld = error;
    return true;
  };
  if (times != nullptr && ::utimensat(parent, leaf, times, AT_SYMLINK_NOFOLLOW) != 0 && !refused()) return false;
  const int mode = int(status.st_mode & 07777);
  const int wanted = attributes == -1 ? mode : Platform_AttributesMode(mode, attributes);
  return wanted == mode || ::fchmodat(parent, leaf, mode_t(wanted), AT_SYMLINK_NOFOLLOW) == 0 || refused();
}

}  // namespace

int Platform_OpenRoot(const char* path) {
  CHECK_POINTER(path);
  return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int Platform_OpenBelow(int root, const char* name, int flags, int permission, PlatformBelowParents parents) {
  int descriptor = -1;
  AtParent(root, name, parents, [&](int parent, const char* leaf) {
    const mode_t mode = ((permission & S_IRUSR) ? 0444 : 0) | ((permission & S_IWUSR) ? 0222 : 0) |
                        ((permission & S_IXUSR) ? 0111 : 0);
    do {
      descriptor = ::openat(parent, leaf, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor >= 0;
  });
  return descriptor;
}

bool Platform_StatBelow(int root, const char* name, struct stat* status) {
  CHECK_POINTER(status);
  return AtParent(root, name, kBelowParentsExisting, [&](int parent, const char* leaf) {
    return ::fstatat(parent, leaf, status, AT_SYMLINK_NOFOLLOW) == 0;
  });
}

bool Platform_StatBelowWithSuffix(int root, const char* name, const char* suffix, struct stat* status, bool* found,
                                  struct stat* suffixed, bool* suffixed_found) {
  CHECK_POINTER(suffix);
  CHECK_POINTER(status);
  CHECK_POINTER(suffixed);
  for (int attempt = 0;; ++attempt) {
    *found = *suffixed_found = false;
    std::string leaf;
    bool held = false;
    const int parent = HeldParent(root, name, kBelowParentsExisting, &leaf, &held);
    if (parent < 0) return false;
    *found = ::fstatat(parent, leaf.c_str(), status, AT_SYMLINK_NOFOLLOW) == 0;
    const int error = errno;
    leaf += suffix;
    *suffixed_found = ::fstatat(parent, leaf.c_str(), suffixed, AT_SYMLINK_NOFOLLOW) == 0;
    if (held && attempt == 0 && !*found && !*suffixed_found && HeldFolderRemoved(parent)) continue;
    if (!held) ::close(parent);
    errno = error;
    return true;
  }
}

bool Platform_RenameBelow(int root, const char* from, const char* to) {
  CHECK_POINTER(from);
  CHECK_POINTER(to);
  // A rename within one folder (a partial file completed in place) needs
  // no second walk: the folder that holds `from` is `to`'s parent too. One
  // into another folder resolves `from`'s parent apart from the thread's
  // hold, which the walk to `to`'s parent may take over.
  std::string to_leaf;
  bool ok = false;
  int error = 0;
  if (SiblingLeaf(from, to, &to_leaf)) {
    ok = AtParent(root, from, kBelowParentsExisting, [&](int parent, const char* from_leaf) {
      return ::renameat(parent, from_leaf, parent, to_leaf.c_str()) == 0;
    });
    error = errno;
  } else {
    std::string from_leaf;
    const int from_parent = OpenParent(root, from, kBelowParentsExisting, &from_leaf);
    if (from_parent < 0) return false;
    ok = AtParent(root, to, kBelowParentsCreate, [&](int parent, const char* leaf) {
      return ::renameat(from_parent, from_leaf.c_str(), parent, leaf) == 0;
    });
    error = errno;
    ::close(from_parent);
  }
  if (ok && test::UnitTest::file_calls_ != nullptr) {
    const std::string below = Platform_DescriptorLabel(root) + "/";
    test::UnitTest::FileCallRecord("rename " + below + from + " " + below + to);
  }
  errno = error;
  return ok;
}

bool Platform_UnlinkBelow(int root, const char* name) {
  return AtParent(root, name, kBelowParentsExisting,
                  [](int parent, const char* leaf) { return ::unlinkat(parent, leaf, 0) == 0; });
}

bool Platform_RemoveDirectoryBelow(int root, const char* name) {
  return AtParent(root, name, kBelowParentsExisting,
                  [](int parent, const char* leaf) { return ::unlinkat(parent, leaf, AT_REMOVEDIR) == 0; });
}

bool Platform_SymLinkBelow(int root, const char* name, const char* target) {
  CHECK_POINTER(target);
  return AtParent(root, name, kBelowParentsCreate,
                  [&](int parent, const char* leaf) { return ::symlinkat(target, parent, leaf) == 0; });
}

bool Platform_ReadLinkBelow(int root, const char* name, std::string* target) {
  CHECK_POINTER(target);
  return AtParent(root, name, kBelowParentsExisting, [&](int parent, const char* leaf) {
    char buffer[4096];
    const ssize_t length = ::readlinkat(parent, leaf, buffer, sizeof buffer);
    if (length < 0) return false;
    target->assign(buffer, size_t(length));
    return true;
  });
}

bool Platform_CopyBelow(int root, const char* from, const char* to) {
  const int source = Platform_OpenBelow(root, from, O_RDONLY, 0, kBelowParentsExisting);
  if (source < 0) return false;
  struct stat status;
  int target = -1;
  bool ok = ::fstat(source, &status) == 0 &&
            (target = Platform_OpenBelow(root, to, O_WRONLY | O_CREAT | O_TRUNC, kPlatformPermissionRead |
                                                                                   kPlatformPermissionWrite,
                                         kBelowParentsExisting)) >= 0;
  char buffer[65536];
  while (ok) {
    const ssize_t got = ::read(source, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = Platform_WriteAll(target, buffer, size_t(got));
  }
  if (ok) ok = ::fchmod(target, status.st_mode & 07777) == 0;
  const int error = errno;
  ::close(source);
  if (target >= 0) ::close(target);
  errno = error;
  return ok;
}

bool Platform_CompleteBelow(int root, const char* from, const char* to, int64_t size, const double* mtime,
                            int attributes, bool* unlike, int* unheld) {
  CHECK_POINTER(from);
  CHECK_POINTER(to);
  CHECK_POINTER(unlike);
  CHECK_POINTER(unheld);
  *unlike = false;
  *unheld = 0;
  std::string to_leaf;
  if (!SiblingLeaf(from, to, &to_leaf)) {
    errno = EINVAL;
    return false;
  }
  struct timespec times[2];
  if (mtime != nullptr && !ModifiedTimes(*mtime, times)) return false;
  return AtParent(root, from, kBelowParentsExisting, [&](int parent, const char* from_leaf) {
    *unlike = false;
    struct stat status;
    if (::fstatat(parent, from_leaf, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      *unlike = errno == ENOENT;
      return false;
    }
    if (!S_ISREG(status.st_mode) || status.st_size != size) {
      *unlike = true;
      return false;
    }
    // The stamps first: the rename is the last step, so the complete name
    // never stands without them (a retry finds the partial file again).
    return Stamp(parent, from_leaf, mtime != nullptr ? times : nullptr, attributes, status, unheld) &&
           ::renameat(parent, from_leaf, parent, to_leaf.c_str()) == 0;
  });
}

bool Platform_StampBelow(int root, const char* name, const double* mtime, int attributes, int* unheld) {
  CHECK_POINTER(unheld);
  *unheld = 0;
  struct timespec times[2];
  if (mtime != nullptr && !ModifiedTimes(*mtime, times)) return false;
  return AtParent(root, name, kBelowParentsExisting, [&](int parent, const char* leaf) {
    struct stat status;
    if (::fstatat(parent, leaf, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(status.st_mode)) {
      errno = EISDIR;
      return false;
    }
    return Stamp(parent, leaf, mtime != nullptr ? times : nullptr, attributes, status, unheld);
  });
}

bool Platform_ErrorStampUnheld(int error) {
  return error == kPlatformErrnoBase + EPERM || error == kPlatformErrnoBase + ENOSYS ||
         error == kPlatformErrnoBase + EOPNOTSUPP;
}

double Platform_TimeGranule(int descriptor) {
#if defined(__linux__)
  struct stat status;
  if (::fstat(descriptor, &status) != 0) return 0;
  const std::string device = std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
  std::ifstream mounts("/proc/self/mountinfo");
  // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the
  // third field is the device, the first after " - " the type.
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    if (!(fields >> id >> parent >> numbers) || numbers != device) continue;
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream rest(line.substr(dash + 3));
    std::string type;
    rest >> type;
    return type == "vfat" || type == "msdos" || type == "fuse.fusefat" ? 2.0 : 0.0;
  }
#else
  (void)descriptor;
#endif
  return 0;
}

void Platform_HoldFoldersBelow(int root) {
  if (t_hold.depth++ == 0) t_hold.root = root;
}

void Platform_LetFoldersGo() {
  CHECK_ASSERT(t_hold.depth > 0, "No folder hold to let go");
  if (--t_hold.depth > 0) return;
  LetHeldFolderGo();
  t_hold.root = -1;
}

int Platform_AttributesMode(int mode, int attributes) {
  mode = (attributes & kFileAttributeReadOnly) ? (mode & ~0222) : (mode | 0200);
  return (attributes & kFileAttributeExecutable) ? (mode | ((mode & 0444) >> 2)) : (mode & ~0111);
}

bool Platform_SetDescriptorTime(int descriptor, double seconds) {
  struct timespec times[2];
  return ModifiedTimes(seconds, times) && ::futimens(descriptor, times) == 0;
}

bool Platform_SetDescriptorMode(int descriptor, int mode) { return ::fchmod(descriptor, mode_t(mode & 07777)) == 0; }
