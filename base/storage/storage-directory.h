// The directory of a back end that keeps files below one directory ("file",
// "filePiece"): its configured path normalised, created when missing, and
// opened once as the root of the confined file layer.
#pragma once

#include <string>

#include "base/storage/storage.h"

namespace base {

// `path` with "~" resolved and a trailing '/' in *directory; sets bit
// kStorageConfigureEmpty of *out_flags (when given) for a missing or empty
// directory; creates it; replaces *root (closing an open one) with the
// directory's descriptor, -1 with a log line when it cannot be opened; the
// storage identifier becomes the directory.
void StorageDirectory_Open(base::Storage* storage, const std::string& path, int* out_flags, std::string* directory,
                           int* root);

}  // namespace base
