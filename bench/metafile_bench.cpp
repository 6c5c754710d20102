// Metafile loads of 10^5 and 10^6 pieces (a hundred files) through the
// loader into the tables, side by side with the bare JSON reader building a
// Dictionary from the same file in one run.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/base_bench_support.h"
#include "core/data/dictionary.h"
#include "core/files/file.h"
#include "core/formats/json.h"

namespace {

// Times loading a metafile into a MetaFile beside parsing the same bytes into a Dictionary.
// Document writes one JSON file per piece count on first request and afterwards returns the stored
// path, so both benchmarks and repeated runs read the same file. BM_MetaFileLoad reloads a single
// MetaFile, while BM_BareJSON makes a new Dictionary in each iteration. Both report pieces as
// their items.
constexpr int32_t kPieceSize = 1 << 16;
constexpr int kFiles = 100;

// The document of `pieces` SHA1 pieces over kFiles files, written once.
const std::string& Document(int pieces) {
  static std::map<int, std::string> paths;
  auto found = paths.find(pieces);
  if (found != paths.end()) return found->second;
  bench::GetServices();
  static const std::string dir = BenchMakeTempDirectory("tarnex-metafile-bench");
  const int64_t total = int64_t(pieces) * kPieceSize;
  std::string text = "{\"id\":\"bench\",\"files\":[";
  for (int i = 0; i < kFiles; ++i) {
    // The last file takes the remainder, so the sizes add up to the total. With 100000 pieces the
    // total is 6553600000 bytes and each file gets 65536000, with nothing left over.
    const int64_t size = total / kFiles + (i == kFiles - 1 ? total % kFiles : 0);
    if (i > 0) text += ",";
    text += "{\"name\":\"d" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".bin\",\"size\":" +
            std::to_string(size) + ",\"mtime\":1700000000.25,\"attr\":0}";
  }
  // The fixed seed gives the same digests in every run.
  std::mt19937 generator(3);
  std::vector<std::vector<uint8_t>> digests(size_t(pieces), std::vector<uint8_t>(20));
  for (auto& digest : digests)
    for (uint8_t& b : digest) b = uint8_t(generator());
  // Only the part from "pieces" onward is taken from the helper's text, to follow the file list
  // built here; that tail also has to close the object.
  const std::string tables = bench::MetaFileText("x", 0, kPieceSize, "SHA1", digests);
  text += "]," + tables.substr(tables.find("\"pieces\""));
  const std::string path = dir + "/meta-" + std::to_string(pieces) + ".json";
  bench::WriteText(path, text);
  // `dir` is static, so the lambda needs no capture. The handler is registered after `dir` was
  // constructed and therefore runs before it is destroyed.
  std::atexit([] { std::system(("rm -rf '" + dir + "'").c_str()); });
  // The returned reference stays valid when later documents are added, since std::map does not
  // move its elements.
  return paths.emplace(pieces, path).first->second;
}

void BM_MetaFileLoad(benchmark::State& state) {
  const std::string& path = Document(int(state.range(0)));
  MetaFile* metafile = MetaFile_Create();
  for (auto _ : state) {
    if (!bench::LoadMetaFile(metafile, path)) state.SkipWithError("load failed");
  }
  // Checked after repeated loads into one object, so pieces left over from an earlier load would
  // show up here as well.
  if (MetaFile_GetPieceList(metafile)->GetCount() != state.range(0)) state.SkipWithError("wrong piece count");
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
  MetaFile_Delete(&metafile);
}

// The file read and parsed into a Dictionary, as the loader's reader would
// without tables.
void BM_BareJSON(benchmark::State& state) {
  const std::string& path = Document(int(state.range(0)));
  for (auto _ : state) {
    File* file = File_Create();
    std::string bytes;
    if (File_Open(file, path.c_str(), kFileOpenRead)) {
      bytes.resize(size_t(File_GetFileSize(file)));
      int count = 0;
      File_Read(file, bytes.data(), int(bytes.size()), &count);
    }
    File_Delete(&file);
    void* dictionary = Dictionary_Create();
    if (!core::JSON(dictionary).Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
      state.SkipWithError("parse failed");
    Dictionary_Release(&dictionary);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_MetaFileLoad)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareJSON)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
