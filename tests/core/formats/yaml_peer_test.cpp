// PyYAML as the peer: it loads what we write, and it reads the supported
// subset the way we do, except for the differences recorded below.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/formats/yaml.h"
#include "tests/core/data/dictionary_notation.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs a python script of Debian's python3 over the documents (one file each,
// named on its command line); one output line per document.
std::vector<std::string> RunPython(const std::string& script, const std::vector<std::string>& documents) {
  // The directory has to outlive the pipe, since Python opens the documents while the output is
  // being read.
  test::TempDir dir;
  const std::string script_path = dir / "peer.py";
  EXPECT_TRUE(test::WriteFile(script_path, script));
  std::string command = "/usr/bin/python3 " + script_path;
  for (size_t i = 0; i < documents.size(); ++i) {
    const std::string path = dir / ("doc" + std::to_string(i));
    EXPECT_TRUE(test::WriteFile(path, documents[i]));
    command += " " + path;
  }
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string output;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  // pclose waits for Python and returns its exit status; an uncaught exception, such as one from a
  // document that doesn't parse, makes it nonzero.
  EXPECT_EQ(pclose(pipe), 0) << command;
  // A line counts only once its line feed is there. json.dumps escapes line breaks within strings,
  // so a document can't spread over two lines.
  for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(output.substr(start, end - start));
  }
  return lines;
}

// JSON documents in one canonical form.
std::vector<std::string> CanonicalJson(const std::vector<std::string>& documents) {
  // Sorted keys and ASCII escapes make the order of keys and the spelling of characters
  // irrelevant, and numbers are respelled by Python.
  return RunPython(
      "import json,sys\nfor p in sys.argv[1:]:\n"
      " print(json.dumps(json.load(open(p,encoding='utf-8')),sort_keys=True,ensure_ascii=True))\n",
      documents);
}

std::string AsJson(void* root) {
  core::JSON json(root, true);
  // The text keeps the estimated size whatever SaveBuffer returns, so the estimate has to be
  // exact: Python's JSON parser rejects leftover zero bytes.
  std::string text(json.SaveBufferEstimate(), '\0');
  json.SaveBuffer(text.data(), text.size());
  return text;
}

// Debian's PyYAML, whatever python3 comes first on the path.
std::vector<std::string> PyYaml(const std::vector<std::string>& documents) {
  // default=str prints values JSON has no form for. An unquoted 2024-01-02, which safe_load turns
  // into a date, is thus printed like the string.
  return RunPython(
      "import json,sys,yaml\nfor p in sys.argv[1:]:\n"
      " d=yaml.safe_load(open(p,encoding='utf-8').read())\n"
      " print(json.dumps(d,sort_keys=True,ensure_ascii=True,default=str))\n",
      documents);
}

// Our readings, as JSON texts in the same canonical form.
std::vector<std::string> Ours(const std::vector<std::string>& documents) {
  // Each reading goes from YAML to a dictionary, then to our JSON and last through Python, so that
  // it can be compared with the result of PyYaml as text.
  std::vector<std::string> texts;
  for (const std::string& document : documents) {
    test::ScopedDictionary root;
    core::YAML yaml(root.get());
    EXPECT_TRUE(yaml.Load(document)) << document;
    texts.push_back(AsJson(root.get()));
  }
  return CanonicalJson(texts);
}

TEST(YamlPeerTest, PyYamlLoadsWhatWeWrite) {
  // One dictionary is written twice, as JSON for the reference and as YAML for PyYAML, and both
  // have to give the same value.
  test::ScopedDictionary root(test::Build(
      R"({name:"build", steps:[{id:~1, run:"make all", env:{CC:"gcc", FLAGS:"-O2 -g"}}, {id:~2, when:false}], )"
      R"(nested:[["a", ["b"]], [], {}], none:null, n:~3.5, i:-7})"));
  // Left unquoted, many of these would change in PyYAML: yes would become true, 12 a number, ~
  // null, and the blanks around pad would be lost.
  Dictionary_AddStringList(root.get(), "tricky",
                           {"true", "null", "12", "1e5", "0x1F", "~", "yes", "'q", "&a", "*a", "@a", "`a", ",a",
                            "-x", "a:", "2024-01-02", "!t", "|", ">", "%x", "? x", "<<", ".inf", "=", "[x", "{x",
                            "#x", "a: b", "x #y", " pad ", "end ", "it's", "say \"hi\"", "back\\slash"});
  // The \x01 is not allowed raw in YAML, and tab and line feed at the end would be trimmed from
  // plain text, so this value needs escapes.
  Dictionary_AddString(root.get(), "unicode", "caf\xC3\xA9 \xF0\x9F\x98\x80 \x01\t\n");
  Dictionary_AddString(root.get(), "", "empty key");
  Dictionary_AddString(root.get(), " k", "blank-led key");
  Dictionary_AddString(root.get(), "k ", "blank-ended key");
  core::YAML yaml(root.get());
  std::string written(yaml.SaveBufferEstimate(), '\0');
  yaml.SaveBuffer(written.data(), written.size());

  const std::vector<std::string> canonical = CanonicalJson({AsJson(root.get())});
  ASSERT_EQ(canonical.size(), 1u) << AsJson(root.get());
  const std::vector<std::string> peer = PyYaml({written});
  ASSERT_EQ(peer.size(), 1u) << written;
  ASSERT_EQ(canonical.size(), 1u);
  EXPECT_EQ(peer[0], canonical[0]) << written;
}

// Documents both readers give the same values.
TEST(YamlPeerTest, SubsetReadsTheSame) {
  const std::vector<std::string> documents = {
      "a: 1\nb: true\nc: null\nd: text\ne: 2.5\n",
      "list:\n- a\n- b\nnested:\n  x:\n    y: [1, 2, {z: w}]\n",
      "steps:\n  - name: build\n    run: make\n  - name: test\n    env: {A: '1', B: \"two\"}\n",
      "text: one\n  two\n  three\nq: 'it''s'\ndq: \"tab\\there \\u00e9\"\n",
      "# comment\nkey: value # note\nurl: http://host:80/p\nhash: a#b\n",
      "base: &b\n  k: v\ncopy: *b\nscalar: &s 5\nagain: *s\n",
      "---\nempty:\nafter: 1\nflow: []\nmap: {}\n",
      "- 1\n- [a, b]\n- {c: d}\n-\n  - nested\n",
      // Quoted texts keep their blanks wherever they stand.
      "a: 1\n' k': 2\n\" d\": 3\nx: plain\n  more\n'  y': ' v'\n",
      "- 'a\n  '\n- ' b'\n- \"  c\"\n",
  };
  // Python stops at the first document it can't read, which leaves fewer lines than documents;
  // checking the sizes first keeps the indexing below in range.
  const std::vector<std::string> ours = Ours(documents);
  ASSERT_EQ(ours.size(), documents.size());
  const std::vector<std::string> peer = PyYaml(documents);
  ASSERT_EQ(peer.size(), documents.size());
  for (size_t i = 0; i < documents.size(); ++i) EXPECT_EQ(ours[i], peer[i]) << documents[i];
}

// Both expectations use the spelling of json.dumps, with a blank after each colon and comma and
// Infinity for .inf.
struct Difference {
  const char* document;
  const char* ours;  // canonical JSON of our reading
  const char* peer;  // and of PyYAML's
};

// The deliberate differences: the system's own typing and subset.
TEST(YamlPeerTest, RecordedDifferences) {
  // Our reader has no block scalars, so a | with an indented x below folds into the plain text |
  // x, where PyYAML gives x and a line feed. A blank line inside double quotes folds to one blank
  // here and to a line break there.
  const std::vector<Difference> differences = {
      {"a: ~\n", R"({"a": "~"})", R"({"a": null})"},
      {"a: yes\nb: off\n", R"({"a": "yes", "b": "off"})", R"({"a": true, "b": false})"},
      {"a: 1.0e+5\n", R"({"a": "1.0e+5"})", R"({"a": 100000.0})"},
      {"a: [True]\n", R"({"a": ["True"]})", R"({"a": [true]})"},
      {"a: .inf\n", R"({"a": ".inf"})", R"({"a": Infinity})"},
      {"a: |\n  x\n", R"({"a": "| x"})", R"({"a": "x\n"})"},
      {"a: !!str 5\n", R"({"a": "!!str 5"})", R"({"a": "5"})"},
      {"a: \"x\n\n  y\"\n", R"({"a": "x y"})", R"({"a": "x\ny"})"},
      {"<<: {x: 1}\n", R"({"<<": {"x": 1}})", R"({"x": 1})"},
      {"a: [b: c]\n", R"({"a": ["b: c"]})", R"({"a": [{"b": "c"}]})"},
  };
  std::vector<std::string> documents;
  for (const Difference& d : differences) documents.push_back(d.document);
  const std::vector<std::string> ours = Ours(documents);
  const std::vector<std::string> peer = PyYaml(documents);
  ASSERT_EQ(ours.size(), differences.size());
  ASSERT_EQ(peer.size(), differences.size());
  // Pinning both sides shows which reader moved when a row fails.
  for (size_t i = 0; i < differences.size(); ++i) {
    EXPECT_EQ(ours[i], differences[i].ours) << differences[i].document;
    EXPECT_EQ(peer[i], differences[i].peer) << differences[i].document;
  }
}

}  // namespace
