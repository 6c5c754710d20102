// The part of the web client that the configuration applies but that does
// not exist yet, until it does: the web client's default trust store
// (recorded as "WebGet.CertStoreSetDefault", with " none" for null; the client holds one
// reference). The response caches stand in web-cache-store.h.
#pragma once

struct CertStoreInterface;

// Releases the store held before and keeps a reference to `store` (null:
// none).
bool WebGet_CertStoreSetDefaultHandle(CertStoreInterface* store);
// The default store (not referenced for the caller), or null.
CertStoreInterface* WebClientStandin_DefaultStore();

// Drops the default store.
void WebClientStandin_Reset();
