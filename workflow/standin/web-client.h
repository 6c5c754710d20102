// The parts of the web client that the configuration applies but that do
// not exist yet, until they do: the response caches (every setter records
// its value, readable by name "cache.<name>.minAge", "cache.<name>.maxSize")
// and the web client's default trust store (recorded as
// "WebGet.CertStoreSetDefault <names>"; the client holds one reference).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct CertStore;

bool WebCacheStore_Add(const char* name, int min_age);
bool WebCacheStore_SetMaxSize(const char* name, int64_t size);
bool WebCacheStore_ExpireAll(bool all);
bool WebCacheStore_Shutdown();

// Releases the store held before and keeps a reference to `store` (null:
// none).
bool WebGet_CertStoreSetDefaultHandle(CertStore* store);

std::optional<std::string> WebClientStandin_Get(const std::string& name);
// Forgets the recorded values and drops the default store.
void WebClientStandin_Reset();
