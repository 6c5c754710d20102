// The catalog handle: the catalog's address, its load and the checks of the
// loaded document.
#include "base/metafile/catalog.h"

#include <curl/curl.h>

#include <cstdarg>
#include <cstdio>

#include "base/metafile/document-log.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/platform/platform-error.h"
#include "core/runtime/log.h"
#include "core/text/str.h"
#include "core/web/url.h"
#include "core/web/webcache.h"
#include "core/web/webget-errors.h"
#include "core/web/webrequest.h"

// The loader owns the parsed document, while id and metafile are copies that Build takes from it.
// Build fills them and the getters hand them out only while HasDocument holds, so a field that is
// set does not by itself mean that a load succeeded.
struct Catalog {
  ClassStruct header;
  void* log_user = nullptr;
  CatalogLogCallback log = nullptr;
  core::AsyncHTTPStruct loader;
  bool update_path = true;
  bool skipped = false;
  bool report_error = true;
  void* build_user = nullptr;
  CatalogBuildCallback build = nullptr;
  void* error_user = nullptr;
  core::AsyncHTTPStruct::ErrorCallback error = nullptr;
  // The URL of the running or last load: relative metafiles resolve
  // against it.
  std::string url;
  std::string id;
  std::string metafile;
};

namespace {

constexpr int kHttpNotFound = 404;

Catalog* Self(Catalog* catalog) {
  CHECK_CLASS(catalog, kCatalogClassTag);
  return catalog;
}

// The sizes are compared first because the comparison reads a.size() characters from both views,
// and a view need not end in a null character.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && String_CompareLengthWithoutCase(a.data(), b.data(), a.size());
}

bool IsWebScheme(std::string_view scheme) { return EqualNoCase(scheme, "http") || EqualNoCase(scheme, "https"); }

// The remote metafile's URL: an http(s) URL as it is, a reference against
// the catalog's http(s) URL; empty for anything else (a file: URL or a
// path would let a server pick a local file).
std::string ResolveMetaFile(const std::string& catalog_url, const char* metafile) {
  const std::string_view scheme = URL_ParseProtocol(metafile);
  if (scheme.data() != nullptr) return IsWebScheme(scheme) ? metafile : "";
  // An empty reference would resolve to the catalog's own address, so it counts as unresolvable.
  if (*metafile == '\0' || !IsWebScheme(URL_ParseProtocol(catalog_url.c_str()))) return "";
  const std::string joined = URL_Join(catalog_url, metafile);
  // The joined text is tested again, so the answer is an http(s) URL or empty whatever the join
  // produced.
  return IsWebScheme(URL_ParseProtocol(joined.c_str())) ? joined : "";
}

// Answers true just as Build does on success: the failure travels in code and sub_code, not in the
// return value.
bool Fail(Catalog* self, const char* why, int& code, int& sub_code) {
  Catalog_Log(self, "Invalid catalog (%s): %s", core::webget::MaskUrl(self->url).c_str(), why);
  code = kWebGetErrorInvalidContent;
  sub_code = 0;
  return true;
}

// Runs when the loader has parsed the document. The fields are stored after the last check has
// passed, so a refused document leaves them as Catalog_Load cleared them.
bool Build(core::AsyncHTTPStruct* loader, void* user, int& code, int& sub_code) {
  auto* self = static_cast<Catalog*>(user);
  void* document = AsyncHTTP_GetDictionaryHandle(loader);
  if (document == nullptr) return Fail(self, "no document", code, sub_code);
  // The owner goes first because it may change the document; "id" and "metafile" are then read
  // from the changed one.
  if (self->build != nullptr && !self->build(self, self->build_user, document))
    return Fail(self, "refused by its owner", code, sub_code);
  const char* id = nullptr;
  const char* metafile = nullptr;
  if (!Dictionary_GetStringPtrByKey(document, "id", &id) || !Dictionary_GetStringPtrByKey(document, "metafile", &metafile))
    return Fail(self, "\"id\" or \"metafile\" missing", code, sub_code);
  std::string resolved = ResolveMetaFile(self->url, metafile);
  if (resolved.empty()) return Fail(self, "\"metafile\" is no http(s) address", code, sub_code);
  self->id = id;
  self->metafile = std::move(resolved);
  return true;
}

// Without an owner callback the answer is 5, the same value that makes Catalog_LoadFrom leave the
// loader's error count and resume time alone.
int ForwardError(core::AsyncHTTPStruct* loader, void* user, int error_count, int phase, int code, int sub_code,
                 double& resume_time) {
  auto* self = static_cast<Catalog*>(user);
  if (self->error == nullptr) return 5;
  return self->error(loader, self->error_user, error_count, phase, code, sub_code, resume_time);
}

bool DeleteCallback(void** location) {
  auto* self = Self(static_cast<Catalog*>(*location));
  Catalog_Reset(self);
  // The object was built with placement new in a block from MEMORY_ALLOC, so destruction and
  // freeing are separate steps, and both must follow the reset, which still uses the loader and
  // the strings.
  self->~Catalog();
  MEMORY_FREE(self);
  *location = nullptr;
  return true;
}

// Readable only once a load succeeded.
bool HasDocument(Catalog* self) { return !self->skipped && AsyncHTTP_IsOk(&self->loader); }

}  // namespace

// Percent-encoding does not change "." and "..", and URL processing folds such segments away:
// "<base>/../catalog.json" would leave the base. An empty id would give an empty segment.
bool Catalog_IsValidId(std::string_view id) { return !id.empty() && id != "." && id != ".."; }

// What sub_code means depends on code: a system error in the first case, a curl result in the
// second. The HTTP status arrives in code itself, so sub_code plays no part there.
bool Catalog_IsMissingDocument(int code, int sub_code) {
  return (code == kWebGetErrorOS && Platform_ErrorMissing(sub_code)) ||
         (code == kWebGetErrorNetwork && sub_code == CURLE_FILE_COULDNT_READ_FILE) || code == kHttpNotFound;
}

Catalog* Catalog_Create() {
  void* block = MEMORY_ALLOC(sizeof(Catalog), kMemoryZeroFill);
  auto* self = new (block) Catalog();
  self->header = ClassStruct(kCatalogClassTag, DeleteCallback);
  AsyncHTTP_SetParser(&self->loader, core::AsyncHttpParser::kJSON);
  // The loader keeps the handle's address as the user pointer of both callbacks, so the object
  // must not move while it lives.
  AsyncHTTP_SetBuildCallback(&self->loader, self, Build);
  AsyncHTTP_SetErrorCallback(&self->loader, self, ForwardError);
  return self;
}

bool Catalog_Delete(Catalog** catalog) {
  CHECK_POINTER(catalog);
  Self(*catalog);
  Class_Release(reinterpret_cast<void**>(catalog));
  return true;
}

bool Catalog_Load(Catalog* catalog, const char* url, bool authenticate) {
  auto* self = Self(catalog);
  CHECK_POINTER(url);
  // Tested before any field changes, because a load still running will resolve its metafile
  // against the present url.
  if (AsyncHTTP_IsAlive(&self->loader)) return false;
  self->skipped = false;
  // Cleared before the load starts, so that a failed load leaves no id or metafile of an earlier
  // document behind.
  self->id.clear();
  self->metafile.clear();
  self->url = url;
  // The flag reaches the loader here, so Catalog_BuildURL or Catalog_SetReportError must come
  // before the load they are meant for.
  AsyncHTTP_SetReportError(&self->loader, self->report_error);
  self->loader.cache_store_ = core::WebCacheStore::Add("catalog");
  return AsyncHTTP_Load(&self->loader, url, authenticate);
}

int Catalog_BuildURL(Catalog* catalog, const char* base, const char* remote_id, const char* local_id, bool two_version,
                     std::string* url) {
  auto* self = Self(catalog);
  CHECK_POINTER(base);
  CHECK_POINTER(url);
  const std::string_view address(base);
  // The length test guards the subtraction: for a shorter text the start position would wrap
  // around and substr would throw.
  if (address.size() >= 5 && EqualNoCase(address.substr(address.size() - 5), ".json")) {
    *url = address;
    self->report_error = true;
    self->update_path = false;
    return 0;
  }
  // A string_view must not be built from a null pointer, so null becomes the empty text here.
  const std::string_view remote = remote_id != nullptr ? remote_id : "";
  const std::string_view local = local_id != nullptr ? local_id : "";
  if (remote.empty()) return kCatalogUrlRemoteIdRequired;
  const bool both = !local.empty() && two_version && !EqualNoCase(local, remote);
  // The local id is checked only when it becomes part of the path. A local id of ".." does no harm
  // to a one-version address, which leaves it out.
  if (!Catalog_IsValidId(remote) || (both && !Catalog_IsValidId(local))) {
    Catalog_Log(self, "Invalid id for the catalog address (%.*s, %.*s)", int(remote.size()), remote.data(),
                int(local.size()), local.data());
    return kWebGetErrorInvalidContent;
  }
  std::string built(address);
  if (built.empty() || built.back() != '/') built += '/';
  built += URL_Encode(remote, true, "-_.~");
  if (both) {
    built += '/';
    built += URL_Encode(local, true, "-_.~");
    // The update path is not touched here: it stays as the handle had it, and is not switched on
    // again if it was off.
    self->report_error = false;
  } else {
    self->report_error = true;
    self->update_path = false;
  }
  built += "/catalog.json";
  *url = std::move(built);
  return 0;
}

int Catalog_LoadFrom(Catalog* catalog, const char* base, const char* remote_id, const char* local_id, bool two_version,
                     void* user, CatalogAuthenticateCallback authenticate) {
  auto* self = Self(catalog);
  std::string url;
  const int result = Catalog_BuildURL(self, base, remote_id, local_id, two_version, &url);
  // Not treated as a failure: the error callback is not asked and no error is counted. The caller
  // has to find a remote id and call again.
  if (result == kCatalogUrlRemoteIdRequired) return result;
  if (result != 0) {
    // Failed as a document that is refused: the owner's policy decides
    // when the next attempt comes.
    core::AsyncHTTPStruct* loader = &self->loader;
    double resume = loader->resume_time_;
    // The callback gets the error count from before this failure and may change the local copy of
    // the resume time. Answer 5 discards that copy; any other answer counts the error and stores
    // the time.
    if (ForwardError(loader, self, loader->error_count_, 1, result, 0, resume) != 5) {
      ++loader->error_count_;
      loader->resume_time_ = resume;
    }
    return result;
  }
  const bool signed_only = authenticate == nullptr || authenticate(user, url.c_str());
  Catalog_Load(self, url.c_str(), signed_only);
  return 0;
}

// The flag is looked at before the loader in the state queries, and it makes HasDocument false, so
// the getters answer null even if an earlier document is still held.
bool Catalog_SkipLoad(Catalog* catalog) {
  Self(catalog)->skipped = true;
  return true;
}

bool Catalog_IsLoadSkipped(Catalog* catalog) { return Self(catalog)->skipped; }

bool Catalog_IsLoadComplete(Catalog* catalog) {
  auto* self = Self(catalog);
  return self->skipped || (self->loader.complete_ && !AsyncHTTP_IsAlive(&self->loader));
}

bool Catalog_IsOk(Catalog* catalog) {
  auto* self = Self(catalog);
  return self->skipped || AsyncHTTP_IsOk(&self->loader);
}

bool Catalog_IsAlive(Catalog* catalog) { return AsyncHTTP_IsAlive(&Self(catalog)->loader); }

double Catalog_GetResumeTime(Catalog* catalog) { return Self(catalog)->loader.resume_time_; }

// The owner's callbacks, their user pointers and url are kept, so these need not be set again
// before the next load.
bool Catalog_Reset(Catalog* catalog) {
  auto* self = Self(catalog);
  self->update_path = true;
  self->skipped = false;
  self->report_error = true;
  self->id.clear();
  self->metafile.clear();
  self->loader.Reset();
  return true;
}

bool Catalog_Dump(Catalog* catalog, void* dictionary) {
  auto* self = Self(catalog);
  CHECK_POINTER(dictionary);
  self->loader.Dump(dictionary);
  Dictionary_SetBooleanByKey(dictionary, "updatePath", self->update_path);
  return true;
}

// The pointer leads into the handle's own string: copy the text if it must outlive the next load,
// a reset or the deletion.
const char* Catalog_GetId(Catalog* catalog) {
  auto* self = Self(catalog);
  return HasDocument(self) && !self->id.empty() ? self->id.c_str() : nullptr;
}

const char* Catalog_GetMetaFile(Catalog* catalog) {
  auto* self = Self(catalog);
  return HasDocument(self) && !self->metafile.empty() ? self->metafile.c_str() : nullptr;
}

// Looked up in the loader's document at each call, not cached, so the result must not be used
// after that document is gone.
void* Catalog_GetConfigHandle(Catalog* catalog) {
  auto* self = Self(catalog);
  if (!HasDocument(self)) return nullptr;
  void* document = AsyncHTTP_GetDictionaryHandle(&self->loader);
  void* config = nullptr;
  if (document == nullptr || !Dictionary_GetDictionaryByKey(document, "config", &config)) return nullptr;
  return config;
}

bool Catalog_IsUpdatePath(Catalog* catalog) { return Self(catalog)->update_path; }

bool Catalog_SetUpdatePath(Catalog* catalog, bool update_path) {
  Self(catalog)->update_path = update_path;
  return true;
}

// Takes effect at the next Catalog_Load, and is overwritten whenever Catalog_BuildURL succeeds in
// between.
bool Catalog_SetReportError(Catalog* catalog, bool report) {
  Self(catalog)->report_error = report;
  return true;
}

bool Catalog_SetBuildCallback(Catalog* catalog, void* user, CatalogBuildCallback callback) {
  auto* self = Self(catalog);
  self->build_user = user;
  self->build = callback;
  return true;
}

bool Catalog_SetLimitSize(Catalog* catalog, int32_t bytes) {
  AsyncHTTP_SetLimitSize(&Self(catalog)->loader, bytes);
  return true;
}

bool Catalog_SetEventQueue(Catalog* catalog, EventQueue* queue) {
  Self(catalog)->loader.event_queue_ = queue;
  return true;
}

bool Catalog_SetErrorCallback(Catalog* catalog, void* user, core::AsyncHTTPStruct::ErrorCallback callback) {
  auto* self = Self(catalog);
  self->error_user = user;
  self->error = callback;
  return true;
}

bool Catalog_SetCertStoreHandle(Catalog* catalog, CertStoreInterface* store) {
  AsyncHTTP_SetCertStoreHandle(&Self(catalog)->loader, store);
  return true;
}

bool Catalog_SetLogCallback(Catalog* catalog, void* user, CatalogLogCallback callback) {
  auto* self = Self(catalog);
  self->log_user = user;
  self->log = callback;
  return true;
}

bool Catalog_Log(Catalog* catalog, const char* format, ...) {
  auto* self = Self(catalog);
  va_list args;
  va_start(args, format);
  // The result is held in a variable because va_end has to run before the function returns.
  const bool written = base::DocumentLogV(self->log, self->log_user, "Catalog", format, args);
  va_end(args);
  return written;
}

core::MeterRW* Catalog_GetMeterRW(Catalog* catalog) { return AsyncHTTP_GetMeterRW(&Self(catalog)->loader); }
