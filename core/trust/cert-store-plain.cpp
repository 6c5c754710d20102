// The null, platform and key stores.
#include "core/trust/cert-store-plain.h"

#include <new>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/crypto/crypt-asymmetric.h"
#include "core/desktop/certificate-trust.h"
#include "core/runtime/core-class.h"
#include "core/text/base64.h"
#include "core/trust/cert-store.h"
#include "core/trust/x509-chain.h"
#include "core/trust/x509.h"

// Builds three small trust stores on shared templates: NewStore allocates and wires the record,
// RecordOf and Release manage references, and DeleteStore frees. The Create functions then differ
// in the callbacks they install. The null and key stores answer both trust questions with false,
// and the key store also offers its raw bytes. The platform store asks the operating system,
// directly for a certificate and through a chain walk for a JWS header.
struct CertStoreNull {
  ClassStruct header;
  CertStoreInterface record;
};

struct CertStorePlatform {
  ClassStruct header;
  CertStoreInterface record;
};

struct CertStoreKey {
  ClassStruct header;
  CertStoreInterface record;
  std::vector<uint8_t> key;
};

namespace {

// Each instantiation ties one type to one tag, so the matching destructor runs. It is called by
// hand because NewStore constructs in a raw block; for CertStoreKey it frees the key vector.
template <typename Store, uint32_t kTag>
bool DeleteStore(void** location) {
  CHECK_POINTER(location);
  Store* store = static_cast<Store*>(*location);
  CHECK_CLASS(store, kTag);
  store->~Store();
  MEMORY_FREE(store);
  *location = nullptr;
  return true;
}

// A new store with its record's reference slots filled.
template <typename Store, uint32_t kTag>
Store* NewStore() {
  void* block = MEMORY_ALLOC(sizeof(Store), kMemoryZeroFill);
  Store* store = new (block) Store{};
  store->header = ClassStruct(kTag, DeleteStore<Store, kTag>);
  CertStoreInterface_Init(&store->record);
  CertStoreInterface_SetHandleReferenceCallbacks(&store->record, store);
  return store;
}

template <typename Store, uint32_t kTag>
CertStoreInterface* RecordOf(Store* store) {
  CHECK_CLASS(store, kTag);
  Class_AddRef(store);
  return &store->record;
}

template <typename Store, uint32_t kTag>
int Release(Store** store) {
  CHECK_POINTER(store);
  CHECK_CLASS(*store, kTag);
  return Class_Release(reinterpret_cast<void**>(store));
}

// Leaves denied untouched: the answer is not trusted rather than denied, so a list that holds this
// store goes on to its next member.
bool Untrusted(CertStoreInterface*, void*, X509*, bool*) { return false; }
bool UntrustedJWS(CertStoreInterface*, void*, void*, CryptAsymmetric**, bool*) { return false; }

bool PlatformTrusts(CertStoreInterface*, void*, X509* certificate, bool* denied) {
  const uint8_t* der = nullptr;
  int32_t length = 0;
  X509_GetASN1(certificate, &der, &length);
  // Missing issuers are never fetched: the walk climbs the chain it was given.
  return Platform_AuthenticateCertificate(der, length, false, denied);
}

// The record is passed to VerifyX509 so that the walk puts its trust questions back to this same
// store, which answers through PlatformTrusts. The key output is written only once the signer is
// accepted.
bool PlatformTrustsJWS(CertStoreInterface* record, void*, void* header, CryptAsymmetric** key, bool*) {
  core::X509Chain chain;
  if (!JWS_HeaderX509ChainHandleFromX5C(header, &chain)) return false;
  X509* signer = chain.First();
  // A document signer: a certificate the system trusts for TLS alone does
  // not sign documents.
  if (!X509_HasExtendedKeyUsage(signer, kX509CodeSigningOid) || !chain.VerifyX509(signer, record)) return false;
  // The chain is local, so the caller is given its own reference to the key; without it the key
  // could go away with the chain on return.
  CryptAsymmetric* signer_key = X509_GetCryptAsymmetricHandle(signer);
  if (signer_key == nullptr) return false;
  *key = CryptAsymmetric_AddRef(signer_key);
  return true;
}

// Lends a pointer into the vector rather than a copy, valid only until the next
// CertStoreKey_Decode or the store's deletion. With no key, the outputs are left unwritten.
bool KeyBytes(CertStoreInterface*, void* user, const uint8_t** bytes, int* length) {
  CertStoreKey* store = static_cast<CertStoreKey*>(user);
  if (store->key.empty()) return false;
  *bytes = store->key.data();
  *length = int(store->key.size());
  return true;
}

}  // namespace

CertStoreNull* CertStoreNull_Create() {
  CertStoreNull* store = NewStore<CertStoreNull, kCertStoreNullClassTag>();
  CertStoreInterface_SetX509IsTrustedCallback(&store->record, store, Untrusted);
  CertStoreInterface_SetX509IsTrustedJWSCallback(&store->record, store, UntrustedJWS);
  return store;
}

CertStoreInterface* CertStoreNull_GetInterfaceHandle(CertStoreNull* store) {
  return RecordOf<CertStoreNull, kCertStoreNullClassTag>(store);
}

int CertStoreNull_Release(CertStoreNull** store) { return Release<CertStoreNull, kCertStoreNullClassTag>(store); }

CertStorePlatform* CertStorePlatform_Create() {
  CertStorePlatform* store = NewStore<CertStorePlatform, kCertStorePlatformClassTag>();
  CertStoreInterface_SetX509IsTrustedCallback(&store->record, store, PlatformTrusts);
  CertStoreInterface_SetX509IsTrustedJWSCallback(&store->record, store, PlatformTrustsJWS);
  return store;
}

CertStoreInterface* CertStorePlatform_GetInterfaceHandle(CertStorePlatform* store) {
  return RecordOf<CertStorePlatform, kCertStorePlatformClassTag>(store);
}

int CertStorePlatform_Release(CertStorePlatform** store) {
  return Release<CertStorePlatform, kCertStorePlatformClassTag>(store);
}

CertStoreKey* CertStoreKey_Create() {
  CertStoreKey* store = NewStore<CertStoreKey, kCertStoreKeyClassTag>();
  CertStoreInterface_SetGetKeyCallback(&store->record, store, KeyBytes);
  CertStoreInterface_SetX509IsTrustedCallback(&store->record, store, Untrusted);
  CertStoreInterface_SetX509IsTrustedJWSCallback(&store->record, store, UntrustedJWS);
  return store;
}

CertStoreInterface* CertStoreKey_GetInterfaceHandle(CertStoreKey* store) {
  return RecordOf<CertStoreKey, kCertStoreKeyClassTag>(store);
}

bool CertStoreKey_Decode(CertStoreKey* store, const char* text) {
  CHECK_CLASS(store, kCertStoreKeyClassTag);
  CHECK_POINTER(text);
  // The assignment replaces the old key even when decoding gives nothing, after which KeyBytes
  // answers false. AAEC decodes to 00 01 02; followed by a bad character it gives the same three
  // bytes and still returns true.
  store->key = core::Base64::Decode(std::string_view(text), true);
  return !store->key.empty();
}
