// Loading a metafile document in a fuzz target: the core's thread registry
// and global queue once, the document through a file: URL, the global queue
// flushed until the load completes.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/metafile/metafile.h"
#include "core/files/path.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"

namespace fuzz {

// Loads `size` bytes as a document into `metafile`; true when it loaded.
inline bool LoadMetaFile(MetaFile* metafile, const uint8_t* data, size_t size) {
  static const std::string path = [] {
    Thread_Init();
    EventQueue_Init();
    return (std::filesystem::temp_directory_path() / ("tarnex-metafile-fuzz-" + std::to_string(getpid()))).string();
  }();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  MetaFile_Reset(metafile);
  if (!MetaFile_Load(metafile, Path_ConvertToURL(path).c_str(), false)) return false;
  while (MetaFile_IsAlive(metafile)) EventQueue_Flush(nullptr);
  std::remove(path.c_str());
  int code = 0;
  int sub_code = 0;
  MetaFile_GetLastError(metafile, &code, &sub_code);
  return code == 0;
}

}  // namespace fuzz
