// Certificate chains against OpenSSL on the same trees (tests/core/trust/
// data): parse and walk leaf -> intermediate -> root with the root trusted,
// RSA-2048 and P-256, beside X509_verify_cert with the root in an
// X509_STORE; and one platform question beside X509_verify_cert on a kept
// directory store.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/trust_openssl_peer.h"
#include "core/desktop/certificate-trust.h"
#include "core/trust/authenticate-switch.h"
#include "core/trust/cert-store.h"
#include "core/trust/x509-chain.h"
#include "core/trust/x509.h"

namespace {

// Our own X509 code turns the PEM file into DER, and both sides of each benchmark are then fed the
// same bytes. The vector is filled before X509_Delete, so the result does not depend on the
// certificate object.
std::vector<uint8_t> Der(const std::string& name) {
  std::ifstream in(std::string(TRUST_TREES_DIR) + name + ".pem", std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  X509* x509 = X509_Create();
  X509_SetBase64(x509, pem.data(), int32_t(pem.size()));
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  X509_GetASN1(x509, &bytes, &length);
  std::vector<uint8_t> der(bytes, bytes + length);
  X509_Delete(x509);
  return der;
}

// Trusts the one certificate whose DER bytes it holds.
class PinnedStore {
 public:
  // The trust callback gets `this` as its user pointer, so the store must stay at its address
  // while anyone uses the record; a copied or moved PinnedStore would still point at the first
  // object.
  explicit PinnedStore(std::vector<uint8_t> der) : der_(std::move(der)) {
    CertStoreInterface_Init(&record_);
    // No references are counted, because the record is a member of this object and must not be
    // freed through the interface. AddRef hands back the same pointer, and release only clears the
    // caller's pointer and returns 1.
    CertStoreInterface_SetAddRefCallback(&record_, nullptr, [](CertStoreInterface* store, void*) { return store; });
    CertStoreInterface_SetReleaseCallback(&record_, nullptr, [](CertStoreInterface** store, void*) {
      *store = nullptr;
      return 1;
    });
    // Trust means byte equality with the pinned DER. The length is compared first, so memcmp never
    // reads past the shorter certificate. The bool output is left untouched.
    CertStoreInterface_SetX509IsTrustedCallback(&record_, this, [](CertStoreInterface*, void* user, X509* x509, bool*) {
      const auto* self = static_cast<PinnedStore*>(user);
      const uint8_t* bytes = nullptr;
      int32_t length = 0;
      X509_GetASN1(x509, &bytes, &length);
      return size_t(length) == self->der_.size() && std::memcmp(bytes, self->der_.data(), self->der_.size()) == 0;
    });
    CertStoreInterface_SetX509IsTrustedJWSCallback(
        &record_, nullptr, [](CertStoreInterface*, void*, void*, CryptAsymmetric**, bool*) { return false; });
  }
  CertStoreInterface* record() { return &record_; }

 private:
  CertStoreInterface record_;
  std::vector<uint8_t> der_;
};

// Kept as DER rather than parsed objects, so that parsing can be repeated in every timed
// iteration.
struct Tree {
  std::vector<uint8_t> leaf, intermediate, root;
};

// The kind is a file name prefix: "ec" loads ec-leaf, ec-int and ec-root.
Tree LoadTree(const char* kind) {
  const std::string prefix = kind;
  return {Der(prefix + "-leaf"), Der(prefix + "-int"), Der(prefix + "-root")};
}

// Certificates are added leaf first, and the walk starts from chain.First(). Each call parses all
// three, while the OpenSSL side parses only leaf and intermediate per call because its root
// already sits in the store.
bool OursParseAndWalk(const Tree& tree, CertStoreInterface* store) {
  core::X509Chain chain;
  for (const auto* der : {&tree.leaf, &tree.intermediate, &tree.root}) {
    X509* x509 = X509_Create();
    X509_BuildFromBuffer(x509, der->data(), int32_t(der->size()));
    chain.Add(x509);
  }
  return chain.VerifyX509(chain.First(), store);
}

void BM_OursChain(benchmark::State& state, const char* kind) {
  const Tree tree = LoadTree(kind);
  PinnedStore store(tree.root);
  // One untimed trial proves that the tree verifies; after SkipWithError the loop below runs no
  // iterations, so a failing walk is not reported as a fast one.
  if (!OursParseAndWalk(tree, store.record())) state.SkipWithError("the tree does not verify");
  for (auto _ : state) benchmark::DoNotOptimize(OursParseAndWalk(tree, store.record()));
}

void BM_OpenSSLChain(benchmark::State& state, const char* kind) {
  const Tree tree = LoadTree(kind);
  void* store = bench::OpenSSLStoreWithRoot(tree.root);
  if (!bench::OpenSSLParseAndVerify(store, tree.leaf, {tree.intermediate}))
    state.SkipWithError("OpenSSL does not verify the tree");
  for (auto _ : state) benchmark::DoNotOptimize(bench::OpenSSLParseAndVerify(store, tree.leaf, {tree.intermediate}));
}

// A hashed directory holding rsa-root; the question is about rsa-int.
std::string PlatformDirectory() {
  // Made once per process on first use and shared by both platform benchmarks, so they search the
  // same directory.
  static const std::string directory = [] {
    char pattern[] = "/tmp/trust-bench-XXXXXX";
    const std::string made = mkdtemp(pattern);
    // OpenSSL looks certificates up in a directory by subject hash, so the copied PEM is found
    // only through the hashed names that rehash creates.
    const std::string command = "cp " + std::string(TRUST_TREES_DIR) + "rsa-root.pem " + made +
                                "/ && openssl rehash " + made + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "openssl rehash failed\n");
    return made;
  }();
  return directory;
}

void BM_OursPlatformQuestion(benchmark::State& state) {
  // The directory has to be set before the first question, which is asked ahead of the loop.
  Platform_SetTrustStoreDirectory(PlatformDirectory().c_str());
  const std::vector<uint8_t> der = Der("rsa-int");
  bool denied = false;
  if (!Platform_AuthenticateCertificate(der.data(), int(der.size()), false, &denied))
    state.SkipWithError("the platform store does not trust rsa-int");
  for (auto _ : state)
    benchmark::DoNotOptimize(Platform_AuthenticateCertificate(der.data(), int(der.size()), false, &denied));
}

void BM_OpenSSLPlatformQuestion(benchmark::State& state) {
  void* store = bench::OpenSSLDirectoryStore(PlatformDirectory());
  const std::vector<uint8_t> der = Der("rsa-int");
  // The intermediates are empty: the issuer of rsa-int has to come from the directory.
  if (!bench::OpenSSLParseAndVerify(store, der, {})) state.SkipWithError("OpenSSL does not trust rsa-int");
  for (auto _ : state) benchmark::DoNotOptimize(bench::OpenSSLParseAndVerify(store, der, {}));
}

// The second argument only names the benchmark in the output; the third is the prefix passed to
// LoadTree.
BENCHMARK_CAPTURE(BM_OursChain, RSA2048, "rsa");
BENCHMARK_CAPTURE(BM_OpenSSLChain, RSA2048, "rsa");
BENCHMARK_CAPTURE(BM_OursChain, P256, "ec");
BENCHMARK_CAPTURE(BM_OpenSSLChain, P256, "ec");
BENCHMARK(BM_OursPlatformQuestion);
BENCHMARK(BM_OpenSSLPlatformQuestion);

}  // namespace
