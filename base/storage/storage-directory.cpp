// Opening the directory of a file-based back end.
#include "base/storage/storage-directory.h"

#include <cerrno>

#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/platform/platform-file-below.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file.h"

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

bool base::StorageDirectory_WriteNow(base::Storage* storage, AsyncFile* file, int64_t offset, const uint8_t* data,
                                      int32_t length, int* sub_code) {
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
    return true;
  }
  *sub_code = kPlatformErrnoBase + (written.error != 0 ? written.error : EIO);
  return false;
}
