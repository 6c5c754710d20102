/*
 * Hands out the interface record of a null store as a thumbprint store and, once its arguments
 * pass the checks, refuses every dictionary.
 */
#include "workflow/standin/thumbprint-store.h"

#include "core/core.h"
#include "core/trust/cert-store-plain.h"
#include "core/trust/cert-store.h"

CertStoreInterface* CertStoreThumbprint_Create() {
  CertStoreNull* store = CertStoreNull_Create();
  CertStoreInterface* record = CertStoreNull_GetInterfaceHandle(store);
  // The caller gets the record, so the handle used to obtain it is given back here.
  CertStoreNull_Release(&store);
  return record;
}

bool CertStoreThumbprint_TrustDictionary(CertStoreInterface* store, void* dictionary) {
  CHECK_RECORD(store, kCertStoreInterfaceTag);
  CHECK_POINTER(dictionary);
  return false;
}
