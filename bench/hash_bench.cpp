// Our digests against OpenSSL's on 64 KiB blocks: our MD5 routine against
// OpenSSL's MD5, and SHA-1/SHA-256 through the Hash handle against EVP
// directly (the handle should add nothing measurable).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "core/crypto/hash.h"

namespace {

constexpr size_t kBlock = 64 * 1024;

// Filled once from a fixed seed and shared by both sides, so they hash the same bytes in every
// run. Each byte is the low 8 bits of one generator output.
const std::vector<uint8_t>& Block() {
  static const std::vector<uint8_t> block = [] {
    std::mt19937 generator(1);
    std::vector<uint8_t> bytes(kBlock);
    for (uint8_t& b : bytes) b = uint8_t(generator());
    return bytes;
  }();
  return block;
}

// One digest over `blocks` blocks through OpenSSL EVP.
std::vector<uint8_t> EVPDigest(const EVP_MD* md, int blocks) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // The context is set up and freed for every digest, as OurDigest does with its handle, so both
  // timings carry that cost.
  EVP_DigestInit_ex2(context, md, nullptr);
  for (int i = 0; i < blocks; i++) EVP_DigestUpdate(context, Block().data(), kBlock);
  std::vector<uint8_t> digest(EVP_MD_get_size(md));
  EVP_DigestFinal_ex(context, digest.data(), nullptr);
  EVP_MD_CTX_free(context);
  return digest;
}

std::vector<uint8_t> OurDigest(const HashInterface* hash_interface, int blocks) {
  Hash* hash = Hash_Create();
  Hash_SetInterface(hash, hash_interface);
  for (int i = 0; i < blocks; i++) Hash_Process(hash, Block().data(), kBlock);
  // The size comes from the interface, so the same code serves digests of different lengths.
  std::vector<uint8_t> digest(hash_interface->kDigestSize);
  Hash_GetDigest(hash, digest.data(), digest.size());
  Hash_Delete(&hash);
  return digest;
}

// Stops the run when the two implementations disagree.
void CheckSame(benchmark::State& state, const HashInterface* ours, const EVP_MD* theirs) {
  // Three blocks, so the check also covers state carried from one update to the next. It runs
  // before the timed loop.
  if (OurDigest(ours, 3) != EVPDigest(theirs, 3)) state.SkipWithError("digests differ");
}

// 16 blocks of 64 KiB make 1 MiB per digest, which keeps the cost of setup and allocation small
// beside the hashing.
constexpr int kBlocksPerDigest = 16;

void BM_Ours(benchmark::State& state, const HashInterface* hash_interface, const char* evp_name) {
  // Fetched once, so looking up the algorithm by name is not timed; the reference is given back at
  // the end.
  EVP_MD* md = EVP_MD_fetch(nullptr, evp_name, nullptr);
  CheckSame(state, hash_interface, md);
  for (auto _ : state) benchmark::DoNotOptimize(OurDigest(hash_interface, kBlocksPerDigest));
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlocksPerDigest * int64_t(kBlock));
  EVP_MD_free(md);
}

void BM_OpenSSL(benchmark::State& state, const char* evp_name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, evp_name, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(EVPDigest(md, kBlocksPerDigest));
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlocksPerDigest * int64_t(kBlock));
  EVP_MD_free(md);
}

// The interface and the OpenSSL name must mean the same algorithm, or CheckSame stops the run.
BENCHMARK_CAPTURE(BM_Ours, MD5, &kMD5HashInterface, "MD5");
BENCHMARK_CAPTURE(BM_OpenSSL, MD5, "MD5");
BENCHMARK_CAPTURE(BM_Ours, SHA1, &kSHA1HashInterface, "SHA1");
BENCHMARK_CAPTURE(BM_OpenSSL, SHA1, "SHA1");
BENCHMARK_CAPTURE(BM_Ours, SHA256, &kSHA256HashInterface, "SHA256");
BENCHMARK_CAPTURE(BM_OpenSSL, SHA256, "SHA256");

}  // namespace
