// Directory walks and file comparison beside the command-line tools:
// DirectoryList_Walk of 100k entries (the callback reads size and time)
// against `find ROOT -printf '%s %T@ %p\n'`, and Path_CompareFiles of two
// equal 256 MiB files against `cmp`. The data is made on first use in a
// temporary directory and removed at exit; CI only compiles this program.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/runtime/debug.h"
#include "core/files/directory-list.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "bench/temp_path.h"

namespace {

constexpr int kDirectories = 1000;
// 1000 directories of 99 files are 99000 files, and 99000 + 1000 makes the 100000; the ten parents
// d0 to d9 come on top.
constexpr int kFilesPerDirectory = 99;  // with the directories: 100k entries
constexpr size_t kCompareSize = 256u << 20;

class Data {
 public:
  Data() {
    // The slash lets the other methods append names directly.
    root_ = BenchMakeTempDirectory("files-bench") + "/";
  }
  ~Data() { std::system(("rm -rf '" + root_ + "'").c_str()); }

  // A non-empty tree_ means that the files are there, so only the first call builds them. Callers
  // fetch the path before their timed loop.
  const std::string& Tree() {
    if (!tree_.empty()) return tree_;
    tree_ = root_ + "tree/";
    for (int d = 0; d < kDirectories; ++d) {
      // The last digit picks the parent: directory 237 becomes tree/d7/sub237/. Nothing else
      // creates d7, so the call below has to make missing parents too.
      const std::string directory = tree_ + "d" + std::to_string(d % 10) + "/sub" + std::to_string(d) + "/";
      Path_CreateDirectory(directory.c_str(), false, nullptr);
      for (int f = 0; f < kFilesPerDirectory; ++f) {
        FILE* file = fopen((directory + "f" + std::to_string(f)).c_str(), "wb");
        fputs("x", file);
        fclose(file);
      }
    }
    return tree_;
  }

  std::pair<std::string, std::string> Pair() {
    const std::string a = root_ + "a", b = root_ + "b";
    // The presence of a stands for both files, which are written together.
    if (access(a.c_str(), F_OK) != 0) {
      std::vector<char> block(1 << 20);
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
      for (const std::string& path : {a, b}) {
        FILE* file = fopen(path.c_str(), "wb");
        // 256 writes of the same 1 MiB block make 256 MiB. Both files get identical bytes, so a
        // comparison has to read to the end to find them equal.
        for (size_t written = 0; written < kCompareSize; written += block.size()) fwrite(block.data(), 1, block.size(), file);
        fclose(file);
      }
    }
    return {a, b};
  }

 private:
  std::string root_;
  std::string tree_;
};

Data& Shared() {
  // Destroyed at normal program exit, which is when the temporary directory is removed.
  static Data data;
  return data;
}

void CoreUp(const benchmark::State&) { Debug_Init("bench.log", "8.0.43", 0); }
void CoreDown(const benchmark::State&) { Debug_Remove(); }

// Asks for size and time of each entry, the values find prints with %s and %T@, so both sides have
// to obtain them. The sum keeps the reads from being optimised away.
bool Visit(DirectoryList* list, void* user, int, const char* path) {
  auto* sum = static_cast<double*>(user);
  *sum += static_cast<double>(DirectoryList_GetSize(list)) + DirectoryList_GetModifiedTime(list);
  benchmark::DoNotOptimize(path);
  return true;
}

void WalkDirectoryList(benchmark::State& state) {
  const std::string& tree = Shared().Tree();
  for (auto _ : state) {
    DirectoryList list;
    double sum = 0;
    DirectoryList_SetWalkCallback(&list, &sum, Visit);
    DirectoryList_Walk(&list, tree.c_str(), nullptr);
    benchmark::DoNotOptimize(sum);
  }
}

void WalkFind(benchmark::State& state) {
  // The doubled backslash leaves \n for find to expand itself. The output is formatted but
  // discarded, so no terminal or disk slows it.
  const std::string command = "find '" + Shared().Tree() + "' -printf '%s %T@ %p\\n' >/dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
}

void CompareFiles(benchmark::State& state) {
  const auto [a, b] = Shared().Pair();
  for (auto _ : state)
    if (!Path_CompareFiles(a.c_str(), b.c_str(), nullptr, nullptr, nullptr)) state.SkipWithError("unequal");
  // Counts the size of one file per iteration although two are read; CompareCmp does the same, so
  // the two rates can be compared.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCompareSize));
}

void CompareCmp(benchmark::State& state) {
  const auto [a, b] = Shared().Pair();
  // cmp exits with 0 only when the files are equal, so the loop's test catches a difference as
  // well as a failed start.
  const std::string command = "cmp '" + a + "' '" + b + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("cmp failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCompareSize));
}

BENCHMARK(WalkDirectoryList)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time, because find and cmp work in child processes, whose CPU time is not charged to this
// one. Their figures include starting a shell and the tool.
BENCHMARK(WalkFind)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CompareFiles)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CompareCmp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
