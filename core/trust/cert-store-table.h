// CertStoreTable: trust stores by name (exact, case-sensitive text).
//
// Each entry holds one reference on its store and a replaceable flag. The
// table is not reference counted: its owner creates and deletes it. A
// reader/writer lock lets any thread look names up while another adds.
#pragma once

#include <cstdint>
#include <string_view>

struct CertStoreInterface;
struct CertStoreTable;

constexpr uint32_t kCertStoreTableTag = 0x10c29036;

CertStoreTable* CertStoreTable_Create();
// Releases every entry's store and frees the table; null is accepted.
void CertStoreTable_Delete(CertStoreTable* table);
// A new name: inserted with a new reference on `store`, true. A name held
// replaceable: the new store and flag take its place (the old store is
// released), true. A name held not replaceable: nothing changes, false.
bool CertStoreTable_Add(CertStoreTable* table, std::string_view name, bool replaceable, CertStoreInterface* store);
// The named store with one new reference, or null for a name the table does
// not hold.
CertStoreInterface* CertStoreTable_GetInterfaceHandle(CertStoreTable* table, std::string_view name);
