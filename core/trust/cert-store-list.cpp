// CertStoreList: members asked front to back under a shared lock.
#include "core/trust/cert-store-list.h"

#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#include "core/core.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"
#include "core/trust/cert-store.h"

// Combines several trust stores into one that is asked through an ordinary record. IsTrusted and
// IsTrustedJWS hand their question to AskMembers, which walks members under the shared lock;
// CertStoreList_Add and CertStoreList_Reset change them under the exclusive one. Lists may nest,
// so Add first has Reaches look for a cycle, recognising lists by the callback in their record.
// The list owns one reference for each entry of members, given back by Reset or DeleteList.
struct CertStoreList {
  ClassStruct header;
  CertStoreInterface record;
  std::shared_mutex lock;
  std::vector<CertStoreInterface*> members;  // front first
};

namespace {

CertStoreList* ToList(CertStoreList* list) {
  CHECK_CLASS(list, kCertStoreListClassTag);
  return list;
}

void ReleaseMembers(std::vector<CertStoreInterface*>* members) {
  for (CertStoreInterface*& member : *members) CertStoreInterface_Release(&member);
  members->clear();
}

bool DeleteList(void** location) {
  CHECK_POINTER(location);
  CertStoreList* list = ToList(static_cast<CertStoreList*>(*location));
  // The vector holds raw pointers, so its destructor would not give the references back. No lock
  // is taken, since this runs for the last reference.
  ReleaseMembers(&list->members);
  list->~CertStoreList();
  MEMORY_FREE(list);
  *location = nullptr;
  return true;
}

// Asks the members until one trusts or denies.
template <typename Ask>
bool AskMembers(CertStoreList* list, bool* denied, Ask ask) {
  std::shared_lock guard(list->lock);
  *denied = false;
  bool trusted = false;
  // Members write through the same denied flag that the caller reads. With members C, B, A, where
  // C neither trusts nor denies and B denies, A is not asked and the result is false with denied
  // set.
  for (CertStoreInterface* member : list->members) {
    trusted = ask(member);
    if (trusted || *denied) break;
  }
  return trusted;
}

bool IsTrusted(CertStoreInterface*, void* user, X509* certificate, bool* denied) {
  return AskMembers(static_cast<CertStoreList*>(user), denied, [&](CertStoreInterface* member) {
    return CertStoreInterface_X509IsTrusted(member, certificate, denied);
  });
}

bool IsTrustedJWS(CertStoreInterface*, void* user, void* header, CryptAsymmetric** key, bool* denied) {
  return AskMembers(static_cast<CertStoreList*>(user), denied, [&](CertStoreInterface* member) {
    return CertStoreInterface_X509IsTrustedJWS(member, header, key, denied);
  });
}

// The list behind a record, when the record is a list's.
CertStoreList* ListOf(CertStoreInterface* store) {
  void* user = nullptr;
  void* function = nullptr;
  // The installed function is what identifies a list here, so a list's record must keep IsTrusted
  // as its callback to be recognised.
  CallbackBase_GetReal(&store->x509_is_trusted, &user, &function);
  return function == reinterpret_cast<void*>(&IsTrusted) ? static_cast<CertStoreList*>(user) : nullptr;
}

// Whether asking `store` would ask `target`.
bool Reaches(CertStoreInterface* store, CertStoreList* target) {
  CertStoreList* list = ListOf(store);
  if (list == nullptr) return false;
  // Tested before locking, so the target's own lock is not taken here. If A holds B and B holds C,
  // adding A to C descends A, B, C and is refused.
  if (list == target) return true;
  std::shared_lock guard(list->lock);
  for (CertStoreInterface* member : list->members)
    if (Reaches(member, target)) return true;
  return false;
}

}  // namespace

CertStoreList* CertStoreList_Create() {
  void* block = MEMORY_ALLOC(sizeof(CertStoreList), kMemoryZeroFill);
  CertStoreList* list = new (block) CertStoreList{ClassStruct(kCertStoreListClassTag, DeleteList), {}, {}, {}};
  CertStoreInterface_Init(&list->record);
  CertStoreInterface_SetHandleReferenceCallbacks(&list->record, list);
  CertStoreInterface_SetX509IsTrustedCallback(&list->record, list, IsTrusted);
  CertStoreInterface_SetX509IsTrustedJWSCallback(&list->record, list, IsTrustedJWS);
  return list;
}

CertStoreInterface* CertStoreList_GetInterfaceHandle(CertStoreList* list) {
  Class_AddRef(ToList(list));
  return &list->record;
}

int CertStoreList_Release(CertStoreList** list) {
  CHECK_POINTER(list);
  ToList(*list);
  return Class_Release(reinterpret_cast<void**>(list));
}

bool CertStoreList_Add(CertStoreList* list, CertStoreInterface* store) {
  ToList(list);
  CHECK_RECORD(store, kCertStoreInterfaceTag);
  if (Reaches(store, list)) {
    LOG_ERROR("Certificate store list cannot contain itself");
    return false;
  }
  CertStoreInterface* held = CertStoreInterface_AddRef(store);
  std::unique_lock guard(list->lock);
  list->members.insert(list->members.begin(), held);
  return true;
}

bool CertStoreList_Reset(CertStoreList* list) {
  std::vector<CertStoreInterface*> members;
  {
    std::unique_lock guard(ToList(list)->lock);
    // The swap leaves the list empty for other threads before the first member is released.
    members.swap(list->members);
  }
  // Released outside the lock: a member's last release may reach this list.
  ReleaseMembers(&members);
  return true;
}

int CertStoreList_GetCount(CertStoreList* list) {
  std::shared_lock guard(ToList(list)->lock);
  return int(list->members.size());
}
