// Our RC4 against OpenSSL's legacy-provider RC4 on 64 KiB blocks.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <random>
#include <vector>

#include "core/crypto/rc4.h"

namespace {

// Encrypts a 64 KiB buffer in place, again and again, with two RC4 implementations under one
// 16-byte key. Each wrapper keys its cipher on construction, offers the same Apply and releases
// everything on destruction. BM_Ours first compares both results on equal blocks, so it needs the
// legacy provider too, and is skipped without it.
constexpr size_t kBlock = 64 * 1024;
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::vector<uint8_t> Block() {
  // The fixed seed makes every block equal, which the comparison in BM_Ours relies on.
  std::mt19937 generator(1);
  std::vector<uint8_t> bytes(kBlock);
  for (uint8_t& b : bytes) b = uint8_t(generator());
  return bytes;
}

// Members are initialised in the order declared, so the providers are loaded before the cipher is
// fetched from them.
struct OpenSSLRC4 {
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so it is
  // loaded here too.
  OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  OpenSSLRC4() {
    // Without the legacy provider `cipher` is null and the context stays unkeyed; callers test
    // `cipher` before Apply.
    if (cipher != nullptr) EVP_EncryptInit_ex2(context, cipher, kKey, nullptr, nullptr);
  }
  ~OpenSSLRC4() {
    EVP_CIPHER_CTX_free(context);
    EVP_CIPHER_free(cipher);
    if (standard != nullptr) OSSL_PROVIDER_unload(standard);
    if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
  }
  void Apply(std::vector<uint8_t>& buffer) {
    int done = 0;
    // A stream cipher's output is as long as its input, so no final call is needed. The key stream
    // runs on from one call to the next.
    EVP_EncryptUpdate(context, buffer.data(), &done, buffer.data(), int(buffer.size()));
  }
};

struct OurRC4 {
  void* state = RC4_Create();
  OurRC4() { RC4_SetEncryptKey(state, kKey, sizeof kKey, nullptr, 0); }
  ~OurRC4() { RC4_Delete(&state); }
  void Apply(std::vector<uint8_t>& buffer) { RC4_Encrypt(state, nullptr, 0, buffer.data(), int32_t(buffer.size())); }
};

void BM_Ours(benchmark::State& state) {
  OpenSSLRC4 reference;
  if (reference.cipher == nullptr) return state.SkipWithError("no legacy RC4 to compare with");
  OurRC4 ours;
  std::vector<uint8_t> mine = Block(), theirs = Block();
  ours.Apply(mine);
  reference.Apply(theirs);
  if (mine != theirs) return state.SkipWithError("key streams differ");
  for (auto _ : state) {
    ours.Apply(mine);
    benchmark::DoNotOptimize(mine.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlock));
}

void BM_OpenSSL(benchmark::State& state) {
  OpenSSLRC4 reference;
  if (reference.cipher == nullptr) return state.SkipWithError("no legacy RC4");
  std::vector<uint8_t> buffer = Block();
  for (auto _ : state) {
    reference.Apply(buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlock));
}

BENCHMARK(BM_Ours);
BENCHMARK(BM_OpenSSL);

}  // namespace
