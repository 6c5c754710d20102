// What a catalog's "config" may change before the copy lays it over the
// repository's own configuration. A catalog comes from a server; it may move
// content between servers (every piece is checked against the metafile's
// digests) but never decides where the program writes or reads locally.
//
// CatalogConfig_Check accepts a "config" whose top-level keys are among
// "remote", "local", "pending", "inplace", "mask", "autoMask", "cleanup",
// "metafileSave", "requests", "fileCompletes" (compared as the Dictionary
// compares keys) and where
//   - "local" and "pending" are dictionaries of type "file" or "filePiece"
//     (taken from the repository's own entry when the catalog gives none)
//     whose "path" and "ignore" (when the catalog gives them) lie, read
//     lexically after "~" is resolved and without any "." or ".."
//     component, at or below the repository's own "local" path, and for
//     "pending" its own "pending" path (without one: `pending_root`, the
//     application's local-storage folder);
//   - every remote source of "remote" (a dictionary or a list of them; a
//     "mux" stands for its "storages", nested at most 8 deep) has type
//     "http" or "httpPiece" and its "url" and "baseUrl" are http or https
//     URLs without user information;
//   - "requests" and "fileCompletes" are integers in 1..256.
// A refusal logs one line naming the key ("Catalog config refused (%s): %s"
// with the key path and the reason) and answers false; the caller then
// fails the copy configuration ("Copy configuration failed").
//
// Pure functions over borrowed Dictionaries; any thread, one tree at a time.
#pragma once

#include <cstdint>

constexpr int64_t kCopyConfigMinCount = 1;
constexpr int64_t kCopyConfigMaxCount = 256;

using CatalogConfigLogCallback = bool (*)(void* user, const char* format, ...);

// `config`: the catalog's "config"; `own`: the repository's configuration;
// `pending_root`: may be null (then a "pending" needs one of its own).
bool CatalogConfig_Check(void* config, void* own, const char* pending_root, void* log_user,
                         CatalogConfigLogCallback log);

// Rules every copy configuration obeys, whichever source gave the value
// (catalog, repository or application configuration):
// "local" and "pending" (`key`) keep files: type "file" or "filePiece" (an
// HTTP storage cannot store or delete). False with "Storage %s of type %s
// cannot keep files" logged.
bool CopyConfig_CheckStorageType(const char* key, void* storage_config, void* log_user,
                                 CatalogConfigLogCallback log);
// "requests" and "fileCompletes" (`key`) lie in 1..256. False with
// "Configuration value %s out of range (%lld)" logged.
bool CopyConfig_CheckCount(const char* key, int64_t value, void* log_user, CatalogConfigLogCallback log);
