// Thumbprint stores, until they are part of the trust code: a store made
// here trusts no certificate and accepts no thumbprint, so the
// configuration adds no thumbprint store to the table.
#pragma once

struct CertStoreInterface;

// A new store record with one reference (give it back with
// CertStoreInterface_Release).
CertStoreInterface* CertStoreThumbprint_Create();
// Whether any thumbprint of the Dictionary was accepted: never.
bool CertStoreThumbprint_TrustDictionary(CertStoreInterface* store, void* dictionary);
