// Loading a metafile document in a fuzz target: the core (this thread as its
// main thread), the thread registry, the global queue and the web client
// once, the document through a file: URL through the document loader, the
// global queue run until the load completes.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/metafile/metafile.h"
#include "core/files/path.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"

namespace fuzz {

// Loads `size` bytes as a document into `metafile`; true when it loaded.
inline bool LoadMetaFile(MetaFile* metafile, const uint8_t* data, size_t size) {
  static const std::string path = [] {
    Debug_Init(nullptr, nullptr, 0);
    Thread_Init();
    EventQueue_Init();
    NotificationCenter_Init();
    WebGet_Init();
    // The pool exists before the handler is registered, so that the handler
    // runs before the pool's destructor.
    core::WebPool::Get();
    std::atexit([] {
      core::WebPool::Get().Shutdown();
      WebGet_Remove();
    });
    return (std::filesystem::temp_directory_path() / ("tarnex-metafile-fuzz-" + std::to_string(getpid()))).string();
  }();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  MetaFile_Reset(metafile);
  if (!MetaFile_Load(metafile, Path_ConvertToURL(path).c_str(), false)) return false;
  EventQueue_Flush(nullptr);
  while (MetaFile_IsAlive(metafile)) {
    Thread_Wait(100);
    EventQueue_Flush(nullptr);
  }
  std::remove(path.c_str());
  int code = 0;
  int sub_code = 0;
  MetaFile_GetLastError(metafile, &code, &sub_code);
  return code == 0;
}

}  // namespace fuzz
