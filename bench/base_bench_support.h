// Shared set-up of the repository-storage benchmarks: the core brought up
// once, the benchmark thread as the main thread with the web client (the
// metafile loader runs on it), metafile documents written from memory and
// loaded through the real loader, and the resident-set readings.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/metafile/metafile.h"
#include "bench/temp_path.h"
#include "core/aio/asyncfile.h"
#include "core/files/path.h"
#include "core/runtime/debug.h"
#include "core/web/webpool.h"
#include "core/text/base64.h"
#include "tests/base/support/web_client.h"
#include "tests/support/main_thread.h"

namespace bench {

// Resident set (VmRSS) or its peak (VmHWM), in KiB.
inline long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return 0;
}

// Starts a measurement of the peak resident set: the peak (VmHWM) is set
// back to the resident set now (Linux's clear_refs), which is answered, so
// that each row measures its own rise.
inline long ResetPeakKiB() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusKiB("VmRSS");
}

struct Services;
Services& GetServices();

// The process-wide services, made on first use and kept to the end.
struct Services {
  Services() {
    // BENCH_DEBUG=1 logs as --debug does, for the rows that must hold with it.
    Debug_Init("bench.log", "8.0.43", std::getenv("BENCH_DEBUG") != nullptr ? kDebugFlagLog : 0);
    main = std::make_unique<test::MainThread>();
    web = std::make_unique<test::WebClient>();
    AsyncFile_Init();
    // The pool exists before the handler is registered, so the handler
    // (shutting it down) runs before the pool's destructor.
    core::WebPool::Get();
    std::atexit([] { GetServices().web.reset(); });
  }
  std::unique_ptr<test::MainThread> main;
  std::unique_ptr<test::WebClient> web;
};

inline Services& GetServices() {
  static Services* services = new Services();  // kept: benchmarks end with exit
  return *services;
}

// A metafile document of the files (name, size) in order and its digests.
inline std::string MetaFileText(const std::vector<std::pair<std::string, int64_t>>& files, int32_t piece_size,
                                const char* algorithm, const std::vector<std::vector<uint8_t>>& digests) {
  std::string text = "{\"id\":\"bench\",\"files\":[";
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) text += ",";
    text += "{\"name\":\"" + files[i].first + "\",\"size\":" + std::to_string(files[i].second) +
            ",\"mtime\":1700000000.5}";
  }
  text += "],\"pieces\":{\"size\":" + std::to_string(piece_size) + ",\"algorithm\":\"" + algorithm + "\",\"digests\":[";
  for (size_t i = 0; i < digests.size(); ++i) {
    if (i > 0) text += ",";
    text += "\"" + core::Base64::Encode(digests[i], SIZE_MAX) + "\"";
  }
  return text + "]}}";
}

// A metafile document of one file `name` of `size` bytes and its digests.
inline std::string MetaFileText(const std::string& name, int64_t size, int32_t piece_size, const char* algorithm,
                                const std::vector<std::vector<uint8_t>>& digests) {
  return MetaFileText({{name, size}}, piece_size, algorithm, digests);
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
}

// Loads the document at `path` through the loader; false on any failure.
inline bool LoadMetaFile(MetaFile* metafile, const std::string& path) {
  MetaFile_Reset(metafile);
  if (!MetaFile_Load(metafile, Path_ConvertToURL(path).c_str(), false)) return false;
  GetServices().main->PumpUntil([&] { return !MetaFile_IsAlive(metafile); }, 600000);
  int code = 0;
  int sub_code = 0;
  MetaFile_GetLastError(metafile, &code, &sub_code);
  return code == 0;
}

}  // namespace bench
