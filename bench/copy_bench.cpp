// The copy engine beside curl in one run: a tree of pieces (a file each)
// served by nginx on 127.0.0.1 as a piece server, installed through the
// HTTP piece storage into a file storage with 12 request slots and 12
// connections, beside `curl --parallel --parallel-max 12` fetching the same
// piece files to disk: 1 GiB of 4 MiB pieces and 256 MiB of 64 KiB pieces,
// plain and gzip; plain pieces as one file; plain and gzip pieces into a
// file-piece pending store (pending mode). Delta pieces (VCDIFF against
// the installed version, 1% changed, decoded through the delta source into
// a second file storage) beside `xdelta3 -d` applying the same change as
// one delta. Automask at 10^4 and 10^5 pieces, and the cleanup of a piece
// store after an update that dropped one piece in a hundred, at 10^4 and
// 10^5 pieces. Counters: bytes per second, the rise of the peak resident
// set over the run (bounded by the slots, so equal for every size), the
// main thread's CPU per GiB, the peers' peak resident sets.
//
// Sizes of the delta rows: 256 MiB by default; COPY_BENCH_MIB=4096 (or any
// size in MiB) adds a row of that size. Every file written is deleted after
// its row.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/copy/requestslots.h"
#include "base/copy/storagecleanup.h"
#include "base/copy/storagecopy.h"
#include "base/storage/storage.h"
#include "base/storage/storagedelta.h"
#include "bench/base_bench_support.h"
#include "bench/served_pieces.h"
#include "tests/base/support/copy_storages.h"
#include "tests/base/support/delta_piece.h"
#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/web/webpool.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kPieceSize = bench::kServedPieceSize;
constexpr int kSlots = bench::kServedSlots;

using Served = bench::ServedPieces;

void Configure(base::Storage* storage, const std::string& text) { test::copy::ConfigureStorage(storage, text); }

// One install of `target` from the piece server at `url` into `out`
// through `slots` (the repository owns its request slots across copies);
// with `delta`, pieces come as deltas against its installed version
// `installed_id`; with `pending`, they go to a file-piece pending store
// there instead. False when it did not complete.
bool Install(const std::string& url, MetaFile* target, const std::string& out, RequestSlots* slots,
             test::copy::DeltaSource* delta = nullptr, const std::string& installed_id = "",
             const std::string& pending = "") {
  // As many connections to the server as slots ("webGetPool.maxHostConnections"
  // in the application's configuration), as curl has with --parallel-max.
  core::WebPool::Get().SetMaxConnectionsPerHost(kSlots);
  base::Storage remote;
  base::Storage local;
  base::Storage pending_store;
  Configure(&local, R"({"type":"file","path":")" + out + "\"}");
  if (!pending.empty()) Configure(&pending_store, R"({"type":"filePiece","flags":"pad","path":")" + pending + "\"}");
  Configure(&remote, R"({"type":"httpPiece","flags":")" + std::string(delta != nullptr ? "pad,vcdiff" : "pad") +
                         R"(","url":")" + url + R"(","source":")" + installed_id + "\"}");
  if (delta != nullptr) test::copy::SetDeltaSource(&remote, delta);
  StorageCopy* copy = StorageCopy_Create();
  StorageCopy_SetDestHandle(copy, &local);
  if (!pending.empty()) StorageCopy_SetPendingHandle(copy, &pending_store);
  StorageCopy_SetSourceMetaFileHandle(copy, target);
  StorageCopy_SetFlags(copy, base::kStorageCopyGetSource | base::kStorageCopyPut |
                                 (delta != nullptr ? base::kStorageCopyAllowVCDiff : 0) |
                                 (pending.empty() ? 0 : base::kStorageCopyPendingMode));
  StorageCopy_SetRequests(copy, kSlots);
  StorageCopy_SetRequestAcquireCallback(copy, slots, [](StorageCopy*, void* user) {
    return RequestSlots_Acquire(static_cast<RequestSlots*>(user));
  });
  StorageCopy_SetRequestReleaseCallback(copy, slots, [](StorageCopy*, void* user, StorageRequest** request) {
    RequestSlots_Release(static_cast<RequestSlots*>(user), request);
  });
  StorageCopy_SetSourceCallback(copy, &remote, [](StorageCopy*, void* user) { return static_cast<base::Storage*>(user); });
  StorageCopy_Configure(copy);
  StorageCopy_Start(copy);
  test::MainThread& main = *bench::GetServices().main;
  main.PumpUntil(
      [&] {
        // Every slot that came back starts its next piece at once.
        for (int i = 0; i < kSlots; ++i) StorageCopy_Process(copy);
        main.Pump();
        return StorageCopy_IsComplete(copy);
      },
      600000);
  const bool complete = StorageCopy_IsComplete(copy) &&
                        size_t(StorageCopy_GetFilesComplete(copy)) == MetaFile_GetFileList(target)->members.size() &&
                        StorageCopy_GetPiecesWritten(copy) == MetaFile_GetPieceList(target)->GetCount();
  StorageCopy_Delete(&copy);
  Storage_Shutdown(&remote);
  main.PumpUntil([&] { return Storage_GetPendingRequests(&remote) == 0 && main.Pump(); }, 10000);
  Storage_SetDeltaSourceCallback(&remote, nullptr, nullptr);
  Storage_SetInterface(&remote, nullptr);
  main.Pump();
  Storage_SetInterface(&local, nullptr);
  if (!pending.empty()) Storage_SetInterface(&pending_store, nullptr);
  return complete;
}

using bench::Settle;

int Pieces(const benchmark::State& state) { return int(state.range(0) / 4); }

void Copy(benchmark::State& state, bool gzip, bool one_file = false, bool pending = false) {
  Served served(bench::SyncPieces(state), gzip, one_file, bench::SyncPieceSize(state));
  RequestSlots* slots = RequestSlots_Create();
  RequestSlots_Resize(slots, kSlots);
  const long peak_before = bench::ResetPeakKiB();
  ::sync();
  double main_cpu = 0;
  for (auto _ : state) {
    const double cpu_start = bench::ThreadCpuSeconds();
    if (!Install(served.nginx->Url("/"), served.metafile, served.out, slots, nullptr, "",
                 pending ? served.out + "pending/" : ""))
      state.SkipWithError("the copy did not complete");
    main_cpu += bench::ThreadCpuSeconds() - cpu_start;
    state.PauseTiming();
    Settle(served.out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * served.bytes());
  state.counters["RSS peak rise MiB"] = double(bench::StatusKiB("VmHWM") - peak_before) / 1024;
  bench::MainCpuPerGiB(state, main_cpu, int64_t(state.iterations()) * served.bytes());
  RequestSlots_Delete(&slots);
}

void BM_CopyPieces(benchmark::State& state) { Copy(state, false); }
// The same pieces as one file: its writes queue behind each other for the
// file's lock in the system.
void BM_CopyPiecesOneFile(benchmark::State& state) { Copy(state, false, true); }

// Version 1 and version 2 of the delta rows' file, piece by piece: random
// bytes, and the same with 1% of them changed (41 of every 4096, the first
// bytes of each piece kept: the reduced format reads its source from the
// start).
struct DeltaPieces {
  std::mt19937 generator{11};
  std::vector<uint8_t> old_piece = std::vector<uint8_t>(kPieceSize);
  std::vector<uint8_t> new_piece;

  void Next() {
    for (uint8_t& b : old_piece) b = uint8_t(generator() & 0x3f);
    new_piece = old_piece;
    for (size_t at = 2048; at + 41 <= new_piece.size(); at += 4096)
      for (size_t k = at; k < at + 41; ++k) new_piece[k] ^= 0x40;
  }
};

// The floor: `xdelta3 -d` applying the same change to the whole file as one
// delta (made once with `xdelta3 -e`), its output written to disk. Counter:
// xdelta3's peak resident set.
void BM_Xdelta3Decode(benchmark::State& state) {
  bench::GetServices();
  test::TempDir work;
  const int pieces = Pieces(state);
  {
    std::ofstream old_file(work / "old.bin", std::ios::binary);
    std::ofstream new_file(work / "new.bin", std::ios::binary);
    DeltaPieces versions;
    for (int i = 0; i < pieces; ++i) {
      versions.Next();
      old_file.write(reinterpret_cast<const char*>(versions.old_piece.data()), kPieceSize);
      new_file.write(reinterpret_cast<const char*>(versions.new_piece.data()), kPieceSize);
    }
  }
  const std::string dir = work / "";
  if (std::system(("xdelta3 -e -f -s " + dir + "old.bin " + dir + "new.bin " + dir + "delta.xd").c_str()) != 0) {
    state.SkipWithError("xdelta3 -e failed");
    return;
  }
  ::sync();
  for (auto _ : state) {
    if (std::system(("xdelta3 -d -f -s " + dir + "old.bin " + dir + "delta.xd " + dir + "out.bin").c_str()) != 0)
      state.SkipWithError("xdelta3 -d failed");
    state.PauseTiming();
    fs::remove(work / "out.bin");
    ::sync();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * pieces * kPieceSize);
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  state.counters["xdelta3 RSS peak MiB"] = double(children.ru_maxrss) / 1024;
}

// An update by delta pieces: version 1 installed in a file storage, version
// 2 (DeltaPieces) changing 1% of it. Each piece comes from nginx as a
// VCDIFF delta against its own old piece, which the delta source reads from
// the installed file; the new version goes to a second file storage.
void BM_CopyDeltaPieces(benchmark::State& state) {
  bench::GetServices();
  const int pieces = Pieces(state);
  auto nginx = std::make_unique<test::NginxPeer>(test::NginxPeer::Options{});
  test::TempDir work;
  const std::string installed = nginx->root() + "../installed/";
  const std::string out = nginx->root() + "../out/";
  fs::create_directories(installed);
  std::vector<std::vector<uint8_t>> old_digests;
  std::vector<std::vector<uint8_t>> new_digests;
  {
    std::ofstream file(installed + "big.bin", std::ios::binary);
    DeltaPieces versions;
    for (int i = 0; i < pieces; ++i) {
      versions.Next();
      const std::vector<uint8_t>& block = versions.old_piece;
      const std::vector<uint8_t>& changed = versions.new_piece;
      file.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
      std::vector<uint8_t> digest(20);
      Hash_QuickDigest(&kSHA1HashInterface, block.data(), block.size(), digest.data(), digest.size());
      old_digests.push_back(digest);
      Hash_QuickDigest(&kSHA1HashInterface, changed.data(), changed.size(), digest.data(), digest.size());
      new_digests.push_back(digest);
      test::vcdiff::Window window;
      if (!test::delta::Window(work, block, changed, {}, &window) || window.source_position != 0) {
        state.SkipWithError("no delta for a piece");
        return;
      }
      const std::string hex = Hash_QuickString(&kSHA1HashInterface, changed.data(), changed.size());
      const std::string path = nginx->root() + "delta/bench/v1/" + hex + ".kelvodelta";
      fs::create_directories(fs::path(path).parent_path());
      const test::delta::Bytes bytes = test::delta::Piece(i, 1, window.bytes);
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
  }
  const int64_t size = int64_t(pieces) * kPieceSize;
  MetaFile* old_meta = MetaFile_Create();
  MetaFile* new_meta = MetaFile_Create();
  bench::WriteText(work / "v1.json", bench::MetaFileText("big.bin", size, kPieceSize, "SHA1", old_digests));
  bench::WriteText(work / "v2.json", bench::MetaFileText("big.bin", size, kPieceSize, "SHA1", new_digests));
  bench::LoadMetaFile(old_meta, work / "v1.json");
  bench::LoadMetaFile(new_meta, work / "v2.json");
  base::Storage source;
  Configure(&source, R"({"type":"file","path":")" + installed + "\"}");
  StorageDelta* delta = StorageDelta_Create();
  {
    void* config = Dictionary_Create();
    core::JSON(config).Load(R"({"storage":{"deltaCacheSize":0}})");
    StorageDelta_Configure(delta, config, nullptr);
    Dictionary_Release(&config);
  }
  StorageDelta_SetSourceHandle(delta, &source);
  test::copy::DeltaSource delta_source{delta, old_meta};
  RequestSlots* slots = RequestSlots_Create();
  RequestSlots_Resize(slots, kSlots);
  const long peak_before = bench::ResetPeakKiB();
  ::sync();
  double main_cpu = 0;
  for (auto _ : state) {
    const double cpu_start = bench::ThreadCpuSeconds();
    if (!Install(nginx->Url("/"), new_meta, out, slots, &delta_source, "v1"))
      state.SkipWithError("the delta copy did not complete");
    main_cpu += bench::ThreadCpuSeconds() - cpu_start;
    state.PauseTiming();
    Settle(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
  state.counters["RSS peak rise MiB"] = double(bench::StatusKiB("VmHWM") - peak_before) / 1024;
  bench::MainCpuPerGiB(state, main_cpu, int64_t(state.iterations()) * size);
  RequestSlots_Delete(&slots);
  StorageDelta_Delete(&delta);
  Storage_SetInterface(&source, nullptr);
  MetaFile_Delete(&old_meta);
  MetaFile_Delete(&new_meta);
  fs::remove_all(installed);
}
void BM_CopyGzipPieces(benchmark::State& state) { Copy(state, true); }
// The same pieces into a file-piece pending store, one piece file each.
void BM_CopyPiecesPending(benchmark::State& state) { Copy(state, false, false, true); }
void BM_CopyGzipPiecesPending(benchmark::State& state) { Copy(state, true, false, true); }

// The same piece files with curl, 12 transfers at once, to disk.
void BM_CurlParallel(benchmark::State& state) {
  const Served served(bench::SyncPieces(state), false, false, bench::SyncPieceSize(state));
  bench::CurlParallel(state, served);
}

// Automask over an installed version equal to the target: every piece is
// found among the installed digests with the same file layout and skipped
// without a storage operation. Rows of 10^4 and 10^5 pieces; the larger
// stays within 12 times the smaller.
void BM_AutoMask(benchmark::State& state) {
  bench::GetServices();
  const int pieces = int(state.range(0));
  constexpr int32_t kSmallPiece = 4096;
  std::vector<std::vector<uint8_t>> digests;
  for (int i = 0; i < pieces; ++i) {
    std::vector<uint8_t> digest(20);
    Hash_QuickDigest(&kSHA1HashInterface, reinterpret_cast<const uint8_t*>(&i), sizeof i, digest.data(), digest.size());
    digests.push_back(digest);
  }
  const std::string dir = fs::temp_directory_path() / ("copy-bench-mask-" + std::to_string(::getpid()) + "/");
  fs::create_directories(dir + "out");
  bench::WriteText(dir + "meta.json",
                   bench::MetaFileText("big.bin", int64_t(pieces) * kSmallPiece, kSmallPiece, "SHA1", digests));
  MetaFile* target = MetaFile_Create();
  MetaFile* installed = MetaFile_Create();
  bench::LoadMetaFile(target, dir + "meta.json");
  bench::LoadMetaFile(installed, dir + "meta.json");
  base::Storage local;
  Configure(&local, R"({"type":"file","path":")" + dir + "out/\"}");
  RequestSlots* slots = RequestSlots_Create();
  RequestSlots_Resize(slots, kSlots);
  test::MainThread& main = *bench::GetServices().main;
  for (auto _ : state) {
    StorageCopy* copy = StorageCopy_Create();
    StorageCopy_SetDestHandle(copy, &local);
    StorageCopy_SetSourceMetaFileHandle(copy, target);
    StorageCopy_SetDestMetaFileHandle(copy, installed);
    StorageCopy_SetFlags(copy, base::kStorageCopyCheckDest | base::kStorageCopyGetSource | base::kStorageCopyPut |
                                   base::kStorageCopyAutoMask);
    StorageCopy_SetRequests(copy, kSlots);
    StorageCopy_SetRequestAcquireCallback(copy, slots, [](StorageCopy*, void* user) {
      return RequestSlots_Acquire(static_cast<RequestSlots*>(user));
    });
    StorageCopy_SetRequestReleaseCallback(copy, slots, [](StorageCopy*, void* user, StorageRequest** request) {
      RequestSlots_Release(static_cast<RequestSlots*>(user), request);
    });
    // The file itself is not there: its completion's failure is let be.
    StorageCopy_SetErrorCallback(copy, nullptr,
                                 [](StorageCopy*, void*, StorageRequest*, int, int32_t, int32_t, int, int, int,
                                    double*) { return base::kStorageCopyResponseIgnore; });
    StorageCopy_Configure(copy);
    StorageCopy_Start(copy);
    main.PumpUntil(
        [&] {
          for (int i = 0; i < 1000 && !StorageCopy_IsComplete(copy); ++i) StorageCopy_Process(copy);
          main.Pump();
          return StorageCopy_IsComplete(copy);
        },
        600000);
    if (StorageCopy_GetPiecesSkipped(copy) != pieces) state.SkipWithError("not every piece was masked");
    StorageCopy_Delete(&copy);
  }
  state.counters["pieces"] = pieces;
  RequestSlots_Delete(&slots);
  Storage_SetInterface(&local, nullptr);
  MetaFile_Delete(&target);
  MetaFile_Delete(&installed);
  fs::remove_all(dir);
}

// The cleanup of a piece store after an update: every piece of the old
// version is looked up among the new version's digests; one in a hundred
// is gone and its (absent) piece file erased. Rows of 10^4 and 10^5
// pieces; the larger stays within 12 times the smaller.
void BM_Cleanup(benchmark::State& state) {
  bench::GetServices();
  const int pieces = int(state.range(0));
  constexpr int32_t kSmallPiece = 4096;
  std::vector<std::vector<uint8_t>> old_digests;
  std::vector<std::vector<uint8_t>> new_digests;
  for (int i = 0; i < pieces; ++i) {
    std::vector<uint8_t> digest(20);
    Hash_QuickDigest(&kSHA1HashInterface, reinterpret_cast<const uint8_t*>(&i), sizeof i, digest.data(), digest.size());
    old_digests.push_back(digest);
    if (i % 100 == 0) digest[0] ^= 0xff;
    new_digests.push_back(digest);
  }
  const std::string dir = fs::temp_directory_path() / ("copy-bench-cleanup-" + std::to_string(::getpid()) + "/");
  fs::create_directories(dir + "store");
  const int64_t size = int64_t(pieces) * kSmallPiece;
  bench::WriteText(dir + "old.json", bench::MetaFileText("big.bin", size, kSmallPiece, "SHA1", old_digests));
  bench::WriteText(dir + "new.json", bench::MetaFileText("big.bin", size, kSmallPiece, "SHA1", new_digests));
  MetaFile* old_meta = MetaFile_Create();
  MetaFile* new_meta = MetaFile_Create();
  bench::LoadMetaFile(old_meta, dir + "old.json");
  bench::LoadMetaFile(new_meta, dir + "new.json");
  base::Storage store;
  Configure(&store, R"({"type":"filePiece","flags":"pad","path":")" + dir + "store/\"}");
  test::MainThread& main = *bench::GetServices().main;
  for (auto _ : state) {
    StorageCleanup* cleanup = StorageCleanup_Create();
    StorageCleanup_SetStorageHandle(cleanup, &store);
    StorageCleanup_SetSourceMetaFileHandle(cleanup, old_meta);
    StorageCleanup_SetDestMetaFileHandle(cleanup, new_meta);
    StorageCleanup_Start(cleanup);
    main.PumpUntil(
        [&] {
          StorageCleanup_Process(cleanup);
          main.Pump();
          return StorageCleanup_IsComplete(cleanup);
        },
        600000);
    if (!StorageCleanup_IsComplete(cleanup)) state.SkipWithError("the cleanup did not complete");
    StorageCleanup_Delete(&cleanup);
  }
  state.counters["pieces"] = pieces;
  main.PumpUntil([&] { return Storage_GetPendingRequests(&store) == 0 && main.Pump(); }, 10000);
  Storage_SetInterface(&store, nullptr);
  MetaFile_Delete(&old_meta);
  MetaFile_Delete(&new_meta);
  fs::remove_all(dir);
}

void Sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  if (const char* mib = std::getenv("COPY_BENCH_MIB")) bench->Arg(std::atol(mib));
}

BENCHMARK(BM_CurlParallel)->Apply(bench::SyncSizes);
BENCHMARK(BM_CopyPieces)->Apply(bench::SyncSizes);
BENCHMARK(BM_CopyGzipPieces)->Apply(bench::SyncSizes);
BENCHMARK(BM_CopyPiecesPending)->Apply(bench::SyncSizes);
BENCHMARK(BM_CopyGzipPiecesPending)->Apply(bench::SyncSizes);
BENCHMARK(BM_CopyPiecesOneFile)
    ->Args({256, 4096})
    ->ArgNames({"MiB", "pieceKiB"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Xdelta3Decode)->Apply(Sizes);
BENCHMARK(BM_CopyDeltaPieces)->Apply(Sizes);
BENCHMARK(BM_AutoMask)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Cleanup)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
