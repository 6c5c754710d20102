#include "workflow/standin/web-client.h"

#include <map>

#include "workflow/standin/record.h"
#include "workflow/standin/trust-stores.h"

namespace {
std::map<std::string, std::string>& Settings() {
  static std::map<std::string, std::string> settings;
  return settings;
}
CertStore* g_default_store = nullptr;
}  // namespace

bool WebCacheStore_Add(const char* name, int min_age) {
  Settings()[std::string("cache.") + name + ".minAge"] = std::to_string(min_age);
  return true;
}

bool WebCacheStore_SetMaxSize(const char* name, int64_t size) {
  Settings()[std::string("cache.") + name + ".maxSize"] = std::to_string(size);
  return true;
}

bool WebCacheStore_ExpireAll(bool) { return true; }

bool WebCacheStore_Shutdown() {
  Standin_Record("WebCacheStore.Shutdown");
  return true;
}

bool WebGet_CertStoreSetDefaultHandle(CertStore* store) {
  CertStore_Release(&g_default_store);
  if (store != nullptr) g_default_store = CertStore_AddRef(store);
  Standin_Record("WebGet.CertStoreSetDefault" + (store != nullptr ? CertStoreStandin_Names(store) : std::string()));
  return true;
}

std::optional<std::string> WebClientStandin_Get(const std::string& name) {
  const auto found = Settings().find(name);
  if (found == Settings().end()) return std::nullopt;
  return found->second;
}

void WebClientStandin_Reset() {
  Settings().clear();
  CertStore_Release(&g_default_store);
}
