// CertStoreJWKS: a trust store holding a JSON Web Key Set (RFC 7517).
//
// The set is a "keys" list of member objects. A member counts only when its
// "use" is "sig" (exact text) and its "alg" names a JWS algorithm of jws.h
// (without regard to case); a present "kty" must be the family's ("RSA" for
// RS, "EC" for ES; never "oct") and a present "crv" the algorithm's curve
// ("P-256", "P-384", "P-521"). Members of any other shape are skipped.
//
// X509IsTrusted: the certificate's signature digest names the algorithms a
// member must have (SHA-256: RS256 or ES256, SHA-384: RS384 or ES384,
// SHA-512: RS512 or ES512); its SHA-256 thumbprint (base64url) is looked up
// as a member's "x5t#S256", then its SHA-1 thumbprint as "x5t".
// X509IsTrustedJWS: the header's "alg" (RS or ES; HS never builds a key) and
// then, in order while no key was built, its "kid", "x5t#S256", "x5t" and
// the thumbprints of its first "x5c" certificate select a member of that
// algorithm, whose "e"/"n" (RSA) or "x"/"y" (EC) become the handed-out key;
// keys too weak for CryptAsymmetric_IsStrongEnough are not handed out.
// Neither question ever denies or logs.
//
// A reference-counted handle with the record of cert-store.h inside;
// GetInterfaceHandle hands the record out with one more reference. Any
// thread: a reader/writer lock lets questions run while the set is
// replaced.
#pragma once

#include <cstdint>

struct CertStoreInterface;
struct CertStoreJWKS;

constexpr uint32_t kCertStoreJWKSClassTag = 0xd573d6e0;

// Reference count 1, empty key set.
CertStoreJWKS* CertStoreJWKS_Create();
// Makes the store's key set equal to `dictionary` (the caller keeps its
// own); true.
bool CertStoreJWKS_SetJWKSHandle(CertStoreJWKS* store, void* dictionary);
CertStoreInterface* CertStoreJWKS_GetInterfaceHandle(CertStoreJWKS* store);
// Drops the handle's reference and clears the pointer; the count left.
int CertStoreJWKS_Release(CertStoreJWKS** store);
