// The skin's file script objects beside the command-line tools that do the
// same work, side by side in one run:
//   - a 100 MiB skin entry extracted to a file, its 16 KiB steps run by the
//     main queue as in the host, from a skin directory (beside cp) and from a
//     zip skin (beside unzip -p);
//   - DirectorySize over 100,000 files in 100 folders (beside du -sb, which
//     also counts the folders themselves).
// Each benchmark is one timed run of real time; the ratios are read from the
// times of neighbouring rows.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "skin/files/skin-file.h"
#include "skin/script/directory-size.h"
#include "skin/script/skin-file-extract.h"
#include "tests/support/main_thread.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr size_t kEntrySize = size_t(100) << 20;
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

// The files every benchmark reads, made once: the skin folder with the
// entry, its zip and the tree to measure.
struct Data {
  Data() {
    std::filesystem::create_directories(root / "skin");
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = char((i * 2654435761u) >> 13);
    const int out = ::open((root / "skin/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (size_t done = 0; done < kEntrySize; done += block.size()) {
      if (::write(out, block.data(), block.size()) != ssize_t(block.size())) std::abort();
    }
    ::close(out);
    zipped = std::system(("cd " + root / "skin" + " && zip -q -1 ../skin.zip big.bin").c_str()) == 0;
    for (int folder = 0; folder < kFolders; ++folder) {
      const std::string directory = root / ("tree/d" + std::to_string(folder));
      std::filesystem::create_directories(directory);
      for (int file = 0; file < kFilesPerFolder; ++file) {
        const int descriptor = ::open((directory + "/f" + std::to_string(file)).c_str(), O_WRONLY | O_CREAT, 0644);
        if (descriptor < 0 || ::write(descriptor, "12345678", 1 + file % 8) < 0) std::abort();
        ::close(descriptor);
      }
    }
  }
  test::TempDir root;
  bool zipped = false;
};

Data& Files() {
  static Data data;
  return data;
}

// The main thread's loop of the host: the queue, then a notification pass.
struct Core {
  Core() { Debug_Init("bench.log", "8.0.43", 0); }
  ~Core() { Debug_Remove(); }
};
struct Host {
  Host() { NotificationCenter_Init(); }
  ~Host() {
    while (NotificationCenter_Process()) {
    }
    NotificationCenter_Remove();
  }
  Core core;
  test::MainThread main;
};

void Extract(benchmark::State& state, bool zip) {
  Data& data = Files();
  if (zip && !data.zipped) {
    state.SkipWithError("zip did not run");
    return;
  }
  Host host;
  SkinFile_Init();
  const std::string skin = zip ? data.root / "skin.zip" : data.root / "skin";
  const std::string target = data.root / "extracted.bin";
  if (!SkinFile_Attach(skin.c_str())) state.SkipWithError("the skin did not attach");
  for (auto _ : state) {
    SkinFileExtract* extract = SkinFileExtract_Create();
    SkinFileExtract_SetFilename(extract, "big.bin");
    SkinFileExtract_SetOutputFilename(extract, target.c_str());
    SkinFileExtract_Start(extract);
    SkinFileExtract_Process(extract);
    while (!SkinFileExtract_IsDone(extract)) host.main.Pump();
    if (!SkinFileExtract_IsOk(extract)) state.SkipWithError("the extraction failed");
    SkinFileExtract_Release(&extract);
  }
  SkinFile_Remove();
  std::filesystem::remove(target);
  state.SetBytesProcessed(int64_t(kEntrySize) * state.iterations());
}

void Shell(benchmark::State& state, const std::string& command) {
  Data& data = Files();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError(command.c_str());
  }
  std::filesystem::remove(data.root / "copied.bin");
  state.SetBytesProcessed(int64_t(kEntrySize) * state.iterations());
}

void BM_ExtractFromDirectory(benchmark::State& state) { Extract(state, false); }
void BM_Cp(benchmark::State& state) {
  Shell(state, "cp " + Files().root / "skin/big.bin" + " " + Files().root / "copied.bin");
}
void BM_ExtractFromZip(benchmark::State& state) { Extract(state, true); }
void BM_UnzipP(benchmark::State& state) {
  Shell(state, "unzip -p " + Files().root / "skin.zip" + " big.bin > " + Files().root / "copied.bin");
}

void BM_DirectorySize(benchmark::State& state) {
  Data& data = Files();
  Host host;
  const std::string tree = data.root / "tree";
  for (auto _ : state) {
    DirectorySize* object = DirectorySize_Create();
    DirectorySize_SetPath(object, tree.c_str());
    DirectorySize_Start(object);
    host.main.PumpUntil([&] { return !DirectorySize_IsRunning(object); }, 60000);
    DirectorySize_Release(&object);
  }
}
void BM_DuSb(benchmark::State& state) {
  const std::string command = "du -sb " + Files().root / "tree" + " > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("du did not run");
  }
}

BENCHMARK(BM_ExtractFromDirectory)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cp)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractFromZip)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipP)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectorySize)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DuSb)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
