// The alias document: a JSON object mapping repository names to the remote
// ids they are to install, e.g. {"game": "v2.1", "tools": "t7"}. Members
// whose value is no string are ignored.
//
// An Alias handle loads one such document and looks up its key (the
// repository's name). A load fails with
//   976/0   the key is missing or its value is no string
//           ("Unable to locate alias %s in %s" is logged), or the value
//           cannot be a remote id (Catalog_IsValidId);
//   987     a body that is no JSON, or a signature the trust store refuses
//           (sub-code 9 malformed, 10 not verified);
//   and the loader's own codes (transfer, HTTP status, 959 over the limit).
// Every failure goes to the error callback, whose answer decides whether the
// loader retries (core/web/asynchttp.h).
//
// A class handle (CHECK_CLASS; a wrong handle is fatal). Loads complete on
// the event queue set with Alias_SetEventQueue (the owner thread); call
// every function from the owner thread. The certificate store is borrowed.
#pragma once

#include <cstdint>

#include "core/web/asynchttp.h"

constexpr unsigned kAliasClassTag = 0x8a67bdea;

struct Alias;
struct EventQueue;
struct CertStoreInterface;

using AliasLogCallback = bool (*)(void* user, const char* format, ...);

// No key, no value, not skipped.
Alias* Alias_Create();
// Resets, then frees; clears the pointer.
bool Alias_Delete(Alias** alias);
// The repository name looked up in the document.
bool Alias_SetKey(Alias* alias, const char* key);
// Clears skipped and starts loading the URL; false while a load runs.
bool Alias_Load(Alias* alias, const char* url, bool authenticate);
// Marks the alias skipped: it counts as loaded and ok, without a value.
bool Alias_SkipLoad(Alias* alias);
bool Alias_IsLoadSkipped(Alias* alias);
// Skipped, or the loader completed (with or without an error).
bool Alias_IsLoadComplete(Alias* alias);
// Skipped, or the loader is idle without an error.
bool Alias_IsOk(Alias* alias);
bool Alias_IsAlive(Alias* alias);
// The remote id found; null before a successful load.
const char* Alias_GetValue(Alias* alias);
double Alias_GetResumeTime(Alias* alias);
// Clears value and skipped and resets the loader; the key stays.
bool Alias_Reset(Alias* alias);
// The loader's dump ("errorCount", "errorCode", ...).
bool Alias_Dump(Alias* alias, void* dictionary);
// Larger documents fail with 959; 0: no limit.
bool Alias_SetLimitSize(Alias* alias, int32_t bytes);
bool Alias_SetEventQueue(Alias* alias, EventQueue* queue);
bool Alias_SetErrorCallback(Alias* alias, void* user, core::AsyncHTTPStruct::ErrorCallback callback);
bool Alias_SetCertStoreHandle(Alias* alias, CertStoreInterface* store);
bool Alias_SetLogCallback(Alias* alias, void* user, AliasLogCallback callback);
// One line with the prefix "Alias: " through the log callback (else the log).
bool Alias_Log(Alias* alias, const char* format, ...) __attribute__((format(printf, 2, 3)));
core::MeterRW* Alias_GetMeterRW(Alias* alias);
