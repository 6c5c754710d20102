// The plain trust stores: CertStoreNull (trusts nothing), CertStorePlatform
// (the operating system's certificate trust) and CertStoreKey (one raw key,
// answering no trust question).
//
// Each is a reference-counted handle with the record of cert-store.h inside;
// GetInterfaceHandle hands the record out with one more reference on the
// handle (give it back with CertStoreInterface_Release), so a store lives
// while its handle or any record obtained from it is held. Any thread.
#pragma once

#include <cstdint>

struct CertStoreInterface;
struct CertStoreNull;
struct CertStorePlatform;
struct CertStoreKey;

constexpr uint32_t kCertStoreNullClassTag = 0xdd07624b;
constexpr uint32_t kCertStorePlatformClassTag = 0xffb0c947;
constexpr uint32_t kCertStoreKeyClassTag = 0x3f1c0a15;

// Both trust questions: false, not denied.
CertStoreNull* CertStoreNull_Create();
CertStoreInterface* CertStoreNull_GetInterfaceHandle(CertStoreNull* store);
int CertStoreNull_Release(CertStoreNull** store);

// X509IsTrusted: Platform_AuthenticateCertificate on the DER bytes (expired
// and future certificates pass, a trusted certificate may end the chain, no
// issuer is fetched); its denied flag is the store's.
// X509IsTrustedJWS: the chain of the header's "x5c" list walked from its
// first member (the signer) to a certificate this store trusts; the signer
// must list the extendedKeyUsage codeSigning (or any), so that a server
// certificate trusted for TLS does not sign documents. Trusted hands out the
// signer's key. No "x5c", an empty list or a member that does not decode:
// false. Never denies.
CertStorePlatform* CertStorePlatform_Create();
CertStoreInterface* CertStorePlatform_GetInterfaceHandle(CertStorePlatform* store);
int CertStorePlatform_Release(CertStorePlatform** store);

// GetKey: the key when it is not empty; both trust questions false, not
// denied. Released with Class_Release.
CertStoreKey* CertStoreKey_Create();
CertStoreInterface* CertStoreKey_GetInterfaceHandle(CertStoreKey* store);
// Decodes standard Base64 leniently (the complete groups before the first
// bad character); the result replaces the key. True when the key is not
// empty. Call before the store is shared.
bool CertStoreKey_Decode(CertStoreKey* store, const char* text);
