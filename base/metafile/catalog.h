// The catalog document: one remote version of a repository.
//   "id"        string, required: the remote version's id
//   "metafile"  string, required: the remote metafile, an http(s) URL or a
//               reference resolved against the catalog's own http(s) URL
//   "config"    object: repository configuration laid over the repository's
//               own when the copy starts (checked first: catalog-config.h)
// Other members are ignored; the document may come as a compact JSON Web
// Signature checked against the trust store.
//
// A Catalog handle loads one such document. After the parse the build
// callback may change the document; then the load fails with 976/0 when
// "id" or "metafile" is no string or "metafile" does not resolve to an
// http(s) URL. Other failures: 987 (no JSON, or a refused signature), the
// loader's codes (transfer, HTTP status, 959 over the limit). Every failure
// goes to the error callback, whose answer decides whether the loader
// retries (core/web/asynchttp.h).
//
// The catalog's address: a configured URL ending in ".json" (any case) is
// loaded as given; any other is a base to which the ids are appended, each
// as one percent-encoded path segment: "<base>/<remote>/<local>/catalog.json"
// (the two-version catalog that updates local to remote) or
// "<base>/<remote>/catalog.json".
//
// A class handle (CHECK_CLASS; a wrong handle is fatal). Loads complete on
// the event queue set with Catalog_SetEventQueue (the owner thread); call
// every function from the owner thread. The certificate store is borrowed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/web/asynchttp.h"

constexpr unsigned kCatalogClassTag = 0x3d6b14c8;

struct Catalog;
struct EventQueue;
struct CertStoreInterface;

using CatalogLogCallback = bool (*)(void* user, const char* format, ...);
// Called with the parsed document (a Dictionary) before it is checked; false
// fails the load with 976/0.
using CatalogBuildCallback = bool (*)(Catalog* catalog, void* user, void* document);
// Asked with each URL before it is loaded: true when the document must be
// signed.
using CatalogAuthenticateCallback = bool (*)(void* user, const char* url);

// Catalog_BuildURL's answers besides 0 (a URL was built).
constexpr int kCatalogUrlRemoteIdRequired = 1;  // a base URL and no remote id
// (976, kWebGetErrorInvalidContent: an id that cannot be a path segment)

// Update path on, not skipped, report-error on.
Catalog* Catalog_Create();
// Resets, then frees; clears the pointer.
bool Catalog_Delete(Catalog** catalog);
// Clears skipped and starts loading the URL; false while a load runs.
bool Catalog_Load(Catalog* catalog, const char* url, bool authenticate);
// The catalog step's address (see above) for the configured URL `base`, the
// remote id (null or empty: none) and the local id (null or empty: nothing
// installed). `two_version` asks for the two-version catalog (still on the
// update path, with mask or delta use on); it is used when both ids exist
// and differ ignoring case, and then report-error goes off (a missing
// two-version catalog is expected) while the update path stays on; every
// other address turns the update path off. Answers 0 with *url set,
// kCatalogUrlRemoteIdRequired, or 976 for an id that is empty, "." or "..";
// the handle is unchanged unless the answer is 0.
int Catalog_BuildURL(Catalog* catalog, const char* base, const char* remote_id, const char* local_id,
                     bool two_version, std::string* url);
// Catalog_BuildURL, then the load: asks `authenticate` (null: signed
// documents required) and loads. A refused id fails the load as a document
// would: the error callback is answered with 976/0 and its resume time kept.
// Answers as Catalog_BuildURL (0 also when the load was refused).
int Catalog_LoadFrom(Catalog* catalog, const char* base, const char* remote_id, const char* local_id,
                     bool two_version, void* user, CatalogAuthenticateCallback authenticate);
// Marks the catalog skipped: it counts as loaded and ok, without a document.
bool Catalog_SkipLoad(Catalog* catalog);
bool Catalog_IsLoadSkipped(Catalog* catalog);
// Skipped, or the loader completed (with or without an error).
bool Catalog_IsLoadComplete(Catalog* catalog);
// Skipped, or the loader is idle without an error.
bool Catalog_IsOk(Catalog* catalog);
bool Catalog_IsAlive(Catalog* catalog);
double Catalog_GetResumeTime(Catalog* catalog);
// Update path on, skipped off, report-error on, the loader reset.
bool Catalog_Reset(Catalog* catalog);
// The loader's dump plus "updatePath".
bool Catalog_Dump(Catalog* catalog, void* dictionary);
// The document's "id"; null while a load runs, after a failed one or when
// absent.
const char* Catalog_GetId(Catalog* catalog);
// The remote metafile's URL (the document's "metafile", resolved); null
// likewise.
const char* Catalog_GetMetaFile(Catalog* catalog);
// The document's "config" object (a borrowed Dictionary); null likewise.
void* Catalog_GetConfigHandle(Catalog* catalog);
bool Catalog_IsUpdatePath(Catalog* catalog);
bool Catalog_SetUpdatePath(Catalog* catalog, bool update_path);
// Whether failed requests are reported by the web client (core/web).
bool Catalog_SetReportError(Catalog* catalog, bool report);
bool Catalog_SetBuildCallback(Catalog* catalog, void* user, CatalogBuildCallback callback);
// Larger documents fail with 959; 0: no limit.
bool Catalog_SetLimitSize(Catalog* catalog, int32_t bytes);
bool Catalog_SetEventQueue(Catalog* catalog, EventQueue* queue);
bool Catalog_SetErrorCallback(Catalog* catalog, void* user, core::AsyncHTTPStruct::ErrorCallback callback);
bool Catalog_SetCertStoreHandle(Catalog* catalog, CertStoreInterface* store);
bool Catalog_SetLogCallback(Catalog* catalog, void* user, CatalogLogCallback callback);
// One line with the prefix "Catalog: " through the log callback (else the log).
bool Catalog_Log(Catalog* catalog, const char* format, ...) __attribute__((format(printf, 2, 3)));
core::MeterRW* Catalog_GetMeterRW(Catalog* catalog);

// An id that can stand as one path segment of a URL: not empty, ".", "..".
// (Every other text is percent-encoded into one segment.)
bool Catalog_IsValidId(std::string_view id);
// A failure that means the document does not exist: 964 with a missing
// file as system error, 994 with transfer error 37 (file not readable), or
// HTTP status 404.
bool Catalog_IsMissingDocument(int code, int sub_code);
