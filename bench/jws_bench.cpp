// JWS_Decode of a 4 KB payload beside OpenSSL's EVP_DigestVerify on the
// same text plus base64url decoding and an nlohmann::json parse, for RS256
// (RSA-2048) and ES256 (P-256); and CertStoreThumbprint::IsTrusted over
// 10,000 configured thumbprints beside X509_digest and a std::unordered_set
// (the peer's side is bench/jws_bench_peer.cpp). Keys, tokens and
// certificates are made before timing, and each pair checks first that both
// sides accept the input.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/jws_bench_peer.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/runtime/core-class.h"
#include "core/text/base64.h"
#include "core/trust/cert-store-plain.h"
#include "core/trust/cert-store-thumbprint.h"
#include "core/trust/cert-store.h"
#include "core/trust/jws.h"
#include "core/trust/x509.h"

namespace {

using namespace jws_bench;

bool OurDecode(CertStoreInterface* store, const std::string& token, void* target) {
  core::JSON json(target);
  return JWS_Decode(&json, nullptr, store, token.data(), token.size(), true);
}

void BM_JWS_Ours(benchmark::State& state) {
  const bool ec = state.range(0) != 0;
  void* key = NewKey(ec);
  const std::string token = SignToken(key, ec);
  CertStoreKey* key_store = CertStoreKey_Create();
  CertStoreKey_Decode(key_store, PublicKeyBase64(key).c_str());
  CertStoreInterface* store = CertStoreKey_GetInterfaceHandle(key_store);
  Class_Release(reinterpret_cast<void**>(&key_store));
  void* target = Dictionary_Create();
  if (!OurDecode(store, token, target) || !PeerDecode(key, token, ec))
    state.SkipWithError("the token does not verify on both sides");
  for (auto _ : state) benchmark::DoNotOptimize(OurDecode(store, token, target));
  Dictionary_Release(&target);
  CertStoreInterface_Release(&store);
  FreeKey(key);
}
BENCHMARK(BM_JWS_Ours)->ArgName("es")->Arg(0)->Arg(1);

void BM_Thumbprint_Ours(benchmark::State& state) {
  void* key = NewKey(false);
  const std::vector<uint8_t> der = CertificateDer(key);
  X509* certificate = X509_Create();
  X509_BuildFromBuffer(certificate, der.data(), int32_t(der.size()));
  core::CertStoreThumbprint store(256, 1800);
  void* dictionary = Dictionary_Create();
  std::vector<uint8_t> digest(32);
  for (int i = 0; i < kThumbprints; ++i) {
    digest[0] = uint8_t(i);
    digest[1] = uint8_t(i >> 8);
    Dictionary_SetStringByKey(dictionary, std::to_string(i).c_str(), core::Base64::Encode(digest, SIZE_MAX));
  }
  uint8_t own[32];
  X509_Thumbprint(certificate, &kSHA256HashInterface, own, sizeof own);
  Dictionary_SetStringByKey(dictionary, "own", core::Base64::Encode(std::vector<uint8_t>(own, own + 32), SIZE_MAX));
  CertStoreThumbprint_TrustDictionary(&store, dictionary);
  bool denied = false;
  if (!store.IsTrusted(certificate, false, &denied)) state.SkipWithError("the certificate is not trusted");
  for (auto _ : state) benchmark::DoNotOptimize(store.IsTrusted(certificate, false, &denied));
  Dictionary_Release(&dictionary);
  X509_Delete(certificate);
  FreeKey(key);
}
BENCHMARK(BM_Thumbprint_Ours);

}  // namespace
