// Seam for the asynchronous document loader (core::AsyncHTTPStruct and its
// AsyncHTTP_ API), until the web client's loader exists. Its interface is the
// loader's; the metafile reader is its only user. This stand-in loads
// "file:" URLs and plain paths only (every other scheme fails with 994),
// reads JSON through the owner's value observer (the parser of kind 2, built
// over the result Dictionary), checks the size limit (959) and an expected
// digest (979), and saves the kept bytes. It does not fetch over HTTP, decode
// signed documents, follow includes or use response caches: a certificate
// store is held and unused.
//
// Completions (the parse, the build callback, the error callback) run on
// the loader's event queue (null: the main queue), never inside Load or
// Save. The loader is embedded by value in its owner and used from the
// owner's thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/aio/meter.h"
#include "core/formats/json.h"

struct EventQueue;
struct HashInterface;
struct CertStoreInterface;

namespace core {

class AsyncHTTPStruct {
 public:
  AsyncHTTPStruct();
  ~AsyncHTTPStruct();
  AsyncHTTPStruct(const AsyncHTTPStruct&) = delete;
  AsyncHTTPStruct& operator=(const AsyncHTTPStruct&) = delete;

  // Stops everything: drops queued completions, clears busy, the complete
  // and saved flags and the codes (990).
  void Reset();
  // "errorCount", "errorCode", "errorCodeEx", "resumeTime", "digest".
  void Dump(void* dictionary);
  // The JSON reader when it is the active parser.
  JSON* GetParserHandle();

  // Public state, as the owners of a loader read it.
  EventQueue* event_queue = nullptr;
  double resume_time = 0;
  int error_count = 0;
  bool complete = false;
  bool saved = false;

  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace core

// Error phases of the error callback.
constexpr int kAsyncHTTPPhaseLoad = 1;
constexpr int kAsyncHTTPPhaseSave = 3;
// The error callback's answer that ends the operation with the error.
constexpr int kAsyncHTTPErrorComplete = 5;
// Error code of a loader that has not loaded yet.
constexpr int kAsyncHTTPNotLoaded = 990;

using AsyncHTTPBuildCallback = bool (*)(core::AsyncHTTPStruct* loader, void* user, int& code, int& sub_code);
using AsyncHTTPErrorCallback = int (*)(core::AsyncHTTPStruct* loader, void* user, int error_count, int phase,
                                       int code, int sub_code, double& resume_time);
using AsyncHTTPLogCallback = bool (*)(void* user, const char* format, ...);

// False while a load or save runs.
bool AsyncHTTP_Load(core::AsyncHTTPStruct* loader, std::string url, bool verify_signature);
bool AsyncHTTP_Save(core::AsyncHTTPStruct* loader, const char* path);
// 2 (JSON) builds the JSON reader over the result; other kinds build none.
bool AsyncHTTP_SetParser(core::AsyncHTTPStruct* loader, int kind);
bool AsyncHTTP_SetCertStoreHandle(core::AsyncHTTPStruct* loader, CertStoreInterface* store);
// False for an unknown name; null clears.
bool AsyncHTTP_SetHashAlgorithm(core::AsyncHTTPStruct* loader, const char* name);
// The algorithm follows from the digest's length; false when none has it.
bool AsyncHTTP_SetDigest(core::AsyncHTTPStruct* loader, const char* hex);
bool AsyncHTTP_SetLimitSize(core::AsyncHTTPStruct* loader, int64_t bytes);
bool AsyncHTTP_SetKeepOriginal(core::AsyncHTTPStruct* loader, bool keep);
bool AsyncHTTP_SetReportError(core::AsyncHTTPStruct* loader, bool report);
bool AsyncHTTP_SetLogCallback(core::AsyncHTTPStruct* loader, void* user, AsyncHTTPLogCallback callback);
bool AsyncHTTP_SetBuildCallback(core::AsyncHTTPStruct* loader, void* user, AsyncHTTPBuildCallback callback);
bool AsyncHTTP_SetErrorCallback(core::AsyncHTTPStruct* loader, void* user, AsyncHTTPErrorCallback callback);
void* AsyncHTTP_GetDictionaryHandle(core::AsyncHTTPStruct* loader);
bool AsyncHTTP_GetLastError(core::AsyncHTTPStruct* loader, int* code, int* sub_code);
bool AsyncHTTP_IsAlive(core::AsyncHTTPStruct* loader);
bool AsyncHTTP_IsOk(core::AsyncHTTPStruct* loader);
core::MeterRW* AsyncHTTP_GetMeterRW(core::AsyncHTTPStruct* loader);
// The kept response body, or null.
const std::vector<uint8_t>* AsyncHTTP_GetOriginal(core::AsyncHTTPStruct* loader);
