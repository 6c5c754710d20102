// Trust stores as the workflow runtime holds them, until the trust store
// table exists: a store is a reference-counted record of the store names it
// lists. Nothing decodes, so keys and thumbprints add no store. The table
// knows the built-in names "app", "platform" and "null" and the names added
// to it; a list made of names stands for the "null" store at every name the
// table does not know (ERROR "Unable to find certificate store (%s)").
// What changes the table or the application trust list is recorded
// (Standin_Record). Main thread.
#pragma once

#include <string>
#include <vector>

struct CertStore {
  int count = 1;
  std::vector<std::string> names;  // empty: the "null" store
};

// A new reference to the table's "null" store.
CertStore* CertStore_Null();
// A new list store of the named stores, each looked up in the table.
CertStore* CertStore_CreateList(const std::vector<std::string>& names);
CertStore* CertStore_AddRef(CertStore* store);
void CertStore_Release(CertStore** store);

// A new key store without a key; Decode reads a Base64 key into it and
// answers whether it holds one (here: never).
CertStore* CertStoreKey_Create();
bool CertStoreKey_Decode(CertStore* store, const char* text);
// A new thumbprint store; TrustDictionary adds the thumbprints of the
// Dictionary's items and answers whether any was accepted (here: never).
CertStore* CertStoreThumbprint_Create();
bool CertStoreThumbprint_TrustDictionary(CertStore* store, void* dictionary);

// A new key-set store; SetJWKSHandle keeps a copy of the key-set document
// (nothing decodes its keys here, so it verifies nothing).
CertStore* CertStoreJWKS_Create();
bool CertStoreJWKS_SetJWKSHandle(CertStore* store, void* jwks);

// Adds a store to the table under `name` (`flag` as given by the caller);
// the stand-in keeps the name only (the caller keeps its reference).
bool CertStoreTable_Add(const char* name, CertStore* store, bool flag);
// The application trust list (the table's "app" store): emptied, then
// stores added by name.
bool Authenticate_AppListReset();
bool Authenticate_AppListAdd(const char* name);

// The store's names, each after a blank (for recorded lines).
std::string CertStoreStandin_Names(const CertStore* store);
// Stores alive (for leak checks).
int CertStoreStandin_Live();
