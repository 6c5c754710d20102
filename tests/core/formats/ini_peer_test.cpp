// python's configparser (interpolation=None, strict=False, optionxform=str)
// as the peer: a corpus in the dialect both share reads the same, our saves
// read back unchanged, and where the two dialects differ is recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/ini.h"
#include "tests/core/data/dictionary_notation.h"
#include "tests/core/formats/document_flatten.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

using test::ScopedDictionary;

// Prints one line per argument, in argument order, in the notation of test::Flatten, so the two
// sides compare as plain strings; a change to that notation must be made here too. Every value is
// written with the kind "s". UTF-16 is recognised by its mark alone, and anything else is read as
// UTF-8 with the mark optional. Only configparser's own errors become "ERROR": bytes that do not
// decode end the script and leave fewer lines than files.
const char kRead[] = R"(import configparser, sys
h = lambda s: s.encode('utf-8').hex()
for p in sys.argv[1:]:
    c = configparser.ConfigParser(interpolation=None, strict=False)
    c.optionxform = str
    try:
        raw = open(p, 'rb').read()
        enc = 'utf-16' if raw[:2] in (b'\xff\xfe', b'\xfe\xff') else 'utf-8-sig'
        c.read_string(raw.decode(enc))
    except configparser.Error as e:
        print('ERROR'); continue
    out = []
    for s in c.sections():
        items = c.items(s, raw=True)
        out.append('/' + h(s) + '=o' + str(len(items)))
        out += ['/' + h(s) + '/' + h(k) + '=s' + h(v) for k, v in items]
    print(' '.join(out))
)";

class IniPeer : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running, so a machine without python3 reports no
  // mismatch.
  void SetUp() override {
    if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
    ASSERT_TRUE(test::WriteFile(dir_ / "read.py", kRead));
  }

  // configparser's answer for each file, one line each.
  std::vector<std::string> Peer(const std::vector<std::string>& paths) {
    // "/" binds tighter than "+", so the script's path is complete before it is appended. Paths
    // are joined by blanks without quotes and must hold no blanks themselves.
    std::string command = "python3 " + dir_ / "read.py";
    for (const std::string& path : paths) command += " " + path;
    std::vector<std::string> lines;
    const auto answer = test::RunCommand(command);
    EXPECT_TRUE(answer.has_value());
    if (!answer) return lines;
    // A line counts only once its newline is found: "a\n\nb\n" gives "a", "" and "b", and a tail
    // without a newline is dropped. Empty lines must stay, or later answers would move to the
    // wrong file.
    for (size_t start = 0, end; (end = answer->find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(answer->substr(start, end - start));
    return lines;
  }

  // Gives our reading in the peer's form, with the same "ERROR" for a refused file. Each call
  // fills a new dictionary, so nothing carries over from one file to the next.
  std::string Ours(const std::string& path, bool escapes = false) {
    ScopedDictionary dictionary;
    core::Ini ini(dictionary, escapes);
    if (!ini.LoadFile(path.c_str())) return "ERROR";
    return test::Flatten(dictionary);
  }

  test::TempDir dir_;
};

TEST_F(IniPeer, CommonDialectReadsTheSame) {
  // These texts keep to what both readers accept: no blanks around the first "=", no repeated key,
  // no key before a section. Escapes stay off, so the backslashes in the path are plain
  // characters. The reopened [first] must give one section with a and c, placed before [second].
  const char* corpus[] = {
      "[main]\nname=tarnex\nport=8080\n",
      "; comment\n# another\n\n[a]\nk=v\n\n[b]\nx=1\ny=two words\n",
      "[s]\npath=C:\\dir\\file\nurl=http://host/?q=1&r=2\n",
      "[unicode]\nname=caf\xC3\xA9\nemoji=\xF0\x9F\x98\x80\n",
      "[s]\r\nwindows=lines\r\nother=1\r\n",
      "[first]\na=1\n[second]\nb=2\n[first]\nc=3\n",
      "[s]\nvalue=has = signs = inside\n",
  };
  std::vector<std::string> paths;
  for (size_t i = 0; i < std::size(corpus); ++i) {
    paths.push_back(dir_ / ("common" + std::to_string(i) + ".ini"));
    ASSERT_TRUE(test::WriteFile(paths.back(), corpus[i]));
  }
  const std::vector<std::string> peer = Peer(paths);
  // A short answer stops the test here, before the loop indexes past its end.
  ASSERT_EQ(peer.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(Ours(paths[i]), peer[i]) << corpus[i];
}

// Pins both readings in full, so a change on either side shows. Names and values are hex: "s" is
// 73, "k" is 6b and "1" is 31, so the duplicate case reads "/73=o2 /73/6b=s31 /73/6b=s32" for us
// and "/73=o1 /73/6b=s32" for the peer.
TEST_F(IniPeer, DialectDifferences) {
  const std::string s = test::HexOf("s"), k = test::HexOf("k"), v = test::HexOf("v");
  const struct {
    const char* text;
    std::string ours;
    std::string peer;
  } cases[] = {
      // Blanks around "=": kept by us, stripped by configparser.
      {"[s]\nk = v\n", "/" + s + "=o1 /" + s + "/" + test::HexOf("k ") + "=s" + test::HexOf(" v"),
       "/" + s + "=o1 /" + s + "/" + k + "=s" + v},
      // ":" separates only for configparser.
      {"[s]\nk: v\n", "ERROR", "/" + s + "=o1 /" + s + "/" + k + "=s" + v},
      // Continuation lines: ours fail, configparser joins them.
      {"[s]\nk=v\n  more\n", "ERROR", "/" + s + "=o1 /" + s + "/" + k + "=s" + test::HexOf("v\nmore")},
      // Keys before any section: ours at the root, an error to configparser.
      {"k=v\n[s]\n", "/" + k + "=s" + v + " /" + s + "=o0", "ERROR"},
      // Duplicates: ours keep both, configparser the last.
      {"[s]\nk=1\nk=2\n", "/" + s + "=o2 /" + s + "/" + k + "=s31 /" + s + "/" + k + "=s32",
       "/" + s + "=o1 /" + s + "/" + k + "=s32"},
      // DEFAULT is a plain section to us and inherited by configparser.
      {"[DEFAULT]\nd=1\n[s]\nk=v\n",
       "/" + test::HexOf("DEFAULT") + "=o1 /" + test::HexOf("DEFAULT") + "/" + test::HexOf("d") + "=s31 /" + s +
           "=o1 /" + s + "/" + k + "=s" + v,
       "/" + s + "=o2 /" + s + "/" + test::HexOf("d") + "=s31 /" + s + "/" + k + "=s" + v},
      // "key=" is ignored by us, an empty value to configparser.
      {"[s]\nk=\n", "/" + s + "=o0", "/" + s + "=o1 /" + s + "/" + k + "=s"},
  };
  std::vector<std::string> paths;
  for (size_t i = 0; i < std::size(cases); ++i) {
    paths.push_back(dir_ / ("dialect" + std::to_string(i) + ".ini"));
    ASSERT_TRUE(test::WriteFile(paths.back(), cases[i].text));
  }
  const std::vector<std::string> peer = Peer(paths);
  ASSERT_EQ(peer.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(Ours(paths[i]), cases[i].ours) << cases[i].text;
    EXPECT_EQ(peer[i], cases[i].peer) << cases[i].text;
  }
  // Escapes are ours alone: configparser keeps the backslash.
  ASSERT_TRUE(test::WriteFile(dir_ / "escape.ini", "[s]\nk=a\\tb\n"));
  EXPECT_EQ(Ours(dir_ / "escape.ini", true), "/" + s + "=o1 /" + s + "/" + k + "=s" + test::HexOf("a\tb"));
  // at() checks the index, so an empty answer throws instead of reading outside the vector.
  EXPECT_EQ(Peer({dir_ / "escape.ini"}).at(0), "/" + s + "=o1 /" + s + "/" + k + "=s" + test::HexOf("a\\tb"));
}

TEST_F(IniPeer, OurSavesReadUnchanged) {
  std::vector<std::string> paths;
  std::vector<std::string> expected;
  // The UTF-16 encodings tried here both write a mark, because the script cannot tell unmarked
  // UTF-16 from UTF-8.
  for (unsigned encoding : {0u, kStreamBOMUtf8, kStreamBOMUtf16LE, kStreamBOMUtf16BE}) {
    ScopedDictionary dictionary;
    void* section = Dictionary_AddDictionary(dictionary, "main section");
    Dictionary_AddString(section, "name", "caf\xC3\xA9 \xF0\x9F\x98\x80");
    Dictionary_AddString(section, "semi", "a;b#c");
    // Numbers and booleans are stored as strings because the flattened form shows the kind: an
    // integer 7 would give "i7" here, while a value read from the file gives "s37".
    Dictionary_AddString(section, "count", "7");
    Dictionary_AddString(section, "on", "true");
    void* other = Dictionary_AddDictionary(dictionary, "other");
    Dictionary_AddString(other, "url", "http://x/?a=b");
    core::Ini ini(dictionary, false);
    ASSERT_TRUE(ini.SetEncoding(encoding));
    paths.push_back(dir_ / ("ours" + std::to_string(paths.size()) + ".ini"));
    ASSERT_TRUE(ini.SaveFile(paths.back().c_str()));
    expected.push_back(test::Flatten(dictionary));
    EXPECT_EQ(Ours(paths.back()), expected.back());
  }
  // One run of the peer answers for every file; its lines match because paths and expected grew in
  // the same order.
  EXPECT_EQ(Peer(paths), expected);
}

}  // namespace
