// python3's strict json module as the peer: it reads our output, its
// reading of real documents is compared with ours item by item, and what it
// refuses we refuse too, but for the leniencies we keep on purpose.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "tests/core/data/dictionary_notation.h"
#include "tests/support/temp_dir.h"

namespace {

using test::ScopedDictionary;

// One line per document, values separated by blanks: every value as path=kind+value, paths of hex keys
// and decimal indexes, strings as the hex of their UTF-8 bytes, numbers as
// "%.17g" of their value. Object members stay in document order.
const char kFlatten[] = R"(import json, sys
def hx(s): return s.encode('utf-8', 'surrogatepass').hex()
def refuse(name): raise ValueError(name)
def walk(v, p, out):
    if isinstance(v, tuple):
        out.append(p + '=o' + str(len(v[1])))
        for k, x in v[1]: walk(x, p + '/' + hx(k), out)
    elif isinstance(v, list):
        out.append(p + '=a' + str(len(v)))
        for i, x in enumerate(v): walk(x, p + '/' + str(i), out)
    elif isinstance(v, str): out.append(p + '=s' + hx(v))
    elif v is True: out.append(p + '=t')
    elif v is False: out.append(p + '=f')
    elif v is None: out.append(p + '=z')
    else: out.append(p + '=n' + ('%.17g' % float(v)))
for name in sys.argv[1:]:
    out = []
    walk(json.loads(open(name, 'rb').read().decode('utf-8'), parse_constant=refuse,
                    object_pairs_hook=lambda pairs: ('object', pairs)), '', out)
    print(' '.join(out))
)";

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

void Walk(void* container, void* item, const std::string& path, std::vector<std::string>& out) {
  const char* text = nullptr;
  int length = 0;
  Dictionary_ItemGetBufferPtr(container, item, &text, &length);
  const std::string value = text != nullptr ? std::string(text, static_cast<size_t>(length)) : std::string();
  void* child = nullptr;
  switch (Dictionary_ItemGetType(container, item)) {
    case kDictionaryTypeList:
    case kDictionaryTypeDictionary: {
      const bool list = Dictionary_ItemGetType(container, item) == kDictionaryTypeList;
      Dictionary_ItemGetDictionaryHandle(container, item, &child);
      out.push_back(path + (list ? "=a" : "=o") + std::to_string(Dictionary_ItemGetCount(child)));
      void* member = nullptr;
      int index = 0;
      for (bool more = Dictionary_ItemGetFirst(child, &member); more;
           more = Dictionary_ItemGetNext(child, member, &member), ++index) {
        const char* key = nullptr;
        Dictionary_ItemGetKeyPtr(child, member, &key);
        Walk(child, member, path + "/" + (list ? std::to_string(index) : Hex(key != nullptr ? key : "")), out);
      }
      break;
    }
    case kDictionaryTypeString: out.push_back(path + "=s" + Hex(value)); break;
    case kDictionaryTypeBoolean: out.push_back(path + (value == "true" ? "=t" : "=f")); break;
    case kDictionaryTypeNull: out.push_back(path + "=z"); break;
    default: {
      char number[40];
      std::snprintf(number, sizeof number, "%.17g", std::strtod(value.c_str(), nullptr));
      out.push_back(path + "=n" + number);
      break;
    }
  }
}

// Our reading in the same form as the script's.
std::string Flatten(void* root) {
  std::vector<std::string> out;
  void* first = nullptr;
  if (Dictionary_ItemGetFirst(root, &first) && !Dictionary_ItemGetKey(root, first).has_value()) {
    Walk(root, first, "", out);
  } else {
    // The root is the top-level object itself: walk it through a wrapper.
    ScopedDictionary wrapper;
    void* item = nullptr;
    void* copy = Dictionary_AddDictionary(wrapper, nullptr, &item);
    Dictionary_Merge(copy, root, kDictionaryMergeOverwrite);
    Walk(wrapper, item, "", out);
  }
  std::string line;
  for (const std::string& entry : out) line += (line.empty() ? "" : "\n") + entry;
  return line;
}

// python3's verdict on each file: "ok" or "refused", one line per file.
const char kVerdict[] = R"(import json, sys
def refuse(name): raise ValueError(name)
for name in sys.argv[1:]:
    try:
        json.loads(open(name, 'rb').read().decode('utf-8'), parse_constant=refuse)
        print('ok')
    except ValueError:
        print('refused')
)";

class JsonPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(directory_ / "flatten.py") << kFlatten;
    std::ofstream(directory_ / "verdict.py") << kVerdict;
  }

  // Python's flattened reading of each document, in order.
  std::vector<std::string> Python(const std::vector<std::string>& documents) {
    std::vector<std::string> lines = Run("flatten.py", documents);
    // One value per line, as Flatten gives them, so that a mismatch shows as a diff.
    for (std::string& line : lines) std::replace(line.begin(), line.end(), ' ', '\n');
    return lines;
  }

  // Python's verdict on each document, in order.
  std::vector<std::string> Verdicts(const std::vector<std::string>& documents) { return Run("verdict.py", documents); }

  test::TempDir directory_;

 private:
  // The output lines of a script given one file per document; a failing script fails the test.
  std::vector<std::string> Run(const char* script, const std::vector<std::string>& documents) {
    std::string command = "/usr/bin/python3 " + (directory_ / script);
    for (size_t i = 0; i < documents.size(); ++i) {
      const std::string path = directory_ / ("doc" + std::to_string(i) + ".json");
      std::ofstream(path, std::ios::binary) << documents[i];
      command += " " + path;
    }
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return lines;
    std::string output;
    char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0) << "python3 " << script << " failed (a document refused?)";
    for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(output.substr(start, end - start));
    return lines;
  }
};

std::string OurReading(const std::string& document) {
  ScopedDictionary dictionary;
  core::JSON json(dictionary);
  EXPECT_TRUE(json.Load(document)) << document.substr(0, 200);
  return Flatten(dictionary);
}

std::string Save(void* dictionary, bool compact) {
  core::JSON json(dictionary, compact);
  std::string text(json.SaveBufferEstimate(), '\0');
  EXPECT_EQ(json.SaveBuffer(text.data(), text.size()), text.size());
  return text;
}

// A metafile-like document: files, padding and a large digest array.
std::string Metafile(int pieces) {
  std::mt19937 random(6);
  static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text = R"({"id":"content-2026.12.15","files":[)";
  for (int i = 0; i < 40; ++i) {
    text += (i ? "," : "") + std::string(R"({"name":"data/pack)") + std::to_string(i) + R"(.bin","size":)" +
            std::to_string(random() % 100000000) + R"(,"mtime":1765800000.)" + std::to_string(random() % 1000) +
            R"(,"attr":)" + std::to_string(random() % 256) + "}";
  }
  text += R"(],"pad":[{"offset":4194303,"size":1}],"pieces":{"size":4194304,"algorithm":"SHA1",)"
          R"("hashPadding":true,"digests":[)";
  for (int i = 0; i < pieces; ++i) {
    std::string digest;
    for (int j = 0; j < 27; ++j) digest += kBase64[random() % 64];
    text += (i ? ",\"" : "\"") + digest + "=\"";
  }
  return text + "]}}";
}

const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> corpus = {
      // An application configuration.
      R"({
  "app": {"name": "Korvane Launcher", "version": "8.0.43", "window": {"width": 1280, "height": 720,
  "resizable": true, "title": "Caf\u00e9 \u2014 \"Main\""}},
  "storage": {"path": "{userAppData}Korvane{pathSlash}", "maxDays": 30, "ratio": 0.75, "limit": -1.5E-7},
  "analytics": {"endpoint": "https://example.invalid/collect", "batch": [], "tags": {}},
  "paths": ["C:\\Program Files\\Korvane", "/usr/local/share", "a\/b"],
  "flags": [true, false, null, 0, -0.0, 1e308, 123456789012345678, 5e-324]
})",
      // A workflow in JSON.
      R"({"Start":{"type":"Sequence","tasks":["Check","Download"]},
          "Check":{"type":"RepositoryCheck","url":"https://cdn.invalid/meta.json","retries":3},
          "Download":{"type":"Download","headers":{"X-Mode":"fast"},"sizes":[[1,2],[3,[4,[5]]]]}})",
      // Text edge cases: escapes, surrogate pairs, a lone surrogate, NUL, keys with backslashes.
      R"({"emoji":"\ud83d\ude00 \uD834\uDD1E","lone":"\ud800","nul":"a\u0000b","ctl":"\u001f\b\f\n\r\t",)"
      R"("k\\ey":"v","\u00fcber":"\u00e9t\u00e9","raw":"caf)" "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x89" R"("})",
      // A top-level array of records.
      R"([{"type":"Task","notification":"Status","sender":"","arguments":{"progress":0.5}},[],{},"x",1.25])",
      Metafile(20000),
  };
  return corpus;
}

TEST_F(JsonPeer, RealDocumentsReadTheSame) {
  const std::vector<std::string>& corpus = Corpus();
  const std::vector<std::string> python = Python(corpus);
  ASSERT_EQ(python.size(), corpus.size());
  for (size_t i = 0; i < corpus.size(); ++i) EXPECT_EQ(OurReading(corpus[i]), python[i]) << "document " << i;
}

TEST_F(JsonPeer, StrictReaderTakesOurOutput) {
  // Our own readings of the corpus, plus items that only a writer sees:
  // numbers in other notations, stray bytes, control characters.
  std::vector<std::string> outputs;
  std::vector<std::string> rereadings;
  auto add = [&](void* dictionary) {
    for (bool compact : {false, true}) {
      outputs.push_back(Save(dictionary, compact));
      rereadings.push_back(OurReading(outputs.back()));
    }
  };
  for (const std::string& document : Corpus()) {
    ScopedDictionary dictionary;
    core::JSON json(dictionary);
    ASSERT_TRUE(json.Load(document));
    add(dictionary);
  }
  ScopedDictionary odd;
  for (const char* number : {"+5", "00", ".5", "0x1F", "-0b11", "5.", "1e+310", "inf", "+.5e-2"}) {
    void* item = nullptr;
    Dictionary_Add(odd, (std::string("n") + number).c_str(), &item);
    Dictionary_ItemSetType(odd, item, kDictionaryTypeFloat64);
    Dictionary_ItemSetBuffer(odd, item, std::string_view(number));
  }
  Dictionary_AddString(odd, "stray\xff", "\x80\xfe\xc3(\x01\x7f\xed\xa0\x80");
  Dictionary_AddFloat(odd, "pi", 3.14159265358979);
  add(odd);

  const std::vector<std::string> python = Python(outputs);
  ASSERT_EQ(python.size(), outputs.size());
  for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(python[i], rereadings[i]) << outputs[i].substr(0, 300);
}

struct VerdictRow {
  std::string input;
  // Why this reader takes a document python refuses; empty when both agree.
  std::string leniency;
};

// Every document python refuses fails here too, except the leniencies the
// reader keeps on purpose, which are listed with their reason.
TEST_F(JsonPeer, RefusesWhatPythonRefuses) {
  const std::vector<VerdictRow> rows = {
      // Cut short.
      {"{", ""}, {"[", ""}, {R"({"name": )", ""}, {R"({"name")", ""}, {"[1, 2", ""}, {"[1, 2,", ""},
      {R"({"a":1)", ""}, {R"([{"a":[]})", ""}, {R"({"a": "unterminated)", ""}, {R"({"a":{"b":[1,"x)", ""},
      {R"(["\u00)", ""}, {R"(["\)", ""}, {"[1e", ""}, {"1e", ""}, {"1.", ""}, {"-", ""}, {"[-", ""},
      {"tru", ""}, {"fals", ""}, {"nul", ""}, {"[nx]", ""},
      // No value.
      {" ", ""}, {"\n", ""}, {",", ""},
      // Malformed.
      {"[1,,2]", ""}, {"[,1]", ""}, {"[,]", ""}, {"[01]", ""}, {"[1.]", ""}, {"[1e+]", ""}, {R"(["\x41"])", ""},
      {R"(["\u12g4"])", ""}, {"[trux]", ""}, {"[nul1]", ""}, {"]", ""}, {"[@]", ""}, {"[\x01]", ""},
      // Taken on purpose.
      {R"({"a":1} trailing)", "text after the top-level value is not read"},
      {"[1]]", "text after the top-level value is not read"},
      {R"({"a" 1 "b" 2})", "colons and commas are not required"},
      {"[1 2]", "a missing comma is only logged"},
      {"[1,2,]", "a trailing comma is only logged"},
      {R"({"a":1,})", "a trailing comma is only logged"},
      {R"({,"a":1})", "an empty comma inside an object is skipped"},
      {R"({"a":1,,"b":2})", "an empty comma inside an object is skipped"},
      {"{,}", "an empty comma inside an object is skipped"},
      {",[1]", "a comma at the top level is skipped"},
      {R"({"a":1])", "the closing brackets are not told apart"},
      {R"({"a"})", "a key without a value is dropped when its object closes"},
      {"{1:2}", "a number or literal in key position is the key"},
      {"[+5]", "a number may start with a plus sign"},
      {"[.5]", "a number may start with a point"},
      {"[00]", "a doubled leading zero is a number"},
      {"[1e5.5]", "a point after the exponent is a number"},
      {"[-]", "a lone minus before a bracket is a number"},
      {"[\"raw\nline\"]", "raw control characters are kept in strings"},
      // Valid.
      {"{}", ""}, {"[]", ""}, {"12", ""}, {"-0.5e-3", ""}, {R"("x")", ""}, {"true", ""}, {"null", ""},
      {R"( {"a": [1, 2.5e3, "x", {"b": null}], "": [[]]} )", ""}, {R"(["\ud800"])", ""},
  };
  std::vector<std::string> documents;
  for (const VerdictRow& row : rows) documents.push_back(row.input);
  const std::vector<std::string> verdicts = Verdicts(documents);
  ASSERT_EQ(verdicts.size(), rows.size());

  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].input);
    ScopedDictionary dictionary;
    core::JSON json(dictionary);
    const bool loaded = json.Load(rows[i].input);
    if (!rows[i].leniency.empty()) {
      EXPECT_EQ(verdicts[i], "refused") << "no leniency needed";
      EXPECT_TRUE(loaded) << rows[i].leniency;
    } else {
      EXPECT_EQ(loaded, verdicts[i] == "ok") << "python: " << verdicts[i];
      EXPECT_EQ(json.GetLastError() != 0, !loaded);
    }
  }
}

}  // namespace
