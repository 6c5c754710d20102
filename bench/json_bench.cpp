// Loading a 10 MB metafile-like document into a Dictionary and through the
// value observer alone, and saving it pretty and compact, beside RapidJSON
// (DOM, SAX and its writers) and nlohmann::json.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "bench/allocation_count.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/runtime/debug.h"

namespace {

// The benchmarks share one text, which Document builds on first use and keeps, so every parser
// reads the same input and its construction falls outside the timed loops. The loaders parse it
// anew in each iteration, and the savers load it once and time only the writing. Throughput counts
// input bytes for loading and output bytes for saving. Benchmarks that use the core's Dictionary
// and JSON run between CoreUp and CoreDown; the RapidJSON and nlohmann ones need no such setup.
constexpr int kFiles = 2000;
constexpr int kPieces = 300000;

const std::string& Document() {
  static const std::string text = [] {
    // The fixed seed gives the same text in every run of the program, so results can be compared
    // between runs.
    std::mt19937 random(6);
    static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "{\n  \"id\": \"content-2026.12.15\",\n  \"files\": [\n";
    for (int i = 0; i < kFiles; ++i) {
      out += std::string(i ? ",\n" : "") + R"(    {"name": "data/pack)" + std::to_string(i) + R"(.bin", "size": )" +
             std::to_string(random() % 100000000) + R"(, "mtime": 1765800000.)" + std::to_string(random() % 1000) +
             R"(, "attr": )" + std::to_string(random() % 256) + "}";
    }
    out += "\n  ],\n  \"pieces\": {\"size\": 4194304, \"algorithm\": \"SHA1\", \"hashPadding\": true,\n"
           "    \"digests\": [\n";
    // The digests make up nearly all of the text: after the first, each takes 38 bytes (9 of
    // separator, indent and opening quote, 27 random characters, then "=" and the closing quote),
    // so 300,000 of them come to about 11.4 million bytes.
    for (int i = 0; i < kPieces; ++i) {
      std::string digest;
      // 27 characters and one "=" are the Base64 length of a 20-byte SHA-1 digest. The modulus of
      // 64 also keeps the index off the array's terminating null.
      for (int j = 0; j < 27; ++j) digest += kBase64[random() % 64];
      out += (i ? ",\n      \"" : "      \"") + digest + "=\"";
    }
    return out + "\n    ]\n  }\n}\n";
  }();
  return text;
}

// Counts the digests, as the metafile reader would take them.
class DigestCounter : public core::JSON::Observer {
 public:
  bool OnValue(core::JSON*, std::string_view path, core::JSON::Type type, std::string_view, size_t, size_t, size_t,
               int&) override {
    // The type alone would not do, since the id, the file names and the algorithm are strings too;
    // the key limits the count to the list under "digests".
    if (type == core::JSON::Type::kString && core::JSON::GetKeyByDepth(path, 1) == "digests") ++digests;
    return true;
  }
  int digests = 0;
};

// The core comes up with its default (guarded) allocator, as in the program.
void CoreUp(const benchmark::State&) { Debug_Init("bench.log", "8.0.43", 0); }
void CoreDown(const benchmark::State&) { Debug_Remove(); }

void LoadDictionary(benchmark::State& state) {
  const std::string& text = Document();
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    // Creating and releasing the dictionary belong to the measured time, just as the RapidJSON and
    // nlohmann documents are built and destroyed within their loops.
    void* dictionary = Dictionary_Create();
    core::JSON json(dictionary);
    if (!json.Load(text)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(dictionary);
    Dictionary_Release(&dictionary);
  }
  allocations.Report(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void LoadObserver(benchmark::State& state) {
  const std::string& text = Document();
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    DigestCounter counter;
    // With no dictionary to fill, the values go to the observer alone.
    core::JSON json(nullptr);
    json.SetObserver(&counter);
    json.Load(text);
    // The result of Load is not looked at; the count stands in for it, as a load that stopped
    // early would have seen fewer than 300,000 digests.
    if (counter.digests != kPieces) state.SkipWithError("wrong digest count");
  }
  allocations.Report(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void RapidJsonDom(benchmark::State& state) {
  const std::string& text = Document();
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    // The error test comes first so that the members are looked up only in a document that parsed.
    if (document.HasParseError() || document["pieces"]["digests"].Size() != kPieces) state.SkipWithError("parse");
    benchmark::DoNotOptimize(document);
  }
  allocations.Report(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// BaseReaderHandler passes object keys to String as well, so the count covers both: 8,007 keys and
// 302,002 string values make 310,009. That is why it is not compared with kPieces.
struct SaxCounter : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, SaxCounter> {
  bool String(const char*, rapidjson::SizeType, bool) {
    ++strings;
    return true;
  }
  int strings = 0;
};

void RapidJsonSax(benchmark::State& state) {
  const std::string& text = Document();
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    rapidjson::Reader reader;
    // StringStream has no length and reads up to the terminating null, which c_str() provides.
    rapidjson::StringStream stream(text.c_str());
    SaxCounter counter;
    if (!reader.Parse(stream, counter)) state.SkipWithError("parse");
    benchmark::DoNotOptimize(counter.strings);
  }
  allocations.Report(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Nlohmann(benchmark::State& state) {
  const std::string& text = Document();
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    nlohmann::json document = nlohmann::json::parse(text);
    // Indexing a missing key in a non-const nlohmann object inserts a null, whose size is 0, so a
    // missing list is reported here as well. Malformed text would already have thrown in parse.
    if (document["pieces"]["digests"].size() != kPieces) state.SkipWithError("parse");
    benchmark::DoNotOptimize(document);
  }
  allocations.Report(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Save(benchmark::State& state, bool compact) {
  void* dictionary = Dictionary_Create();
  core::JSON json(dictionary, compact);
  json.Load(Document());
  // The estimate has to be exact, not just large enough: the loop reports an error unless
  // SaveBuffer returns this very size. One buffer serves all iterations.
  std::string buffer(json.SaveBufferEstimate(), '\0');
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    if (json.SaveBuffer(buffer.data(), buffer.size()) != buffer.size()) state.SkipWithError("save");
    benchmark::DoNotOptimize(buffer.data());
  }
  allocations.Report(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
  Dictionary_Release(&dictionary);
}

template <typename Writer>
void RapidJsonSave(benchmark::State& state) {
  rapidjson::Document document;
  document.Parse(Document().c_str(), Document().size());
  size_t bytes = 0;
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    // A new buffer in each iteration puts its growth into the time and the allocation count,
    // whereas Save writes into one sized beforehand.
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    document.Accept(writer);
    bytes = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  allocations.Report(state.iterations());
  // Pretty output is longer than compact output for the same document, so compare times as well as
  // byte rates between the two writers.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

BENCHMARK(LoadDictionary)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadObserver)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJsonDom)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJsonSax)->Unit(benchmark::kMillisecond);
BENCHMARK(Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Save, Pretty, false)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Save, Compact, true)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(RapidJsonSave, rapidjson::PrettyWriter<rapidjson::StringBuffer>)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(RapidJsonSave, rapidjson::Writer<rapidjson::StringBuffer>)->Unit(benchmark::kMillisecond);

}  // namespace
