// Opening the directory of a file-based back end.
#include "base/storage/storage-directory.h"

#include <cerrno>

#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/platform/platform-file-below.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file.h"
#include "core/web/webget-errors.h"

namespace {

constexpr int64_t kWriteBackWindow = 1024 * 1024;

}  // namespace

void base::StorageDirectory_Open(base::Storage* storage, const std::string& path, int* out_flags,
                                 std::string* directory, int* root) {
  *directory = Path_FixSlash(Path_Resolve(std::string_view(path)), true);
  const char* text = directory->c_str();
  if (out_flags != nullptr && (!Path_DirectoryExists(text) || Path_IsDirectoryEmpty(text, false)))
    *out_flags |= kStorageConfigureEmpty;
  int error = 0;
  if (!Path_DirectoryExists(text)) Path_CreateDirectory(text, false, &error);
  if (*root >= 0) Platform_CloseDescriptor(*root);
  *root = Platform_OpenRoot(text);
  if (*root < 0) Storage_Log(storage, "Unable to open storage directory (%s)", text);
  Storage_SetIdentifier(storage, text);
}

int base::StorageDirectory_OpenError(const std::string& directory) {
  int error = 0;
  if (!Path_DirectoryExists(directory.c_str()) && !Path_CreateDirectory(directory.c_str(), false, &error) &&
      error != 0)
    return error;
  const int root = Platform_OpenRoot(directory.c_str());
  if (root < 0) return Platform_GetLastError();
  Platform_CloseDescriptor(root);
  return kPlatformErrnoBase + EIO;
}

bool base::StorageDirectory_WriteNow(base::Storage* storage, AsyncFile* file, int64_t offset, const uint8_t* data,
                                      int32_t length, int64_t file_end, int* sub_code) {
  struct Written {
    int bytes = 0;
    int error = 0;
  } written;
  AsyncFile_WriteHere(file, offset, data, length, &written, [](AsyncFile*, void* user, int64_t, void*, int bytes, int error) {
    auto* outcome = static_cast<Written*>(user);
    outcome->bytes = bytes;
    outcome->error = error;
    return true;
  });
  *sub_code = 0;
  if (written.error == 0 && written.bytes == length) {
    storage->ResetIOTime();
    // A write that completes a window of the file starts that window's
    // write-back, so that the disk writes while the pieces still come and
    // the sync before the metafile's save finds little left to do (the
    // page cache would otherwise hold all of a large install until then);
    // the write that ends the file starts its rest (one call for a small
    // file rather than one per write).
    const int64_t end = offset + length;
    const int64_t first = offset / kWriteBackWindow * kWriteBackWindow;
    const int64_t last = end == file_end ? end : end / kWriteBackWindow * kWriteBackWindow;
    if (last > first) AsyncFile_StartWriteBack(file, first, last - first);
    return true;
  }
  *sub_code = kPlatformErrnoBase + (written.error != 0 ? written.error : EIO);
  return false;
}

int base::StorageDirectory_Sync(base::Storage* storage, const std::string& directory, int root, int* sub_code) {
  *sub_code = 0;
  if (root < 0) return 0;
  struct stat open_status;
  uint64_t device = 0;
  uint64_t inode = 0;
  if (Platform_FStat(root, &open_status) &&
      (!Platform_GetDirectoryIdentity(directory.c_str(), &device, &inode) || device != open_status.st_dev ||
       inode != open_status.st_ino)) {
    Storage_Log(storage, "The content folder %s was moved or removed during the update", directory.c_str());
    *sub_code = kStorageSubMoved;
    return kWebGetErrorStorage;
  }
  if (!Platform_SyncFileSystem(root)) {
    *sub_code = Platform_GetLastError();
    Storage_Log(storage, "Unable to sync the content folder %s (%d)", directory.c_str(), *sub_code);
    return kWebGetErrorOS;
  }
  // A sync may take seconds on a busy disk: it is I/O, not a stall.
  storage->ResetIOTime();
  return 0;
}
