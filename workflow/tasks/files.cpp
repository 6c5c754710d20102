// File and directory tasks: compare, copy, move, delete, test, truncate,
// hash and authenticate files; create, copy, move, delete, test and check
// directories; free disk space. All but DirectoryList and
// DirectoryIsWritable have the worker shape (workflow/tasks/worker.h); those
// two run on the main thread.
#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/crypto/hash.h"
#include "core/crypto/hashfile.h"
#include "core/data/dictionary.h"
#include "core/files/directory-list.h"
#include "core/files/file.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/platform/platform-atomic.h"
#include "core/platform/platform-dirs.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "core/trust/authenticate.h"
#include "core/trust/cert-store-list.h"
#include "core/trust/cert-store.h"
#include "workflow/tasks/handler.h"
#include "workflow/tasks/tasks.h"
#include "workflow/tasks/worker.h"

namespace {

// Carries out file-system tasks, mostly through triples of functions tied together in
// WorkerHandlerType constants. A start function reads and checks the arguments into a FileTask and
// returns false to stop; a work function runs the operation from those fields and records an error
// or an outcome; an optional result function turns the outcome into a result name. The fields link
// the three, so start has to fill what work reads. DirectoryList instead walks its entries in
// ListNext, with OnEntryDone resuming it after a sub-action, and DirectoryIsWritable finishes
// inside its start callback.
constexpr uint32_t kFileCompareTag = 0x9f85ee13;
constexpr uint32_t kFileCopyTag = 0xc2768bc0;
constexpr uint32_t kFileDeleteTag = 0x224de8fd;
constexpr uint32_t kFileExistsTag = 0xe1777415;
constexpr uint32_t kFileTruncateTag = 0xf88716c8;
constexpr uint32_t kFileHashTag = 0xbd723b3c;
constexpr uint32_t kFileAuthenticateTag = 0x5f98e209;
constexpr uint32_t kDirectoryCreateTag = 0x141cb0c4;
constexpr uint32_t kDirectoryCopyTag = 0x79261c8a;
constexpr uint32_t kDirectoryMoveTag = 0x01fed304;
constexpr uint32_t kDirectoryDeleteTag = 0x46b0f2c5;
constexpr uint32_t kDirectoryExistsTag = 0x858a6e2d;
constexpr uint32_t kDirectoryListTag = 0x67eede3d;
constexpr uint32_t kDirectoryIsEmptyTag = 0xb70ba009;
constexpr uint32_t kDirectoryIsWritableTag = 0x219793c4;
constexpr uint32_t kDiskSpaceCheckTag = 0x911e8b8d;

constexpr int kEraseAttempts = 4;
constexpr int kFileOpenReadWriteKeep = kFileOpenShareWrite | kFileOpenShare | kFileOpenWrite;  // 98

// The state every worker-shape file task keeps: the paths and switches read
// at start, and the result of the body.
struct FileTask : WorkerHandler {
  std::string source;  // "sourcePath", or "path"
  std::string target;
  // Preset to true by FileMoveTask_Create; a "move" argument can still override it in CopyStart.
  bool move = false;
  bool fail_if = false;  // "failIfMissing" or "failIfNotDeleted"
  bool option = false;   // "waitForReboot", "onlyIfEmpty", "overwrite"
  bool recurse = true;
  // Tells an absent "readOnly" argument from one given as false; read_only is false in both cases.
  bool has_read_only = false;
  bool read_only = false;
  double number = 0;  // "offset", "requiredBytes"
  // Written by CompareWork and read by CompareResult, both through Platform_CAS.
  volatile int32_t equal = 0;
  bool outcome = false;  // exists, valid, empty, enough
  int64_t free_bytes = 0;
  const HashInterface* hash = nullptr;
  std::string expected;
  std::string digest;
  // Time before which HashProgress stays silent, on the clock of Time_GetCurrent.
  double next_progress = 0;
  // Held by this task from AuthenticateStart on and released in the destructor; null when the task
  // has no store list.
  CertStoreInterface* store = nullptr;
  ~FileTask() {
    if (store != nullptr) CertStoreInterface_Release(&store);
  }
};

// The cast is unchecked. It holds because Make creates a FileTask for the handler types in which
// these functions appear.
FileTask* AsFile(WorkerHandler* handler) { return static_cast<FileTask*>(handler); }

// Binds a function triple and a tag to FileTask at compile time, so a new worker task needs just
// its functions, a constant, a tag and a one-line create function.
template <const WorkerHandlerType* kType, uint32_t kTag>
void* Make(Task* task) {
  return WorkerHandler_New<FileTask>(kTag, task, kType);
}

bool Require(WorkerHandler* handler, std::initializer_list<const char*> names) {
  // Stops at the first missing name, so one missing argument is dealt with per run.
  for (const char* name : names)
    if (!WorkerTask_RequireArgument(handler->worker, name)) return false;
  return true;
}

// Reads "sourcePath" and "targetPath"; a target without a file name takes the
// source's.
bool ReadPair(FileTask* file) {
  // Takes both paths as written. Completing the target's file name is left to NameTarget, which
  // the directory tasks do not call.
  if (!Require(file, {"sourcePath", "targetPath"})) return false;
  file->source = WorkerHandler_String(file, "sourcePath");
  file->target = WorkerHandler_String(file, "targetPath");
  return true;
}

// Appends the source's file name to a target that has none: source /a/x.bin with target /b/ gives
// /b/x.bin. No separator is inserted, so the target has to end with one already; /b would be read
// as a file named b and left alone. The name is a view into source, which stays unchanged while
// target grows.
void NameTarget(FileTask* file) {
  const std::string_view name = Path_ParseFilename(file->source, false);
  if (Path_ParseFilename(file->target, false).empty() && !name.empty()) file->target += name;
}

bool ReadPath(FileTask* file) {
  if (!Require(file, {"path"})) return false;
  file->source = WorkerHandler_String(file, "path");
  return true;
}

const char* ResultIf(bool which, const char* yes, const char* no) { return which ? yes : no; }

// ---- FileCompare -------------------------------------------------------------

bool CompareStart(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  if (!ReadPair(file)) return false;
  NameTarget(file);
  Task_Log(file->task, "Comparing files (%s <-> %s)", file->source.c_str(), file->target.c_str());
  return true;
}

void CompareWork(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  int error = 0;
  // There are three outcomes: a match sets equal to 1, a plain difference leaves it 0 with no
  // error, and a failed read sets the system error. An error that follows a cancellation is not
  // reported, as it says nothing about the files.
  if (Path_CompareFiles(file->source.c_str(), file->target.c_str(), &error, file, WorkerHandler_OnProgress))
    Platform_CAS(&file->equal, 1, 0);
  else if (error != 0 && !WorkerHandler_IsCancelled(file))
    WorkerHandler_SetSystemError(file, error);
}

const char* CompareResult(WorkerHandler* handler) {
  Task_SetProgress(handler->task, 1);
  // Swapping 1 for 1 changes nothing whichever value is stored, so this call serves as an atomic
  // read of equal.
  return ResultIf(Platform_CAS(&AsFile(handler)->equal, 1, 1) == 1, "equalTo", "notEqualTo");
}

// The order is start, work, result. A null in the third place, as in kDelete, means the task has
// no result function.
constexpr WorkerHandlerType kCompare{CompareStart, CompareWork, CompareResult};

// ---- FileCopy and FileMove ---------------------------------------------------

bool CopyStart(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  // The present value of move is the default, which is how the copy and move tasks share this
  // code.
  file->move = Task_GetBooleanArgument(file->task, "move", file->move);
  if (!ReadPair(file)) return false;
  NameTarget(file);
  // This form stores the value through the pointer and returns whether there was one.
  file->has_read_only = Task_GetBooleanArgument(file->task, "readOnly", &file->read_only);
  file->fail_if = Task_GetBooleanArgument(file->task, "failIfNotDeleted", false);
  Task_Log(file->task, "%s file (%s -> %s)", file->move ? "Moving" : "Copying", file->source.c_str(),
           file->target.c_str());
  return true;
}

void CopyWork(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  const char* source = file->source.c_str();
  const char* target = file->target.c_str();
  int error = 0;
  bool done;
  if (file->move) {
    done = Path_MoveFile(source, target, true, 1, &error, file, WorkerHandler_OnProgress);
  } else {
    // An existing read-only target would refuse to be overwritten, so it is made writable first.
    if (Path_Exists(target)) Path_EnsureWritable(target);
    done = Path_CopyFile(source, target, false, 1, &error, file, WorkerHandler_OnProgress);
  }
  // Leaving here keeps the attribute step below away from a target that was not fully written.
  if (!done) {
    WorkerHandler_SetSystemError(file, error);
    return;
  }
  // A move can succeed in producing the target and still leave the source behind. That counts as
  // an error only with failIfNotDeleted, and the readOnly request is carried out on the target
  // even then.
  if (file->move && file->fail_if && Path_Exists(source)) {
    Task_Log(file->task, "Failed to delete source %s", source);
    WorkerTask_SetError(file->worker, "Platform_Error_AccessDenied");
  }
  if (!file->has_read_only) return;
  int attributes = 0;
  if (!Path_GetAttributes(target, &attributes, &error)) return;
  // The target is touched only when its state differs from the request: readOnly=true on a file
  // that already has the attribute returns below, and so does readOnly=false on a writable one.
  const bool read_only = (attributes & kFileAttributeReadOnly) != 0;
  if (read_only == file->read_only) return;
  // Attributes can only be added; clearing read-only gives the owner write.
  if (file->read_only)
    Path_SetAttributes(target, attributes | kFileAttributeReadOnly, &error);
  else
    Path_EnsureWritable(target);
}

// Brings the progress to its end value whatever the last callback reported. The null return means
// there is no named result to run.
const char* ProgressDone(WorkerHandler* handler) {
  Task_SetProgress(handler->task, 1);
  return nullptr;
}

constexpr WorkerHandlerType kCopy{CopyStart, CopyWork, ProgressDone};

// ---- FileDelete, FileExists, FileTruncate ------------------------------------

bool DeleteStart(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  if (!ReadPath(file)) return false;
  file->option = Task_GetBooleanArgument(file->task, "waitForReboot", false);
  file->fail_if = Task_GetBooleanArgument(file->task, "failIfMissing", false);
  Task_Log(file->task, "Erasing file %s(%s)", file->option ? "on reboot " : "", file->source.c_str());
  return true;
}

void DeleteWork(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  const char* path = file->source.c_str();
  // A missing file already meets the goal of a delete, so it is an error only with failIfMissing.
  if (!Path_Exists(path)) {
    if (file->fail_if) WorkerTask_SetError(file->worker, "Platform_Error_AccessInvalid");
    return;
  }
  int error = 0;
  // With waitForReboot the deletion is merely registered with the platform, so the file is still
  // there when the task ends.
  if (file->option) {
    if (!Platform_DeleteFileOnReboot(path)) WorkerTask_SetError(file->worker, "Platform_Error_AccessDenied");
  } else if (!Path_EraseFile(path, kEraseAttempts, &error)) {
    WorkerHandler_SetSystemError(file, error);
  }
}

constexpr WorkerHandlerType kDelete{DeleteStart, DeleteWork, nullptr};

bool ExistsStart(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  if (!ReadPath(file)) return false;
  Task_Log(file->task, "Checking if file exists (%s)", file->source.c_str());
  return true;
}

void ExistsWork(WorkerHandler* handler) { AsFile(handler)->outcome = Path_Exists(AsFile(handler)->source.c_str()); }

const char* ExistsResult(WorkerHandler* handler) {
  const bool exists = AsFile(handler)->outcome;
  Task_Log(handler->task, exists ? "File exists" : "File is missing");
  return ResultIf(exists, "exists", "missing");
}

constexpr WorkerHandlerType kExists{ExistsStart, ExistsWork, ExistsResult};

// A numeric argument; a text that is no number is an unusable argument.
bool ReadNumber(FileTask* file, const char* name) {
  // isfinite turns away infinity and NaN, which have no integer value for the cast in TruncateWork
  // and no useful ordering in DiskSpaceResult.
  if (Task_GetNumberArgument(file->task, name, &file->number) && std::isfinite(file->number)) return true;
  Task_Log(file->task, "%s argument is not numeric", name);
  WorkerTask_SetError(file->worker, "Task_Error_InvalidArg");
  return false;
}

bool TruncateStart(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  // Both arguments are checked for presence before offset is parsed, so a missing offset is
  // reported as missing and not as non-numeric.
  if (!Require(file, {"path", "offset"}) || !ReadNumber(file, "offset")) return false;
  file->source = WorkerHandler_String(file, "path");
  Task_Log(file->task, "Truncating file (%s) at offset (%.0f)", file->source.c_str(), file->number);
  return true;
}

void TruncateWork(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  // Checked ahead of the open so that a missing file gets its own error instead of the
  // access-denied one below. No stream exists yet, so returning here leaves nothing to free.
  if (!Path_Exists(file->source.c_str())) {
    WorkerTask_SetError(file->worker, "Platform_Error_Missing");
    return;
  }
  File* stream = File_Create();
  // The cast to a whole number drops the fraction, so offset 1024.7 cuts at byte 1024. A negative
  // offset is refused before the cast, with the same error as a failed truncation.
  if (!File_Open(stream, file->source.c_str(), kFileOpenReadWriteKeep))
    WorkerTask_SetError(file->worker, "Platform_Error_AccessDenied");
  else if (file->number < 0 || !File_TruncateAt(stream, static_cast<int64_t>(file->number)))
    WorkerTask_SetError(file->worker, "Platform_Error_AccessInvalid");
  // Reached from both error branches as well as from success, so the stream is freed on all three
  // paths.
  File_Delete(&stream);
}

constexpr WorkerHandlerType kTruncate{TruncateStart, TruncateWork, nullptr};

// ---- FileHash ----------------------------------------------------------------

bool HashStart(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  if (!ReadPath(file)) return false;
  const std::string algorithm = Task_GetStringArgument(file->task, "algorithm").value_or("sha1");
  file->hash = Hash_InterfaceFromName(algorithm.c_str());
  // An unknown name is refused at start, so HashWork can rely on a non-null interface.
  if (file->hash == nullptr) {
    Task_Log(file->task, "Unknown hash algorithm (%s)", algorithm.c_str());
    WorkerTask_SetError(file->worker, "Task_Error_InvalidArg");
    return false;
  }
  // Stays empty when no digest is given; HashResult then publishes the digest without a verdict.
  file->expected = WorkerHandler_String(file, "expectedDigest");
  Task_Log(file->task, "Checking file hash (%s)", file->source.c_str());
  if (!file->expected.empty()) Task_Log(file->task, "Expected digest - %s", file->expected.c_str());
  return true;
}

// Limits reports to one per unit of the clock. With next_progress at 100.0, a call at 99.5 returns
// at once, a call at 100.2 reports, and the next report is due from 101.2. The last call passes
// true to get through regardless of the time.
void HashProgress(FileTask* file, HashFile* hash, bool last) {
  const double now = Time_GetCurrent();
  if (!last && now < file->next_progress) return;
  file->next_progress = now + 1;
  const int64_t size = HashFile_GetFileSize(hash);
  // An empty file would divide by zero, so a size of zero or less counts as finished.
  Task_SetProgress(file->task, size <= 0 ? 1.0 : static_cast<double>(HashFile_GetBytesRead(hash)) / size);
}

void HashDone(HashFile* hash, void* user, bool success) {
  FileTask* file = static_cast<FileTask*>(user);
  if (!success) {
    WorkerHandler_SetSystemError(file, HashFile_GetLastError(hash));
    return;
  }
  // Copied into the task because HashWork releases the HashFile before HashResult needs the
  // digest. After a failure the digest stays empty.
  file->digest = HashFile_GetString(hash);
  Task_Log(file->task, "Actual digest - %s", file->digest.c_str());
}

void HashWork(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  HashFile* hash = HashFile_Create();
  HashFile_SetInterface(hash, file->hash);
  HashFile_SetPath(hash, file->source.c_str());
  // The callback has to be in place before HashFile_Start, as it is the way the digest or the
  // error reaches the task.
  HashFile_SetCompleteCallback(hash, file, HashDone);
  file->next_progress = Time_GetCurrent() + 1;
  if (HashFile_Start(hash)) {
    // Cancellation is looked at between processing steps, so a cancelled task stops after the step
    // in hand instead of reading the rest of a large file.
    while (HashFile_IsRunning(hash) && !WorkerHandler_IsCancelled(file)) {
      HashFile_Process(hash);
      HashProgress(file, hash, false);
    }
    HashProgress(file, hash, true);
  }
  HashFile_Release(&hash);
}

const char* HashResult(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  Task_SetStatusString(file->task, "actualDigest", file->digest.c_str());
  Task_SetStatusString(file->task, "expectedDigest", file->expected.c_str());
  // Both digests are published before this return, so a task without an expected digest still
  // delivers the actual one.
  if (file->expected.empty()) return nullptr;
  // Letter case is ignored, since hexadecimal digests are written both ways: AB12 and ab12 give
  // equalTo.
  return ResultIf(String_CompareWithoutCase(file->expected.c_str(), file->digest.c_str()), "equalTo", "notEqualTo");
}

constexpr WorkerHandlerType kHash{HashStart, HashWork, HashResult};

// ---- FileAuthenticate --------------------------------------------------------

bool AuthenticateStart(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  if (!ReadPath(file)) return false;
  // The handle obtained here belongs to the task and is given back in ~FileTask. Without a list,
  // store stays null.
  if (CertStoreList* list = Task_GetCertStoreListHandle(file->task))
    file->store = CertStoreList_GetInterfaceHandle(list);
  Task_Log(file->task, "Authenticating file (%s)", file->source.c_str());
  return true;
}

void AuthenticateWork(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  // Without a store the file is not examined and the outcome is false. notValid therefore covers
  // both a failed validation and the lack of a store; no task error is set for either.
  file->outcome = file->store != nullptr && Authenticate_Validate(file->store, file->source.c_str());
}

const char* AuthenticateResult(WorkerHandler* handler) { return ResultIf(AsFile(handler)->outcome, "valid", "notValid"); }

constexpr WorkerHandlerType kAuthenticate{AuthenticateStart, AuthenticateWork, AuthenticateResult};

// ---- DirectoryCreate, DirectoryCopy, DirectoryMove ---------------------------

bool DirectoryCreateStart(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  if (!ReadPath(file)) return false;
  Task_Log(file->task, "Creating directory (%s)", file->source.c_str());
  return true;
}

void DirectoryCreateWork(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  int error = 0;
  // A directory that already exists counts as success, so the task can be repeated.
  if (!Path_DirectoryExists(file->source.c_str()) && !Path_CreateDirectory(file->source.c_str(), false, &error))
    WorkerHandler_SetSystemError(file, error);
}

constexpr WorkerHandlerType kDirectoryCreate{DirectoryCreateStart, DirectoryCreateWork, nullptr};

bool DirectoryCopyStart(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  if (!ReadPair(file)) return false;
  file->recurse = Task_GetBooleanArgument(file->task, "recurse", true);
  file->option = Task_GetBooleanArgument(file->task, "overwrite", true);
  Task_Log(file->task, "Copying directory (%s -> %s)", file->source.c_str(), file->target.c_str());
  return true;
}

void DirectoryCopyWork(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  // Path_CopyDirectory hands back no error code, so the platform's last error has to be read
  // straight after it, before another platform call can replace it.
  if (!Path_CopyDirectory(file->source.c_str(), file->target.c_str(), file->option, file->recurse))
    WorkerHandler_SetSystemError(file, Platform_GetLastError());
}

constexpr WorkerHandlerType kDirectoryCopy{DirectoryCopyStart, DirectoryCopyWork, nullptr};

bool DirectoryMoveStart(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  if (!ReadPair(file)) return false;
  Task_Log(file->task, "Moving directory (%s -> %s)", file->source.c_str(), file->target.c_str());
  return true;
}

void DirectoryMoveWork(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  const char* source = file->source.c_str();
  const char* target = file->target.c_str();
  // An existing target ends the move without a task error, and the source stays where it was.
  if (Path_DirectoryExists(target)) {
    Task_Log(file->task, "Target directory already exists");
    return;
  }
  if (Path_MoveDirectory(source, target)) return;
  // Saved at once, because the calls below can change the platform's last error.
  int error = Platform_GetLastError();
  // A rename cannot cross file systems: copy the tree, then erase the source.
  if (error == kPlatformErrnoBase + EXDEV) {
    if (!Path_CopyDirectory(source, target, true, true)) {
      WorkerHandler_SetSystemError(file, Platform_GetLastError());
      return;
    }
    // The source is erased only after the whole copy has succeeded; a failed copy returns above
    // with the source untouched. A failed erase replaces error with its own code and falls through
    // to the report below.
    if (Path_EraseDirectory(source, kEraseAttempts, &error)) return;
  }
  // Reports either the rename's error, when it was not a cross-device one, or the error of the
  // failed erase. In the second case the target is complete and some of the source may remain.
  WorkerHandler_SetSystemError(file, error);
}

constexpr WorkerHandlerType kDirectoryMove{DirectoryMoveStart, DirectoryMoveWork, nullptr};

// ---- DirectoryDelete, DirectoryExists, DirectoryIsEmpty ----------------------

bool DirectoryDeleteStart(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  if (!ReadPath(file)) return false;
  file->fail_if = Task_GetBooleanArgument(file->task, "failIfMissing", false);
  file->option = Task_GetBooleanArgument(file->task, "onlyIfEmpty", false);
  Task_Log(file->task, "Erasing directory %s(%s)", file->option ? "if empty " : "", file->source.c_str());
  return true;
}

void DirectoryDeleteWork(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  const char* path = file->source.c_str();
  if (!Path_DirectoryExists(path)) {
    if (file->fail_if) WorkerTask_SetError(file->worker, "Platform_Error_AccessInvalid");
    return;
  }
  // With onlyIfEmpty a directory that has content is kept, and the task ends with a log line and
  // no error.
  if (file->option && !Path_IsDirectoryEmpty(path, false)) {
    Task_Log(file->task, "Directory is not empty");
    return;
  }
  int error = 0;
  if (!Path_EraseDirectory(path, kEraseAttempts, &error)) WorkerHandler_SetSystemError(file, error);
}

constexpr WorkerHandlerType kDirectoryDelete{DirectoryDeleteStart, DirectoryDeleteWork, nullptr};

bool DirectoryExistsStart(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  if (!ReadPath(file)) return false;
  Task_Log(file->task, "Checking if directory exists (%s)", file->source.c_str());
  return true;
}

void DirectoryExistsWork(WorkerHandler* handler) {
  AsFile(handler)->outcome = Path_DirectoryExists(AsFile(handler)->source.c_str());
}

const char* DirectoryExistsResult(WorkerHandler* handler) {
  return ResultIf(AsFile(handler)->outcome, "exists", "missing");
}

constexpr WorkerHandlerType kDirectoryExists{DirectoryExistsStart, DirectoryExistsWork, DirectoryExistsResult};

bool IsEmptyStart(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  if (!ReadPath(file)) return false;
  file->fail_if = Task_GetBooleanArgument(file->task, "failIfMissing", false);
  Task_Log(file->task, "Checking if directory is empty (%s)", file->source.c_str());
  return true;
}

void IsEmptyWork(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  const char* path = file->source.c_str();
  if (Path_DirectoryExists(path)) {
    file->outcome = Path_IsDirectoryEmpty(path, true);
  } else {
    // A missing directory counts as empty. With failIfMissing the error is set in addition to that
    // outcome.
    if (file->fail_if) WorkerTask_SetError(file->worker, "Platform_Error_AccessInvalid");
    file->outcome = true;
  }
}

const char* IsEmptyResult(WorkerHandler* handler) { return ResultIf(AsFile(handler)->outcome, "empty", "notEmpty"); }

constexpr WorkerHandlerType kIsEmpty{IsEmptyStart, IsEmptyWork, IsEmptyResult};

// ---- DiskSpaceCheck ----------------------------------------------------------

bool DiskSpaceStart(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  if (!Require(file, {"requiredBytes"}) || !ReadNumber(file, "requiredBytes")) return false;
  // Without a path the check is made on the disk that holds the program's own module.
  file->source = Task_GetStringArgument(file->task, "path").value_or(Platform_GetModuleDirectory(nullptr));
  // The free-space query takes a directory named with its trailing separator.
  Path_FixSlash(file->source, true);
  Task_Log(file->task, "Checking free disk space (%s)", file->source.c_str());
  Task_Log(file->task, "Required bytes (%.2f)", file->number);
  return true;
}

void DiskSpaceWork(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  file->free_bytes = Platform_GetFreeDiskSpace(file->source.c_str());
  // A negative figure marks a failed query and is not a size, so it is reported as an error and
  // not logged as free bytes.
  if (file->free_bytes < 0) {
    WorkerHandler_SetSystemError(file, Platform_GetLastError());
    return;
  }
  Task_Log(file->task, "Free bytes (%lli)", static_cast<long long>(file->free_bytes));
}

const char* DiskSpaceResult(WorkerHandler* handler) {
  FileTask* file = AsFile(handler);
  // Compared as doubles because requiredBytes is one. Exactly enough passes: 1000 required with
  // 1000 free gives enough, 1001 gives notEnough.
  return ResultIf(file->number > static_cast<double>(file->free_bytes), "notEnough", "enough");
}

constexpr WorkerHandlerType kDiskSpace{DiskSpaceStart, DiskSpaceWork, DiskSpaceResult};

// ---- DirectoryList (main thread) ---------------------------------------------

struct ListTask : TaskHandler {
  DirectoryList list;
  // The listed directory with its trailing separator, put before entry names to form their paths.
  std::string directory;
  // One dictionary, owned by the handler and refilled for each published entry. The same keys are
  // set every time, so nothing of the entry before shows through.
  void* record = nullptr;
  bool skip_hidden = true;
  bool skip_read_only = false;
  bool looping = false;  // the entry loop runs: a sub-action completing at once only marks `resume`
  bool resume = false;
  ~ListTask() {
    if (record != nullptr) Dictionary_Release(&record);
  }
};

// Declared early because ListNext and OnEntryDone refer to each other.
bool ListNext(ListTask* handler);

bool OnEntryDone(Task* task, void* user, void* result) {
  ListTask* handler = TaskHandler_Check<ListTask>(user, kDirectoryListTag);
  // A result without a "successful" flag, or no result at all, counts as success unless the task
  // has gathered errors.
  bool successful = true;
  if (result != nullptr) Dictionary_GetBooleanByKey(result, "successful", &successful);
  if (!successful || Task_GetErrorCount(task) > 0) {
    // A failed entry ends the whole listing. If this happens inside ListNext's call, resume stays
    // false, so the loop leaves as though the sub-action were still running and does not advance
    // the stopped list.
    DirectoryList_Stop(&handler->list);
    return Task_Complete(task, result);
  }
  // ListNext is still on the stack here, so marking resume lets its loop go on. Calling ListNext
  // from this point would nest one level per entry and could exhaust the stack on a large
  // directory.
  if (handler->looping) {
    handler->resume = true;
    return true;
  }
  // The sub-action finished after ListNext had returned. ListNext handles the current entry
  // without advancing first, so the step to the next one is made here.
  if (!DirectoryList_GetNext(&handler->list)) return Task_SubAction_Complete(task, nullptr, nullptr);
  return ListNext(handler);
}

// Publishes the current entry and runs its sub-action; passes over entries
// without one in a loop. Ends the task after the last entry.
bool ListNext(ListTask* handler) {
  Task* task = handler->task;
  DirectoryList* list = &handler->list;
  handler->looping = true;
  for (;;) {
    // The dot entries are passed over whatever the switches say; hidden and read-only ones depend
    // on the arguments.
    const bool skip = DirectoryList_IsDots(list) || (handler->skip_hidden && DirectoryList_IsHidden(list)) ||
                      (handler->skip_read_only && DirectoryList_IsReadOnly(list));
    if (!skip) {
      const bool directory = DirectoryList_IsDirectory(list);
      const char* name = DirectoryList_GetName(list);
      void* record = handler->record;
      Dictionary_SetStringByKey(record, "directory", handler->directory.c_str());
      std::string path = handler->directory + name;
      if (directory) Path_FixSlash(path, true);
      Dictionary_SetStringByKey(record, "path", path.c_str());
      Dictionary_SetStringByKey(record, "name", name);
      Dictionary_SetFloatByKey(record, "modifiedTime", DirectoryList_GetModifiedTime(list));
      Dictionary_SetFloatByKey(record, "creationTime", DirectoryList_GetCreationTime(list));
      Dictionary_SetIntByKey(record, "size", DirectoryList_GetSize(list));
      Dictionary_SetBooleanByKey(record, "hidden", DirectoryList_IsHidden(list));
      Dictionary_SetBooleanByKey(record, "readOnly", DirectoryList_IsReadOnly(list));
      Dictionary_SetBooleanByKey(record, "symLink", DirectoryList_IsSymLink(list));
      // Set before the sub-action starts, so that the action can read the entry from the status.
      // Entries that have no action are published as well.
      Task_SetStatusWithDictionary(task, record);
      const char* action = directory ? "forEachDirectory" : "forEachFile";
      if (Task_HasArgument(task, action)) {
        // Cleared before each run; a mark left by the previous entry would make a sub-action that
        // is still running look finished.
        handler->resume = false;
        Task_RunSubAction(task, action, handler, OnEntryDone);
        // Completed within the call: go on here instead of one level deeper.
        if (!handler->resume) {
          // From here on the completion arrives with no loop on the stack, so OnEntryDone has to
          // take its own path to the next entry.
          handler->looping = false;
          return true;
        }
        // The task may have been completed while the sub-action ran, and then no further entry may
        // be published.
        if (Task_IsCompleted(task)) break;
      }
    }
    if (!DirectoryList_GetNext(list)) {
      handler->looping = false;
      return Task_SubAction_Complete(task, nullptr, nullptr);
    }
  }
  handler->looping = false;
  return true;
}

bool OnListStart(void* user, const char*, const char*, const char*, void*) {
  ListTask* handler = TaskHandler_Check<ListTask>(user, kDirectoryListTag);
  Task* task = handler->task;
  if (!TaskHandler_Require(task, "path")) return true;
  const std::string path = Task_GetStringArgument(task, "path").value_or("");
  handler->directory = std::string(Path_RemoveFilename(std::string_view(path)));
  handler->skip_hidden = Task_GetBooleanArgument(task, "skipHidden", true);
  handler->skip_read_only = Task_GetBooleanArgument(task, "skipReadOnly", false);
  if (handler->record == nullptr) handler->record = Dictionary_Create();
  DirectoryList_SetVerbose(&handler->list, Task_IsVerbose(task));
  const bool pattern = path.find('*') != std::string::npos;
  // With a * the full path goes in as a pattern, otherwise the bare directory. A listing that
  // cannot start completes the task without running a sub-action. After a successful start the
  // list already stands on its first entry, which ListNext reads without advancing.
  if (!DirectoryList_Start(&handler->list, pattern, pattern ? path.c_str() : handler->directory.c_str()))
    return Task_Complete(task, nullptr);
  return ListNext(handler);
}

// ---- DirectoryIsWritable (main thread) ---------------------------------------

bool OnWritableStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<TaskHandler>(user, kDirectoryIsWritableTag)->task;
  void* arguments = Task_GetDictionaryHandle(task);
  std::vector<std::string> paths;
  void* list = nullptr;
  if (Dictionary_GetListByKey(arguments, "path", &list)) {
    Dictionary_EnumerateListString(arguments, "path", [&](const char* text) {
      // List entries are read straight from the arguments, so they are expanded here; returning
      // true keeps the enumeration going.
      paths.push_back(Task_ExpandString(task, text));
      return true;
    });
  } else if (Task_HasArgument(task, "path")) {
    paths.push_back(Task_GetStringArgument(task, "path").value_or(""));
  }
  // An empty list is treated like a missing argument, so the loop below has at least one path and
  // the division by paths.size() is never by zero.
  if (paths.empty()) return TaskHandler_FailMissing(task, "path argument not defined");
  const bool recurse = Task_GetBooleanArgument(task, "recurse", false);
  bool writable = true;
  // Stops at the first path that is not writable, so one such path decides the result for the
  // whole list.
  for (size_t i = 0; i < paths.size() && writable; ++i) {
    Task_Log(task, "Checking if directory is writable (%s)", paths[i].c_str());
    writable = Platform_Access(paths[i].c_str(), 2, recurse);
    // With four paths, the second success reports 2/4 = 0.5; a failure puts the progress back to
    // 0.
    Task_SetProgress(task, writable ? static_cast<double>(i + 1) / paths.size() : 0.0);
  }
  if (writable) Task_SetProgress(task, 1);
  return TaskHandler_RunResult(task, writable ? "writable" : "notWritable");
}

}  // namespace

void* FileCompareTask_Create(Task* task) { return Make<&kCompare, kFileCompareTag>(task); }
void* FileCopyTask_Create(Task* task) { return Make<&kCopy, kFileCopyTag>(task); }
void* FileMoveTask_Create(Task* task) {
  auto* handler = static_cast<FileTask*>(Make<&kCopy, kFileCopyTag>(task));
  // Has to be set before CopyStart runs, which reads it as the default of the "move" argument.
  // Apart from this flag, the move task has the same functions and tag as the copy task.
  handler->move = true;
  return handler;
}
void* FileDeleteTask_Create(Task* task) { return Make<&kDelete, kFileDeleteTag>(task); }
void* FileExistsTask_Create(Task* task) { return Make<&kExists, kFileExistsTag>(task); }
void* FileTruncateTask_Create(Task* task) { return Make<&kTruncate, kFileTruncateTag>(task); }
void* FileHashTask_Create(Task* task) { return Make<&kHash, kFileHashTag>(task); }
void* FileAuthenticateTask_Create(Task* task) { return Make<&kAuthenticate, kFileAuthenticateTag>(task); }
void* DirectoryCreateTask_Create(Task* task) { return Make<&kDirectoryCreate, kDirectoryCreateTag>(task); }
void* DirectoryCopyTask_Create(Task* task) { return Make<&kDirectoryCopy, kDirectoryCopyTag>(task); }
void* DirectoryMoveTask_Create(Task* task) { return Make<&kDirectoryMove, kDirectoryMoveTag>(task); }
void* DirectoryDeleteTask_Create(Task* task) { return Make<&kDirectoryDelete, kDirectoryDeleteTag>(task); }
void* DirectoryExistsTask_Create(Task* task) { return Make<&kDirectoryExists, kDirectoryExistsTag>(task); }
void* DirectoryIsEmptyTask_Create(Task* task) { return Make<&kIsEmpty, kDirectoryIsEmptyTag>(task); }
void* DiskSpaceCheckTask_Create(Task* task) { return Make<&kDiskSpace, kDiskSpaceCheckTag>(task); }
void* DirectoryListTask_Create(Task* task) {
  return TaskHandler_CreateStarting<ListTask, kDirectoryListTag, OnListStart>(task);
}
void* DirectoryIsWritableTask_Create(Task* task) {
  // The plain TaskHandler is enough, since the check ends within OnWritableStart and keeps nothing
  // between calls.
  return TaskHandler_CreateStarting<TaskHandler, kDirectoryIsWritableTag, OnWritableStart>(task);
}
