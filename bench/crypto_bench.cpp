// Our public-key code against OpenSSL on the same keys: RSA-2048 verify and
// sign, a 2048-bit modular power, ECDSA P-256 and P-384. Keys are made and
// loaded before timing, and each pair checks first that both sides agree.
// "live_blocks" is the change in live core blocks over the timed loop: a
// verify must leave nothing behind.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "bench/openssl_keys.h"
#include "core/crypto/asn1.h"
#include "core/crypto/bigint.h"
#include "core/crypto/crypt-asymmetric.h"
#include "core/crypto/ecdsa.h"
#include "core/crypto/rsa.h"
#include "core/runtime/memory-counters.h"

namespace {

// Not the hash of anything: verifying and signing take a ready digest. Its 32 bytes are the size
// that EVP_sha256 calls for, and the P-384 key signs the same value.
const std::vector<uint8_t> kDigest(32, 0x42);

std::vector<uint8_t> PrivateDer(EVP_PKEY* key) {
  // The call with nullptr only returns the DER length. The second call writes the bytes and moves
  // its pointer past them, hence the separate variable out.
  std::vector<uint8_t> der(size_t(i2d_PrivateKey(key, nullptr)));
  uint8_t* out = der.data();
  i2d_PrivateKey(key, &out);
  return der;
}

std::vector<uint8_t> OpenSSLSign(EVP_PKEY* key) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_sign_init(ctx);
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  size_t length = 0;
  // The first EVP_PKEY_sign, with no buffer, gives an upper bound for the length; the second signs
  // and sets the real length.
  EVP_PKEY_sign(ctx, nullptr, &length, kDigest.data(), kDigest.size());
  std::vector<uint8_t> signature(length);
  EVP_PKEY_sign(ctx, signature.data(), &length, kDigest.data(), kDigest.size());
  // A DER-encoded ECDSA signature varies in length and can be shorter than the bound, and the
  // leftover bytes would make it invalid.
  signature.resize(length);
  EVP_PKEY_CTX_free(ctx);
  return signature;
}

bool OpenSSLVerify(EVP_PKEY_CTX* ctx, const std::vector<uint8_t>& signature) {
  // EVP_PKEY_verify returns 0 for a wrong signature and a negative value for an error, so only 1
  // counts as success.
  return EVP_PKEY_verify(ctx, signature.data(), signature.size(), kDigest.data(), kDigest.size()) == 1;
}

// One initialised context serves any number of EVP_PKEY_verify calls, which keeps the setup out of
// the timed loop. The caller frees it.
EVP_PKEY_CTX* VerifyContext(EVP_PKEY* key) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_verify_init(ctx);
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  return ctx;
}

// Our handle bound from the key's SubjectPublicKeyInfo.
CryptAsymmetric* OurPublicKey(EVP_PKEY* key) {
  const std::vector<uint8_t> der = bench::PublicKeyDer(key);
  ASN1* root = ASN1_Create();
  ASN1_Decode(root, der.data(), int32_t(der.size()));
  CryptAsymmetric* crypt = CryptAsymmetric_Create();
  CryptAsymmetric_SetPublicKeyFromASN1(crypt, ASN1_GetElement(root, 0));
  // The tree goes here and der at the return, so the handle must not need either of them
  // afterwards. The caller releases the handle.
  ASN1_Delete(root);
  return crypt;
}

// Hands over the bare digest for RSA too and only names the DigestInfo format; BM_OursSign calls
// the interface table directly and has to put the prefix on itself.
bool OurVerify(CryptAsymmetric* crypt, const std::vector<uint8_t>& signature) {
  return CryptAsymmetric_Verify(crypt, kDigest.data(), int32_t(kDigest.size()), signature.data(),
                                int32_t(signature.size()), kCryptAsymmetricFormatDigestInfo);
}

struct Keys {
  EVP_PKEY* rsa = bench::GenerateKey("RSA", nullptr);
  EVP_PKEY* p256 = bench::GenerateKey("EC", "P-256");
  EVP_PKEY* p384 = bench::GenerateKey("EC", "P-384");
};

const Keys& TheKeys() {
  // Generated on the first call, which KeyOf makes before a timed loop starts; later benchmarks
  // get the same keys.
  static const Keys keys;
  return keys;
}

// 0 is RSA, 1 is P-256 and any other number P-384; the BENCHMARK_CAPTURE lines at the end pass
// these numbers.
EVP_PKEY* KeyOf(int which) {
  const Keys& keys = TheKeys();
  return which == 0 ? keys.rsa : which == 1 ? keys.p256 : keys.p384;
}

void BM_OursVerify(benchmark::State& state, int which) {
  EVP_PKEY* key = KeyOf(which);
  CryptAsymmetric* crypt = OurPublicKey(key);
  const std::vector<uint8_t> signature = OpenSSLSign(key);
  // After SkipWithError the timed loop runs no iterations, but the function goes on, so the
  // release below still happens.
  if (!OurVerify(crypt, signature)) state.SkipWithError("OpenSSL's signature does not verify");
  // Comes after the handle, the signature and one full verify, so that blocks made during setup or
  // once by the first verify stay out of live_blocks.
  core::memory::CountReset();
  for (auto _ : state) benchmark::DoNotOptimize(OurVerify(crypt, signature));
  // Read before the handle is released, so its teardown does not enter the change.
  state.counters["live_blocks"] = double(core::memory::CountedBlocks());
  CryptAsymmetric_Release(&crypt);
}

void BM_OpenSSLVerify(benchmark::State& state, int which) {
  EVP_PKEY* key = KeyOf(which);
  EVP_PKEY_CTX* ctx = VerifyContext(key);
  const std::vector<uint8_t> signature = OpenSSLSign(key);
  if (!OpenSSLVerify(ctx, signature)) state.SkipWithError("OpenSSL does not verify its own signature");
  for (auto _ : state) benchmark::DoNotOptimize(OpenSSLVerify(ctx, signature));
  EVP_PKEY_CTX_free(ctx);
}

// RSA signs a SHA-256 DigestInfo; ECDSA signs the digest.
void BM_OursSign(benchmark::State& state, int which) {
  EVP_PKEY* key = KeyOf(which);
  const std::vector<uint8_t> der = PrivateDer(key);
  const CryptAsymmetricInterface* table = which == 0 ? &kRSAInterface : &kECDSAInterface;
  void* object = table->Create();
  // The OID of P-256. Signing is registered for 0 and 1 only; a P-384 case would get past this
  // line with no curve set.
  if (which == 1) table->InitParams(object, "1.2.840.10045.3.1.7");
  table->SetPrivateKey(object, der.data(), int32_t(der.size()));
  std::vector<uint8_t> input = kDigest;
  if (which == 0) {
    const uint8_t prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                              0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    // The 19 prefix bytes and the 32 digest bytes make a 51-byte input. On the OpenSSL side the
    // library builds the DigestInfo itself, from the digest type set in the context.
    input.insert(input.begin(), prefix, prefix + sizeof prefix);
  }
  // Room for both cases: an RSA-2048 signature has 256 bytes, a DER-encoded P-256 signature at
  // most 72.
  std::vector<uint8_t> out(300);
  int32_t written = 0;
  if (!table->Sign(object, input.data(), int32_t(input.size()), out.data(), 300, &written)) {
    state.SkipWithError("signing failed");
  } else {
    // OpenSSLVerify passes the whole vector as the signature, so it is cut to the bytes written.
    out.resize(size_t(written));
    EVP_PKEY_CTX* ctx = VerifyContext(key);
    if (!OpenSSLVerify(ctx, out)) state.SkipWithError("OpenSSL refuses our signature");
    EVP_PKEY_CTX_free(ctx);
  }
  // Back to full size, since the timed calls state a capacity of 300.
  out.resize(300);
  for (auto _ : state)
    benchmark::DoNotOptimize(table->Sign(object, input.data(), int32_t(input.size()), out.data(), 300, &written));
  table->Delete(&object);
}

void BM_OpenSSLSign(benchmark::State& state, int which) {
  EVP_PKEY* key = KeyOf(which);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_sign_init(ctx);
  if (which == 0) EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  std::vector<uint8_t> out(512);
  for (auto _ : state) {
    // Both input and output: the capacity goes in, the signature's size comes out. Without the
    // reset, a 70-byte ECDSA signature would leave the next call a capacity of 70, where up to 72
    // bytes can be needed.
    size_t length = out.size();
    benchmark::DoNotOptimize(EVP_PKEY_sign(ctx, out.data(), &length, kDigest.data(), kDigest.size()));
  }
  EVP_PKEY_CTX_free(ctx);
}

// base^exponent mod n with the RSA key's modulus and 2048-bit operands.
struct PowerOperands {
  BIGNUM *n = BN_new(), *base = BN_new(), *exponent = BN_new();
  PowerOperands() {
    // n already points to a BIGNUM, so the modulus is copied into it rather than into a new one.
    EVP_PKEY_get_bn_param(TheKeys().rsa, "n", &n);
    // The result lies in 0 to n - 1, so the base needs no reduction first.
    BN_rand_range(base, n);
    BN_rand_range(exponent, n);
  }
};

// Both power benchmarks draw on this one set; the operands are random for each process, so two
// separate sets would time different exponents.
const PowerOperands& Operands() {
  static const PowerOperands operands;
  return operands;
}

// The bytes go over as big-endian with no leading zeros; a zero value becomes an empty buffer.
void ToBigInt(BigInt* x, const BIGNUM* bn) {
  std::vector<uint8_t> bytes(size_t(BN_num_bytes(bn)));
  BN_bn2bin(bn, bytes.data());
  BigInt_ImportBinary(x, bytes.data(), int(bytes.size()));
}

void BM_OursPower(benchmark::State& state) {
  BigInt n, base, exponent, r;
  ToBigInt(&n, Operands().n);
  ToBigInt(&base, Operands().base);
  ToBigInt(&exponent, Operands().exponent);
  // Built once before the loop, as mont is in BM_OpenSSLPower, so that both sides time the
  // exponentiation alone. Montgomery form needs an odd modulus, which an RSA modulus is.
  Montgomery* context = BigInt_MontgomeryCreate(&n);
  BN_CTX* bn_ctx = BN_CTX_new();
  BIGNUM* expected = BN_new();
  // With nullptr for the Montgomery context the call sets up its own, which costs nothing here
  // because this reference result is not timed.
  BN_mod_exp_mont(expected, Operands().base, Operands().exponent, Operands().n, bn_ctx, nullptr);
  BigInt_MontgomeryPower(&r, &base, &exponent, context);
  BigInt theirs;
  ToBigInt(&theirs, expected);
  if (!BigInt_Equal(&r, &theirs)) state.SkipWithError("powers differ");
  for (auto _ : state) BigInt_MontgomeryPower(&r, &base, &exponent, context);
  BigInt_MontgomeryDelete(&context);
  BN_free(expected);
  BN_CTX_free(bn_ctx);
}

void BM_OpenSSLPower(benchmark::State& state) {
  BN_CTX* bn_ctx = BN_CTX_new();
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  BN_MONT_CTX_set(mont, Operands().n, bn_ctx);
  BIGNUM* r = BN_new();
  for (auto _ : state)
    benchmark::DoNotOptimize(BN_mod_exp_mont(r, Operands().base, Operands().exponent, Operands().n, bn_ctx, mont));
  BN_free(r);
  BN_MONT_CTX_free(mont);
  BN_CTX_free(bn_ctx);
}

BENCHMARK_CAPTURE(BM_OursVerify, RSA2048, 0);
BENCHMARK_CAPTURE(BM_OpenSSLVerify, RSA2048, 0);
BENCHMARK_CAPTURE(BM_OursSign, RSA2048, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenSSLSign, RSA2048, 0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursPower)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSLPower)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OursVerify, P256, 1);
BENCHMARK_CAPTURE(BM_OpenSSLVerify, P256, 1);
BENCHMARK_CAPTURE(BM_OursVerify, P384, 2);
BENCHMARK_CAPTURE(BM_OpenSSLVerify, P384, 2);
BENCHMARK_CAPTURE(BM_OursSign, P256, 1);
BENCHMARK_CAPTURE(BM_OpenSSLSign, P256, 1);

}  // namespace
