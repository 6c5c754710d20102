// Base64 encoding and decoding of 1 MiB beside OpenSSL's EVP_EncodeBlock and
// EVP_DecodeBlock. Both sides are checked against each other before timing.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "core/text/base64.h"

namespace {

constexpr size_t kSize = 1 << 20;

const std::vector<uint8_t>& Input() {
  // Built once on first use; the fixed seed gives the same bytes in every run.
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> data(kSize);
    std::mt19937 random(64);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    return data;
  }();
  return bytes;
}

const std::string& Encoded() {
  static const std::string text = core::Base64::Encode(Input(), SIZE_MAX);
  return text;
}

// Each benchmark calls this before its loop, which also builds both shared buffers outside the
// timing.
bool SameAsOpenSsl(benchmark::State& state) {
  // EVP_EncodeBlock adds a terminating NUL that its result doesn't count. 1048576 bytes make
  // 349526 groups of three, the last one padded, so 1398104 characters and one more for the NUL.
  std::string openssl(Encoded().size() + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(openssl.data()), Input().data(),
                                     static_cast<int>(Input().size()));
  openssl.resize(static_cast<size_t>(length));
  if (openssl != Encoded() || core::Base64::Decode(Encoded(), false) != Input()) {
    state.SkipWithError("the encodings differ");
    return false;
  }
  return true;
}

void BM_Base64Encode(benchmark::State& state) {
  if (!SameAsOpenSsl(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(core::Base64::Encode(Input(), SIZE_MAX));
  // Both directions count the 1 MiB of binary data, not the longer text, so that their rates
  // compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Base64Encode);

void BM_OpenSslEncodeBlock(benchmark::State& state) {
  if (!SameAsOpenSsl(state)) return;
  for (auto _ : state) {
    // Allocated per call like the std::string the Base64 encoder returns.
    std::string out(Encoded().size() + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), Input().data(), static_cast<int>(kSize));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_OpenSslEncodeBlock);

void BM_Base64Decode(benchmark::State& state) {
  if (!SameAsOpenSsl(state)) return;
  // The result is built and freed on each pass, so its allocation is timed here as in the OpenSSL
  // loop.
  for (auto _ : state) benchmark::DoNotOptimize(core::Base64::Decode(Encoded(), false));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Base64Decode);

void BM_OpenSslDecodeBlock(benchmark::State& state) {
  if (!SameAsOpenSsl(state)) return;
  for (auto _ : state) {
    // EVP_DecodeBlock writes three bytes for every four characters and turns padding into zero
    // bytes. The room needed is therefore 1398104 / 4 * 3 = 1048578, two more than the input had.
    std::vector<uint8_t> out(Encoded().size() / 4 * 3);
    EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(Encoded().data()),
                    static_cast<int>(Encoded().size()));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_OpenSslDecodeBlock);

}  // namespace
