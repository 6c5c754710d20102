// core::Authenticate: the process's table of named trust stores and the
// checks built on it.
//
// The table holds, from start-up on, three entries that cannot be replaced:
// "app" (the application trust list, a CertStoreList that starts out
// holding the platform store), "platform" (a CertStorePlatform) and "null"
// (a CertStoreNull), and every store the configuration adds. The security
// switch is in authenticate-switch.h.
//
// Lifecycle: the singleton is made on first use and never destroyed (no
// work at static destruction). Authenticate_Remove drops the table and the
// list; Authenticate_Init afterwards starts afresh; a look-up in between
// gets a new CertStoreNull. Table and list carry their own locks, so look-
// ups run on any thread; Init, Remove and the list's changes belong to the
// main thread during start-up and configuration.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/runtime/scoped.h"
#include "core/trust/authenticate-switch.h"

struct CertStoreInterface;
struct CertStoreList;
struct CertStoreTable;

namespace core {

class Authenticate {
 public:
  // The singleton; the first call runs Startup.
  static Authenticate* Get();
  // Creates what is missing: the application list, then the table with
  // "app", "platform" (also added to the list) and "null". Harmless twice.
  void Startup();
  // Deletes the table and releases the list.
  void Shutdown();
  // The named store with one new reference. A name the table does not hold
  // logs "Unable to find certificate store (%.*s)" (ERROR) and yields the
  // "null" store (a new CertStoreNull when there is no table); never null.
  CertStoreInterface* GetTableCertStore(std::string_view name);
  // The table (null after Shutdown); it stays owned here.
  CertStoreTable* GetTable() const { return table_; }
  // The application trust list (null after Shutdown); owned here.
  CertStoreList* GetAppList() const { return app_list_; }

 private:
  Authenticate() = default;
  CertStoreTable* table_ = nullptr;
  CertStoreList* app_list_ = nullptr;
};

namespace internal {
// Release function of scoped store records.
struct ScopedCertStoreTraits {
  static constexpr std::nullptr_t InvalidValue() { return nullptr; }
  static void Free(CertStoreInterface* store);
};
}  // namespace internal
using ScopedCertStore = ScopedGeneric<CertStoreInterface*, internal::ScopedCertStoreTraits>;

}  // namespace core

// Runs start-up and installs the process launcher's signature gate (checks
// through AuthenticateAsync against the named store). True.
bool Authenticate_Init();
// Removes the gate, deletes the table and releases the list. True.
bool Authenticate_Remove();

// The code signature of a program, library or package file verified against
// the store. Switch off: true ("Skipping library authentication (%s)").
// Otherwise Executable_Authenticate; a failure logs "Library validation
// failed (%s)".
bool Authenticate_Validate(CertStoreInterface* store, const char* path);
// The same for a file the caller has open (the loader checks the very file
// it maps), read with pread so its offset is left alone.
bool Authenticate_ValidateDescriptor(CertStoreInterface* store, int descriptor);
// A DER certificate file trusted by the store (the chain walk of a chain of
// one). Switch off: true ("Skipping certificate authentication (%s)"). An
// empty or unreadable file: false ("Invalid size for file [%s] (%lli)",
// "Certificate file validation (%s) failed"). Fatal for a null path.
bool Authenticate_ValidateX509(CertStoreInterface* store, const char* path);
// The same for DER bytes in memory; no bytes: false.
bool Authenticate_ValidateX509MemoryInt(CertStoreInterface* store, const uint8_t* bytes, int32_t length);
// Script entry: the named table store (an unknown name logs "Unable to find
// key store (%.*s)" and uses a new CertStoreNull), alone in a new list,
// against the certificate file. Fatal for null arguments.
bool Authenticate_ValidateX509Interop(const char* store_name, const char* path);
