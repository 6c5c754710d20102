/*
 * Checks the YAML writer's exact output for layout, quoting and private keys, and in many tests
 * loads that output again to see that the tree survives. Save writes a whole dictionary through
 * SaveBufferEstimate and SaveBuffer, and the text then goes to a second YAML object with a
 * dictionary of its own. The quoting rules answer to the reader: a text is quoted where the bare
 * form could come back as something else. The last tests cover an empty or absent dictionary and
 * unusable buffers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/streams/streamview.h"
#include "core/formats/yaml.h"
#include "tests/core/data/dictionary_notation.h"

namespace {

// The buffer has no spare byte, so each use of Save also checks that the estimate equals the
// number of bytes written.
std::string Save(void* root) {
  core::YAML yaml(root);
  std::string out(yaml.SaveBufferEstimate(), '\0');
  EXPECT_EQ(yaml.SaveBuffer(out.data(), out.size()), out.size());
  return out;
}

TEST(YamlWriteTest, ExampleDocument) {
  test::ScopedDictionary root;
  Dictionary_AddString(root.get(), "name", "x");
  Dictionary_AddStringList(root.get(), "list", {"a", "b"});
  EXPECT_EQ(Save(root.get()), "name: x\nlist:\n  - a\n  - b\n");
}

TEST(YamlWriteTest, NestedLayout) {
  // A mapping starts on the line of its dash, but a nested list with entries starts on the next
  // line, because the reader takes - - a as an entry with the text "- a".
  test::ScopedDictionary root(test::Build(
      R"({a:{b:1, c:{d:"x"}}, l:[{n:"a", v:~1.5}, [1, 2], [], {}], e:[], f:{}, g:null, h:true})"));
  Dictionary_AddString(root.get(), "", "k");
  EXPECT_EQ(Save(root.get()),
            "a:\n  b: 1\n  c:\n    d: x\n"
            "l:\n  - n: a\n    v: 1.5\n  -\n    - 1\n    - 2\n  -     []\n  -     {}\n"
            "e: []\nf: {}\ng: null\nh: true\n\"\": k\n");
}

TEST(YamlWriteTest, PrivateItemsGetADot) {
  test::ScopedDictionary root(test::Build(R"({#p:1})"));
  EXPECT_EQ(Save(root.get()), ".p: 1\n");
  core::YAML yaml(root.get());
  // Without the prefix the key is written as p, which a reader can no longer tell from an ordinary
  // key.
  yaml.SetWritePrivatePrefix(false);
  std::string out(yaml.SaveBufferEstimate(), '\0');
  yaml.SaveBuffer(out.data(), out.size());
  EXPECT_EQ(out, "p: 1\n");
}

TEST(YamlWriteTest, RootSequenceAndScalar) {
  test::ScopedDictionary list;
  void* child = nullptr;
  // An item without a key at the root is written without one too, so the entries stand at column 0
  // with no indentation.
  Dictionary_AddList(list.get(), nullptr, &child);
  Dictionary_AddString(child, nullptr, "a");
  Dictionary_AddInt(child, nullptr, 1);
  EXPECT_EQ(Save(list.get()), "- a\n- 1\n");
  test::ScopedDictionary scalar;
  Dictionary_AddString(scalar.get(), nullptr, "text");
  EXPECT_EQ(Save(scalar.get()), "text\n");
}

struct Quoting {
  const char* text;
  const char* written;
};

class YamlQuoteTest : public ::testing::TestWithParam<Quoting> {};

// Strings are written as the value of the key "k".
TEST_P(YamlQuoteTest, WritesAndReadsBack) {
  test::ScopedDictionary root;
  Dictionary_AddString(root.get(), "k", GetParam().text);
  const std::string written = Save(root.get());
  EXPECT_EQ(written, std::string("k: ") + GetParam().written + "\n");
  test::ScopedDictionary back;
  core::YAML yaml(back.get());
  ASSERT_TRUE(yaml.Load(written)) << written;
  const std::optional<std::string>& text = Dictionary_GetStringByKey(back.get(), "k");
  ASSERT_TRUE(text.has_value()) << test::Describe(back.get());
  EXPECT_EQ(*text, GetParam().text);
}

// Single quotes are the usual choice, and double quotes come in for control characters, double
// quotes in the text, the empty string and a blank at the end. A leading blank decides for single
// quotes even if another ends the text, as in " both ". In it's the quote stands inside and needs
// no quoting.
INSTANTIATE_TEST_SUITE_P(Rules, YamlQuoteTest, ::testing::Values(
    Quoting{"plain", "plain"},
    Quoting{"a: b", "'a: b'"},
    Quoting{"x #y", "'x #y'"},
    Quoting{"#x", "'#x'"},
    Quoting{"[x", "'[x'"},
    Quoting{" both ", "' both '"},
    Quoting{"end ", "\"end \""},
    Quoting{"say \"hi\"", "\"say \\\"hi\\\"\""},
    Quoting{"line\nbreak\ttab", "\"line\\nbreak\\ttab\""},
    Quoting{"", "\"\""},
    Quoting{"it's", "it's"},
    Quoting{"caf\xC3\xA9", "caf\xC3\xA9"},
    Quoting{"\x01", "\"\\u0001\""}));

// Texts that would read back as another type or another text.
INSTANTIATE_TEST_SUITE_P(ReadsAsOther, YamlQuoteTest, ::testing::Values(
    Quoting{"true", "'true'"}, Quoting{"False", "'False'"}, Quoting{"null", "'null'"},
    Quoting{"12", "'12'"}, Quoting{"-1.5", "'-1.5'"}, Quoting{"0x1F", "'0x1F'"},
    Quoting{"1e5", "'1e5'"}, Quoting{"2024-01-02", "'2024-01-02'"}, Quoting{".5", "'.5'"},
    Quoting{"~", "'~'"}, Quoting{"yes", "'yes'"}, Quoting{"Off", "'Off'"}, Quoting{".inf", "'.inf'"},
    Quoting{"'q", "'''q'"}, Quoting{"&a", "'&a'"}, Quoting{"*a", "'*a'"}, Quoting{"@a", "'@a'"},
    Quoting{"`a", "'`a'"}, Quoting{",a", "',a'"}, Quoting{"!tag", "'!tag'"}, Quoting{"|", "'|'"},
    Quoting{">", "'>'"}, Quoting{"%x", "'%x'"}, Quoting{"- a", "'- a'"}, Quoting{"-x", "'-x'"},
    Quoting{"a:", "'a:'"}, Quoting{"? x", "'? x'"}, Quoting{"<<", "'<<'"}));

TEST(YamlWriteTest, KeysAreQuotedLikeStrings) {
  test::ScopedDictionary root;
  // Of these seven keys only sp ace can stay bare. a#b needs quotes as a key because the reader
  // takes a bare a#b: c for one text.
  for (const char* key : {"a: b", "true", "12", "a#b", "-k", "[k", "sp ace"}) Dictionary_AddInt(root.get(), key, 1);
  const std::string written = Save(root.get());
  EXPECT_EQ(written, "'a: b': 1\n'true': 1\n'12': 1\n'a#b': 1\n'-k': 1\n'[k': 1\nsp ace: 1\n");
  test::ScopedDictionary back;
  core::YAML yaml(back.get());
  ASSERT_TRUE(yaml.Load(written));
  EXPECT_EQ(test::Describe(back.get()), "{a: b:~1, true:~1, 12:~1, a#b:~1, -k:~1, [k:~1, sp ace:~1}");
}

// A list element's first key shares the dash's line, quoted where needed.
TEST(YamlWriteTest, QuotedFirstKeyOfAListElementReadsBack) {
  // After a dash, a quote may open either a key or a string entry; here the reader has to find the
  // colon behind it and then line up n with that first key.
  for (const char* key : {"2", "true", "a: b", "-x", "plain"}) {
    SCOPED_TRACE(key);
    test::ScopedDictionary root;
    void* list = nullptr;
    Dictionary_AddList(root.get(), "l", &list);
    void* element = Dictionary_AddDictionary(list, nullptr);
    Dictionary_AddString(element, key, "x");
    Dictionary_AddString(element, "n", "y");
    test::ScopedDictionary back;
    core::YAML yaml(back.get());
    ASSERT_TRUE(yaml.Load(Save(root.get()))) << Save(root.get());
    EXPECT_EQ(test::Describe(back.get()), test::Describe(root.get())) << Save(root.get());
  }
  test::ScopedDictionary root(test::Build(R"({l:[{2:"x"}]})"));
  EXPECT_EQ(Save(root.get()), "l:\n  - '2': x\n");
}

// A root number starting with "-" would read as a sequence entry: it is
// quoted and reads back as the same text.
TEST(YamlWriteTest, RootNegativeNumberIsQuoted) {
  for (const char* number : {"-1", "-1.", "-0.5"}) {
    SCOPED_TRACE(number);
    test::ScopedDictionary root;
    void* item = nullptr;
    // Type and text are set one by one to get a number with exactly this spelling, such as -1.
    // with its final point.
    Dictionary_Add(root.get(), nullptr, &item);
    Dictionary_ItemSetType(root.get(), item, kDictionaryTypeFloat64);
    Dictionary_ItemSetString(root.get(), item, number);
    const std::string written = Save(root.get());
    EXPECT_EQ(written, std::string("'") + number + "'\n");
    test::ScopedDictionary back;
    core::YAML yaml(back.get());
    ASSERT_TRUE(yaml.Load(written)) << yaml.GetLastError();
    EXPECT_EQ(test::Describe(back.get()), std::string("{\"") + number + "\"}");
  }
  test::ScopedDictionary positive;
  Dictionary_AddInt(positive.get(), nullptr, 7);
  EXPECT_EQ(Save(positive.get()), "7\n");
}

TEST(YamlWriteTest, CharacterBeyondTheBasicPlaneIsOneEscape) {
  test::ScopedDictionary root;
  // U+E0001, a format character, is escaped rather than copied.
  Dictionary_AddString(root.get(), "k", "\xF3\xA0\x80\x81");
  EXPECT_EQ(Save(root.get()), "k: \"\\U000E0001\"\n");
  test::ScopedDictionary back;
  core::YAML yaml(back.get());
  ASSERT_TRUE(yaml.Load(Save(root.get())));
  EXPECT_EQ(*Dictionary_GetStringByKey(back.get(), "k"), "\xF3\xA0\x80\x81");
}

TEST(YamlWriteTest, RoundTrip) {
  // Numbers are given with ~, the form in which numbers read from text are described, so that both
  // descriptions can match.
  const char* tree =
      R"({name:"wf", steps:[{id:~1, run:"a: b", env:{X:"1 ", Y:""}}, {id:~2, when:true, args:["x", ~3, null]}], )"
      R"(nested:[["a"], [[~1]]], empty:{}, none:[]})";
  test::ScopedDictionary root(test::Build(tree));
  // Keys with edge blanks are quoted: a later quoted key keeps them too.
  Dictionary_AddString(root.get(), " k", "two");
  Dictionary_AddString(root.get(), "  j ", "three");
  test::ScopedDictionary back;
  core::YAML yaml(back.get());
  ASSERT_TRUE(yaml.Load(Save(root.get()))) << Save(root.get());
  EXPECT_EQ(test::Describe(back.get()), test::Describe(root.get()));
}

TEST(YamlWriteTest, EmptyRootWritesNothingAndFails) {
  test::ScopedDictionary root;
  core::YAML yaml(root.get());
  StreamView* view = StreamView_Create();
  char buffer[16];
  StreamView_SetPointer(view, buffer, 0, sizeof buffer);
  EXPECT_FALSE(yaml.SaveStream(StreamView_GetStreamHandle(view)));
  // Starting at -1 shows that the 0 checked below comes from Stream_Length and not from this line.
  int64_t length = -1;
  Stream_Length(StreamView_GetStreamHandle(view), &length);
  EXPECT_EQ(length, 0);
  StreamView_Delete(&view);
  EXPECT_EQ(yaml.SaveBufferEstimate(), 0u);
}

TEST(YamlWriteTest, NoDictionaryWritesNothing) {
  core::YAML yaml(nullptr);
  StreamView* view = StreamView_Create();
  // Having no dictionary counts as success, unlike the empty one above, whose save returns false.
  EXPECT_TRUE(yaml.SaveStream(StreamView_GetStreamHandle(view)));
  StreamView_Delete(&view);
}

TEST(YamlWriteTest, BufferTooSmall) {
  test::ScopedDictionary root(test::Build(R"({a:"text"})"));
  core::YAML yaml(root.get());
  char buffer[4];
  // a: text and its line feed take 8 bytes and the buffer has 4. The result is 0, not the number
  // of bytes that would fit.
  EXPECT_EQ(yaml.SaveBuffer(buffer, sizeof buffer), 0u);
}

TEST(YamlWriteDeathTest, NullBuffer) {
  core::YAML yaml(nullptr);
  // The pointer is checked even though there is no dictionary to write.
  EXPECT_DEATH(yaml.SaveBuffer(nullptr, 1), "Pointer is NULL");
}

}  // namespace
