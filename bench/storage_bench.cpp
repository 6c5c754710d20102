// The storage object on real files, side by side with the tools in one run:
// - Get + verify of 4 MiB pieces from a file storage (SHA1, SHA256), one and
//   four requests in flight, beside openssl dgst and sha256sum over the
//   same (warm) file; a row of gzip pieces from memory (inflate + verify).
// - Put of a 2 GiB file in 4 MiB pieces and its FileComplete, beside
//   dd bs=4M of the same volume; counters: resident-set growth and peak.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/storage/storage.h"
#include "bench/base_bench_support.h"
#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "tests/base/support/storage_fixture.h"

namespace {

// 4 << 20 is 4,194,304 bytes; both metafiles and both byte counts use it, so the pieces on disk
// and the digests must be cut at the same size.
constexpr int32_t kPieceSize = 4 << 20;
constexpr int kGetPieces = 64;    // 256 MiB read per run
// 512 pieces of 4 MiB make 2,147,483,648 bytes, one more than an int32_t holds, so the products
// below widen to int64_t before they multiply.
constexpr int kPutPieces = 512;   // 2 GiB written per run

// Bytes of six random bits each: digests see random data, gzip has a little
// to take away.
std::vector<uint8_t> Block(uint32_t seed) {
  std::vector<uint8_t> block(kPieceSize);
  // The same seed gives the same bytes on every call; BM_GetGZip counts on it to rebuild the
  // blocks whose digests GetSetUp stored.
  std::mt19937 generator(seed);
  for (uint8_t& b : block) b = uint8_t(generator() & 0x3f);
  return block;
}

// The 256 MiB file and its two metafiles, built once and shared by the get, gzip and digest tool
// benchmarks.
struct GetSetUp {
  std::string dir = BenchMakeTempDirectory("tarnex-storage-bench");
  // Built from dir, so dir must stay declared above it: members are initialised in that order.
  std::string file = dir + "/tree/big.bin";
  MetaFile* sha1 = MetaFile_Create();
  MetaFile* sha256 = MetaFile_Create();
  std::vector<std::vector<uint8_t>> pieces;

  GetSetUp() {
    bench::GetServices();
    std::system(("mkdir -p '" + dir + "/tree'").c_str());
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::vector<std::vector<uint8_t>> digests1, digests256;
    for (int i = 0; i < kGetPieces; ++i) {
      // The piece index is the seed, so piece i can be made again without reading the file.
      const std::vector<uint8_t> block = Block(uint32_t(i));
      std::fwrite(block.data(), 1, block.size(), out);
      // A SHA1 digest takes 20 bytes, a SHA256 digest 32.
      std::vector<uint8_t> d1(20), d256(32);
      Hash_QuickDigest(&kSHA1HashInterface, block.data(), block.size(), d1.data(), d1.size());
      Hash_QuickDigest(&kSHA256HashInterface, block.data(), block.size(), d256.data(), d256.size());
      digests1.push_back(d1);
      digests256.push_back(d256);
    }
    // Closing flushes what stdio still buffers; the later readers open the file by its path and
    // would miss the tail.
    std::fclose(out);
    const int64_t size = int64_t(kGetPieces) * kPieceSize;
    bench::WriteText(dir + "/sha1.json", bench::MetaFileText("big.bin", size, kPieceSize, "SHA1", digests1));
    bench::WriteText(dir + "/sha256.json", bench::MetaFileText("big.bin", size, kPieceSize, "SHA256", digests256));
    if (!bench::LoadMetaFile(sha1, dir + "/sha1.json") || !bench::LoadMetaFile(sha256, dir + "/sha256.json"))
      std::fprintf(stderr, "metafile load failed\n");
    // One full read brings the file into the page cache, so the first benchmark doesn't pay for
    // disk reads that the later ones are spared.
    std::system(("cat '" + file + "' > /dev/null").c_str());
    // atexit takes a plain function, so the lambda can capture nothing and finds the folder
    // through Get().
    std::atexit([] { std::system(("rm -rf '" + Get().dir + "'").c_str()); });
  }
  static GetSetUp& Get() {
    // Never deleted, so dir is still a valid string when the exit handler reads it.
    static GetSetUp* setup = new GetSetUp();
    return *setup;
  }
};

// Builds both configurations as dictionaries from JSON text and returns what Storage_Configure
// says.
bool ConfigureFileStorage(base::Storage* storage, const std::string& path) {
  void* config = Dictionary_Create();
  core::JSON(config).Load(R"({"storage":{"partialExtension":".partial","lockDirectory":"/tmp/_lock/",)"
                          R"("skipTimestamp":false,"skipAttributes":false,"selfUpdate":false}})");
  void* storage_config = Dictionary_Create();
  // The path goes into the JSON as it is, so it must hold no quote or backslash: /x/tree gives
  // {"type":"file","path":"/x/tree"}.
  core::JSON(storage_config).Load(R"({"type":"file","path":")" + path + "\"}");
  const bool ok = Storage_Configure(storage, config, storage_config, nullptr);
  Dictionary_Release(&config);
  Dictionary_Release(&storage_config);
  return ok;
}

// Runs `count` requests over pieces 0 .. count-1 with `in_flight` at a time;
// `start` issues one; false on a failed request.
template <typename Start>
bool RunPieces(MetaFile* metafile, int count, int in_flight, Start start) {
  // One place in flight. Its request is reused piece after piece, so 64 pieces at 4 in flight need
  // 4 requests.
  struct Slot {
    StorageRequest* request = StorageRequest_Create();
    bool busy = false;
    int code = 0;
  };
  // Sized once and never grown, because the callbacks hold pointers to the slots.
  std::vector<Slot> slots(static_cast<size_t>(in_flight));
  int next = 0;
  int done = 0;
  bool ok = true;
  // Only marks the slot; the loop below reads the code and hands out the next piece. The fields
  // have no lock, so callbacks must run on the thread that pumps.
  const auto callback = [](base::StorageOperations*, void* user, StorageRequest*, int code, int) {
    auto* slot = static_cast<Slot*>(user);
    slot->busy = false;
    slot->code = code;
    return true;
  };
  while (done < count) {
    for (Slot& slot : slots) {
      if (slot.busy) continue;
      // A failure is noted when its slot comes free, and the remaining pieces still run.
      if (slot.code != 0) ok = false;
      slot.code = 0;
      if (next >= count) continue;
      StorageRequest_Reset(slot.request);
      StorageRequest_SetMetaFileHandle(slot.request, metafile);
      StorageRequest_IndexAdd(slot.request, next);
      // Allocated before start, since the put benchmark writes into the request's buffer as soon
      // as start is called.
      StorageRequest_Alloc(slot.request);
      // Set before start, so that a callback arriving during the call isn't overwritten and the
      // slot left busy for good.
      slot.busy = true;
      // The plus turns the captureless lambda into the plain function pointer that StorageCallback
      // parameters take.
      start(slot.request, next++, &slot, +callback);
    }
    bench::GetServices().main->PumpUntil([&] {
      // Finished pieces are those issued less those still busy: with 4 issued and 3 busy, done is
      // 1.
      done = next;
      for (const Slot& slot : slots) done -= slot.busy ? 1 : 0;
      // While pieces remain, one idle slot ends the wait, which keeps the number in flight up;
      // after the last is issued, the wait lasts until every slot is idle.
      for (const Slot& slot : slots)
        if (!slot.busy && next < count) return true;
      return done >= count;
    });
  }
  for (Slot& slot : slots) {
    // The codes of the last requests are seen only here, as the loop above ends once they finish.
    if (slot.code != 0) ok = false;
    StorageRequest_Delete(&slot.request);
  }
  return ok;
}

// The benchmark's argument is the number of requests in flight; the flag picks the metafile, and
// with it the digest to verify.
void BM_GetVerify(benchmark::State& state, bool sha256) {
  GetSetUp& setup = GetSetUp::Get();
  MetaFile* metafile = sha256 ? setup.sha256 : setup.sha1;
  base::Storage storage;
  ConfigureFileStorage(&storage, setup.dir + "/tree");
  for (auto _ : state) {
    const bool ok = RunPieces(metafile, kGetPieces, int(state.range(0)),
                              [&](StorageRequest* request, int, void* user, StorageCallback callback) {
                                Storage_Get(&storage, request, nullptr, user, callback);
                              });
    if (!ok) state.SkipWithError("a piece failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kGetPieces * kPieceSize);
  Storage_SetInterface(&storage, nullptr);
}

void BM_GetGZip(benchmark::State& state) {
  GetSetUp& setup = GetSetUp::Get();
  test::storage::FakeServer server;
  for (int i = 0; i < kGetPieces; ++i) {
    const std::vector<uint8_t> block = Block(uint32_t(i));
    // compressBound gives the worst case; compress2 then writes the true length back, and the
    // resize cuts the buffer to it.
    uLongf length = compressBound(uLong(block.size()));
    std::vector<uint8_t> packed(length);
    compress2(packed.data(), &length, block.data(), uLong(block.size()), 6);
    packed.resize(length);
    server.pieces[i] = packed;
  }
  test::storage::g_server = &server;
  base::Storage storage;
  Storage_SetInterface(&storage, &test::storage::kFakePieceServer);
  Storage_SetFlags(&storage, kStorageRequestFlagGZip);
  for (auto _ : state) {
    // The digests in this metafile are of the plain blocks, so a piece can match only after it is
    // inflated.
    const bool ok = RunPieces(setup.sha1, kGetPieces, int(state.range(0)),
                              [&](StorageRequest* request, int, void* user, StorageCallback callback) {
                                Storage_Get(&storage, request, nullptr, user, callback);
                              });
    if (!ok) state.SkipWithError("a piece failed");
  }
  // Counts inflated bytes, so the rate compares directly with BM_GetVerify.
  state.SetBytesProcessed(int64_t(state.iterations()) * kGetPieces * kPieceSize);
  Storage_SetInterface(&storage, nullptr);
  // The server is a local, so the global pointer must not outlast this function.
  test::storage::g_server = nullptr;
}

void BM_Tool(benchmark::State& state, const char* command) {
  // Calling Get() here builds the file before the timed loop starts.
  const std::string line = std::string(command) + " '" + GetSetUp::Get().file + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(line.c_str()) != 0) state.SkipWithError("tool failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kGetPieces * kPieceSize);
}

struct PutSetUp {
  std::string dir = BenchMakeTempDirectory("tarnex-storage-put-bench");
  MetaFile* metafile = MetaFile_Create();
  // One block serves all 512 pieces, so no random data is generated while the clock runs.
  std::vector<uint8_t> block = Block(99);

  PutSetUp() {
    bench::GetServices();
    const std::vector<std::vector<uint8_t>> digests(kPutPieces, std::vector<uint8_t>(20, 0));
    bench::WriteText(dir + "/put.json",
                     bench::MetaFileText("big.bin", int64_t(kPutPieces) * kPieceSize, kPieceSize, "SHA1", digests));
    if (!bench::LoadMetaFile(metafile, dir + "/put.json")) std::fprintf(stderr, "metafile load failed\n");
    std::atexit([] { std::system(("rm -rf '" + Get().dir + "'").c_str()); });
  }
  static PutSetUp& Get() {
    static PutSetUp* setup = new PutSetUp();
    return *setup;
  }
};

void BM_PutComplete(benchmark::State& state) {
  PutSetUp& setup = PutSetUp::Get();
  long growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Removed outside the timing, so each iteration writes a new tree.
    std::system(("rm -rf '" + setup.dir + "/out'").c_str());
    base::Storage storage;
    ConfigureFileStorage(&storage, setup.dir + "/out");
    // Taken after configuring, so the growth covers the puts and the completion alone.
    const long before = bench::StatusKiB("VmRSS");
    state.ResumeTiming();
    bool ok = RunPieces(setup.metafile, kPutPieces, int(state.range(0)),
                        [&](StorageRequest* request, int, void* user, StorageCallback callback) {
                          uint8_t* at = StorageRequest_GetPointerAt(request, 0);
                          std::memcpy(at, setup.block.data(), setup.block.size());
                          StorageRequest_ReleasePointer(request, &at);
                          // The file size is an exact multiple of the piece size, so even the last
                          // piece is full.
                          StorageRequest_SetContentLength(request, kPieceSize);
                          Storage_Put(&storage, request, user, callback);
                        });
    // -1 means no answer yet. If pumping ends without one, it stays -1 and the run counts as
    // failed.
    int code = -1;
    // Asked for only now, when RunPieces has returned and no put is in flight.
    Storage_FileComplete(&storage, &MetaFile_GetFileList(setup.metafile)->members[0], &code,
                         [](base::StorageOperations*, void* user, StorageRequest*, int c, int) {
                           *static_cast<int*>(user) = c;
                           return true;
                         });
    bench::GetServices().main->PumpUntil([&] { return code >= 0; }, 600000);
    ok = ok && code == 0;
    state.PauseTiming();
    // Read before the storage lets go of its interface, so what it still holds is counted.
    growth += bench::StatusKiB("VmRSS") - before;
    Storage_SetInterface(&storage, nullptr);
    if (!ok) state.SkipWithError("a put failed");
    state.ResumeTiming();
  }
  state.counters["RSS growth KiB"] = double(growth) / double(state.iterations());
  // VmHWM is the peak of the whole process, so benchmarks run earlier count in it too.
  state.counters["RSS peak KiB"] = double(bench::StatusKiB("VmHWM"));
  state.SetBytesProcessed(int64_t(state.iterations()) * kPutPieces * kPieceSize);
}

void BM_DD(benchmark::State& state) {
  PutSetUp& setup = PutSetUp::Get();
  // The same volume written by dd in 4 MiB blocks.
  const std::string line = "dd if=/dev/zero of='" + setup.dir + "/dd.bin' bs=4M count=" +
                           std::to_string(kPutPieces) + " 2>/dev/null";
  for (auto _ : state) {
    state.PauseTiming();
    // dd would truncate an old file, and freeing its blocks would fall inside the timing.
    std::remove((setup.dir + "/dd.bin").c_str());
    state.ResumeTiming();
    if (std::system(line.c_str()) != 0) state.SkipWithError("dd failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPutPieces * kPieceSize);
}

// Arg sets the requests in flight. Real time is used because the default counts only this
// process's main thread, which would miss work done by the tools' child processes.
BENCHMARK_CAPTURE(BM_GetVerify, SHA1, false)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Tool, openssl_sha1, "openssl dgst -sha1")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_GetVerify, SHA256, true)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Tool, openssl_sha256, "openssl dgst -sha256")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Tool, sha256sum, "sha256sum")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GetGZip)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// The iteration count is fixed, so the library makes no trial runs to find one; two iterations
// write 4 GiB.
BENCHMARK(BM_PutComplete)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DD)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
