// OpenSSL keys for the benchmarks that measure our crypto beside OpenSSL's.
#pragma once

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <vector>

namespace bench {

// A fresh 2048-bit RSA key (group null) or an EC key on the named group
// ("P-256", "P-384", ...). The caller frees it with EVP_PKEY_free.
inline EVP_PKEY* GenerateKey(const char* algorithm, const char* group) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr);
  EVP_PKEY_keygen_init(ctx);
  if (group == nullptr) {
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048);
  } else {
    EVP_PKEY_CTX_set_group_name(ctx, group);
  }
  EVP_PKEY* key = nullptr;
  EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

// The key's SubjectPublicKeyInfo in DER.
inline std::vector<uint8_t> PublicKeyDer(EVP_PKEY* key) {
  std::vector<uint8_t> der(size_t(i2d_PUBKEY(key, nullptr)));
  uint8_t* out = der.data();
  i2d_PUBKEY(key, &out);
  return der;
}

}  // namespace bench
