// Compact JWS texts and key sets from outside. The input is a key set (JSON)
// and a text separated by the first line feed (no line feed: the text
// alone, with an empty key set). The text goes into JWS_Decode against an
// HMAC secret, a public key, the fuzzed key set and a thumbprint store,
// with verification on and off. None of it may crash, hang or read outside
// its input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/runtime/core-class.h"
#include "core/trust/cert-store-jwks.h"
#include "core/trust/cert-store-plain.h"
#include "core/trust/cert-store-thumbprint.h"
#include "core/trust/cert-store.h"
#include "core/trust/jws.h"

namespace {

// RFC 7515 A.1's secret and A.3's P-256 key.
constexpr char kSecret[] = "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ+EstJQLr/T+1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow==";
constexpr char kPublicKey[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEf83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEXH8UTNG72bfocs3+257rn0s2ldbqkLJK2KR"
    "iMohYjlrQ==";

CertStoreInterface* KeyStore(const char* base64) {
  CertStoreKey* store = CertStoreKey_Create();
  CertStoreKey_Decode(store, base64);
  CertStoreInterface* record = CertStoreKey_GetInterfaceHandle(store);
  Class_Release(reinterpret_cast<void**>(&store));
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view keys = newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
  const std::string_view text = newline == std::string_view::npos ? input : input.substr(newline + 1);

  void* key_set = Dictionary_Create();
  if (!keys.empty()) {
    core::JSON reader(key_set);
    reader.Load(keys.data(), keys.size());
  }
  CertStoreJWKS* jwks = CertStoreJWKS_Create();
  CertStoreJWKS_SetJWKSHandle(jwks, key_set);
  core::CertStoreThumbprint* thumbprints = CertStoreThumbprint_Create();
  CertStoreThumbprint_TrustDictionary(thumbprints, key_set);
  CertStoreInterface* stores[] = {KeyStore(kSecret), KeyStore(kPublicKey), CertStoreJWKS_GetInterfaceHandle(jwks),
                                  CertStoreThumbprint_GetInterfaceHandle(thumbprints)};
  core::JWSClaims claims;
  claims.Add(core::JWSClaim::Exp, true);
  claims.Add(core::JWSClaim::Nbf, true);
  void* target = Dictionary_Create();
  core::JSON json(target);
  const char* bytes = text.empty() ? "" : text.data();
  for (CertStoreInterface* store : stores) {
    JWS_Decode(&json, &claims, store, bytes, text.size(), true);
    JWS_Decode(&json, nullptr, store, bytes, text.size(), false);
  }
  for (CertStoreInterface*& store : stores) CertStoreInterface_Release(&store);
  Dictionary_Release(&target);
  CertStoreThumbprint_Release(&thumbprints);
  CertStoreJWKS_Release(&jwks);
  Dictionary_Release(&key_set);
  return 0;
}
