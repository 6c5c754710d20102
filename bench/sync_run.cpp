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
//     The repository runs on a thread of its own and the web pool on the
//     main thread, as in the application.
//     BENCH_TRUST_DIR: a hashed certificate directory an https:// server's
//     certificate is checked against.
//
// Exit status 0 only when every step ended cleanly.
#include <zlib.h>

#include <atomic>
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
#include "core/core.h"
#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/desktop/certificate-trust.h"
#include "core/formats/json.h"
#include "core/runtime/core-class.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/web/webpool.h"
#include "tests/base/support/copy_storages.h"
#include "tests/base/support/log_lines.h"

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

// The repository's own thread, as the application's repository task runs
// it: its event queue, passes of the repository at most 1 ms apart, the
// queue flushed after each. The main thread meanwhile only runs the global
// queue (the web pool's passes, the transfers' hand-overs), as the
// application's main loop does.
struct Owner {
  std::string config;
  void* app = nullptr;
  test::LogLines log;  // lines come from the storages' pools too
  std::atomic<bool> finished{false};
  bool ok = false;
  double seconds = 0;

  // Passes until the machine with `state_bit` has come and gone (or, for
  // 0, the repository is shut down); false after `limit` seconds.
  static bool Until(Repository* repository, EventQueue* queue, uint32_t state_bit, int limit) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    bool seen = false;
    while (std::chrono::steady_clock::now() < deadline) {
      Thread_Wait(1);
      Thread_Tick();
      Repository_Process(repository);
      EventQueue_Flush(queue);
      if (state_bit == 0) {
        if (Repository_IsShutdown(repository)) return true;
        continue;
      }
      const uint32_t flags = Repository_GetStateFlags(repository);
      seen |= (flags & state_bit) != 0;
      if (seen && (flags & state_bit) == 0) return true;
    }
    return false;
  }

  static void* Run(void* user) {
    auto* self = static_cast<Owner*>(user);
    EventQueue* queue = EventQueue_Create();
    EventQueue_SetName(queue, "Repository");
    EventQueue_SetThreadId(queue, Thread_GetCurrentId());
    Repository* repository = Repository_Create();
    Repository_SetLogCallback(repository, &self->log, test::LogLines::Collect);
    Repository_SetAuthenticateCallback(repository, nullptr, [](Repository*, void*, const char*) { return false; });
    Repository_SetThreadId(repository, Thread_GetCurrentId());
    Repository_SetEventQueue(repository, queue);
    Repository_SetConfigHandle(repository, self->app);
    void* dictionary = Dictionary_Create();
    core::JSON(dictionary).Load(self->config);
    Repository_SetConfigDictionaryHandle(repository, dictionary);
    Dictionary_Release(&dictionary);
    Repository_SetActive(repository, true);
    Repository_SetRefresh(repository, true);
    bool ok = Until(repository, queue, REPOSITORY_STATEFLAG_REFRESH, 1800);
    const auto start = std::chrono::steady_clock::now();
    Repository_SetSync(repository, true);
    ok = ok && Until(repository, queue, REPOSITORY_STATEFLAG_SYNC, 1800) && Repository_GetErrorCount(repository) == 0;
    self->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Repository_Shutdown(repository);
    ok = Until(repository, queue, 0, 60) && ok;
    void* handle = repository;
    Class_Release(&handle);
    while (!EventQueue_Flush(queue)) Thread_Wait(1);
    EventQueue_Release(&queue);
    self->ok = ok;
    self->finished = true;
    Thread_Signal(Thread_GetMainId());
    return nullptr;
  }
};

int Sync(const std::string& url, const std::string& out, int requests, int connections) {
  // An https:// server's certificate is checked against this directory's
  // (hashed) certificates instead of the system's.
  if (const char* trust = std::getenv("BENCH_TRUST_DIR")) Platform_SetTrustStoreDirectory(trust);
  bench::GetServices();
  core::WebPool::Get().SetMaxConnectionsPerHost(connections);
  Owner owner;
  owner.app = Dictionary_Create();
  core::JSON(owner.app).Load(test::copy::kStorageDefaults);
  const std::string state = out + ".state/";
  fs::create_directories(out);
  fs::create_directories(state);
  const std::string count = std::to_string(requests);
  owner.config = R"({"repository":"bench","metafile":")" + state + R"(meta.json","remote":{"id":"bench",)" +
                 R"("metafile":")" + url + R"(/meta.json","type":"httpPiece","flags":"pad","url":")" + url +
                 R"(/"},"local":{"type":"file","path":")" + out + R"(/"},"requests":)" + count +
                 R"(,"fileCompletes":)" + count + "}";
  void* thread = nullptr;
  CHECK_ASSERT(Thread_Begin(&thread, &owner, Owner::Run), "The repository's thread");
  while (!owner.finished) {
    Thread_Wait(10);
    bench::GetServices().main->Pump();
  }
  Thread_Join(-1, &thread);
  bench::GetServices().main->Pump();
  Dictionary_Release(&owner.app);
  std::printf("seconds %.3f\n", owner.seconds);
  for (const std::string& line : owner.log.Lines()) std::fprintf(stderr, "%s\n", line.c_str());
  fs::remove_all(state);
  return owner.ok ? 0 : 1;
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
