// Extracting a 200 MB archive of 10k deflated files into a fresh folder:
// mz_zip_reader_save_all beside `unzip -q -o`, both on a warm cache. The
// archive is written on first use (minizip over the core file stream) in a
// temporary directory and removed at exit; CI only compiles this program.
#include <benchmark/benchmark.h>

#include <minizip/zip.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/runtime/debug.h"
#include "core/zip/zip-os.h"
#include "core/zip/zip-reader.h"

namespace {

// 10000 entries of 20000 bytes make 200000000 bytes unpacked; both benchmarks report their
// throughput from this product, not from the size of the archive.
constexpr int kEntries = 10000;
constexpr size_t kEntrySize = 20000;  // 200 MB in all

// Owns the temporary directory: the constructor makes it and writes the archive there, the
// destructor removes it with whatever was extracted into it.
class Archive {
 public:
  Archive() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/zip-bench-XXXXXX";
    root_ = std::string(mkdtemp(pattern)) + "/";
    path_ = root_ + "data.zip";
    zlib_filefunc64_def functions;
    mz_stream_os_fill_filefunc(&functions);
    zipFile zip = zipOpen2_64(path_.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
    // Text-like data: words from a small vocabulary, so deflate has work.
    static const char* kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta ", "eta ", "theta\n"};
    std::string data;
    // The fixed seed gives the same texts on every run, which keeps results comparable.
    uint32_t seed = 12345;
    for (int e = 0; e < kEntries; ++e) {
      data.clear();
      while (data.size() < kEntrySize) {
        // The multiplication wraps modulo 2^32 by design. The low bits of such a generator repeat
        // quickly, so bits 16 to 18 pick one of the eight words: the first seed becomes
        // 3554416254, whose index is 4, "epsilon ".
        seed = seed * 1103515245u + 12345u;
        data += kWords[(seed >> 16) & 7];
      }
      // The last word may run past the limit; cutting it makes each file exactly kEntrySize bytes,
      // as the throughput figures assume.
      data.resize(kEntrySize);
      // A hundred files go to each folder: entry 1234 is dir12/file1234.txt.
      const std::string name = "dir" + std::to_string(e / 100) + "/file" + std::to_string(e) + ".txt";
      zip_fileinfo info = {};
      zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION, 0);
      zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size()));
      zipCloseFileInZip(zip);
    }
    // Closing writes the central directory, without which no reader can open the archive.
    zipClose(zip, nullptr);
    // Warm the cache.
    std::system(("cat '" + path_ + "' >/dev/null").c_str());
  }
  ~Archive() { std::system(("rm -rf '" + root_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  std::string Folder(const char* name) const { return root_ + name; }

 private:
  std::string root_;
  std::string path_;
};

const Archive& Shared() {
  // Built on first use; its destructor runs at normal program exit.
  static const Archive archive;
  return archive;
}

void CoreUp(const benchmark::State&) { Debug_Init("bench.log", "8.0.43", 0); }
void CoreDown(const benchmark::State&) { Debug_Remove(); }

// Clears the folder with the timer paused, so each iteration extracts into a missing folder and
// the removal is not counted.
void Fresh(benchmark::State& state, const std::string& folder) {
  state.PauseTiming();
  std::system(("rm -rf '" + folder + "'").c_str());
  state.ResumeTiming();
}

void SaveAll(benchmark::State& state) {
  // This first use of Shared() builds the archive before the timed loop starts.
  const std::string folder = Shared().Folder("ours");
  for (auto _ : state) {
    Fresh(state, folder);
    void* reader = mz_zip_reader_create();
    // Extraction is tried only if the archive opened; the reader is deleted below in either case.
    if (mz_zip_reader_open_file(reader, Shared().path().c_str()) != MZ_OK ||
        mz_zip_reader_save_all(reader, folder.c_str()) != MZ_OK)
      state.SkipWithError("extraction failed");
    mz_zip_reader_delete(&reader);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEntries * kEntrySize));
}

void Unzip(benchmark::State& state) {
  const std::string folder = Shared().Folder("theirs");
  const std::string command = "unzip -q -o '" + Shared().path() + "' -d '" + folder + "'";
  for (auto _ : state) {
    Fresh(state, folder);
    // The time includes starting the shell and the unzip process.
    if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEntries * kEntrySize));
}

// Wall-clock time is needed for the comparison because unzip works in a child process, whose CPU
// time is not charged to this one. Three iterations are fixed, as each writes 200 MB.
BENCHMARK(SaveAll)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Unzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
