// Certificate chains against OpenSSL on the same trees (tests/core/trust/
// data): parse and walk leaf -> intermediate -> root with the root trusted,
// RSA-2048 and P-256, beside X509_verify_cert with the root in an
// X509_STORE; and one platform question beside X509_verify_cert on a kept
// directory store.
//
// Program files of 256 MiB signed by the outside tools: PEFile_Verify beside
// `osslsigncode verify`, the ELF check beside `openssl cms -verify` over the
// covered bytes, the Mach-O page check beside `sha256sum` of the file (each
// peer run as a program, so its start-up counts). The counter "rss_rise_kib"
// is the growth of the peak resident size over our checks.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/temp_path.h"
#include "bench/trust_openssl_peer.h"
#include "core/desktop/certificate-trust.h"
#include "core/trust/authenticate-switch.h"
#include "core/trust/cert-store.h"
#include "core/trust/elf-file.h"
#include "core/trust/macho-file.h"
#include "core/trust/pe-file.h"
#include "core/trust/x509-chain.h"
#include "core/trust/x509.h"

namespace {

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
  explicit PinnedStore(std::vector<uint8_t> der) : der_(std::move(der)) {
    CertStoreInterface_Init(&record_);
    CertStoreInterface_SetAddRefCallback(&record_, nullptr, [](CertStoreInterface* store, void*) { return store; });
    CertStoreInterface_SetReleaseCallback(&record_, nullptr, [](CertStoreInterface** store, void*) {
      *store = nullptr;
      return 1;
    });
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

struct Tree {
  std::vector<uint8_t> leaf, intermediate, root;
};

Tree LoadTree(const char* kind) {
  const std::string prefix = kind;
  return {Der(prefix + "-leaf"), Der(prefix + "-int"), Der(prefix + "-root")};
}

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
  static const std::string directory = [] {
    char pattern[] = "/tmp/trust-bench-XXXXXX";
    const std::string made = mkdtemp(pattern);
    const std::string command = "cp " + std::string(TRUST_TREES_DIR) + "rsa-root.pem " + made +
                                "/ && openssl rehash " + made + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "openssl rehash failed\n");
    return made;
  }();
  return directory;
}

void BM_OursPlatformQuestion(benchmark::State& state) {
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
  if (!bench::OpenSSLParseAndVerify(store, der, {})) state.SkipWithError("OpenSSL does not trust rsa-int");
  for (auto _ : state) benchmark::DoNotOptimize(bench::OpenSSLParseAndVerify(store, der, {}));
}

// ---- Program files of 256 MiB ----

constexpr int64_t kProgramSize = 256 << 20;

bool Run(const std::string& command) {
  if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", command.c_str());
  return false;
}

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A PE32+ image with one 256 MiB section, written from the published layout.
constexpr char kMakePe[] = R"(
import struct, sys
size = int(sys.argv[2])
header = bytearray(0x400)
header[0:2] = b"MZ"
struct.pack_into("<I", header, 60, 64)
header[64:68] = b"PE\0\0"
struct.pack_into("<HHIIIHH", header, 68, 0x8664, 1, 0, 0, 0, 240, 0x22)
opt = 88
struct.pack_into("<HBBIIIII", header, opt, 0x20b, 14, 0, size, 0, 0, 0x1000, 0x1000)
struct.pack_into("<QIIHHHHHHIIIIHHQQQQII", header, opt + 24, 0x140000000, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0,
                 0x1000 + size, 0x400, 0, 3, 0x8160, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
section = opt + 240
struct.pack_into("<8sIIIIIIHHI", header, section, b".data", size, 0x1000, size, 0x400, 0, 0, 0, 0, 0xc0000040)
with open(sys.argv[1], "wb") as f:
    f.write(header)
    chunk = bytes(range(256)) * 4096
    for _ in range(size // len(chunk)):
        f.write(chunk)
)";

// The signed files, made once: a PKI, then the PE, ELF and Mach-O images.
struct ProgramFiles {
  std::string dir;
  bool ok = false;
  std::vector<uint8_t> root;
  std::string pe, elf, elf_covered, elf_signature, macho;
};

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const ProgramFiles& Programs() {
  static const ProgramFiles files = [] {
    ProgramFiles made;
    made.dir = BenchMakeTempDirectory("trust-programs");
    const std::string d = made.dir + "/";
    const std::string size = std::to_string(kProgramSize);
    made.pe = d + "signed.exe";
    made.elf = d + "signed.elf";
    made.elf_covered = d + "covered.elf";
    made.elf_signature = d + "elf.cms";
    made.macho = d + "signed.macho";
    const std::string source = PROJECT_SOURCE_DIR;
    made.ok =
        !made.dir.empty() &&
        Run("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30 "
            "-subj /CN=BenchRoot -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign") &&
        Run("cd " + d + " && openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj /CN=BenchSigner") &&
        Run("cd " + d + " && printf 'extendedKeyUsage=codeSigning\n' > leaf.ext && openssl x509 -req -in leaf.csr "
            "-CA root.pem -CAkey root.key -CAcreateserial -days 30 -extfile leaf.ext -out leaf.pem") &&
        Run("cd " + d + " && openssl x509 -in root.pem -outform DER -out root.der && cat leaf.pem root.pem > certs.pem") &&
        Run("/usr/bin/python3 -c '" + std::string(kMakePe) + "' " + d + "plain.exe " + size) &&
        Run("osslsigncode sign -certs " + d + "certs.pem -key " + d + "leaf.key -h sha256 -in " + d +
            "plain.exe -out " + made.pe) &&
        Run("cp /bin/true " + made.elf_covered + " && head -c " + size + " /dev/urandom >> " + made.elf_covered) &&
        Run("cp " + made.elf_covered + " " + made.elf + " && python3 " + source + "/scripts/sign-elf.py " + made.elf +
            " " + d + "leaf.pem " + d + "leaf.key --chain " + d + "root.pem") &&
        Run("python3 " + source + "/tests/core/trust/make-macho.py " + made.macho + " " + d + "leaf.pem " + d +
            "leaf.key " + d + "root.pem --code-size " + size);
    if (made.ok) {
      // The ELF signature alone, for openssl: it sits between the covered
      // bytes and the 12-byte record and magic. Read in place, so the peak
      // resident size stays small before our checks run.
      const auto covered = std::filesystem::file_size(made.elf_covered);
      std::vector<char> signature(std::filesystem::file_size(made.elf) - covered - 12 - 28);
      std::ifstream in(made.elf, std::ios::binary);
      in.seekg(std::streamoff(covered));
      in.read(signature.data(), std::streamsize(signature.size()));
      std::ofstream(made.elf_signature, std::ios::binary).write(signature.data(), std::streamsize(signature.size()));
      made.root = ReadBytes(d + "root.der");
    }
    return made;
  }();
  return files;
}

void OursProgram(benchmark::State& state, bool (*verify)(CertStoreInterface*, const char*),
                 const std::string ProgramFiles::*file) {
  const ProgramFiles& files = Programs();
  if (!files.ok) return state.SkipWithError("the signed files could not be made");
  PinnedStore store(files.root);
  const long before = PeakRssKiB();
  if (!verify(store.record(), (files.*file).c_str())) return state.SkipWithError("the file does not verify");
  for (auto _ : state) benchmark::DoNotOptimize(verify(store.record(), (files.*file).c_str()));
  state.counters["rss_rise_kib"] = double(PeakRssKiB() - before);
  state.counters["peak_rss_kib"] = double(PeakRssKiB());
  state.SetBytesProcessed(int64_t(state.iterations()) * kProgramSize);
}

void PeerProgram(benchmark::State& state, const std::string& command) {
  if (!Programs().ok) return state.SkipWithError("the signed files could not be made");
  if (!Run(command)) return state.SkipWithError(("the peer refused: " + command).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(Run(command));
  state.SetBytesProcessed(int64_t(state.iterations()) * kProgramSize);
}

void BM_OursPE(benchmark::State& state) { OursProgram(state, PEFile_Verify, &ProgramFiles::pe); }
void BM_OsslsigncodePE(benchmark::State& state) {
  PeerProgram(state, "osslsigncode verify -CAfile " + Programs().dir + "/root.pem -in " + Programs().pe);
}
void BM_OursELF(benchmark::State& state) { OursProgram(state, ELFFile_Verify, &ProgramFiles::elf); }
void BM_OpenSSLELF(benchmark::State& state) {
  PeerProgram(state, "openssl cms -verify -binary -inform DER -in " + Programs().elf_signature + " -content " +
                         Programs().elf_covered + " -CAfile " + Programs().dir + "/root.pem -purpose any -out /dev/null");
}
void BM_OursMachO(benchmark::State& state) { OursProgram(state, MachOFile_Verify, &ProgramFiles::macho); }
void BM_Sha256sumMachO(benchmark::State& state) { PeerProgram(state, "sha256sum " + Programs().macho); }

BENCHMARK(BM_OursPE)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OsslsigncodePE)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OursELF)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenSSLELF)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OursMachO)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sha256sumMachO)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_CAPTURE(BM_OursChain, RSA2048, "rsa");
BENCHMARK_CAPTURE(BM_OpenSSLChain, RSA2048, "rsa");
BENCHMARK_CAPTURE(BM_OursChain, P256, "ec");
BENCHMARK_CAPTURE(BM_OpenSSLChain, P256, "ec");
BENCHMARK(BM_OursPlatformQuestion);
BENCHMARK(BM_OpenSSLPlatformQuestion);

}  // namespace
