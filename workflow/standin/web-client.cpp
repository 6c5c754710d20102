#include "workflow/standin/web-client.h"

#include "workflow/standin/record.h"
#include "workflow/standin/trust-stores.h"

namespace {
CertStore* g_default_store = nullptr;
}  // namespace

bool WebGet_CertStoreSetDefaultHandle(CertStore* store) {
  CertStore_Release(&g_default_store);
  if (store != nullptr) g_default_store = CertStore_AddRef(store);
  Standin_Record("WebGet.CertStoreSetDefault" + (store != nullptr ? CertStoreStandin_Names(store) : std::string()));
  return true;
}

void WebClientStandin_Reset() { CertStore_Release(&g_default_store); }
