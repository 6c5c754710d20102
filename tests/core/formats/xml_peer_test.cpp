// xmllint and python's xml.etree as peers: every document we write must be
// well-formed to xmllint and read back by etree as we meant it, and etree's
// documents must read into what the mapping rules say.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/xml.h"
#include "tests/core/data/dictionary_notation.h"
#include "tests/core/formats/document_flatten.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

using test::ScopedDictionary;

const char* const kTexts[] = {
    "plain", "line\nfeed", "  edge blanks  ", "\ttab", "cr\r\nlf", "a & b < c > d", "]]>", "quote \" and '",
    "caf\xC3\xA9 \xF0\x9F\x98\x80", "--", "-",
};

// Each text as an element's text, an attribute value and a comment, saved
// compact and indented.
TEST(XmlPeer, OurSavesAreWellFormedAndReadBackByEtree) {
  if (!test::HaveProgram("xmllint") || !test::HaveProgram("python3")) GTEST_SKIP() << "xmllint or python3 missing";
  test::TempDir dir;
  std::string files, expected;
  int n = 0;
  for (const char* text : kTexts) {
    for (bool compact : {true, false}) {
      ScopedDictionary dictionary;
      void* item = nullptr;
      core::XML::EnsureRoot(dictionary, "1.0", "UTF-8", &item);
      void* root = Dictionary_AddDictionary(dictionary, "root");
      Dictionary_AddString(root, "-attr", text);
      Dictionary_AddString(root, "!--", text);
      Dictionary_AddString(root, "text", text);
      void* list = nullptr;
      Dictionary_AddList(root, "item", &list);
      Dictionary_AddString(list, nullptr, text);
      Dictionary_AddInt(list, nullptr, 5);
      core::XML xml(dictionary);
      xml.SetCompact(compact);
      const std::string path = dir / ("doc" + std::to_string(n++) + ".xml");
      ASSERT_TRUE(xml.SaveFile(path.c_str())) << text;
      files += " " + path;
      const std::string hex = test::HexOf(text);
      expected += hex + " " + hex + " " + hex + " " + test::HexOf("5") + "\n";
    }
  }
  EXPECT_TRUE(test::RunCommand("xmllint --noout" + files).has_value());
  const std::string script =
      "import sys, xml.etree.ElementTree as E\n"
      "for p in sys.argv[1:]:\n"
      "  r = E.parse(p).getroot(); h = lambda s: s.encode('utf-8').hex()\n"
      "  print(h(r.get('attr')), h(r.find('text').text or ''), *[h(i.text) for i in r.findall('item')])\n";
  const auto answer = test::RunCommand("python3 -c \"" + script + "\"" + files);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, expected);
}

// Document types read and saved again stay well-formed to xmllint, and the
// saved text reads back into the same items.
TEST(XmlPeer, DocumentTypesKeepTheirQuotedWords) {
  if (!test::HaveProgram("xmllint")) GTEST_SKIP() << "xmllint missing";
  const struct {
    const char* document;
    bool well_formed;  // xmllint takes the input itself
  } rows[] = {
      // A public identifier without its system literal: not XML to begin
      // with, but what is saved must still be what was read.
      {R"(<!DOCTYPE a PUBLIC "x y"><a/>)", false},
      {R"(<!DOCTYPE a PUBLIC "x y" "z w.dtd"><a/>)", true},
      {R"(<!DOCTYPE a PUBLIC "-//X//EN" "http://x/y.dtd"><a/>)", true},
      {R"(<!DOCTYPE a SYSTEM "about:legacy-compat"><a/>)", true},
      {R"(<!DOCTYPE a SYSTEM "it's"><a/>)", true},
      {R"(<!DOCTYPE a><a/>)", true},
  };
  test::TempDir dir;
  int n = 0;
  for (const auto& row : rows) {
    const char* document = row.document;
    SCOPED_TRACE(document);
    ScopedDictionary read;
    ASSERT_TRUE(core::XML(read).Load(document, std::strlen(document)));
    core::XML writer(read);
    const std::string path = dir / ("doctype" + std::to_string(n++) + ".xml");
    ASSERT_TRUE(writer.SaveFile(path.c_str()));
    const std::string saved = test::ReadFile(path);
    if (row.well_formed) {
      EXPECT_TRUE(test::RunCommand("xmllint --noout " + path).has_value()) << saved;
    }
    EXPECT_EQ(saved.substr(0, saved.find('>') + 1), std::string(document).substr(0, std::string(document).find('>') + 1));
    ScopedDictionary again;
    ASSERT_TRUE(core::XML(again).Load(saved.data(), saved.size()));
    EXPECT_EQ(test::Describe(again), test::Describe(read)) << saved;
  }
}

// Documents made by etree, read by us, against the mapping computed in python.
TEST(XmlPeer, EtreeDocumentsFollowTheMapping) {
  if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
  test::TempDir dir;
  // One python run makes every document (etree-<seed>.xml) and prints
  // each one's mapping on a line of its own.
  const std::string script = R"(import os, random, sys, xml.etree.ElementTree as E
words = ['a', 'b', 'key', 'x1', 'item', 'caf\u00e9']
texts = ['', 'v', ' spaced out ', 'multi\nline', 'amp & lt < gt >', '\u00fc\U0001F600', '\t', 'x  y']
def make(depth):
    e = E.Element(random.choice(words))
    for k in random.sample(words, random.randint(0, 2)):
        e.set(k, random.choice(texts))
    e.text = random.choice(texts)
    if depth < 4:
        for _ in range(random.randint(0, 3)):
            c = make(depth + 1); c.tail = random.choice(texts); e.append(c)
    return e
def clean(t):
    t = (t or '').strip(' \t\n\r')
    return t.replace('\r', '').replace('\n', '')
h = lambda s: s.encode('utf-8').hex()
def walk(e, path, out):
    items = [('-' + k, 's', v) for k, v in e.attrib.items()]
    if clean(e.text): items.append(('#text', 's', clean(e.text)))
    for c in e:
        items.append((c.tag, 'e', c))
        if clean(c.tail): items.append(('#text', 's', clean(c.tail)))
    if len(items) == 1 and items[0][0] == '#text':
        out.append(path + '=s' + h(items[0][2])); return
    out.append(path + '=o' + str(len(items)))
    for k, kind, v in items:
        if kind == 's': out.append(path + '/' + h(k) + '=s' + h(v))
        else: walk(v, path + '/' + h(k), out)
for seed in range(1, int(sys.argv[2]) + 1):
    random.seed(seed)
    root = make(0)
    open(os.path.join(sys.argv[1], 'etree-%d.xml' % seed), 'wb').write(E.tostring(root, encoding='utf-8'))
    out = []; walk(root, '/' + h(root.tag), out); print(' '.join(out))
)";
  const std::string script_path = dir / "make.py";
  ASSERT_TRUE(test::WriteFile(script_path, script));
  constexpr int kDocuments = 40;
  const auto mappings = test::RunCommand("python3 " + script_path + " " + dir.path() + " " +
                                         std::to_string(kDocuments));
  ASSERT_TRUE(mappings.has_value());
  std::istringstream lines(*mappings);
  for (int seed = 1; seed <= kDocuments; ++seed) {
    SCOPED_TRACE(seed);
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    const std::string text = test::ReadFile(dir / ("etree-" + std::to_string(seed) + ".xml"));
    ScopedDictionary dictionary;
    core::XML xml(dictionary);
    ASSERT_TRUE(xml.Load(text.data(), text.size()));
    // The declaration etree writes is no element of the mapping.
    Dictionary_RemoveByKey(dictionary, "?xml");
    EXPECT_EQ(test::Flatten(dictionary), expected) << text;
  }
}

}  // namespace
