// Erasing, moving, copying and comparing files and trees, and measuring
// directories, over the directory walk and the platform primitives.
#include <sys/stat.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/files/directory-list.h"
#include "core/files/file.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/platform/platform-atomic.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file.h"
#include "core/platform/platform-thread.h"
#include "core/runtime/log.h"

namespace {

// Erases, moves, copies, compares and measures files and directory trees. The retrying operations
// share one shape: resolve the paths, try the work, read the error code at once, then wait or give
// up after the last attempt. Erasing and copying trees go through the DirectoryList walk, which
// calls EraseEntry for the contents of a directory before the directory itself, or CopyEntry for a
// directory before its contents. CopyEntry collects the directories it makes in a CopyState, and
// Path_CopyDirectory sets their times, modes and attributes after the walk.
constexpr int kRetryWaitMs = 1000;
constexpr int kCompareBlock = 128 * 1024;

void SetError(int* error, int code) {
  if (error != nullptr) *error = code;
}

std::string Resolved(const char* path, int flags) {
  CHECK_POINTER(path);
  std::string text = Path_Resolve(std::string_view(path));
  return Path_Fix(text, flags);
}

// Logging may touch errno; the directory operations hand theirs to the
// caller.
class KeepErrno {
 public:
  KeepErrno() : saved_(errno) {}
  ~KeepErrno() { errno = saved_; }

 private:
  int saved_;
};

// Swapping 0 for 0 never changes the value, so the compare-and-swap serves as an atomic read. A
// null pointer means the work cannot be cancelled.
bool ReadCancel(int* cancel) {
  return cancel != nullptr && Platform_CAS(reinterpret_cast<volatile int32_t*>(cancel), 0, 0) != 0;
}

bool IsSystemFile(const char* name) {
  return strcasecmp(name, ".DS_Store") == 0 || strcasecmp(name, "desktop.ini") == 0 ||
         strcasecmp(name, "thumbs.db") == 0;
}

// One directory level of Path_GetDirectorySize.
bool MeasureLevel(const std::string& directory, int* cancel, int64_t* total) {
  DirectoryList list;
  if (!DirectoryList_Start(&list, false, directory.c_str())) return false;
  bool finished = true;
  do {
    if (DirectoryList_IsDots(&list)) continue;
    if (DirectoryList_IsDirectory(&list)) {
      int64_t below = 0;
      // The result is not used: a folder that cannot be listed adds 0 and the loop goes on, and a
      // stop is found by the ReadCancel below. The added "/" keeps the rule that `directory` ends
      // in a separator, so a name can follow it.
      MeasureLevel(directory + DirectoryList_GetName(&list) + "/", cancel, &below);
      *total += below;
      // A stop inside the folder ends this level too, also when only folders
      // follow.
      if (ReadCancel(cancel)) {
        finished = false;
        break;
      }
      continue;
    }
    *total += DirectoryList_GetSize(&list);
    if (ReadCancel(cancel)) {
      finished = false;
      break;
    }
  } while (DirectoryList_GetNext(&list));
  DirectoryList_Stop(&list);
  return finished;
}

bool RemoveDirectoryLevel(const char* path, int* error) {
  Path_EnsureWritable(path);
  if (Platform_RemoveDirectory(path)) return true;
  const int code = Platform_GetLastError();
  LOG_DEBUG("ErasePath(%s) failed [LE: %d]", path, code);
  SetError(error, code);
  return false;
}

// Gets a directory after the entries below it, so they are gone when its own turn comes. Files get
// a single attempt because Path_EraseDirectory repeats the whole tree.
bool EraseEntry(DirectoryList* list, void* user, int depth, const char* path) {
  int* error = static_cast<int*>(user);
  if (!DirectoryList_IsDirectory(list)) {
    int code = 0;
    if (Path_EraseFile(path, 1, &code)) return true;
    SetError(error, code);
    return false;
  }
  return RemoveDirectoryLevel(path, error);
}

// One attempt of Path_EraseDirectory.
bool EraseTree(const std::string& path, int* error) {
  int attributes = 0, code = 0;
  if (!Path_GetAttributes(path.c_str(), &attributes, &code)) {
    SetError(error, code);
    // A missing path counts as erased, and its code stays in `*error`. Any other failure to read
    // the attributes fails the attempt.
    return Platform_ErrorMissing(code);
  }
  // A link is deleted by itself; walking it could erase the contents of the directory it points
  // to.
  if (attributes & kFileAttributeSymLink) return Path_EraseFile(path.c_str(), 1, error);
  DirectoryList list;
  DirectoryList_SetWalkOrder(&list, kDirectoryWalkPostOrder);
  DirectoryList_SetVerbose(&list, true);
  DirectoryList_SetWalkCallback(&list, error, EraseEntry);
  if (!DirectoryList_Walk(&list, path.c_str(), nullptr)) return false;
  return RemoveDirectoryLevel(path.c_str(), error);
}

struct CopyState {
  std::string source;  // both with a trailing separator
  std::string target;
  bool overwrite;
  bool recursive;
  // Directories copied, parents first, with what is set on them once their
  // contents are in place (writing into a directory changes its time, and a
  // read-only mode would refuse the contents).
  struct Finish {
    std::string path;
    double time;
    int mode;
    int attributes;
  };
  std::vector<Finish> directories;
};

// The order matters: the modified time goes in while the entry is writable, and the mode change
// after it leaves that time alone. Calling Path_EnsureWritable after Path_SetMode would turn a
// copied 0444 into 0644. The attributes come last because they can make the entry read-only. The
// first failing step ends the work.
bool SetCopiedStatus(const std::string& target, double time, int mode, int attributes) {
  if (!Path_EnsureWritable(target.c_str())) return false;
  if (!Path_SetModifiedTime(target.c_str(), time, nullptr)) return false;
  if (!Path_SetMode(target.c_str(), mode, nullptr)) return false;
  return Path_SetAttributes(target.c_str(), attributes, nullptr);
}

// Runs during the walk, parents before children, with the CopyState as `user`. An entry that is
// skipped or kept returns true, so it does not make the copy fail; false reports a failure.
bool CopyEntry(DirectoryList* list, void* user, int depth, const char* path) {
  CopyState* state = static_cast<CopyState*>(user);
  if (depth >= 1 && !state->recursive) return true;
  struct stat status;
  int attributes = 0;
  if (!Path_Stat(path, false, &status) || !Path_GetAttributes(path, &attributes, nullptr)) return false;
  const bool is_directory = S_ISDIR(status.st_mode), is_link = S_ISLNK(status.st_mode);
  if (is_directory && !state->recursive) return true;
  // Both roots end in a separator, so the rest of the path can be appended directly: with source
  // "/a/" and target "/x/", the entry "/a/b/c" gives "/x/" plus "b/c", which is "/x/b/c".
  std::string target = state->target + std::string(path).substr(state->source.size());
  Path_Fix(target, is_directory ? kPathFixAddTrailing : kPathFixRemoveTrailing);
  double time = 0;
  // Path_GetModifiedTime also fails for a time of exactly 0, so the whole seconds already read
  // serve instead.
  if (!Path_GetModifiedTime(path, &time, nullptr)) time = static_cast<double>(status.st_mtime);

  if (Path_Exists(target.c_str())) {
    // A link where the source holds a file or directory would send the copy
    // (or, for a directory, everything below it) elsewhere: it goes first.
    const bool link_in_way = !is_link && Path_IsSymLink(target.c_str());
    // For a directory the link goes even without `overwrite`; for a file it goes only with
    // `overwrite`, and otherwise the next branch keeps it.
    if (link_in_way && (is_directory || state->overwrite)) {
      if (!Path_EraseFile(target.c_str(), 1, nullptr)) return false;
    } else if (!state->overwrite) {
      // A directory that is kept also keeps its own time and mode, as it is not added to
      // `directories`. Entries below it are judged one by one in their own calls.
      return true;
    } else {
      if (!Path_EnsureWritable(target.c_str())) return false;
      // A link is created by name, which must then be free.
      if (is_link && !Path_IsDirectory(target.c_str()) && !Path_EraseFile(target.c_str(), 1, nullptr)) return false;
    }
  }
  if (is_link) {
    const std::string link_target = Path_ReadLink(path);
    // An empty text means the link could not be read. The text is not resolved, so a relative link
    // counts from its new place.
    return !link_target.empty() && Path_CreateSymLink(target.c_str(), link_target.c_str(), false);
  }
  const int mode = static_cast<int>(status.st_mode & 07777);
  if (is_directory) {
    if (!Path_CreateDirectory(target.c_str(), false, nullptr)) return false;
    state->directories.push_back({target, time, mode, attributes});
    return true;
  }
  if (!Path_CopyFile(path, target.c_str(), false, 1, nullptr, nullptr, nullptr)) return false;
  return SetCopiedStatus(target, time, mode, attributes);
}

}  // namespace

bool Path_IsDirectoryEmpty(const char* path, bool ignore_system_files) {
  std::string directory = Resolved(path, kPathFixAddTrailing);
  if (!Path_Exists(directory.c_str())) return true;
  DirectoryList list;
  if (!DirectoryList_Start(&list, false, directory.c_str())) return false;
  bool empty = true;
  do {
    if (DirectoryList_IsDots(&list)) continue;
    if (ignore_system_files && IsSystemFile(DirectoryList_GetName(&list))) continue;
    empty = false;
    break;
  } while (DirectoryList_GetNext(&list));
  DirectoryList_Stop(&list);
  return empty;
}

bool Path_GetDirectorySize(const char* directory, int* cancel, int64_t* size) {
  CHECK_POINTER(size);
  *size = 0;
  if (ReadCancel(cancel)) return false;
  return MeasureLevel(Resolved(directory, kPathFixAddTrailing), cancel, size);
}

// Path_Exists sees a dangling link, so such a link is deleted and not taken for missing. A
// directory returns false with `*error` at 0, so the caller needs the result as well as the code.
bool Path_EraseFile(const char* path, int attempts, int* error) {
  const std::string resolved = Resolved(path, kPathFixRemoveTrailing);
  SetError(error, 0);
  if (!Path_Exists(resolved.c_str())) return true;
  if (Path_IsDirectory(resolved.c_str())) {
    LOG_DEBUG("Unable to erase path that is not a file (%s)", resolved.c_str());
    return false;
  }
  const int last = std::max(attempts, 1);
  // With 3 attempts that all fail, it waits after the first and the second and returns after the
  // third, two seconds of waiting in all. A value below 1 still gives one attempt.
  for (int attempt = 1;; ++attempt) {
    Path_EnsureWritable(resolved.c_str());
    if (Platform_DeleteFile(nullptr, resolved.c_str())) {
      SetError(error, 0);
      return true;
    }
    const int code = Platform_GetLastError();
    if (attempt >= last) {
      LOG_DEBUG("EraseFile(%s) failed [LE: %d]", resolved.c_str(), code);
      SetError(error, code);
      return false;
    }
    Platform_SleepMS(kRetryWaitMs);
    LOG_DEBUG("Retrying EraseFile(%s) [LE: %d Try: %d/%d]", resolved.c_str(), code, attempt, attempts);
  }
}

// Each attempt walks the tree again and meets only what earlier ones left; entries already erased
// are not brought back when the operation fails.
bool Path_EraseDirectory(const char* path, int attempts, int* error) {
  const std::string resolved = Resolved(path, kPathFixRemoveTrailing);
  const int last = std::max(attempts, 1);
  for (int attempt = 1;; ++attempt) {
    int code = 0;
    if (EraseTree(resolved, &code)) {
      SetError(error, code);
      return true;
    }
    if (attempt >= last) {
      LOG_DEBUG("ErasePath(%s) failed [LE: %d]", resolved.c_str(), code);
      SetError(error, code);
      return false;
    }
    Platform_SleepMS(kRetryWaitMs);
    LOG_DEBUG("Retrying ErasePath(%s) [LE: %d Try: %d/%d]", resolved.c_str(), code, attempt, attempts);
    SetError(error, 0);
  }
}

bool Path_RenameFile(const char* from, const char* to, int attempts, int* error) {
  return Path_MoveFile(from, to, true, attempts, error, nullptr, nullptr);
}

bool Path_MoveFile(const char* from, const char* to, bool replace, int attempts, int* error, void* user,
                   PathProgressCallback progress) {
  const std::string source = Resolved(from, kPathFixRemoveTrailing);
  const std::string target = Resolved(to, kPathFixRemoveTrailing);
  // Checked before the target's directory is made, so a missing source leaves no new directories
  // behind.
  if (!Path_Exists(source.c_str())) {
    SetError(error, kPlatformErrnoBase + ENOENT);
    LOG_DEBUG("MoveFile(%s, %s) source does not exist", from, to);
    return false;
  }
  int code = 0;
  if (!Path_CreateDirectory(target.c_str(), true, &code)) {
    SetError(error, code);
    LOG_DEBUG("MoveFile(%s, %s) unable to create destination directory [LE: %d]", from, to, code);
    return false;
  }
  if (attempts < 1) {
    LOG_DEBUG("MoveFile(%s, %s) failed [LE: %d]", from, to, 0);
    SetError(error, 0);
    return false;
  }
  // Replacing is part of the rename itself, so a failed move never loses
  // the old target.
  const int flags = kPlatformMoveCopyAllowed | kPlatformMoveFlush | (replace ? kPlatformMoveReplace : 0);
  for (int attempt = 1;; ++attempt) {
    if (Platform_MoveFileWithProgress(source.c_str(), target.c_str(), flags, user, progress)) {
      SetError(error, 0);
      return true;
    }
    code = Platform_GetLastError();
    SetError(error, code);
    if (attempt >= attempts) {
      LOG_DEBUG("MoveFile(%s, %s) failed [LE: %d]", from, to, code);
      return false;
    }
    Platform_SleepMS(kRetryWaitMs);
    LOG_DEBUG("Retrying MoveFile(%s, %s) [LE: %d Try: %d/%d]", from, to, code, attempt - 1, attempts);
  }
}

bool Path_CopyFile(const char* from, const char* to, bool fail_if_exists, int attempts, int* error, void* user,
                   PathProgressCallback progress) {
  CHECK_ASSERT(attempts > 0, "Number of attempts must be at least 1");
  const std::string source = Resolved(from, kPathFixRemoveTrailing);
  const std::string target = Resolved(to, kPathFixRemoveTrailing);
  int code = 0;
  // The source is not checked first, unlike in Path_MoveFile: a missing one fails in the copy,
  // after the target's directory has been made.
  if (!Path_CreateDirectory(target.c_str(), true, &code)) {
    SetError(error, code);
    LOG_DEBUG("CopyFile(%s, %s) unable to create destination directory [LE: %d]", from, to, code);
    return false;
  }
  for (int attempt = 1;; ++attempt) {
    if (Platform_CopyFileWithProgress(source.c_str(), target.c_str(), fail_if_exists, user, progress)) {
      SetError(error, 0);
      return true;
    }
    code = Platform_GetLastError();
    SetError(error, code);
    if (attempt >= attempts) {
      LOG_DEBUG("CopyFile(%s, %s) failed [LE: %d]", from, to, code);
      return false;
    }
    Platform_SleepMS(kRetryWaitMs);
    LOG_DEBUG("Retrying CopyFile(%s, %s) [LE: %d Try: %d/%d]", from, to, code, attempt - 1, attempts);
  }
}

bool Path_MoveDirectory(const char* from, const char* to) {
  const std::string source = Resolved(from, kPathFixAddTrailing);
  const std::string target = Resolved(to, kPathFixAddTrailing);
  // Neither the replace flag nor a callback is passed, which is why an existing target or another
  // volume makes this fail.
  if (Platform_MoveFileWithProgress(Path_FixSlash(std::string_view(source), false).c_str(),
                                    Path_FixSlash(std::string_view(target), false).c_str(), kPlatformMoveCopyAllowed,
                                    nullptr, nullptr))
    return true;
  KeepErrno keep;
  LOG_DEBUG("MoveDirectory(%s, %s) failed [LE: %d]", source.c_str(), target.c_str(), Platform_GetLastError());
  return false;
}

bool Path_CopyDirectory(const char* from, const char* to, bool overwrite, bool recursive) {
  CopyState state{Resolved(from, kPathFixAddTrailing), Resolved(to, kPathFixAddTrailing), overwrite, recursive, {}};
  if (Path_IsSymLink(state.source.c_str())) {
    const std::string link_target = Path_ReadLink(state.source.c_str());
    if (link_target.empty()) return false;
    const std::string link = Path_FixSlash(std::string_view(state.target), false);
    if (Path_Exists(link.c_str())) {
      if (!overwrite) return true;
      // Path_IsDirectory does not follow links, so a link to a directory is erased as a file and
      // the contents of its target stay.
      const bool erased = Path_IsDirectory(link.c_str()) ? Path_EraseDirectory(link.c_str(), 1, nullptr)
                                                         : Path_EraseFile(link.c_str(), 1, nullptr);
      if (!erased) return false;
    }
    return Path_CreateSymLink(link.c_str(), link_target.c_str(), false);
  }
  DirectoryList list;
  DirectoryList_SetWalkOrder(&list, kDirectoryWalkPreOrder);
  DirectoryList_SetWalkCallback(&list, &state, CopyEntry);
  bool copied = DirectoryList_Walk(&list, state.source.c_str(), nullptr);
  // Taken after the walk, so the errno of a failed walk outlasts the calls below.
  KeepErrno keep;
  // Runs backwards, children before parents: a parent whose copied mode lacks search permission
  // can shut off what lies below it. A failure does not end the loop, and directories made before
  // a failed walk also get their status.
  for (auto it = state.directories.rbegin(); it != state.directories.rend(); ++it)
    if (!SetCopiedStatus(it->path, it->time, it->mode, it->attributes)) copied = false;
  return copied;
}

// Different sizes answer false with error 0 before anything is read. `equal` becomes true only
// when both files end together, so an early exit from the loop answers false.
bool Path_CompareFiles(const char* a, const char* b, int* error, void* user, PathProgressCallback progress) {
  CHECK_POINTER(a);
  CHECK_POINTER(b);
  File* first = File_Create();
  File* second = File_Create();
  bool equal = false;
  if (!File_Open(first, a, kFileOpenShare)) {
    LOG_DEBUG("CompareFiles(%s, %s) unable to open source file [LE: %d]", a, b, File_GetLastError(first));
    SetError(error, File_GetLastError(first));
  } else if (!File_Open(second, b, kFileOpenShare)) {
    LOG_DEBUG("CompareFiles(%s, %s) unable to open target file [LE: %d]", a, b, File_GetLastError(second));
    SetError(error, File_GetLastError(second));
  } else {
    SetError(error, 0);
    const int64_t size = File_GetFileSize(first);
    if (size == File_GetFileSize(second)) {
      std::unique_ptr<uint8_t[]> left(new uint8_t[kCompareBlock]), right(new uint8_t[kCompareBlock]);
      int64_t compared = 0;
      for (;;) {
        int got_left = 0, got_right = 0;
        File_Read(first, left.get(), kCompareBlock, &got_left);
        File_Read(second, right.get(), kCompareBlock, &got_right);
        // A failed read is no end of the file: it decides nothing.
        const int code = File_GetLastError(first) != 0 ? File_GetLastError(first) : File_GetLastError(second);
        if (code != 0) {
          LOG_DEBUG("CompareFiles(%s, %s) read failed [LE: %d]", a, b, code);
          SetError(error, code);
          break;
        }
        // Reads can differ in length, so only the common part is compared and the longer side is
        // moved back. With 131072 and 100000 bytes, n is 100000 and the first file seeks by -31072
        // from its position, so both continue at the same offset.
        const int n = std::min(got_left, got_right);
        if (n == 0) {
          // Two empty reads mean both files ended. A single empty read means one file ended before
          // the other although the sizes matched at the start, and the answer is false.
          equal = got_left == 0 && got_right == 0;
          break;
        }
        if (got_left > n) File_Seek(first, n - got_left, 1);
        if (got_right > n) File_Seek(second, n - got_right, 1);
        if (std::memcmp(left.get(), right.get(), static_cast<size_t>(n)) != 0) break;
        compared += n;
        // A stop by the callback looks like a difference: false with error 0. Two empty files give
        // true without a call.
        if (progress != nullptr && !progress(user, compared, size)) break;
      }
    }
  }
  File_Close(first);
  File_Close(second);
  File_Delete(&first);
  File_Delete(&second);
  return equal;
}
