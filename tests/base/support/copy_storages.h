// Storages as the copy step configures them, for copy tests and benchmarks:
// the application's storage defaults and one storage dictionary from JSON.
#pragma once

#include <string>

#include "base/storage/storage.h"
#include "base/storage/storagedelta.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"

namespace test::copy {

inline constexpr const char* kStorageDefaults =
    R"({"storage":{"partialExtension":".kelvopartial","lockDirectory":"/tmp/_lock/","skipTimestamp":false,)"
    R"("skipAttributes":false,"selfUpdate":false,)"
    R"("pieceFormat":"pieces/{subString:0,2,{targetDigest}}/{targetDigest}.kelvopiece",)"
    R"("deltaFormat":"delta/{targetInfoHash}/{sourceInfoHash}/{targetDigest}.kelvodelta"}})";

// Storage_Configure with the defaults and `storage_config` (JSON text).
inline bool ConfigureStorage(base::Storage* storage, const std::string& storage_config, int* out_flags = nullptr) {
  void* config = Dictionary_Create();
  core::JSON(config).Load(kStorageDefaults);
  void* dictionary = Dictionary_Create();
  core::JSON(dictionary).Load(storage_config);
  const bool ok = Storage_Configure(storage, config, dictionary, out_flags);
  Dictionary_Release(&config);
  Dictionary_Release(&dictionary);
  return ok;
}

// The delta source as the repository's callback sets it up: the delta
// request reads the installed version through `delta`, and a failure comes
// back negated, so the copy reports it as the delta's own (origin delta).
struct DeltaSource {
  StorageDelta* delta;
  MetaFile* installed;
};

inline void SetDeltaSource(base::Storage* remote, DeltaSource* source) {
  Storage_SetDeltaSourceCallback(
      remote, source,
      [](base::StorageOperations*, void* user, StorageRequest* request, base::StorageOperation* operation) {
        auto* source = static_cast<DeltaSource*>(user);
        StorageRequest_SetMetaFileHandle(StorageRequest_GetDeltaRequestHandle(request), source->installed);
        StorageDelta_Get(source->delta, request, operation,
                         [](StorageDelta*, StorageRequest*, void* user, int code, int sub_code) {
                           static_cast<base::StorageOperation*>(user)->Complete(-code, sub_code);
                           return true;
                         });
        return true;
      });
}

}  // namespace test::copy
