#include "workflow/standin/trust-stores.h"

namespace {
int g_live = 0;
}

CertStore* CertStore_Null() { return CertStore_CreateList({}); }

CertStore* CertStore_CreateList(const std::vector<std::string>& names) {
  ++g_live;
  return new CertStore{1, names};
}

CertStore* CertStore_AddRef(CertStore* store) {
  ++store->count;
  return store;
}

void CertStore_Release(CertStore** store) {
  if (*store != nullptr && --(*store)->count == 0) {
    --g_live;
    delete *store;
  }
  *store = nullptr;
}

int CertStoreStandin_Live() { return g_live; }
