// Opening the directory of a file-based back end.
#include "base/storage/storage-directory.h"

#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/platform/platform-file-below.h"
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
