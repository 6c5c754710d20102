// One-byte reads of a 1 MiB file: Stream_Read through a 4096-byte
// BufferedStream over a File beside fgetc on a FILE with a 4096-byte setvbuf
// buffer. Both sum the bytes, checked against the file's known sum.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/runtime/debug.h"
#include "core/streams/bufstream.h"
#include "core/core.h"
#include "core/files/file.h"
#include "core/streams/stream.h"
#include "bench/temp_path.h"

namespace {

// Two benchmarks sum the same file byte by byte, going back to its start in each iteration, and
// compare the result with the total recorded while the file was written. Both take the file from
// Data(), which writes it on first use, ahead of the timed loops. Only the BufferedStream
// benchmark brings the core up and down around its run; the other uses stdio alone.
constexpr int kFileSize = 1 << 20;

// The test file in a fresh temporary directory, removed at exit.
class TestFile {
 public:
  TestFile() {
    directory_ = BenchMakeTempDirectory("bufstream-bench");
    path_ = directory_ + "/data";
    FILE* file = fopen(path_.c_str(), "wb");
    for (int i = 0; i < kFileSize; ++i) {
      // 131 is odd, so 256 consecutive values of i give every byte value once (i = 2 gives 262 &
      // 0xff = 6). The file therefore sums to 4096 * 32640 = 133693440.
      const int byte = (i * 131) & 0xff;
      sum_ += byte;
      fputc(byte, file);
    }
    fclose(file);
  }
  ~TestFile() {
    // rmdir removes only an empty directory, so the file goes first.
    unlink(path_.c_str());
    rmdir(directory_.c_str());
  }
  const char* path() const { return path_.c_str(); }
  long long sum() const { return sum_; }

 private:
  std::string directory_;
  std::string path_;
  long long sum_ = 0;
};

const TestFile& Data() {
  static const TestFile file;
  return file;
}

void CoreUp(const benchmark::State&) { Debug_Init("bench.log", "8.0.43", 0); }
void CoreDown(const benchmark::State&) { Debug_Remove(); }

void BufferedStreamReadByte(benchmark::State& state) {
  File* file = File_Create();
  File_Open(file, Data().path(), kFileOpenRead);
  BufferedStream* buffered = BufferedStream_Create();
  BufferedStream_SetReadBufferSize(buffered, 4096);
  BufferedStream_SetBaseStreamHandle(buffered, File_GetStreamHandle(file));
  Stream* stream = BufferedStream_GetStreamHandle(buffered);
  for (auto _ : state) {
    // The last pass left the stream at its end; without this seek the next one would sum nothing.
    Stream_Seek(stream, 0, 0);
    long long sum = 0;
    unsigned char byte;
    while (Stream_Read(stream, &byte, 1) == 1) sum += byte;
    // The read loop stops on any result but 1, so a failed read looks like the end of the file and
    // shows only as a wrong sum.
    if (sum != Data().sum()) state.SkipWithError("wrong sum");
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  // The buffered stream sits on the file's stream handle, so it is deleted before the file.
  BufferedStream_Delete(&buffered);
  File_Delete(&file);
}

void FgetcReadByte(benchmark::State& state) {
  FILE* file = fopen(Data().path(), "rb");
  // The stream uses this array until fclose, so it must outlive the reads; setvbuf has to come
  // before the first of them.
  static char buffer[4096];
  setvbuf(file, buffer, _IOFBF, sizeof buffer);
  for (auto _ : state) {
    fseek(file, 0, SEEK_SET);
    long long sum = 0;
    // An int, since the data holds 0xff bytes (i = 213 gives 27903 & 0xff = 255), which a signed
    // char would confuse with EOF.
    int c;
    while ((c = fgetc(file)) != EOF) sum += c;
    if (sum != Data().sum()) state.SkipWithError("wrong sum");
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  fclose(file);
}

BENCHMARK(BufferedStreamReadByte)->Setup(CoreUp)->Teardown(CoreDown);
BENCHMARK(FgetcReadByte);

}  // namespace
