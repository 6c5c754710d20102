// A version served by nginx on 127.0.0.1 as a piece server, for the
// benchmarks that install from one beside curl: 4 MiB pieces of random
// bytes at their digest addresses ("pieces/<first two>/<digest>.kelvopiece",
// plain or gzip), the metafile beside them at "/meta.json" (loaded into
// `metafile`), and curl's run of the same piece files, 12 transfers at once,
// to disk. Everything lives in the server's temporary folder and goes with
// it.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/base_bench_support.h"
#include "core/crypto/hash.h"
#include "tests/support/nginx_peer.h"

namespace bench {

constexpr int32_t kServedPieceSize = 4 << 20;
// Requests at once, ours and curl's alike.
constexpr int kServedSlots = 12;

struct ServedPieces {
  int32_t piece_size;
  std::unique_ptr<test::NginxPeer> nginx;
  MetaFile* metafile = MetaFile_Create();
  std::vector<std::string> paths;  // below the document root
  std::string out;                 // where an install or curl writes, below the server's folder

  // `one_file`: the pieces make one file; else each piece is a file of its
  // own, as curl writes them.
  ServedPieces(int pieces, bool gzip, bool one_file = false, int32_t size = kServedPieceSize) : piece_size(size) {
    GetServices();
    nginx = std::make_unique<test::NginxPeer>(test::NginxPeer::Options{});
    std::vector<std::vector<uint8_t>> digests;
    std::vector<uint8_t> block(static_cast<size_t>(piece_size));
    std::mt19937 generator(7);
    for (int i = 0; i < pieces; ++i) {
      for (uint8_t& b : block) b = uint8_t(generator() & 0x3f);
      std::vector<uint8_t> digest(20);
      Hash_QuickDigest(&kSHA1HashInterface, block.data(), block.size(), digest.data(), digest.size());
      digests.push_back(digest);
      const std::string hex = Hash_QuickString(&kSHA1HashInterface, block.data(), block.size());
      const std::string path = "pieces/" + hex.substr(0, 2) + "/" + hex + ".kelvopiece";
      std::filesystem::create_directories(std::filesystem::path(nginx->root() + path).parent_path());
      std::ofstream file(nginx->root() + path, std::ios::binary);
      if (gzip) {
        // Header with the gzip flag, then the gzip stream.
        const char header[6] = {0x6e, 0x2b, 0x3b, 0x61, 0, 2};
        file.write(header, sizeof header);
        std::vector<uint8_t> packed(compressBound(uLong(block.size())) + 32);
        z_stream stream{};
        deflateInit2(&stream, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        stream.next_in = block.data();
        stream.avail_in = uInt(block.size());
        stream.next_out = packed.data();
        stream.avail_out = uInt(packed.size());
        deflate(&stream, Z_FINISH);
        file.write(reinterpret_cast<const char*>(packed.data()), std::streamsize(stream.total_out));
        deflateEnd(&stream);
      } else {
        file.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
      }
      paths.push_back(path);
    }
    std::vector<std::pair<std::string, int64_t>> files;
    if (one_file) {
      files.emplace_back("big.bin", int64_t(pieces) * piece_size);
    } else {
      for (int i = 0; i < pieces; ++i) files.emplace_back("f" + std::to_string(i) + ".bin", piece_size);
    }
    WriteText(meta(), MetaFileText(files, piece_size, "SHA1", digests));
    LoadMetaFile(metafile, meta());
    out = nginx->root() + "../out/";
  }
  ~ServedPieces() { MetaFile_Delete(&metafile); }
  ServedPieces(const ServedPieces&) = delete;
  ServedPieces& operator=(const ServedPieces&) = delete;

  std::string meta() const { return nginx->root() + "meta.json"; }
  int64_t bytes() const { return int64_t(paths.size()) * piece_size; }
};

// The rows of a synchronisation beside curl: (MiB, piece KiB), 1 GiB of
// 4 MiB pieces and 256 MiB of 64 KiB pieces.
inline void SyncSizes(benchmark::internal::Benchmark* bench) {
  bench->Args({1024, 4096})->Args({256, 64})->ArgNames({"MiB", "pieceKiB"});
  bench->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}
inline int SyncPieces(const benchmark::State& state) { return int(state.range(0) * 1024 / state.range(1)); }
inline int32_t SyncPieceSize(const benchmark::State& state) { return int32_t(state.range(1) * 1024); }

// The calling thread's CPU time in seconds.
inline double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The counter beside a row: the main thread's CPU per GiB moved.
inline void MainCpuPerGiB(benchmark::State& state, double seconds, int64_t bytes) {
  state.counters["main CPU ms/GiB"] = bytes > 0 ? seconds * 1000 * double(1 << 30) / double(bytes) : 0;
}

// Between iterations: the written files go and the system writes back
// what is still dirty, so each iteration (ours and curl's alike) starts
// with no earlier writes to throttle it.
inline void Settle(const std::string& out) {
  std::filesystem::remove_all(out);
  ::sync();
}

// The served piece files with `curl --parallel --parallel-max 12`, to disk,
// once per iteration. Counters: bytes per second and curl's peak resident
// set (the largest child the benchmark waited for).
inline void CurlParallel(benchmark::State& state, const ServedPieces& served) {
  const std::string list = served.nginx->root() + "../curl.cfg";
  {
    std::ofstream config(list);
    for (size_t i = 0; i < served.paths.size(); ++i)
      config << "url = \"" << served.nginx->Url("/" + served.paths[i]) << "\"\noutput = \"" << served.out << i
             << "\"\n";
  }
  ::sync();
  for (auto _ : state) {
    std::filesystem::create_directories(served.out);
    if (std::system(("curl -s --parallel --parallel-max " + std::to_string(kServedSlots) + " -K '" + list + "'")
                        .c_str()) != 0)
      state.SkipWithError("curl failed");
    state.PauseTiming();
    Settle(served.out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * served.bytes());
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  state.counters["curl RSS peak MiB"] = double(children.ru_maxrss) / 1024;
}

}  // namespace bench
