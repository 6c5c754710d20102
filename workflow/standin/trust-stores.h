// Trust stores as the workflow runtime holds them, until the trust store
// table exists: a store is a reference-counted record of the store names it
// lists. Nothing decodes, so keys and thumbprints add no store; every store
// name looked up gives the table's "null" store.
#pragma once

#include <string>
#include <vector>

struct CertStore {
  int count = 1;
  std::vector<std::string> names;  // empty: the "null" store
};

// A new reference to the table's "null" store.
CertStore* CertStore_Null();
// A new list store of the named stores.
CertStore* CertStore_CreateList(const std::vector<std::string>& names);
CertStore* CertStore_AddRef(CertStore* store);
void CertStore_Release(CertStore** store);
// Stores alive (for leak checks).
int CertStoreStandin_Live();
