// CertStoreTable: a map from exact name to store under a reader/writer lock.
#include "core/trust/cert-store-table.h"

#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "core/core.h"
#include "core/trust/cert-store.h"

namespace {
// Keeps a map from name to store in which each entry owns one reference on its store. Adding takes
// the lock exclusively and lookups share it; a lookup takes the caller's reference while still
// holding the lock, so a concurrent replacement cannot drop the last one in between. Deletion
// takes no lock, so no other thread may still be using the table.
struct Entry {
  CertStoreInterface* store;
  bool replaceable;
};
}  // namespace

struct CertStoreTable {
  uint32_t tag = kCertStoreTableTag;
  std::shared_mutex lock;
  std::unordered_map<std::string, Entry> entries;
};

namespace {
CertStoreTable* ToTable(CertStoreTable* table) {
  CHECK_RECORD(table, kCertStoreTableTag);
  return table;
}
}  // namespace

CertStoreTable* CertStoreTable_Create() {
  void* block = MEMORY_ALLOC(sizeof(CertStoreTable), 0);
  return new (block) CertStoreTable();
}

void CertStoreTable_Delete(CertStoreTable* table) {
  if (table == nullptr) return;
  ToTable(table);
  for (auto& [name, entry] : table->entries) CertStoreInterface_Release(&entry.store);
  table->~CertStoreTable();
  MEMORY_FREE(table);
}

bool CertStoreTable_Add(CertStoreTable* table, std::string_view name, bool replaceable, CertStoreInterface* store) {
  ToTable(table);
  CHECK_RECORD(store, kCertStoreInterfaceTag);
  CertStoreInterface* old = nullptr;
  {
    std::unique_lock guard(table->lock);
    auto found = table->entries.find(std::string(name));
    // A refusal returns before any reference is taken, so the caller's store keeps its count.
    if (found != table->entries.end() && !found->second.replaceable) return false;
    CertStoreInterface* held = CertStoreInterface_AddRef(store);
    if (found != table->entries.end()) {
      old = found->second.store;
      found->second = Entry{held, replaceable};
    } else {
      table->entries.emplace(std::string(name), Entry{held, replaceable});
    }
  }
  // The displaced store is released after the lock is dropped, because its release slot runs the
  // store's own code and may free it.
  if (old != nullptr) CertStoreInterface_Release(&old);
  return true;
}

CertStoreInterface* CertStoreTable_GetInterfaceHandle(CertStoreTable* table, std::string_view name) {
  std::shared_lock guard(ToTable(table)->lock);
  auto found = table->entries.find(std::string(name));
  return found != table->entries.end() ? CertStoreInterface_AddRef(found->second.store) : nullptr;
}
