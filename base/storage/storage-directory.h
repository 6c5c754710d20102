// The directory of a back end that keeps files below one directory ("file",
// "filePiece"): its configured path normalised, created when missing, and
// opened once as the root of the confined file layer.
#pragma once

#include <string>

#include "base/storage/storage-backend.h"
#include "base/storage/storage.h"
#include "core/aio/asyncfile.h"
#include "core/core.h"
#include "core/platform/platform-file.h"

namespace base {

// `path` with "~" resolved and a trailing '/' in *directory; sets bit
// kStorageConfigureEmpty of *out_flags (when given) for a missing or empty
// directory; creates it; replaces *root (closing an open one) with the
// directory's descriptor, -1 with a log line when it cannot be opened; the
// storage identifier becomes the directory.
void StorageDirectory_Open(base::Storage* storage, const std::string& path, int* out_flags, std::string* directory,
                           int* root);

// Why the directory could not be opened as the root (Open left -1): the
// system error of creating it when it is missing, else of opening it, so
// that a write names the real cause (a read-only or forbidden parent, a
// folder removed) and not an invalid argument. EIO when it opens now.
int StorageDirectory_OpenError(const std::string& directory);

// Writes `length` bytes at `offset` of the open `file` on the calling
// thread (a pool worker, never an asynchronous-file thread): the stream of
// a piece landing in a directory back end. On success
// the storage's last-I/O time is reset and the write-back of each whole MiB
// the write completes starts (nothing is durable through this); the write
// that reaches `file_end`, the size the file is to have (-1: not known),
// starts that of the file's rest too. False with the system error in
// *sub_code.
bool StorageDirectory_WriteNow(base::Storage* storage, AsyncFile* file, int64_t offset, const uint8_t* data,
                                int32_t length, int64_t file_end, int* sub_code);

// Makes everything written below the open directory `root` durable with
// one sync of its file system (names, data and metadata of every file, the
// renames that published finished files included), after checking that
// `directory`, the configured path, still names that directory (same device
// and inode): a folder moved or removed while it was written answers 989
// with kStorageSubMoved and a log line naming the path, and is not synced
// in its new place. 964 with the system error when the sync fails; 0 with
// no directory open (nothing was written). A sync that ended resets the
// storage's last-I/O time.
int StorageDirectory_Sync(base::Storage* storage, const std::string& directory, int root, int* sub_code);

// The StorageInterface entries that the directory back ends share, over a
// handle H as base/storage/storage-backend.h has it, with the directory's
// descriptor `root` (-1 for none).
template <typename H>
struct DirectoryBackend : BackendHandle<H> {
  using BackendHandle<H>::Self;
  static void* Create() { return BackendHandle<H>::New(); }
  // Closes the directory and frees the handle.
  static bool Delete(void** handle) {
    CHECK_POINTER(handle);
    H* self = Self(*handle);
    if (self->root >= 0) Platform_CloseDescriptor(self->root);
    return BackendHandle<H>::Free(handle);
  }
  // Local files: there are no transfers to stop or pause.
  static bool Shutdown(void* handle, base::Storage*) {
    Self(handle);
    return true;
  }
  static bool SetActive(void* handle, base::Storage*, bool) {
    Self(handle);
    return true;
  }
  static int Sync(void* handle, base::Storage* storage, int* sub_code) {
    H* self = Self(handle);
    return StorageDirectory_Sync(storage, self->path, self->root, sub_code);
  }
};

}  // namespace base
