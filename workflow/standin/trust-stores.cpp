/*
 * Makes reference-counted stores that carry only a list of names, and counts those alive. Names
 * added to the table decide whether a lookup logs an error, but an unknown name is still kept or
 * recorded. Key decoding and thumbprint trust answer false; a key set is accepted when it is not
 * null, without being read.
 */
#include "workflow/standin/trust-stores.h"

#include <set>

#include "core/core.h"
#include "core/runtime/log.h"
#include "workflow/standin/record.h"

namespace {

// Counts stores, not references: a store with three references adds one.
int g_live = 0;

std::set<std::string>& AddedNames() {
  static std::set<std::string> names;
  return names;
}

bool TableHas(const std::string& name) {
  return name == "app" || name == "platform" || name == "null" || AddedNames().count(name) > 0;
}

CertStore* NewStore(std::vector<std::string> names) {
  ++g_live;
  return new CertStore{1, std::move(names)};
}

}  // namespace

CertStore* CertStore_Null() { return NewStore({}); }

CertStore* CertStore_CreateList(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (!TableHas(name)) LOG_ERROR("Unable to find certificate store (%s)", name.c_str());
  return NewStore(names);
}

CertStore* CertStore_AddRef(CertStore* store) {
  ++store->count;
  return store;
}

void CertStore_Release(CertStore** store) {
  // With a count of 2 the first release leaves 1 and the second deletes the store. The caller's
  // pointer is cleared either way.
  if (*store != nullptr && --(*store)->count == 0) {
    --g_live;
    delete *store;
  }
  *store = nullptr;
}

CertStore* CertStoreKey_Create() { return NewStore({}); }

bool CertStoreKey_Decode(CertStore*, const char*) { return false; }

CertStore* CertStoreThumbprint_Create() { return NewStore({}); }

bool CertStoreThumbprint_TrustDictionary(CertStore*, void*) { return false; }

CertStore* CertStoreJWKS_Create() { return NewStore({}); }

bool CertStoreJWKS_SetJWKSHandle(CertStore* store, void* jwks) {
  CHECK_POINTER(store);
  return jwks != nullptr;
}

bool CertStoreTable_Add(const char* name, CertStore*, bool flag) {
  // Only the name is kept; no reference to the store is taken. A repeated name stays one entry but
  // is recorded again.
  AddedNames().insert(name);
  Standin_Record(std::string("CertStoreTable.Add ") + name + (flag ? " 1" : " 0"));
  return true;
}

bool Authenticate_AppListReset() {
  Standin_Record("Authenticate.AppList.Reset");
  return true;
}

bool Authenticate_AppListAdd(const char* name) {
  if (!TableHas(name)) LOG_ERROR("Unable to find certificate store (%s)", name);
  Standin_Record(std::string("Authenticate.AppList.Add ") + name);
  return true;
}

std::string CertStoreStandin_Names(const CertStore* store) {
  std::string text;
  // Each name brings its own leading blank, so "app" and "null" give " app null", ready to append
  // to a record line; no names give an empty text.
  for (const std::string& name : store->names) text += " " + name;
  return text;
}

int CertStoreStandin_Live() { return g_live; }
