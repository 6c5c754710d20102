// Loading a 1 MB workflow-style YAML document: into a Dictionary, against
// yaml-cpp's node tree and libyaml's event parser and document loader.
#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>
#include <yaml.h>

#include <string>

#include "core/data/dictionary.h"
#include "core/formats/yaml.h"

namespace {

// Steps with names, commands, environments, flow lists, quoted texts,
// comments and a shared anchored block, until the text passes 1 MB.
const std::string& Document() {
  // Built once, on the first call, and kept until exit, so each benchmark parses the same bytes
  // and none copies them.
  static const std::string text = [] {
    std::string out = "name: nightly\nversion: 3\ndefaults: &defaults\n  retries: 2\n  timeout: 600\n  shell: bash\n";
    out += "steps:\n";
    // The size is tested only before a step is added, so the last step is whole and the text ends
    // a little above 1048576 bytes.
    for (int i = 0; out.size() < (1u << 20); ++i) {
      const std::string n = std::to_string(i);
      out += "  # step " + n + "\n";
      out += "  - id: step-" + n + "\n";
      out += "    name: 'Build part " + n + "'\n";
      out += "    run: make -C src/part" + n + " all install\n";
      out += "    enabled: true\n";
      // The weights cycle from 0.5 to 96.5; step 100, for instance, gets 3.5.
      out += "    weight: " + std::to_string(i % 97) + ".5\n";
      // Each step names its predecessor, so step 5 needs step-4; step 0 has none and names itself,
      // which keeps the index from going to -1.
      out += "    needs: [step-" + std::to_string(i > 0 ? i - 1 : 0) + ", setup]\n";
      // EMPTY has a key and no value, which YAML reads as null.
      out += "    env:\n      CC: gcc\n      FLAGS: \"-O2 -g -DPART=" + n + "\"\n      EMPTY:\n";
      out += "    options: {cache: true, level: " + std::to_string(i % 9) + "}\n";
      // The second line is indented deeper than the key, so it continues the plain scalar; YAML
      // joins the two with a space.
      out += "    description: a longer plain text that folds\n      onto a second line\n";
    }
    return out;
  }();
  return text;
}

void SetBytes(benchmark::State& state) {
  // Turns the run into bytes per second: every iteration parses the whole text once.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Document().size()));
}

void BM_TarnexDictionary(benchmark::State& state) {
  // Created before the loop, so the set-up of dictionary and loader is not timed and all
  // iterations load into the same root.
  void* root = Dictionary_Create();
  core::YAML yaml(root);
  for (auto _ : state) {
    if (!yaml.Load(Document())) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(root);
  }
  Dictionary_Release(&root);
  SetBytes(state);
}
BENCHMARK(BM_TarnexDictionary)->Unit(benchmark::kMillisecond);

void BM_YamlCppNode(benchmark::State& state) {
  for (auto _ : state) {
    // The node lives for one iteration, so the time covers freeing the tree as well as building
    // it.
    YAML::Node node = YAML::Load(Document());
    benchmark::DoNotOptimize(node);
  }
  SetBytes(state);
}
BENCHMARK(BM_YamlCppNode)->Unit(benchmark::kMillisecond);

void BM_LibYamlEvents(benchmark::State& state) {
  for (auto _ : state) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    // libyaml keeps the pointer and does not copy the text; the static string outlives the parser.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(Document().data()),
                                 Document().size());
    yaml_event_t event;
    bool more = true;
    while (more) {
      if (!yaml_parser_parse(&parser, &event)) {
        state.SkipWithError("parse failed");
        // Leaves only the inner loop, so the parser is still deleted below.
        break;
      }
      // The type has to be read before yaml_event_delete, which clears the event.
      more = event.type != YAML_STREAM_END_EVENT;
      yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
  }
  SetBytes(state);
}
BENCHMARK(BM_LibYamlEvents)->Unit(benchmark::kMillisecond);

void BM_LibYamlDocument(benchmark::State& state) {
  for (auto _ : state) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(Document().data()),
                                 Document().size());
    yaml_document_t document;
    if (!yaml_parser_load(&parser, &document)) state.SkipWithError("load failed");
    // The root node points into the document, so it is used before the document is deleted.
    benchmark::DoNotOptimize(yaml_document_get_root_node(&document));
    yaml_document_delete(&document);
    yaml_parser_delete(&parser);
  }
  SetBytes(state);
}
BENCHMARK(BM_LibYamlDocument)->Unit(benchmark::kMillisecond);

}  // namespace
