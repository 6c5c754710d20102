// The "filePiece" back end: one file per piece below a directory.
#include "base/storage/storagefilepiece.h"

#include <cerrno>
#include <mutex>
#include <string>

#include "base/storage/storage-directory.h"
#include "core/aio/asyncfile.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/files/file.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file-below.h"
#include "core/platform/platform-file.h"
#include "core/web/webget-errors.h"

namespace {

struct StorageFilePiece {
  static constexpr unsigned kTag = kStorageFilePieceClassTag;

  ClassStruct header;
  base::Storage* storage = nullptr;
  std::string path;  // the directory, with a trailing '/'
  std::string piece_format;
  int root = -1;
  std::mutex collapse_lock;
  void* log_user = nullptr;
  StorageLogCallback log = nullptr;
};

using Backend = base::DirectoryBackend<StorageFilePiece>;

void Log(StorageFilePiece* self, const char* what, const std::string& text) {
  if (self->log != nullptr) self->log(self->log_user, "StorageFilePiece: %s (%s)", what, text.c_str());
}

std::string PieceName(StorageFilePiece* self, MetaFile* metafile, int32_t index) {
  return base::Storage::Expand(self->piece_format.c_str(), metafile, index, nullptr, false);
}

struct Transfer {
  AsyncFile* file;
  StorageRequest* request;
  base::StorageOperation* operation;
  uint8_t* pointer;
  bool read;
};

bool TransferDone(AsyncFile*, void* user, int64_t, void*, int bytes_done, int error) {
  auto* transfer = static_cast<Transfer*>(user);
  StorageRequest_ReleasePointer(transfer->request, &transfer->pointer);
  if (error == 0 && transfer->read) StorageRequest_AddContentLength(transfer->request, bytes_done);
  AsyncFile_Close(transfer->file);
  AsyncFile_Release(&transfer->file);
  base::StorageOperation* operation = transfer->operation;
  delete transfer;
  operation->Complete(error == 0 ? 0 : kWebGetErrorOS, error == 0 ? 0 : kPlatformErrnoBase + error);
  return true;
}

void Transfer_Start(StorageFilePiece* self, StorageRequest* request, StorageRequestMember* member,
                    base::StorageOperation* operation, bool read) {
  if (!member->first_of_piece) {
    operation->Complete(0, 0);
    return;
  }
  MetaFile* metafile = StorageRequest_GetMetaFileHandle(request);
  int32_t length = 0;
  if (read) {
    const int32_t room = StorageRequest_AllocSize(request) - member->padded_position;
    length = std::min(MetaFile_GetPieceList(metafile)->GetPieceSize() + kStorageRequestSpare, room);
  } else {
    const bool pad = StorageRequest_HasFlag(request, kStorageRequestFlagPad);
    for (const StorageRequestMember& other : StorageRequest_MembersGet(request)) {
      if (other.piece_index == member->piece_index) length += other.length + (pad ? other.padding_length : 0);
    }
  }
  const std::string name = PieceName(self, metafile, member->piece_index);
  AsyncFile* file = AsyncFile_Create();
  AsyncFile_GetMeterRW(file)->SetParent(Storage_GetMeterRW(self->storage));
  const int mode = read ? (kFileOpenRead | kFileOpenShare | kFileOpenQuietMissing)
                        : (kFileOpenRead | kFileOpenWrite | kFileOpenTruncate);
  if (self->root < 0 || !AsyncFile_OpenBelow(file, self->root, self->path.c_str(), name.c_str(), mode)) {
    int error = self->root < 0 ? kPlatformErrnoBase + ENOENT : AsyncFile_GetLastError(file);
    if (error == 0) error = kPlatformErrnoBase + EIO;
    AsyncFile_GetMeterRW(file)->SetParent(nullptr);
    AsyncFile_Release(&file);
    operation->Complete(kWebGetErrorOS, error);
    return;
  }
  auto* transfer = new Transfer{file, request, operation, nullptr, read};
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
  self->piece_format = text;
  if (!Dictionary_GetStringPtrByKey(storage_config, "path", &text)) {
    Storage_Log(storage, "Configuration dictionary missing %s", "path");
    return false;
  }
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

}  // namespace

const StorageInterface kStorageFilePieceInterface = {
    .name = "StorageFilePiece",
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
};
