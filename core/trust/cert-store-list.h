// CertStoreList: an ordered list of trust stores asked front to back.
//
// A question asks each member through the record operations (so the
// security switch applies member by member) and stops after the first that
// answers trusted or denies; the answer is that member's, an empty list
// answers false, not denied. The store added last is asked first.
//
// The list holds a reader/writer lock: questions take it shared for as long
// as the members answer, Add and Reset take it exclusive, so a member must
// not change the list that asks it. Any thread.
#pragma once

#include <cstdint>

struct CertStoreInterface;
struct CertStoreList;

constexpr uint32_t kCertStoreListClassTag = 0x62acf23d;

// A new empty list, reference count 1.
CertStoreList* CertStoreList_Create();
// The embedded record with one more reference on the list; give it back
// with CertStoreInterface_Release.
CertStoreInterface* CertStoreList_GetInterfaceHandle(CertStoreList* list);
// Drops the handle's reference and clears the pointer; the last reference
// (handle or record) releases the members.
int CertStoreList_Release(CertStoreList** list);
// Takes one reference on `store` and puts it at the front. False (logged as
// an ERROR, nothing added) when the store is this list itself or a list
// that already contains this list, which would make a question ask itself
// without end. The same store may otherwise be added twice.
bool CertStoreList_Add(CertStoreList* list, CertStoreInterface* store);
// Releases every member; true.
bool CertStoreList_Reset(CertStoreList* list);
// Number of members (for callers that report a list).
int CertStoreList_GetCount(CertStoreList* list);
