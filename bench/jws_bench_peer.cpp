// OpenSSL, base64url and nlohmann::json: the peer of the JWS benchmark.
#include "bench/jws_bench_peer.h"

#include <benchmark/benchmark.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>
#include <span>
#include <unordered_set>

#include "core/text/base64.h"

namespace jws_bench {

namespace {

// Makes the inputs both sides of the JWS benchmark use, and runs the OpenSSL side. A key leaves
// here as a void* from NewKey, is cast back by the functions that sign, export or verify with it,
// and lives until FreeKey. A token is built by Sign from Payload and taken apart by PeerVerify;
// for ES256 the signature changes from DER to R and S on the way out and back again on the way in.
// The thumbprint benchmark hashes a certificate and looks the digest up in a set. In Generate, a
// null group selects RSA with 2048 bits.
EVP_PKEY* Generate(const char* algorithm, const char* group) {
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

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string Payload() {
  std::string payload = R"({"iss": "bench", "items": [)";
  // The size is tested before each append, so the text ends a little above 4000 bytes. Every item
  // leaves a trailing comma, which is why the closing item below is needed to keep the array valid
  // JSON.
  for (int i = 0; payload.size() < 4000; ++i) payload += R"({"id": )" + std::to_string(i) + R"(, "name": "item"},)";
  payload += R"({"id": -1}]})";
  return payload;
}

namespace {

// The compact JWS of the payload; ES signatures become R followed by S.
std::string Sign(EVP_PKEY* key, const char* alg) {
  const std::string input = core::Base64::UrlEncode(Bytes(std::string(R"({"alg":")") + alg + "\"}")) + "." +
                            core::Base64::UrlEncode(Bytes(Payload()));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  size_t length = 0;
  EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const uint8_t*>(input.data()), input.size());
  std::vector<uint8_t> signature(length);
  EVP_DigestSign(ctx, signature.data(), &length, reinterpret_cast<const uint8_t*>(input.data()), input.size());
  // The first call only reports the room needed. A DER-coded ECDSA signature varies in length and
  // may come out shorter than that, so the vector is cut to what the second call wrote.
  signature.resize(length);
  EVP_MD_CTX_free(ctx);
  // OpenSSL gives ECDSA signatures as a DER sequence, while JWS wants two fixed 32-byte numbers
  // for P-256. RS256 signatures are used as they come.
  if (alg[0] == 'E') {
    const uint8_t* p = signature.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, long(signature.size()));
    std::vector<uint8_t> raw(64);
    // The padding is on the left: an R of 31 bytes gets one leading zero, so S starts at offset 32
    // whatever the values are.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32);
    ECDSA_SIG_free(sig);
    signature = raw;
  }
  return input + "." + core::Base64::UrlEncode(signature);
}

std::string PublicBase64(EVP_PKEY* key) {
  std::vector<uint8_t> der(size_t(i2d_PUBKEY(key, nullptr)));
  // i2d_PUBKEY moves the pointer it is given past the bytes it writes, so it gets a copy and not
  // the vector's own.
  uint8_t* out = der.data();
  i2d_PUBKEY(key, &out);
  return core::Base64::Encode(der, SIZE_MAX);
}

// base64url through OpenSSL's block decoder.
std::vector<uint8_t> PeerUrlDecode(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4 != 0) text += '=';
  std::vector<uint8_t> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
  // EVP_DecodeBlock counts padding as decoded zero bytes. "QQ==" yields n = 3 with pad = 2, which
  // leaves the single byte "A".
  size_t pad = 0;
  while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  out.resize(size_t(n) - pad);
  return out;
}

bool PeerVerify(EVP_PKEY* key, const std::string& token, bool ec) {
  const size_t first = token.find('.');
  const size_t last = token.rfind('.');
  // The header is decoded for its cost alone; the signature format follows `ec`, not the header's
  // alg.
  PeerUrlDecode(token.substr(0, first));
  const std::vector<uint8_t> payload = PeerUrlDecode(token.substr(first + 1, last - first - 1));
  std::vector<uint8_t> signature = PeerUrlDecode(token.substr(last + 1));
  if (ec) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes ownership of both numbers, so ECDSA_SIG_free releases them too. They
    // are copies of the signature's bytes, which lets the vector be reused for the DER form below.
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), 32, nullptr), BN_bin2bn(signature.data() + 32, 32, nullptr));
    signature.resize(size_t(i2d_ECDSA_SIG(sig, nullptr)));
    uint8_t* out = signature.data();
    i2d_ECDSA_SIG(sig, &out);
    ECDSA_SIG_free(sig);
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  // The signed text is everything before the last dot, which is exactly `last` bytes of the token.
  // Only 1 means success; a mismatch and an error return other values.
  const bool verified = EVP_DigestVerify(ctx, signature.data(), signature.size(),
                                         reinterpret_cast<const uint8_t*>(token.data()), last) == 1;
  EVP_MD_CTX_free(ctx);
  if (!verified) return false;
  // Parsing comes after verification, so a token that fails costs no JSON work.
  const nlohmann::json json = nlohmann::json::parse(payload.begin(), payload.end());
  return json.contains("iss");
}

// A self-signed certificate of a fresh RSA key.
::X509* PeerCertificate(EVP_PKEY* key) {
  ::X509* x = X509_new();
  // The version field counts from zero: 2 means X.509 v3.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const uint8_t*>("bench"), -1, -1, 0);
  // The issuer is a copy of the subject, as a self-signed certificate needs. `name` belongs to the
  // certificate and is not freed here.
  X509_set_issuer_name(x, name);
  X509_set_pubkey(x, key);
  // Signing comes last because the signature covers all the fields set above.
  X509_sign(x, key, EVP_sha256());
  return x;
}


}  // namespace

void* NewKey(bool ec) { return ec ? Generate("EC", "P-256") : Generate("RSA", nullptr); }
void FreeKey(void* key) { EVP_PKEY_free(static_cast<EVP_PKEY*>(key)); }
std::string SignToken(void* key, bool ec) { return Sign(static_cast<EVP_PKEY*>(key), ec ? "ES256" : "RS256"); }
std::string PublicKeyBase64(void* key) { return PublicBase64(static_cast<EVP_PKEY*>(key)); }
bool PeerDecode(void* key, const std::string& token, bool ec) {
  return PeerVerify(static_cast<EVP_PKEY*>(key), token, ec);
}

std::vector<uint8_t> CertificateDer(void* key) {
  ::X509* peer = PeerCertificate(static_cast<EVP_PKEY*>(key));
  std::vector<uint8_t> der(size_t(i2d_X509(peer, nullptr)));
  uint8_t* out = der.data();
  i2d_X509(peer, &out);
  // The DER bytes are already in the vector. The certificate holds its own reference to the key,
  // so the caller's key stays valid and still has to be freed.
  X509_free(peer);
  return der;
}

namespace {

void BM_JWS_OpenSSL(benchmark::State& state) {
  const bool ec = state.range(0) != 0;
  void* key = NewKey(ec);
  const std::string token = SignToken(key, ec);
  for (auto _ : state) benchmark::DoNotOptimize(PeerDecode(key, token, ec));
  FreeKey(key);
}
BENCHMARK(BM_JWS_OpenSSL)->ArgName("es")->Arg(0)->Arg(1);

void BM_Thumbprint_OpenSSL(benchmark::State& state) {
  EVP_PKEY* key = Generate("RSA", nullptr);
  ::X509* peer = PeerCertificate(key);
  std::unordered_set<std::string> set;
  std::string digest(32, '\0');
  for (int i = 0; i < kThumbprints; ++i) {
    // The two low bytes of i keep the entries distinct: 9999 is 0x270F and gives 0x0F, 0x27. This
    // holds for up to 65536 entries.
    digest[0] = char(i);
    digest[1] = char(i >> 8);
    set.insert(digest);
  }
  uint8_t own[32];
  unsigned int length = 0;
  X509_digest(peer, EVP_sha256(), own, &length);
  // The certificate's own digest joins the set, so the timed look-up is a hit.
  set.emplace(reinterpret_cast<char*>(own), 32);
  for (auto _ : state) {
    X509_digest(peer, EVP_sha256(), own, &length);
    benchmark::DoNotOptimize(set.contains(std::string(reinterpret_cast<char*>(own), length)));
  }
  X509_free(peer);
  EVP_PKEY_free(key);
}
BENCHMARK(BM_Thumbprint_OpenSSL);

}  // namespace

}  // namespace jws_bench
