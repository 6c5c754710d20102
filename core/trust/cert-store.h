// CertStoreInterface: the record through which every trust store answers.
//
// A store answers up to three questions: whether an X.509 certificate is
// trusted, which public key may verify a JSON Web Signature and whether its
// signer is trusted, and what its raw key is. Each trust question yields two
// booleans: trusted (the result) and denied (the out flag):
//   trusted true   accept;
//   denied true    a definite refusal: a store list stops asking and a chain
//                  walk gives up;
//   both false     this store does not know the certificate or signer.
// Callers need not clear denied: the record operations set it false before
// the store answers. A store that answers the JWS question trusted hands out
// a public key with one reference for the caller.
//
// While the security switch is off (Authenticate_Enabled, authenticate-
// switch.h) the record operations answer trusted without asking the store,
// denied false and (JWS) no key. GetKey does not consult the switch.
//
// The record is embedded in the store object, which is reference counted;
// its slots are filled once when the store is created, with the store as
// user pointer (a second fill of a slot is fatal: "Callback already
// registered"). Stores are asked from any thread.
//
// Fatal: a wrong tag ("Class mismatch pointer ..."), null records, null out
// pointers and empty slots that a question needs ("Pointer is NULL").
#pragma once

#include <cstdint>

#include "core/runtime/callback.h"

struct CryptAsymmetric;
struct X509;

constexpr uint32_t kCertStoreInterfaceTag = 0x3c9e052b;

struct CertStoreInterface {
  uint32_t tag;              // kCertStoreInterfaceTag
  CallbackBase add_ref;      // CertStoreAddRefFunction
  CallbackBase release;      // CertStoreReleaseFunction
  CallbackBase get_key;      // CertStoreGetKeyFunction
  CallbackBase x509_is_trusted;      // CertStoreX509IsTrustedFunction
  CallbackBase x509_is_trusted_jws;  // CertStoreX509IsTrustedJWSFunction
};

// Slot functions; `user` is the store object.
// Takes one reference on the store that owns the record.
using CertStoreAddRefFunction = CertStoreInterface* (*)(CertStoreInterface* store, void* user);
// Drops one reference on the owner, clears *store and answers the count left.
using CertStoreReleaseFunction = int (*)(CertStoreInterface** store, void* user);
// The raw key bytes (owned by the store) and their length.
using CertStoreGetKeyFunction = bool (*)(CertStoreInterface* store, void* user, const uint8_t** bytes,
                                         int* length);
using CertStoreX509IsTrustedFunction = bool (*)(CertStoreInterface* store, void* user, X509* certificate,
                                                bool* denied);
// `header` is the protected-header Dictionary of a JWS.
using CertStoreX509IsTrustedJWSFunction = bool (*)(CertStoreInterface* store, void* user, void* header,
                                                   CryptAsymmetric** key, bool* denied);

// Sets the tag and leaves every slot empty (for a store's create function).
void CertStoreInterface_Init(CertStoreInterface* store);

// Record operations (each checks the tag and its pointer arguments first).
// The same record, after the AddRef slot ran.
CertStoreInterface* CertStoreInterface_AddRef(CertStoreInterface* store);
// The count the Release slot answers; *store is cleared.
int CertStoreInterface_Release(CertStoreInterface** store);
// An empty GetKey slot answers false.
bool CertStoreInterface_GetKey(CertStoreInterface* store, const uint8_t** bytes, int* length);
bool CertStoreInterface_X509IsTrusted(CertStoreInterface* store, X509* certificate, bool* denied);
// `*key` is set null first; trusted hands out a key with one reference
// (none while the security switch is off).
bool CertStoreInterface_X509IsTrustedJWS(CertStoreInterface* store, void* header, CryptAsymmetric** key,
                                         bool* denied);

// Fill one slot each; true.
bool CertStoreInterface_SetAddRefCallback(CertStoreInterface* store, void* user, CertStoreAddRefFunction function);
bool CertStoreInterface_SetReleaseCallback(CertStoreInterface* store, void* user,
                                           CertStoreReleaseFunction function);
bool CertStoreInterface_SetGetKeyCallback(CertStoreInterface* store, void* user, CertStoreGetKeyFunction function);
bool CertStoreInterface_SetX509IsTrustedCallback(CertStoreInterface* store, void* user,
                                                 CertStoreX509IsTrustedFunction function);
bool CertStoreInterface_SetX509IsTrustedJWSCallback(CertStoreInterface* store, void* user,
                                                    CertStoreX509IsTrustedJWSFunction function);

// Fills AddRef and Release with the generic handle reference counting
// (Class_AddRef / Class_Release on `handle`, a ClassStruct-headed store).
bool CertStoreInterface_SetHandleReferenceCallbacks(CertStoreInterface* store, void* handle);
