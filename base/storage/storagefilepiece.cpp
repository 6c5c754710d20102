// The "filePiece" back end: one file per piece below a directory.
#include "base/storage/storagefilepiece.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "base/storage/storage-directory.h"
#include "base/storage/storagerequest.h"
#include "core/aio/asyncfile.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/files/file.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file-below.h"
#include "core/platform/platform-file.h"
#include "core/web/webget-errors.h"

namespace {

// State shared by the pool threads that run the operations, the streams and the asynchronous-file
// threads that complete transfers. A name in `writing` is a reservation: whoever inserts it owns
// that piece file until LetGo takes it out. While `root` is negative no directory is open: reads
// and writes then fail with ENOENT, and Erase succeeds with nothing to do.
struct StorageFilePiece {
  static constexpr unsigned kTag = kStorageFilePieceClassTag;

  ClassStruct header;
  base::Storage* storage = nullptr;
  std::string path;  // the directory, with a trailing '/'
  std::string piece_format;
  int root = -1;
  // Lets one Erase at a time walk up the tree removing folders.
  std::mutex collapse_lock;
  // Piece files being written, by a stream or a Put, one writer a name.
  std::mutex writing_lock;
  std::condition_variable written;
  std::set<std::string> writing;
  void* log_user = nullptr;
  StorageLogCallback log = nullptr;
};

using Backend = base::DirectoryBackend<StorageFilePiece>;

void Log(StorageFilePiece* self, const char* what, const std::string& text) {
  if (self->log != nullptr) self->log(self->log_user, "StorageFilePiece: %s (%s)", what, text.c_str());
}

// The name is relative to the root and may hold folders. It is worked out again at each step
// instead of being stored, so the same metafile and index must expand to the same text from the
// reservation to its release, or the name would stay reserved.
std::string PieceName(StorageFilePiece* self, MetaFile* metafile, int32_t index) {
  return base::Storage::Expand(self->piece_format.c_str(), metafile, index, nullptr, false);
}

// Wakes every waiter, because they share one condition variable but wait for different names:
// waking a single one could pick a thread whose name is still held. Call it only after the file is
// closed or unlinked.
void LetGo(StorageFilePiece* self, const std::string& name) {
  {
    std::lock_guard lock(self->writing_lock);
    self->writing.erase(name);
  }
  self->written.notify_all();
}

// What one asynchronous read or write needs to finish. It is allocated once the file is open and
// deleted by TransferDone. `name` is the reservation to give back, empty for a read, which takes
// none.
struct Transfer {
  StorageFilePiece* self;
  AsyncFile* file;
  StorageRequest* request;
  base::StorageOperation* operation;
  uint8_t* pointer;
  bool read;
  std::string name;
};

// Ends a transfer in a fixed order: buffer, file, reservation, then the operation. A read adds the
// bytes that really arrived, so a file shorter than the requested length is no error.
bool TransferDone(AsyncFile*, void* user, int64_t, void*, int bytes_done, int error) {
  auto* transfer = static_cast<Transfer*>(user);
  StorageRequest_ReleasePointer(transfer->request, &transfer->pointer);
  if (error == 0 && transfer->read) StorageRequest_AddContentLength(transfer->request, bytes_done);
  AsyncFile_Close(transfer->file);
  AsyncFile_Release(&transfer->file);
  // The file is closed by now, so the next writer of this name truncates it with no earlier write
  // still open.
  if (!transfer->read) LetGo(transfer->self, transfer->name);
  // Kept in a local since the transfer is deleted before completing, and nothing here may be used
  // after Complete, when the storage may be gone.
  base::StorageOperation* operation = transfer->operation;
  delete transfer;
  operation->Complete(error == 0 ? 0 : kWebGetErrorOS, error == 0 ? 0 : kPlatformErrnoBase + error);
  return true;
}

void Transfer_Start(StorageFilePiece* self, StorageRequest* request, StorageRequestMember* member,
                    base::StorageOperation* operation, bool read) {
  // A piece can be spread over several members, but its file moves as a whole with the first one;
  // the others succeed without any I/O.
  if (!member->first_of_piece) {
    operation->Complete(0, 0);
    return;
  }
  if (!read && StorageRequest_GetLanded(request) == self->storage) {
    // Streamed into its piece file as it came and verified.
    const int sub_code = StorageRequest_GetLandedWriteError(request);
    operation->Complete(sub_code != 0 ? kWebGetErrorOS : 0, sub_code);
    return;
  }
  MetaFile* metafile = StorageRequest_GetMetaFileHandle(request);
  int32_t length = 0;
  if (read) {
    // The read asks for the piece size plus the spare, but never for more than the buffer holds
    // behind this position. With a piece size of 1,000,000 and a spare of 8,192 it asks for
    // 1,008,192 bytes, or for 700,000 if only that much room is left.
    const int32_t room = StorageRequest_AllocSize(request) - member->padded_position;
    length = std::min(MetaFile_GetPieceList(metafile)->GetPieceSize() + kStorageRequestSpare, room);
  } else {
    const bool pad = StorageRequest_HasFlag(request, kStorageRequestFlagPad);
    // The file gets the sum of the piece's members. Members of 300 and 200 bytes, the first with
    // 12 bytes of padding, give 512 with the pad flag and 500 without it.
    for (const StorageRequestMember& other : StorageRequest_MembersGet(request)) {
      if (other.piece_index == member->piece_index) length += other.length + (pad ? other.padding_length : 0);
    }
  }
  const std::string name = PieceName(self, metafile, member->piece_index);
  if (!read) {
    std::unique_lock lock(self->writing_lock);
    // Blocks this pool thread until the name is free. Waiting and inserting happen under one lock,
    // so two writers can't both find the name free.
    self->written.wait(lock, [&] { return !self->writing.contains(name); });
    self->writing.insert(name);
  }
  AsyncFile* file = AsyncFile_Create();
  AsyncFile_GetMeterRW(file)->SetParent(Storage_GetMeterRW(self->storage));
  // Truncating on a write drops the tail of a longer file left under the same name.
  const int mode = read ? (kFileOpenRead | kFileOpenShare | kFileOpenQuietMissing)
                        : (kFileOpenRead | kFileOpenWrite | kFileOpenTruncate);
  if (self->root < 0 || !AsyncFile_OpenBelow(file, self->root, self->path.c_str(), name.c_str(), mode)) {
    int error = self->root < 0 ? kPlatformErrnoBase + ENOENT : AsyncFile_GetLastError(file);
    // An open that failed without an error of its own is reported as EIO, so that the sub code is
    // never zero beside a failure.
    if (error == 0) error = kPlatformErrnoBase + EIO;
    AsyncFile_GetMeterRW(file)->SetParent(nullptr);
    AsyncFile_Release(&file);
    // Without this a later Put of the same name would wait forever.
    if (!read) LetGo(self, name);
    operation->Complete(kWebGetErrorOS, error);
    return;
  }
  // From here the transfer owns the file and the reservation, and TransferDone gives both back.
  // Once the read or write has started, the transfer may already be deleted.
  auto* transfer = new Transfer{self, file, request, operation, nullptr, read, read ? std::string() : name};
  transfer->pointer = StorageRequest_GetPointerAt(request, member->padded_position);
  if (read) {
    AsyncFile_Read(file, 0, transfer->pointer, length, transfer, TransferDone);
  } else {
    self->storage->ResetIOTime();
    AsyncFile_Write(file, 0, transfer->pointer, length, transfer, TransferDone);
  }
}

bool Configure(void* handle, base::Storage* storage, void* config, void* storage_config, int* out_flags) {
  StorageFilePiece* self = Backend::Self(handle);
  self->storage = storage;
  const char* text = nullptr;
  if (config == nullptr || !Dictionary_GetStringPtrByPath(config, "storage.pieceFormat", &text)) {
    Storage_Log(storage, "Configuration dictionary missing %s", "pieceFormat");
    return false;
  }
  // Copied now because `text` is reused for the directory path below.
  self->piece_format = text;
  if (!Dictionary_GetStringPtrByKey(storage_config, "path", &text)) {
    Storage_Log(storage, "Configuration dictionary missing %s", "path");
    return false;
  }
  // A directory that did not open does not fail the configuration here; the operations check
  // `root` themselves.
  base::StorageDirectory_Open(storage, text, out_flags, &self->path, &self->root);
  return true;
}

bool Dump(void* handle, base::Storage*, void* dictionary) {
  Dictionary_SetStringByKey(dictionary, "outputPath", Backend::Self(handle)->path.c_str());
  return true;
}

void Get(void* handle, StorageRequest* request, StorageRequestMember* member, base::StorageOperation* operation) {
  Transfer_Start(Backend::Self(handle), request, member, operation, true);
}

void Put(void* handle, StorageRequest* request, StorageRequestMember* member, base::StorageOperation* operation) {
  Transfer_Start(Backend::Self(handle), request, member, operation, false);
}

void Erase(void* handle, MetaFile* metafile, int32_t index, base::StorageOperation* operation) {
  StorageFilePiece* self = Backend::Self(handle);
  const std::string digest = MetaFile_GetPieceList(metafile)->GetDigestStringByIndex(index);
  // No digest means no piece file to name, which counts as erased.
  if (digest.empty()) {
    operation->Complete(0, 0);
    return;
  }
  Log(self, "Erase", digest);
  const std::string name = PieceName(self, metafile, index);
  if (self->root < 0) {
    operation->Complete(0, 0);
    return;
  }
  struct stat status;
  if (Platform_StatBelow(self->root, name.c_str(), &status)) {
    // A file that vanished between the stat and the unlink is as good as erased; other failures
    // end the operation before any folder is touched.
    if (!Platform_UnlinkBelow(self->root, name.c_str()) && !Platform_ErrorMissing(Platform_GetLastError())) {
      operation->Complete(kWebGetErrorOS, Platform_GetLastError());
      return;
    }
    self->storage->ResetIOTime();
  }
  // Emptied folders go, also where the piece file is gone already: a run
  // killed between making a folder and writing its piece, or between the
  // unlink and the collapse, leaves them empty. Released before the
  // completion, after which the storage may be gone.
  {
    std::lock_guard lock(self->collapse_lock);
    std::string directory = name;
    // For "ab/cd/piece" this tries "ab/cd", then "ab", and stops at the first folder that can't be
    // removed, such as one still in use. The root itself is never tried, since no slash is left by
    // then.
    for (size_t slash = directory.rfind('/'); slash != std::string::npos && slash > 0; slash = directory.rfind('/')) {
      directory.resize(slash);
      if (!Platform_RemoveDirectoryBelow(self->root, directory.c_str())) break;
      Log(self, "Collapse Directory", self->path + directory);
    }
  }
  operation->Complete(0, 0);
}

void FileOperation(void* handle, const base::FileListMember*, base::StorageOperation* operation) {
  Backend::Self(handle);
  operation->Complete(0, 0);
}

bool FileIsComplete(void* handle, const base::FileListMember*) {
  Backend::Self(handle);
  return true;
}

// Guards the stream functions: the interface is compared before the handle is taken for this back
// end's type. Some callers want only that check and ignore the result.
StorageFilePiece* Writer(base::Storage* storage) {
  CHECK_ASSERT(Storage_GetInterface(storage) == &kStorageFilePieceInterface, "Not a file-piece storage");
  return Backend::Self(Storage_GetInterfaceHandle(storage));
}

}  // namespace

const StorageInterface kStorageFilePieceInterface = {
    .name = "StorageFilePiece",
    .abilities = kStorageAbilityPieces | kStorageAbilityLocal,
    .Create = Backend::Create,
    .Delete = Backend::Delete,
    .SetLogCallback = Backend::SetLogCallback,
    .Configure = Configure,
    .Shutdown = Backend::Shutdown,
    .SetActive = Backend::SetActive,
    .Dump = Dump,
    .Get = Get,
    .Put = Put,
    .Erase = Erase,
    .FileErase = FileOperation,
    .FileComplete = FileOperation,
    .Sync = Backend::Sync,
    .FileIsComplete = FileIsComplete,
};

bool StorageFilePiece_TakesStream(base::Storage* storage, bool* padded) {
  Writer(storage);
  const uint32_t flags = Storage_GetFlags(storage);
  *padded = (flags & kStorageRequestFlagPad) != 0;
  // Any flag other than pad leaves a bit set and refuses the stream. `*padded` is set in either
  // case.
  return (flags & kStorageRequestFlagMask & ~uint32_t(kStorageRequestFlagPad)) == 0;
}

// A returned file carries the reservation of its name, so each successful open needs exactly one
// StorageFilePiece_ClosePiece with the same metafile and index.
AsyncFile* StorageFilePiece_OpenPiece(base::Storage* storage, MetaFile* metafile, int32_t index, int* sub_code) {
  StorageFilePiece* self = Writer(storage);
  *sub_code = 0;
  if (self->root < 0) {
    *sub_code = kPlatformErrnoBase + ENOENT;
    return nullptr;
  }
  const std::string name = PieceName(self, metafile, index);
  {
    // A piece file already there may be a piece with the same digest that
    // counts already, or what a killed run left: the piece then comes
    // whole, and only verified bytes replace it.
    std::lock_guard lock(self->writing_lock);
    struct stat status;
    // Unlike a Put, a stream does not wait for a busy name; it returns null with `*sub_code` still
    // 0, which tells the caller that nothing failed.
    if (self->writing.contains(name) || Platform_StatBelow(self->root, name.c_str(), &status)) return nullptr;
    self->writing.insert(name);
  }
  // Opened outside the lock, so that a slow open does not hold up other names; the reservation
  // already keeps writers of this one away.
  AsyncFile* file = AsyncFile_Create();
  AsyncFile_GetMeterRW(file)->SetParent(Storage_GetMeterRW(storage));
  if (!AsyncFile_OpenBelow(file, self->root, self->path.c_str(), name.c_str(),
                           kFileOpenRead | kFileOpenWrite | kFileOpenTruncate)) {
    *sub_code = AsyncFile_GetLastError(file);
    if (*sub_code == 0) *sub_code = kPlatformErrnoBase + EIO;
    AsyncFile_GetMeterRW(file)->SetParent(nullptr);
    AsyncFile_Release(&file);
    LetGo(self, name);
    return nullptr;
  }
  return file;
}

bool StorageFilePiece_WritePiece(base::Storage* storage, AsyncFile* file, int64_t offset, const uint8_t* data,
                                 int32_t length, int* sub_code) {
  Writer(storage);
  *sub_code = 0;
  // An empty block counts as written.
  if (length <= 0) return true;
  return base::StorageDirectory_WriteNow(storage, file, offset, data, length, -1, sub_code);
}

bool StorageFilePiece_ClosePiece(base::Storage* storage, MetaFile* metafile, int32_t index, AsyncFile** file,
                                 int64_t length, int* sub_code) {
  StorageFilePiece* self = Writer(storage);
  const std::string name = PieceName(self, metafile, index);
  *sub_code = 0;
  // Length 0 keeps an empty file; only a negative length discards it.
  bool keep = length >= 0;
  if (keep && !AsyncFile_TruncateAt(*file, length)) {
    *sub_code = AsyncFile_GetLastError(*file);
    if (*sub_code == 0) *sub_code = kPlatformErrnoBase + EIO;
    keep = false;
  }
  // A kept piece goes to the disk now rather than all in the sync before
  // the version is recorded (see StorageFile's completion).
  if (keep) AsyncFile_StartWriteBack(*file, 0, length);
  AsyncFile_Close(*file);
  AsyncFile_GetMeterRW(*file)->SetParent(nullptr);
  AsyncFile_Release(file);
  // Unlinked while the name is still reserved; after LetGo this could delete the file of the next
  // writer.
  if (!keep) Platform_UnlinkBelow(self->root, name.c_str());
  LetGo(self, name);
  // Discarding on request returns true, because only a failed truncation sets the sub code.
  return *sub_code == 0;
}
