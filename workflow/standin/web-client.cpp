/*
 * Holds one counted reference to the default trust store: setting a store first drops the one
 * held, then takes the new reference, and records whether a store or null came in.
 */
#include "workflow/standin/web-client.h"

#include "workflow/standin/record.h"
#include "core/trust/cert-store.h"

namespace {
CertStoreInterface* g_default_store = nullptr;

void Drop() {
  if (g_default_store != nullptr) CertStoreInterface_Release(&g_default_store);
}
}  // namespace

bool WebGet_CertStoreSetDefaultHandle(CertStoreInterface* store) {
  Drop();
  if (store != nullptr) g_default_store = CertStoreInterface_AddRef(store);
  Standin_Record(store != nullptr ? "WebGet.CertStoreSetDefault" : "WebGet.CertStoreSetDefault none");
  return true;
}

CertStoreInterface* WebClientStandin_DefaultStore() { return g_default_store; }

void WebClientStandin_Reset() { Drop(); }
