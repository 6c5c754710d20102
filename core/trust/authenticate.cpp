// core::Authenticate: the store table and the synchronous checks.
#include "core/trust/authenticate.h"

#include <cinttypes>
#include <vector>

#include "core/core.h"
#include "core/platform/platform-descriptor.h"
#include "core/runtime/log.h"
#include "core/trust/authenticate-internal.h"
#include "core/trust/cert-store-list.h"
#include "core/trust/cert-store-plain.h"
#include "core/trust/cert-store-table.h"
#include "core/trust/cert-store.h"
#include "core/trust/executable.h"
#include "core/trust/program-file-internal.h"
#include "core/trust/x509-chain.h"
#include "core/trust/x509.h"

namespace {

// The largest int32_t, because the size is later narrowed to the int32_t length of
// Authenticate_ValidateX509MemoryInt; a file of 2147483648 bytes is refused.
constexpr int64_t kMaxCertificateFileSize = 2147483647;

// A new null store's record (the handle's own reference moves to it).
CertStoreInterface* NewNullStore() {
  CertStoreNull* store = CertStoreNull_Create();
  CertStoreInterface* record = CertStoreNull_GetInterfaceHandle(store);
  CertStoreNull_Release(&store);
  return record;
}

}  // namespace

// The pointer comes by value, so the release clears only this local copy.
void core::internal::ScopedCertStoreTraits::Free(CertStoreInterface* store) { CertStoreInterface_Release(&store); }

// The first call also builds the store table; C++ runs the initializer once even when several
// threads arrive together.
core::Authenticate* core::Authenticate::Get() {
  // Made once and kept for the life of the process.
  static Authenticate* const instance = [] {
    Authenticate* made = new Authenticate();
    made->Startup();
    return made;
  }();
  return instance;
}

// May be called repeatedly: Get runs it on first use and Authenticate_Init again, and an existing
// table ends it early. After Shutdown it builds a new table.
void core::Authenticate::Startup() {
  if (app_list_ == nullptr) app_list_ = CertStoreList_Create();
  if (table_ != nullptr) return;
  table_ = CertStoreTable_Create();
  ScopedCertStore app(CertStoreList_GetInterfaceHandle(app_list_));
  CertStoreTable_Add(table_, "app", false, app.get());
  CertStorePlatform* platform_store = CertStorePlatform_Create();
  ScopedCertStore platform(CertStorePlatform_GetInterfaceHandle(platform_store));
  CertStorePlatform_Release(&platform_store);
  CertStoreTable_Add(table_, "platform", false, platform.get());
  CertStoreList_Add(app_list_, platform.get());
  // GetTableCertStore falls back to this entry for names it cannot find.
  ScopedCertStore null_store(NewNullStore());
  CertStoreTable_Add(table_, "null", false, null_store.get());
}

void core::Authenticate::Shutdown() {
  CertStoreTable_Delete(table_);
  table_ = nullptr;
  if (app_list_ != nullptr) CertStoreList_Release(&app_list_);
}

// Hands out a reference that the caller releases. An unknown name gets the table's "null" store;
// without a table, as after Shutdown, a new null store is made.
CertStoreInterface* core::Authenticate::GetTableCertStore(std::string_view name) {
  CertStoreInterface* store = table_ != nullptr ? CertStoreTable_GetInterfaceHandle(table_, name) : nullptr;
  if (store != nullptr) return store;
  // A string_view need not end in a zero byte, so the length is passed along.
  LOG_ERROR("Unable to find certificate store (%.*s)", int(name.size()), name.data());
  store = table_ != nullptr ? CertStoreTable_GetInterfaceHandle(table_, "null") : nullptr;
  return store != nullptr ? store : NewNullStore();
}

bool Authenticate_Init() {
  core::Authenticate::Get()->Startup();
  core::impl::AuthenticateGate_Install(true);
  return true;
}

bool Authenticate_Remove() {
  // The gate goes first, so that later launches do not look up stores in a table that is being
  // deleted.
  core::impl::AuthenticateGate_Install(false);
  core::Authenticate::Get()->Shutdown();
  return true;
}

bool Authenticate_Validate(CertStoreInterface* store, const char* path) {
  CHECK_POINTER(path);
  // Tested before the store's record check, so with the switch off even a null store is accepted;
  // a null path is checked for either way.
  if (!Authenticate_Enabled()) {
    LOG_DEBUG("Skipping library authentication (%s)", path);
    return true;
  }
  CHECK_RECORD(store, kCertStoreInterfaceTag);
  if (Executable_Authenticate(store, path)) return true;
  LOG_DEBUG("Library validation failed (%s)", path);
  return false;
}

bool Authenticate_ValidateDescriptor(CertStoreInterface* store, int descriptor) {
  if (!Authenticate_Enabled()) {
    LOG_DEBUG("Skipping library authentication (descriptor %d)", descriptor);
    return true;
  }
  CHECK_RECORD(store, kCertStoreInterfaceTag);
  Stream* stream = Platform_CreateDescriptorStream(descriptor);
  // A descriptor for which no stream can be made counts as not trusted.
  const bool trusted = stream != nullptr && Executable_AuthenticateStream(store, stream);
  Platform_DeleteDescriptorStream(&stream);
  if (trusted) return true;
  LOG_DEBUG("Library validation failed (descriptor %d)", descriptor);
  return false;
}

bool Authenticate_ValidateX509(CertStoreInterface* store, const char* path) {
  CHECK_POINTER(path);
  if (!Authenticate_Enabled()) {
    LOG_DEBUG("Skipping certificate authentication (%s)", path);
    return true;
  }
  // Opened as the program files are: a FIFO or device never blocks the
  // caller (the script entry runs on the main thread).
  bool trusted = false;
  // Stays empty on every failure to open, measure or read the file, so the single test after the
  // block covers them all and leaves the verdict false.
  std::vector<uint8_t> bytes;
  {
    const core::impl::ProgramFileReader reader(path);
    if (reader.stream() != nullptr) {
      const int64_t size = core::impl::ProgramFile_Length(reader.stream());
      if (size < 1 || size > kMaxCertificateFileSize) {
        LOG_ERROR("Invalid size for file [%s] (%lli)", path, static_cast<long long>(size));
      } else {
        bytes.resize(static_cast<size_t>(size));
        // Drops the buffer after a failed read, so that incomplete contents are never parsed as a
        // certificate.
        if (!core::impl::ProgramFile_ReadAt(reader.stream(), 0, bytes.data(), bytes.size())) bytes.clear();
      }
    }
  }
  if (!bytes.empty()) trusted = Authenticate_ValidateX509MemoryInt(store, bytes.data(), int32_t(bytes.size()));
  if (!trusted) LOG_DEBUG("Certificate file validation (%s) failed", path);
  return trusted;
}

// Does not look at the security switch; Authenticate_ValidateX509 tests it before calling. A null
// or empty buffer is false, but the store is checked first.
bool Authenticate_ValidateX509MemoryInt(CertStoreInterface* store, const uint8_t* bytes, int32_t length) {
  CHECK_RECORD(store, kCertStoreInterfaceTag);
  if (bytes == nullptr || length <= 0) return false;
  core::ScopedX509 certificate(X509_Create());
  if (!X509_BuildFromBuffer(certificate.get(), bytes, length)) return false;
  // Kept from before Add, which is given the owning handle itself, so the verification below does
  // not depend on what Add leaves in it.
  X509* loaded = certificate.get();
  core::X509Chain chain;
  chain.Add(&certificate);
  return chain.VerifyX509(loaded, store);
}

// Looks in the table directly instead of through GetTableCertStore, so an unknown name is logged
// at debug level, not as an error. The store found, or a new null store, is put in a temporary
// list, and the check runs against that list's interface.
bool Authenticate_ValidateX509Interop(const char* store_name, const char* path) {
  CHECK_POINTER(store_name);
  CHECK_POINTER(path);
  CertStoreTable* table = core::Authenticate::Get()->GetTable();
  core::ScopedCertStore named(table != nullptr ? CertStoreTable_GetInterfaceHandle(table, store_name) : nullptr);
  if (!named.is_valid()) {
    LOG_DEBUG("Unable to find key store (%.*s)", int(strlen(store_name)), store_name);
    named.reset(NewNullStore());
  }
  CertStoreList* list = CertStoreList_Create();
  CertStoreList_Add(list, named.get());
  core::ScopedCertStore wrapped(CertStoreList_GetInterfaceHandle(list));
  CertStoreList_Release(&list);
  return Authenticate_ValidateX509(wrapped.get(), path);
}
