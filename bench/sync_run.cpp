// The two halves of scripts/bench-sync.sh, whose nginx and curl run in
// other processes (and network namespaces):
//
//   bench_sync_run make ROOT MIB PIECE_KIB
//     a version of MIB MiB in gzip pieces of PIECE_KIB KiB (a file each,
//     half random bytes, half text) below ROOT/www as a piece server serves
//     it ("pieces/<first two>/<digest>.kelvopiece", the metafile at
//     "meta.json"); ROOT/sums holds each file's SHA-1 (sha1sum -c) and
//     ROOT/pieces each piece's path, in file order.
//
//   bench_sync_run sync URL OUT REQUESTS CONNECTIONS
//     a repository refreshed from URL/meta.json and synchronised into the
//     empty folder OUT with REQUESTS requests over a web pool of CONNECTIONS
//     connections per host; prints the seconds the sync took and its log.
//     BENCH_TRUST_DIR: a hashed certificate directory an https:// server's
//     certificate is checked against.
//
// Exit status 0 only when every step ended cleanly.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/repository/repository.h"
#include "bench/base_bench_support.h"
#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/desktop/certificate-trust.h"
#include "core/formats/json.h"
#include "core/web/webpool.h"
#include "tests/base/repository/repository_driver.h"
#include "tests/base/support/copy_storages.h"

namespace {

namespace fs = std::filesystem;

// Piece `index`: its first half random, its second words of a small
// vocabulary in random order, as text compresses.
std::vector<uint8_t> PieceContent(int index, size_t size) {
  static const char* const kWords[] = {"piece ", "version ", "storage ", "request ", "the ", "of ", "and ",
                                       "repository ", "digest ", "file\n", "a ", "to ", "sync ", "pool "};
  std::mt19937 generator(uint32_t(index) * 2654435761u + 1);
  std::vector<uint8_t> bytes(size);
  size_t at = 0;
  for (; at < size / 2; ++at) bytes[at] = uint8_t(generator());
  while (at < size) {
    const char* word = kWords[generator() % (sizeof kWords / sizeof kWords[0])];
    for (; *word != '\0' && at < size; ++word) bytes[at++] = uint8_t(*word);
  }
  return bytes;
}

std::vector<uint8_t> GzipPiece(const std::vector<uint8_t>& content) {
  // The piece header with the gzip flag, then the gzip stream.
  std::vector<uint8_t> out = {0x6e, 0x2b, 0x3b, 0x61, 0, 2};
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  out.resize(6 + deflateBound(&stream, uLong(content.size())));
  stream.next_in = const_cast<uint8_t*>(content.data());
  stream.avail_in = uInt(content.size());
  stream.next_out = out.data() + 6;
  stream.avail_out = uInt(out.size() - 6);
  deflate(&stream, Z_FINISH);
  out.resize(6 + stream.total_out);
  deflateEnd(&stream);
  return out;
}

int Make(const std::string& root, int mib, int piece_kib) {
  const size_t piece_size = size_t(piece_kib) * 1024;
  const int pieces = int(int64_t(mib) * 1024 / piece_kib);
  std::vector<std::vector<uint8_t>> digests(size_t(pieces), std::vector<uint8_t>(20));
  std::vector<std::string> paths(static_cast<size_t>(pieces));
  std::vector<std::thread> workers;
  const unsigned count = std::max(1u, std::thread::hardware_concurrency() / 2);
  for (unsigned w = 0; w < count; ++w) {
    workers.emplace_back([&, w] {
      for (int i = int(w); i < pieces; i += int(count)) {
        const std::vector<uint8_t> content = PieceContent(i, piece_size);
        Hash_QuickDigest(&kSHA1HashInterface, content.data(), content.size(), digests[size_t(i)].data(), 20);
        const std::string hex = Hash_QuickString(&kSHA1HashInterface, content.data(), content.size());
        paths[size_t(i)] = "pieces/" + hex.substr(0, 2) + "/" + hex + ".kelvopiece";
        fs::create_directories(fs::path(root + "/www/" + paths[size_t(i)]).parent_path());
        const std::vector<uint8_t> piece = GzipPiece(content);
        std::ofstream(root + "/www/" + paths[size_t(i)], std::ios::binary)
            .write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::vector<std::pair<std::string, int64_t>> files;
  std::ofstream sums(root + "/sums");
  std::ofstream list(root + "/pieces");
  for (int i = 0; i < pieces; ++i) {
    files.emplace_back("f" + std::to_string(i) + ".bin", int64_t(piece_size));
    for (uint8_t b : digests[size_t(i)]) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", b);
      sums << hex;
    }
    sums << "  f" << i << ".bin\n";
    list << paths[size_t(i)] << "\n";
  }
  bench::WriteText(root + "/www/meta.json", bench::MetaFileText(files, int32_t(piece_size), "SHA1", digests));
  return 0;
}

int Sync(const std::string& url, const std::string& out, int requests, int connections) {
  // An https:// server's certificate is checked against this directory's
  // (hashed) certificates instead of the system's.
  if (const char* trust = std::getenv("BENCH_TRUST_DIR")) Platform_SetTrustStoreDirectory(trust);
  bench::GetServices();
  core::WebPool::Get().SetMaxConnectionsPerHost(connections);
  void* app = Dictionary_Create();
  core::JSON(app).Load(test::copy::kStorageDefaults);
  const std::string state = out + ".state/";
  fs::create_directories(out);
  fs::create_directories(state);
  const std::string count = std::to_string(requests);
  const std::string config = R"({"repository":"bench","metafile":")" + state + R"(meta.json","remote":{"id":"bench",)" +
                             R"("metafile":")" + url + R"(/meta.json","type":"httpPiece","flags":"pad","url":")" + url +
                             R"(/"},"local":{"type":"file","path":")" + out + R"(/"},"requests":)" + count +
                             R"(,"fileCompletes":)" + count + "}";
  test::RepositoryDriver driver{bench::GetServices().main.get()};
  Repository* repository = driver.Make(config, app);
  Repository_SetActive(repository, true);
  Repository_SetRefresh(repository, true);
  bool ok = driver.Until(repository, REPOSITORY_STATEFLAG_REFRESH, 1800);
  const auto start = std::chrono::steady_clock::now();
  Repository_SetSync(repository, true);
  ok = ok && driver.Until(repository, REPOSITORY_STATEFLAG_SYNC, 1800) && Repository_GetErrorCount(repository) == 0;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  driver.Close(&repository);
  Dictionary_Release(&app);
  std::printf("seconds %.3f\n", seconds);
  std::fprintf(stderr, "%s", driver.log.c_str());
  fs::remove_all(state);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "make")
    return Make(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()));
  if (args.size() == 5 && args[0] == "sync")
    return Sync(args[1], args[2], std::atoi(args[3].c_str()), std::atoi(args[4].c_str()));
  std::fprintf(stderr, "usage: %s make ROOT MIB PIECE_KIB | sync URL OUT REQUESTS CONNECTIONS\n", argv[0]);
  return 2;
}
