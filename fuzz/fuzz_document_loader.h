// Loading documents (metafiles, catalogs, aliases) in a fuzz target: the
// core (this thread as its main thread), the thread registry, the global
// queue and the web client once, the document through a file: URL through
// its loader, the global queue run until the load completes.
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

// Writes `size` bytes to the file of DocumentPath, hands its file: URL to
// `start` (which begins a load, false when it cannot) and runs the global
// queue while `alive` holds. False when the load could not start.
// Brings the core and the web client up once; the file documents are
// written to. Call it before resetting a loader for the first time.
inline const std::string& DocumentPath() {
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
    return (std::filesystem::temp_directory_path() / ("tarnex-document-fuzz-" + std::to_string(getpid()))).string();
  }();
  return path;
}

template <typename Start, typename Alive>
bool LoadDocument(const uint8_t* data, size_t size, Start start, Alive alive) {
  const std::string& path = DocumentPath();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  const bool started = start(Path_ConvertToURL(path));
  if (started) {
    EventQueue_Flush(nullptr);
    while (alive()) {
      Thread_Wait(100);
      EventQueue_Flush(nullptr);
    }
  }
  std::remove(path.c_str());
  return started;
}

// Loads `size` bytes as a document into `metafile`; true when it loaded.
inline bool LoadMetaFile(MetaFile* metafile, const uint8_t* data, size_t size) {
  DocumentPath();
  MetaFile_Reset(metafile);
  if (!LoadDocument(
          data, size, [&](const std::string& url) { return MetaFile_Load(metafile, url.c_str(), false); },
          [&] { return MetaFile_IsAlive(metafile); }))
    return false;
  int code = 0;
  int sub_code = 0;
  MetaFile_GetLastError(metafile, &code, &sub_code);
  return code == 0;
}

}  // namespace fuzz
