// Loading 10 MB documents: core::XML beside libxml2 (xmlReadMemory and
// xmlFreeDoc) on an XML property list written by python's plistlib and on an
// attribute-heavy document, and core::Plist on a plistlib binary list beside
// plistlib.load itself (timed inside python, reported as manual time).
// The inputs are made when the program starts; python3 makes the lists.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "core/runtime/debug.h"
#include "core/data/dictionary.h"
#include "core/formats/plist.h"
#include "core/formats/xml.h"
#include "bench/temp_path.h"

namespace {

// A list of about 10 MB: dicts of strings, integers, reals and booleans.
const char kMakeList[] = R"(import plistlib, random, sys
random.seed(5)
items = [{'name': 'file%d.bin' % i, 'size': random.randrange(10**9), 'ratio': random.random(),
          'ok': i % 2 == 0, 'tags': ['a', 'b%d' % (i % 7)]} for i in range(%COUNT%)]
fmt = plistlib.FMT_BINARY if sys.argv[2] == 'binary' else plistlib.FMT_XML
open(sys.argv[1], 'wb').write(plistlib.dumps({'items': items}, fmt=fmt))
)";

std::string TempPath(const char* name) {
  // The process id keeps two runs at the same time from overwriting each other's files.
  return BenchTempBase() + "/tarnex-bench-" + std::to_string(getpid()) + "-" + name;
}

// Writes the script with the item count filled in, runs it and reads its output back. Returns an
// empty string on failure, which the benchmarks turn into a skip. kind is both the script's
// argument and the name of the temporary file; "binary" selects the binary format, anything else
// XML.
std::string MakeList(const char* kind, int count) {
  std::string script = kMakeList;
  // The 7 is the length of "%COUNT%". Only this whole token is replaced, so Python's own %
  // formatting in the script stays as it is.
  script.replace(script.find("%COUNT%"), 7, std::to_string(count));
  const std::string script_path = TempPath("make.py"), path = TempPath(kind);
  FILE* file = fopen(script_path.c_str(), "w");
  if (file == nullptr) return {};
  fputs(script.c_str(), file);
  fclose(file);
  const std::string command = "python3 " + script_path + " " + path + " " + kind;
  std::string bytes;
  if (std::system(command.c_str()) == 0) {
    FILE* in = fopen(path.c_str(), "rb");
    char chunk[65536];
    // Ends when fread returns 0, and at once if the file could not be opened, which leaves bytes
    // empty.
    for (size_t n; in != nullptr && (n = fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.append(chunk, n);
    if (in != nullptr) fclose(in);
  }
  // Both files go whether or not Python succeeded; the list now lives in memory.
  unlink(script_path.c_str());
  unlink(path.c_str());
  return bytes;
}

const std::string& XmlList() {
  // Made on the first call, before the timed loop. An empty result is kept as well, so a failed
  // Python run is not tried again.
  static const std::string text = MakeList("xml", 42000);
  return text;
}

const std::string& BinaryList() {
  // A binary item takes fewer bytes than one spelled out in XML tags, hence 150000 items here
  // against 42000 there for a similar size.
  static const std::string text = MakeList("binary", 150000);
  return text;
}

const std::string& AttributeDocument() {
  static const std::string text = [] {
    // A fixed seed, so the numbers in the document come from the same sequence in every run.
    std::mt19937 random(3);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n";
    // The size is tested before each element, so the text ends up at 10000000 bytes or slightly
    // more, and the closing tag follows. The &amp; in every owner attribute makes the parsers
    // decode an entity each time.
    for (int i = 0; out.size() < 10 * 1000 * 1000; ++i) {
      out += "  <file id=\"" + std::to_string(i) + "\" name=\"data/pack" + std::to_string(i) + ".bin\" size=\"" +
             std::to_string(random() % 100000000) + "\" mode=\"0644\" owner=\"user&amp;group\" digest=\"" +
             std::to_string(random()) + std::to_string(random()) + "\"/>\n";
    }
    return out + "</files>\n";
  }();
  return text;
}

void CoreUp(const benchmark::State&) { Debug_Init("bench.log", "8.0.43", 0); }
void CoreDown(const benchmark::State&) { Debug_Remove(); }

void CoreXml(benchmark::State& state, const std::string& text) {
  if (text.empty()) return state.SkipWithError("no input (python3 missing?)");
  void* dictionary = Dictionary_Create();
  for (auto _ : state) {
    // A new object for each iteration, so its construction and destruction are timed; the
    // dictionary is made once and released after the loop.
    core::XML xml(dictionary);
    benchmark::DoNotOptimize(xml.Load(text.data(), text.size()));
  }
  Dictionary_Release(&dictionary);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void LibXml2(benchmark::State& state, const std::string& text) {
  if (text.empty()) return state.SkipWithError("no input (python3 missing?)");
  for (auto _ : state) {
    // XML_PARSE_HUGE lifts libxml2's built-in size limits and XML_PARSE_NONET forbids network
    // access. The length parameter is an int, so the input must stay below 2 GiB.
    xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr,
                                       XML_PARSE_NONET | XML_PARSE_HUGE);
    benchmark::DoNotOptimize(document);
    // Inside the loop, so freeing the tree is part of the measured time.
    xmlFreeDoc(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_XmlLoad_PlistlibList(benchmark::State& state) { CoreXml(state, XmlList()); }
void BM_LibXml2_PlistlibList(benchmark::State& state) { LibXml2(state, XmlList()); }
void BM_XmlLoad_Attributes(benchmark::State& state) { CoreXml(state, AttributeDocument()); }
void BM_LibXml2_Attributes(benchmark::State& state) { LibXml2(state, AttributeDocument()); }

void BM_PlistLoad_Binary(benchmark::State& state) {
  const std::string& bytes = BinaryList();
  if (bytes.empty()) return state.SkipWithError("no input (python3 missing?)");
  for (auto _ : state) {
    // Unlike in CoreXml, the dictionary is created and released in every iteration, so each load
    // starts from an empty one and the release is timed too.
    void* dictionary = Dictionary_Create();
    core::Plist owner(dictionary);
    benchmark::DoNotOptimize(core::PlistBinary(&owner, dictionary).Load(bytes.data(), bytes.size()));
    Dictionary_Release(&dictionary);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// plistlib.load of the same bytes, timed in python (best of five).
void BM_Plistlib_Binary(benchmark::State& state) {
  const std::string& bytes = BinaryList();
  if (bytes.empty()) return state.SkipWithError("no input (python3 missing?)");
  const std::string path = TempPath("list.bin");
  FILE* file = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
  // Python reads the file into memory before the timing starts, so its start-up and the disk do
  // not count. It prints the shortest of five loads, in seconds.
  const std::string command = "python3 -c \"import io, plistlib, sys, timeit; d = open(sys.argv[1], 'rb').read(); "
                              "print(min(timeit.repeat(lambda: plistlib.load(io.BytesIO(d)), number=1, repeat=5)))\" " +
                              path;
  FILE* pipe = popen(command.c_str(), "r");
  double seconds = 0;
  // A failed start and output that is not a number both end up as 0, which is reported as a skip
  // below.
  if (pipe == nullptr || fscanf(pipe, "%lf", &seconds) != 1) seconds = 0;
  if (pipe != nullptr) pclose(pipe);
  // pclose has waited for Python to finish, so the file is no longer needed.
  unlink(path.c_str());
  if (seconds <= 0) return state.SkipWithError("python3 could not time plistlib");
  // The loop does no work; it only hands over the time that Python measured.
  for (auto _ : state) state.SetIterationTime(seconds);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_XmlLoad_PlistlibList)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibXml2_PlistlibList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlLoad_Attributes)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibXml2_Attributes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlistLoad_Binary)->Setup(CoreUp)->Teardown(CoreDown)->Unit(benchmark::kMillisecond);
// One iteration is enough, because the time is fixed before the loop. Letting the library search
// for a count would call the function again and start Python each time.
BENCHMARK(BM_Plistlib_Binary)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
