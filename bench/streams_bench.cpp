// Stream adapters beside their peers.
//
// Delta decoding: a 64 MiB target in 4 MiB windows, encoded once by xdelta3
// and converted to single windows, decoded from memory against the source
// in memory; beside `xdelta3 -d` on the same delta from cached files with its
// output discarded. Wall time; allocations per window.
//
// Enciphering stream: writing and reading 16 KiB records through an RC4
// CryptStream over a memory stream, beside RC4_Encrypt on the same buffer.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/allocation_count.h"
#include "core/core.h"
#include "core/crypto/rc4.h"
#include "core/runtime/core-class.h"
#include "core/runtime/debug.h"
#include "core/streams/cryptstream.h"
#include "core/streams/memstream.h"
#include "core/streams/vcdiff.h"
#include "tests/core/streams/vcdiff_convert.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Measures delta decoding and an enciphering stream against their peers. Both delta rows share one
// fixture, built on first use: the in-process row decodes its converted windows from memory, while
// the other runs the tool on the files left in the fixture's directory. The cipher rows move one
// record per iteration, rewinding the memory stream before each pass through the CryptStream, and
// the bare RC4 row shows the cost without streams. Rows registered with Setup and Teardown run
// between Debug_Init and Debug_Remove.
void CoreUp(const benchmark::State&) { Debug_Init("bench.log", "8.0.43", 0); }
void CoreDown(const benchmark::State&) { Debug_Remove(); }

constexpr size_t kTargetSize = 64u << 20;
// Serves both as the encoder's window size and as the size of the decode buffer, so a window fits
// the buffer; 64 MiB in such windows makes 16.
constexpr int kWindowSize = 4 << 20;

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The empty braces are the end-of-stream iterator. A file that cannot be opened gives an empty
  // result, not an error.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The source, the target (the source with replaced, inserted and deleted
// spans, runs and moved blocks), xdelta3's delta and its converted windows.
struct DeltaFixture {
  std::string dir;
  Bytes source, target;
  std::vector<test::vcdiff::Window> windows;
  // Empty means usable. A constructor cannot return a failure, so the delta rows test this before
  // touching the rest.
  std::string error;

  DeltaFixture() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char name[] = "/tmp/streams-bench-XXXXXX";
    if (mkdtemp(name) == nullptr) {
      error = "no temporary directory";
      return;
    }
    dir = name;
    // The fixed seed yields the same source and the same edits on each run, which keeps results
    // comparable.
    std::mt19937_64 random(34);
    source.resize(kTargetSize);
    for (uint8_t& b : source) b = uint8_t(random() >> 56);
    target = source;
    for (int i = 0; i < 2000; ++i) {
      // Leaves room for the longest span: at + n is at most size - 5001 + 2000, so no edit passes
      // the end. Even 2000 erasures of 2000 bytes remove only 4,000,000 of the 67,108,864 bytes,
      // so the subtraction cannot wrap.
      const size_t at = random() % (target.size() - 5000);
      const size_t n = 1 + random() % 2000;
      switch (random() % 4) {
        case 0:
          for (size_t k = 0; k < n; ++k) target[at + k] = uint8_t(random());
          break;
        case 1:
          std::fill(target.begin() + long(at), target.begin() + long(at + n), uint8_t(random()));
          break;
        case 2:
          target.erase(target.begin() + long(at), target.begin() + long(at + n));
          break;
        default: {
          // Taken from the unedited source at an unrelated offset, which makes the inserted span a
          // moved block.
          const size_t from = random() % (source.size() - n);
          target.insert(target.begin() + long(at), source.begin() + long(from), source.begin() + long(from + n));
        }
      }
    }
    // Insertions and erasures have changed the length. Cutting or zero-padding restores exactly
    // kTargetSize, which the decode buffer and the throughput figures count on.
    target.resize(kTargetSize);
    WriteFile(dir + "/source", source);
    WriteFile(dir + "/target", target);
    // Checksums (-n) and secondary compression (-S none) are switched off, so the converter meets
    // neither in the delta.
    const std::string command = "xdelta3 -e -n -S none -A -D -f -W " + std::to_string(kWindowSize) + " -s " + dir +
                                "/source " + dir + "/target " + dir + "/delta";
    if (std::system(command.c_str()) != 0) {
      error = "xdelta3 is missing or failed";
      return;
    }
    test::vcdiff::Converter converter;
    test::vcdiff::Stats stats;
    if (!converter.Convert(ReadFile(dir + "/delta"), &windows, &stats, &error)) return;
    // Only the encoder needed this file, and the comparison uses the copy in memory. The source
    // and delta files stay for the xdelta3 row.
    std::filesystem::remove(dir + "/target");
  }
  ~DeltaFixture() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

DeltaFixture& Fixture() {
  // The library may call a benchmark function several times while it settles the iteration count;
  // the static keeps the costly setup to one run. Its destructor removes the directory at normal
  // exit.
  static DeltaFixture fixture;
  return fixture;
}

// Decodes every window; into one buffer when `whole` is set (to compare),
// else each window into a window-sized buffer that is thrown away.
bool DecodeWindows(VCDiffDecoder* decoder, const DeltaFixture& f, Bytes& out, bool whole) {
  uint32_t position = 0;
  for (const test::vcdiff::Window& w : f.windows) {
    // Restarting at 0 lets each window overwrite the last one. With `whole` set the offset carries
    // on, so the windows land one behind the other.
    if (!whole) position = 0;
    VCDiffDecoder_SetDeltaBuffer(decoder, w.bytes.data(), uint32_t(w.bytes.size()));
    if (!VCDiffDecoder_Init(decoder)) return false;
    // The pointer is moved to the window's own source segment, so the decoder sees that segment
    // from offset 0.
    VCDiffDecoder_SetSourceBuffer(decoder, f.source.data() + w.source_position, uint32_t(w.source_size));
    if (!VCDiffDecoder_Decode(decoder, out.data(), uint32_t(out.size()), &position)) return false;
  }
  // Trimmed to what was really decoded, so a target that came out short fails the caller's
  // comparison by its length.
  if (whole) out.resize(position);
  return true;
}

void BM_DeltaDecode(benchmark::State& state) {
  DeltaFixture& f = Fixture();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  VCDiffDecoder* decoder = VCDiffDecoder_Create();
  Bytes whole(kTargetSize);
  if (!DecodeWindows(decoder, f, whole, true) || whole != f.target) {
    // The early exit has to release the decoder too, as nothing else owns it.
    Class_Release(reinterpret_cast<void**>(&decoder));
    return state.SkipWithError("decoded target differs");
  }
  Bytes window(kWindowSize);
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    DecodeWindows(decoder, f, window, false);
    benchmark::DoNotOptimize(window.data());
  }
  // The divisor is windows, not iterations: 10 iterations over 16 windows count as 160.
  allocations.Report(int64_t(state.iterations()) * int64_t(f.windows.size()), "allocs/window");
  // Counts target bytes rather than delta bytes, as the xdelta3 row does, so the two rates compare
  // directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTargetSize));
  Class_Release(reinterpret_cast<void**>(&decoder));
}
BENCHMARK(BM_DeltaDecode)->Setup(CoreUp)->Teardown(CoreDown)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DeltaDecodeXdelta3(benchmark::State& state) {
  DeltaFixture& f = Fixture();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const std::string command =
      "xdelta3 -d -n -D -c -s " + f.dir + "/source " + f.dir + "/delta > /dev/null";
  // An untimed run that proves the command works and brings both files into the page cache before
  // timing starts.
  if (std::system(command.c_str()) != 0) return state.SkipWithError("xdelta3 -d failed");
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTargetSize));
}
// The work happens in a child process, whose CPU time is not charged to this one, so only wall
// time is meaningful. It includes starting the shell and the tool.
BENCHMARK(BM_DeltaDecodeXdelta3)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int kRecord = 16 * 1024;
const uint8_t kKey[32] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f',
                          '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

Bytes Record() {
  std::mt19937 random(16);
  Bytes record(kRecord);
  for (uint8_t& b : record) b = uint8_t(random());
  return record;
}

// A CryptStream over a memory stream sized for one record.
struct CryptFixture {
  MemoryStream* memory = MemoryStream_Create();
  CryptStream* crypt = CryptStream_Create();
  CryptFixture(bool encrypt) {
    MemoryStream_Size(memory, kRecord, false, false);
    // The cipher is chosen before its key is set, and the base stream is attached last.
    CryptStream_Reset(crypt, &kRC4Interface);
    if (encrypt)
      CryptStream_SetEncryptKey(crypt, kKey, sizeof kKey, nullptr, 0);
    else
      CryptStream_SetDecryptKey(crypt, kKey, sizeof kKey, nullptr, 0);
    CryptStream_SetBaseStreamHandle(crypt, MemoryStream_GetStreamHandle(memory));
  }
  ~CryptFixture() {
    // Goes first, because it still refers to the memory stream's handle.
    CryptStream_Delete(&crypt);
    MemoryStream_Delete(&memory);
  }
  Stream* stream() { return CryptStream_GetStreamHandle(crypt); }
};

void BM_CryptStreamWrite(benchmark::State& state) {
  CryptFixture f(true);
  const Bytes record = Record();
  int done = 0;
  Stream_Write(f.stream(), record.data(), kRecord, &done);  // the scratch buffer's one allocation
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    // The memory stream has room for one record, so the position must return to the start before
    // the next write. The seek bypasses the CryptStream, so the key is not set again here.
    MemoryStream_Seek(f.memory, 0, 0);
    Stream_Write(f.stream(), record.data(), kRecord, &done);
    benchmark::DoNotOptimize(done);
  }
  allocations.Report(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * kRecord);
}
BENCHMARK(BM_CryptStreamWrite)->Setup(CoreUp)->Teardown(CoreDown);

void BM_CryptStreamRead(benchmark::State& state) {
  CryptFixture f(false);
  const Bytes record = Record();
  int done = 0;
  // Random bytes go straight into the memory stream, not through the cipher. Reading them back
  // deciphers to noise, which is fine as only the cost is measured.
  MemoryStream_Write(f.memory, record.data(), kRecord, &done);
  Bytes buffer(kRecord);
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    MemoryStream_Seek(f.memory, 0, 0);
    benchmark::DoNotOptimize(Stream_Read(f.stream(), buffer.data(), kRecord));
  }
  allocations.Report(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * kRecord);
}
BENCHMARK(BM_CryptStreamRead)->Setup(CoreUp)->Teardown(CoreDown);

void BM_RC4Encrypt(benchmark::State& state) {
  void* rc4 = RC4_Create();
  RC4_SetEncryptKey(rc4, kKey, sizeof kKey, nullptr, 0);
  Bytes buffer = Record();
  for (auto _ : state) {
    // Works in place, so each iteration enciphers the previous one's output; RC4's cost does not
    // depend on the data.
    RC4_Encrypt(rc4, nullptr, 0, buffer.data(), kRecord);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kRecord);
  RC4_Delete(&rc4);
}
BENCHMARK(BM_RC4Encrypt);

}  // namespace
