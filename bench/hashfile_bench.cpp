// File hashing in 64 KiB steps (HashFile_Process loop) on a warm 1 GiB file,
// side by side with sha256sum, openssl dgst and md5sum over the same file in
// the same run. Counters: heap allocations after HashFile_Start (per run)
// and the resident-set growth of a run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/allocation_count.h"
#include "core/crypto/hash.h"
#include "core/crypto/hashfile.h"
#include "core/runtime/debug.h"
#include "bench/temp_path.h"

namespace {

// BM_HashFile pumps a HashFile object in this process until its callback reports completion, while
// BM_Tool runs a shell command on the same path and waits for it. Whichever calls WarmFile first
// pays for making the file, before its timed loop; later calls get the stored path. Both count
// kFileSize bytes per iteration, so 3 iterations report 3 GiB and the rates compare directly,
// though a tool's time also includes starting a shell and a process.
constexpr int64_t kFileSize = int64_t(1) << 30;

// Resident set in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Position 0 lets rfind match only at the start of the line. The 6 skips "VmRSS:", and strtol
    // passes the blanks and stops at the unit: "VmRSS:  5120 kB" gives 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// The file, written once and read once so every run finds it cached;
// removed at exit.
const std::string& WarmFile() {
  static const std::string path = [] {
    std::string file = BenchTempBase() + "/tarnex-hashfile-bench.bin";
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::mt19937 generator(7);
    std::vector<uint8_t> block(1 << 20);
    // 1024 blocks of 1 MiB end exactly at kFileSize; a size that is no multiple of the block would
    // be overshot.
    for (int64_t written = 0; written < kFileSize; written += int64_t(block.size())) {
      for (uint8_t& b : block) b = uint8_t(generator());
      std::fwrite(block.data(), 1, block.size(), out);
    }
    std::fclose(out);
    std::system(("cat '" + file + "' > /dev/null").c_str());
    std::atexit([] { std::remove(WarmFile().c_str()); });
    Debug_Init("bench.log", "8.0.43", 0);
    return file;
  }();
  return path;
}

void BM_HashFile(benchmark::State& state, const HashInterface* hash_interface) {
  const std::string& path = WarmFile();
  HashFile* hasher = HashFile_Create();
  bool done = false;
  HashFile_SetCompleteCallback(hasher, &done, [](HashFile*, void* user, bool) { *static_cast<bool*>(user) = true; });
  long allocations = 0;
  long growth = 0;
  for (auto _ : state) {
    // Left true from the previous run, the flag would end the Process loop before its first step.
    done = false;
    HashFile_SetInterface(hasher, hash_interface);
    HashFile_SetPath(hasher, path.c_str());
    HashFile_Start(hasher);
    // The memory readings enclose the allocation readings, because ResidentKiB allocates for its
    // own stream and line.
    const long before_rss = ResidentKiB();
    const long before = bench::t_allocations;
    while (!done) HashFile_Process(hasher);
    allocations += bench::t_allocations - before;
    growth += ResidentKiB() - before_rss;
    benchmark::DoNotOptimize(HashFile_GetString(hasher));
  }
  state.counters["allocs after Start"] = double(allocations) / double(state.iterations());
  state.counters["RSS growth KiB"] = double(growth) / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
  HashFile_Release(&hasher);
}

void BM_Tool(benchmark::State& state, const char* command) {
  const std::string line = std::string(command) + " '" + WarmFile() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(line.c_str()) != 0) state.SkipWithError("tool failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
}

// Real time is needed for the comparison: a tool's work happens in a child process, outside this
// process's CPU time.
BENCHMARK_CAPTURE(BM_HashFile, SHA256, &kSHA256HashInterface)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Tool, sha256sum, "sha256sum")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Tool, openssl_sha256, "openssl dgst -sha256")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_HashFile, MD5, &kMD5HashInterface)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Tool, md5sum, "md5sum")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
