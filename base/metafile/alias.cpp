// The alias handle: loads the alias document and looks up the repository's
// name in it.
#include "base/metafile/alias.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/metafile/catalog.h"
#include "base/metafile/document-log.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/runtime/log.h"
#include "core/web/webcache.h"
#include "core/web/webget-errors.h"
#include "core/web/webrequest.h"

// Loads a JSON document over HTTP and keeps the one remote id it holds under the handle's key.
// Alias_Load hands the URL to the embedded loader, which parses the body and calls Build; Build
// copies the id into `value` or sets an error code. The setters for size limit, event queue,
// certificate store and error callback go straight to the loader, while `skipped` stands in for a
// finished load. Set the key before loading. `url` is kept only for the log line of a failed
// lookup.
struct Alias {
  ClassStruct header;
  void* log_user = nullptr;
  AliasLogCallback log = nullptr;
  core::AsyncHTTPStruct loader;
  std::string key;
  std::string value;
  std::string url;
  bool skipped = false;
};

namespace {

Alias* Self(Alias* alias) {
  CHECK_CLASS(alias, kAliasClassTag);
  return alias;
}

// A missing document, a missing key and an invalid id end the same way: `value` stays empty as
// Alias_Load left it, and the failure travels in `code` and `sub_code`, since the result is true
// either way. The key is read here, so one changed during a load counts for that load.
bool Build(core::AsyncHTTPStruct* loader, void* user, int& code, int& sub_code) {
  auto* self = static_cast<Alias*>(user);
  void* document = AsyncHTTP_GetDictionaryHandle(loader);
  const char* value = nullptr;
  if (document != nullptr && Dictionary_GetStringPtrByKey(document, self->key.c_str(), &value) &&
      Catalog_IsValidId(value)) {
    self->value = value;
    return true;
  }
  Alias_Log(self, "Unable to locate alias %s in %s", self->key.c_str(), core::webget::MaskUrl(self->url).c_str());
  code = kWebGetErrorInvalidContent;
  sub_code = 0;
  return true;
}

bool DeleteCallback(void** location) {
  // Alias_Reset checks the class tag and uses the loader, so it must run before the destructor.
  // The block comes from MEMORY_ALLOC with placement new, hence the explicit destructor call and
  // MEMORY_FREE.
  auto* self = Self(static_cast<Alias*>(*location));
  Alias_Reset(self);
  self->~Alias();
  MEMORY_FREE(self);
  *location = nullptr;
  return true;
}

}  // namespace

Alias* Alias_Create() {
  void* block = MEMORY_ALLOC(sizeof(Alias), kMemoryZeroFill);
  auto* self = new (block) Alias();
  self->header = ClassStruct(kAliasClassTag, DeleteCallback);
  AsyncHTTP_SetParser(&self->loader, core::AsyncHttpParser::kJSON);
  // Build gets `self` as its user pointer, so the handle must stay at this address.
  AsyncHTTP_SetBuildCallback(&self->loader, self, Build);
  return self;
}

bool Alias_Delete(Alias** alias) {
  CHECK_POINTER(alias);
  Self(*alias);
  Class_Release(reinterpret_cast<void**>(alias));
  return true;
}

bool Alias_SetKey(Alias* alias, const char* key) {
  CHECK_POINTER(key);
  Self(alias)->key = key;
  return true;
}

bool Alias_Load(Alias* alias, const char* url, bool authenticate) {
  auto* self = Self(alias);
  CHECK_POINTER(url);
  // Tested before anything changes, so a refused call leaves the running load its URL.
  if (AsyncHTTP_IsAlive(&self->loader)) return false;
  self->skipped = false;
  self->value.clear();
  self->url = url;
  self->loader.cache_store_ = core::WebCacheStore::Add("alias");
  return AsyncHTTP_Load(&self->loader, url, authenticate);
}

bool Alias_SkipLoad(Alias* alias) {
  Self(alias)->skipped = true;
  return true;
}

bool Alias_IsLoadSkipped(Alias* alias) { return Self(alias)->skipped; }

bool Alias_IsLoadComplete(Alias* alias) {
  auto* self = Self(alias);
  return self->skipped || (self->loader.complete_ && !AsyncHTTP_IsAlive(&self->loader));
}

bool Alias_IsOk(Alias* alias) {
  auto* self = Self(alias);
  return self->skipped || AsyncHTTP_IsOk(&self->loader);
}

bool Alias_IsAlive(Alias* alias) { return AsyncHTTP_IsAlive(&Self(alias)->loader); }

const char* Alias_GetValue(Alias* alias) {
  auto* self = Self(alias);
  // Held back until the loader is idle, even if Build has already stored it. The pointer leads
  // into the handle's own string, so it must not be used after the next Alias_Load, Alias_Reset or
  // Alias_Delete.
  return self->value.empty() || AsyncHTTP_IsAlive(&self->loader) ? nullptr : self->value.c_str();
}

double Alias_GetResumeTime(Alias* alias) { return Self(alias)->loader.resume_time_; }

bool Alias_Reset(Alias* alias) {
  auto* self = Self(alias);
  self->value.clear();
  self->skipped = false;
  self->loader.Reset();
  return true;
}

bool Alias_Dump(Alias* alias, void* dictionary) {
  CHECK_POINTER(dictionary);
  Self(alias)->loader.Dump(dictionary);
  return true;
}

bool Alias_SetLimitSize(Alias* alias, int32_t bytes) {
  AsyncHTTP_SetLimitSize(&Self(alias)->loader, bytes);
  return true;
}

bool Alias_SetEventQueue(Alias* alias, EventQueue* queue) {
  Self(alias)->loader.event_queue_ = queue;
  return true;
}

bool Alias_SetErrorCallback(Alias* alias, void* user, core::AsyncHTTPStruct::ErrorCallback callback) {
  AsyncHTTP_SetErrorCallback(&Self(alias)->loader, user, callback);
  return true;
}

bool Alias_SetCertStoreHandle(Alias* alias, CertStoreInterface* store) {
  AsyncHTTP_SetCertStoreHandle(&Self(alias)->loader, store);
  return true;
}

bool Alias_SetLogCallback(Alias* alias, void* user, AliasLogCallback callback) {
  auto* self = Self(alias);
  self->log_user = user;
  self->log = callback;
  return true;
}

bool Alias_Log(Alias* alias, const char* format, ...) {
  auto* self = Self(alias);
  va_list args;
  va_start(args, format);
  const bool written = base::DocumentLogV(self->log, self->log_user, "Alias", format, args);
  va_end(args);
  return written;
}

core::MeterRW* Alias_GetMeterRW(Alias* alias) { return AsyncHTTP_GetMeterRW(&Self(alias)->loader); }
