// python's plistlib as the peer: its binary and XML lists read by us, and
// our XML saves read by it, compared value by value (reals exactly).
#include <gtest/gtest.h>

#include <string>

#include "core/data/dictionary.h"
#include "core/formats/plist.h"
#include "tests/core/data/dictionary_notation.h"
#include "tests/core/formats/document_flatten.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

using test::ScopedDictionary;

// Shared by both directions: the canonical form of a loaded list.
const char kFlatten[] = R"(import datetime, plistlib, sys
h = lambda s: s.encode('utf-8', 'surrogatepass').hex()
def date(d):
    return d.strftime('%Y-%m-%dT%H:%M:%S.') + '%03dZ' % (d.microsecond // 1000)
def walk(v, p, out):
    if isinstance(v, dict):
        out.append(p + '=o' + str(len(v)))
        for k in sorted(v, key=lambda k: k.encode('utf-8', 'surrogatepass')): walk(v[k], p + '/' + h(k), out)
    elif isinstance(v, list):
        out.append(p + '=a' + str(len(v)))
        for i, x in enumerate(v): walk(x, p + '/' + str(i), out)
    elif v is True: out.append(p + '=t')
    elif v is False: out.append(p + '=f')
    elif isinstance(v, int): out.append(p + '=i' + str(v))
    elif isinstance(v, float): out.append(p + '=f' + '%.17g' % v)
    elif isinstance(v, str): out.append(p + '=s' + h(v))
    elif isinstance(v, bytes): out.append(p + '=d' + v.hex())
    elif isinstance(v, datetime.datetime): out.append(p + '=s' + h(date(v)))
def flat(v):
    out = []
    if isinstance(v, dict): walk(v, '', out); out = out[1:]
    else: walk(v, '/0', out)
    return ' '.join(out)
)";

// Runs after kFlatten in the same script and relies on its imports and its flat function. Each
// file written gives one output line: the path, a space, then the canonical form. walk sorts the
// keys itself, so the unsorted keys of the binary files do not affect the text.
const char kFixtures[] = R"(
import datetime, os
d = sys.argv[1]
shared = 'shared text'
ints = [0, 1, 255, 256, 65535, 65536, 2**32 - 1, 2**32, 2**63 - 1, -1, -255, -2**63]
# plistlib's binary writer shares equal objects, so -0.0 would come out as 0.0.
reals = [0.0, 0.1, 1 / 3, 3.14159265, 1e300, 5e-324, -2.5, 1e16, float('inf')]
fixtures = {
  'ints': {'v': ints},
  'reals': {'r': reals},
  'strings': {'ascii': 'plain', 'utf16': 'caf\u00e9 \u4e2d', 'astral': '\U0001F600 x', 'empty': '',
              'keys \u00e9': 1, 'Zed': 2, 'alpha': 3},
  'containers': {'e': [], 'ed': {}, 'n': [[1, [2, {'x': [3]}]], {'y': {}}], 'b': [True, False]},
  'shared': {'a': [shared] * 20, 'b': shared, 'c': [ints, ints]},
  'dates': {'when': datetime.datetime(2001, 1, 1), 'later': datetime.datetime(2024, 2, 29, 12, 30, 5, 250000)},
  'data': {'blob': b'\x00\x01binary\xff'},
  'toparray': [1, 'two', 3.5],
  'long': {'s': 'x' * 300, 'l': list(range(300))},
}
for name, value in fixtures.items():
    for fmt, suffix in ((plistlib.FMT_BINARY, 'bin'), (plistlib.FMT_XML, 'xml')):
        if fmt == plistlib.FMT_XML and name in ('dates', 'data'): continue
        path = os.path.join(d, name + '.' + suffix)
        with open(path, 'wb') as f: plistlib.dump(value, f, fmt=fmt, sort_keys=(suffix == 'xml'))
        print(path, flat(value))
)";

// Python both writes the files and prints what they should hold; the same Plist::Load call then
// reads the binary and the XML ones.
TEST(PlistPeer, PlistlibListsReadByUs) {
  if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
  test::TempDir dir;
  const std::string script = dir / "fixtures.py";
  ASSERT_TRUE(test::WriteFile(script, std::string(kFlatten) + kFixtures));
  const auto listing = test::RunCommand("python3 " + script + " " + dir.path());
  ASSERT_TRUE(listing.has_value());
  int count = 0;
  // Takes only lines ended by a newline, which print puts after every entry.
  for (size_t start = 0, end; (end = listing->find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = listing->substr(start, end - start);
    // The first blank ends the path; later blanks separate the flattened values, so the
    // directory's path must not contain one.
    const std::string path = line.substr(0, line.find(' '));
    const std::string expected = line.substr(line.find(' ') + 1);
    ScopedDictionary dictionary;
    core::Plist plist(dictionary);
    ASSERT_TRUE(plist.Load(path.c_str())) << path;
    // The list 'ints' reads "/76=a12 /76/0=i0 /76/1=i1" and so on, 76 being the hex of its key
    // "v". A top-level array has no key and starts at "/0" instead.
    EXPECT_EQ(test::Flatten(dictionary), expected) << path;
    ++count;
  }
  // Nine fixtures in two formats make 18, less the XML forms of 'dates' and 'data'. The count also
  // catches a script that printed too little.
  EXPECT_EQ(count, 16);
}

// Saves every tree to its own file, then has one python run print them all. The files and the
// expected lines must grow in the same order, since the answer is compared as one text.
TEST(PlistPeer, OurSavesReadByPlistlib) {
  if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
  test::TempDir dir;
  // The values sit at the edges: text that needs escaping, the largest int64, the smallest
  // positive double, blanks at both ends. Reals are compared in 17 significant digits, which tell
  // any two doubles apart, and -0.0 prints as "-0", so its sign counts as well.
  const char* trees[] = {
      R"({s:"text & <markup> ]]>", i:-42, big:9223372036854775807, t:true, f:false, e:"", l:[1, "two", [], {}]})",
      R"({r:~0.1, third:~0.3333333333333333, pi:~3.14159265, tiny:~5e-324, huge:~1e300, neg:~-0.0})",
      R"({ws:"  lead and trail  ", nl:"line\nbreak", nested:{deep:{deeper:[{k:"v"}]}}})",
      "[1, 2, 3]",
  };
  const std::string script = dir / "read.py";
  ASSERT_TRUE(test::WriteFile(script, std::string(kFlatten) +
                                          "for p in sys.argv[1:]: print(flat(plistlib.load(open(p, 'rb'))))\n"));
  std::string files, expected;
  int n = 0;
  for (const char* tree : trees) {
    ScopedDictionary dictionary;
    ASSERT_TRUE(test::NotationReader(tree).Read(dictionary)) << tree;
    // The notation is read a second time, now into a list added without a key.
    if (tree[0] == '[') {
      // A Dictionary of one unkeyed item saves as that top object.
      ScopedDictionary top;
      void* list = nullptr;
      Dictionary_AddList(top, nullptr, &list);
      test::NotationReader(tree).Read(list);
      const std::string path = dir / ("ours" + std::to_string(n++) + ".plist");
      ASSERT_TRUE(core::Plist(top).Save(path.c_str()));
      files += " " + path;
      // Here the expected line comes from the dictionary that was saved, not from a reload as for
      // the other trees.
      expected += test::Flatten(top) + "\n";
      continue;
    }
    // Our reading of our own save is what plistlib must see too.
    const std::string path = dir / ("ours" + std::to_string(n++) + ".plist");
    ASSERT_TRUE(core::Plist(dictionary).Save(path.c_str())) << tree;
    ScopedDictionary loaded;
    ASSERT_TRUE(core::Plist(loaded).Load(path.c_str()));
    files += " " + path;
    expected += test::Flatten(loaded) + "\n";
  }
  // No blank is needed after the script's name, because each entry in files begins with one.
  const auto answer = test::RunCommand("python3 " + script + files);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, expected);
  // Where xmllint is missing the left side is already true and the command is not run.
  EXPECT_TRUE(!test::HaveProgram("xmllint") || test::RunCommand("xmllint --noout" + files).has_value());
}

}  // namespace
