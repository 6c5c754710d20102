// The OpenSSL side of bench/jws_bench.cpp (kept apart: OpenSSL's X509 and
// the system's own share a name): keys, signed tokens, certificates, and the
// peer's decode and thumbprint look-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jws_bench {

constexpr int kThumbprints = 10000;

// A 4 KB JSON payload.
std::string Payload();
// An RSA-2048 (ec false) or P-256 key; freed with FreeKey.
void* NewKey(bool ec);
void FreeKey(void* key);
// The compact RS256 or ES256 JWS of Payload().
std::string SignToken(void* key, bool ec);
// The key's SubjectPublicKeyInfo in standard Base64.
std::string PublicKeyBase64(void* key);
// base64url decoding, EVP_DigestVerify and an nlohmann::json parse.
bool PeerDecode(void* key, const std::string& token, bool ec);
// The DER of a self-signed SHA-256 certificate of the key.
std::vector<uint8_t> CertificateDer(void* key);

}  // namespace jws_bench
