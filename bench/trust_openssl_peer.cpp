/*
 * Builds OpenSSL stores that ignore certificate dates and verifies against them, parsing the leaf
 * and intermediates afresh on each call while the store is built once by the caller and reused.
 */
#include "bench/trust_openssl_peer.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace bench {

namespace {
// d2i_X509 advances the pointer it is given, hence the local copy; it returns null for malformed
// DER.
X509* Parse(const std::vector<uint8_t>& der) {
  const unsigned char* bytes = der.data();
  return d2i_X509(nullptr, &bytes, long(der.size()));
}
}  // namespace

void* OpenSSLStoreWithRoot(const std::vector<uint8_t>& root) {
  X509_STORE* store = X509_STORE_new();
  X509* certificate = Parse(root);
  X509_STORE_add_cert(store, certificate);
  // The store holds its own reference after the add, so this one is released.
  X509_free(certificate);
  X509_STORE_set_flags(store, X509_V_FLAG_NO_CHECK_TIME);
  return store;
}

void* OpenSSLDirectoryStore(const std::string& directory) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_load_locations(store, nullptr, directory.c_str());
  X509_STORE_set_flags(store, X509_V_FLAG_NO_CHECK_TIME | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

bool OpenSSLParseAndVerify(void* store, const std::vector<uint8_t>& leaf,
                           const std::vector<std::vector<uint8_t>>& intermediates) {
  X509* certificate = Parse(leaf);
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  for (const auto& der : intermediates) sk_X509_push(untrusted, Parse(der));
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  bool verified = false;
  if (certificate != nullptr && X509_STORE_CTX_init(context, static_cast<X509_STORE*>(store), certificate, untrusted) == 1)
    verified = X509_verify_cert(context) == 1;
  X509_STORE_CTX_free(context);
  sk_X509_pop_free(untrusted, X509_free);
  X509_free(certificate);
  return verified;
}

}  // namespace bench
