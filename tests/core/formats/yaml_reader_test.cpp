/*
 * Pins how the YAML reader turns text into a dictionary tree and which error it reports when it
 * stops. Tables of cases run through two parameterized tests: YamlReadTest loads from memory and
 * compares the tree, YamlFailTest loads through a stream and compares the error code and the part
 * of the tree read before it. The other tests cover what these tables don't, such as limits on
 * aliases and nesting, several loads with one reader, positions and files. Trees are compared as
 * the text Describe gives, so expected strings have to follow its notation.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/data/dictionary.h"
#include "core/streams/stream.h"
#include "core/streams/streamview.h"
#include "core/formats/yaml.h"
#include "tests/support/temp_dir.h"
#include "tests/core/data/dictionary_notation.h"

namespace {

struct Loaded {
  bool ok;
  int error;
  std::string tree;
};

Loaded Read(const std::string& text) {
  test::ScopedDictionary root;
  core::YAML yaml(root.get());
  const bool ok = yaml.Load(text);
  // Error and tree are taken whatever ok says, so a failed load still shows how far it came.
  return {ok, yaml.GetLastError(), test::Describe(root.get())};
}

// In the tree, ~ marks a number and keeps its spelling from the text, as in ~0x1F or ~+5, quotes
// mark a string, and # replaces the leading dot of a private key.
struct Case {
  const char* name;
  const char* text;
  const char* tree;
};

class YamlReadTest : public ::testing::TestWithParam<Case> {};

TEST_P(YamlReadTest, GivesTree) {
  const Case& c = GetParam();
  const Loaded loaded = Read(c.text);
  EXPECT_TRUE(loaded.ok) << "error " << loaded.error;
  EXPECT_EQ(loaded.tree, c.tree);
}

// Plain scalars are typed by their text and context.
INSTANTIATE_TEST_SUITE_P(Typing, YamlReadTest, ::testing::Values(
    Case{"NumberAndBoolean", "a: 1\nb: true\n", R"({a:~1, b:true})"},
    Case{"BooleanAnyCaseInBlock", "a: True\nb: FALSE\n", R"({a:true, b:false})"},
    Case{"BooleanExactInFlow", "a: [True, true, Null, null]\n", R"({a:["True", true, "Null", null]})"},
    Case{"NullAnyCase", "a: NULL\nb:\n", R"({a:null, b:null})"},
    Case{"TildeIsText", "a: ~\n", R"({a:"~"})"},
    Case{"YesNoOnOffAreText", "a: yes\nb: no\nc: on\nd: off\n", R"({a:"yes", b:"no", c:"on", d:"off"})"},
    Case{"HexadecimalIsNumber", "a: 0x1F\n", R"({a:~0x1F})"},
    Case{"HexadecimalNeedsDigits", "a: 0x\nb: 0x1G\n", R"({a:"0x", b:"0x1G"})"},
    Case{"OctalIsText", "a: 0o17\n", R"({a:"0o17"})"},
    Case{"ExponentIsText", "a: 1e5\n", R"({a:"1e5"})"},
    Case{"SignsAndPoints", "a: +5\nb: -2.5\nc: .5\nd: 1.2.3\ne: -\n",
         R"({a:~+5, b:~-2.5, c:~.5, d:"1.2.3", e:"-"})"},
    Case{"FlowNumbersSignedDecimalOnly", "a: [+5, -5, 0x1F, 2.5]\n", R"({a:["+5", ~-5, "0x1F", ~2.5]})"},
    Case{"InfinityAndNanAreText", "a: .inf\nb: .nan\n", R"({a:".inf", b:".nan"})"},
    Case{"QuotedIsAlwaysString", "a: \"12\"\nb: 'true'\nc: \"\"\n", R"({a:"12", b:"true", c:""})"}));

// Structure laid out by indentation.
INSTANTIATE_TEST_SUITE_P(Structure, YamlReadTest, ::testing::Values(
    Case{"NestedMapping", "a:\n  b: 1\n  c:\n    d: x\ne: 2\n", R"({a:{b:~1, c:{d:"x"}}, e:~2})"},
    Case{"KeyWithoutValueSameColumn", "a:\nb: 1\n", R"({a:null, b:~1})"},
    Case{"KeyWithoutValueSmallerColumn", "a:\n  b:\nc: 1\n", R"({a:{b:null}, c:~1})"},
    Case{"KeyWithoutValueAtEnd", "a: 1\nb:", R"({a:~1, b:null})"},
    Case{"SequenceAtKeyColumn", "list:\n- a\n- b\nnext: 1\n", R"({list:["a", "b"], next:~1})"},
    Case{"SequenceIndented", "list:\n  - a\n  - b\n", R"({list:["a", "b"]})"},
    Case{"SequenceOfMappings", "list:\n  - name: a\n    value: 1\n  - name: b\n",
         R"({list:[{name:"a", value:~1}, {name:"b"}]})"},
    Case{"RootSequence", "- a\n- 1\n", R"({["a", ~1]})"},
    Case{"RootScalar", "hello\n", R"({"hello"})"},
    Case{"EmptyEntryIsNull", "- \n- b\n", R"({[null, "b"]})"},
    Case{"NestedSequenceOnOwnLine", "-\n  - a\n  - b\n- c\n", R"({[["a", "b"], "c"]})"},
    Case{"DashGluedInEntryIsText", "- - a\n", R"({["- a"]})"},
    Case{"FlowAfterKey", "a: [1, b, \"c\"]\nd: {e: 1, f: [x]}\n", R"({a:[~1, "b", "c"], d:{e:~1, f:["x"]}})"},
    Case{"FlowAcrossLines", "a: [1,\n  2]\nb: 3\n", R"({a:[~1, ~2], b:~3})"},
    Case{"FlowEmpty", "a: []\nb: {}\n", R"({a:[], b:{}})"},
    Case{"FlowNested", "a: [[1], {b: [2]}]\n", R"({a:[[~1], {b:[~2]}]})"},
    Case{"FlowMappingQuotedKey", "a: {\"k y\": 1, 'z': 2}\n", R"({a:{k y:~1, z:~2}})"},
    Case{"FlowMappingKeyWithoutValue", "a: {b, c: 1}\n", R"({a:{b:null, c:~1}})"},
    Case{"FlowMappingColonWithoutBlank", "a: {b:1}\n", R"({a:{b:~1}})"},
    Case{"MergeKeyIsOrdinary", "<<: 1\n", R"({<<:~1})"},
    Case{"EmptyKeyIsAKey", ": x\nb: 1\n", R"({:"x", b:~1})"},
    Case{"PrivateKey", ".hidden: 1\n", R"({#hidden:~1})"},
    Case{"DuplicateKeysKept", "a: 1\na: 2\n", R"({a:~1, a:~2})"},
    Case{"TabsAndCarriageReturns", "a:\t1\r\nb: x \r\n", R"({a:~1, b:"x"})"},
    Case{"CommentsEverywhere", "# head\na: 1 # note\n  # indented\nb: x#y\n# tail", R"({a:~1, b:"x#y"})"},
    Case{"CommentWithoutFinalLineFeed", "a: 1\n# end", R"({a:~1})"},
    Case{"HashInKeyMakesText", "a#b: c\n", R"({"a#b: c"})"},
    Case{"ColonWithoutBlankIsText", "key:value\n", R"({"key:value"})"},
    Case{"ColonInValue", "url: http://x:80/a\n", R"({url:"http://x:80/a"})"},
    Case{"QuotedKeys", "'a: b': 1\n\"c\\td\": 2\n", "{a: b:~1, c\td:~2}"},
    Case{"QuotedLineIsString", "\"12\"\n", R"({"12"})"},
    Case{"QuotedKeyAfterDash", "l:\n  - '2': x\n", R"({l:[{2:"x"}]})"},
    Case{"DoubleQuotedKeyAfterDash", "- \"a\": b\n  c: d\n", R"({[{a:"b", c:"d"}]})"},
    Case{"QuotedKeyWithColonAfterDash", "- 'a: b': 1\n- \"x\"\n", R"({[{a: b:~1}, "x"]})"},
    Case{"QuotedEntryAfterDash", "- 'true'\n- \"a: b\" # note\n", R"({["true", "a: b"]})"},
    Case{"TagsAndBlockIndicatorsAreText", "a: !tag x\nb: |\nc: >\n", R"({a:"!tag x", b:"|", c:">"})"}));

// Scalar forms.
INSTANTIATE_TEST_SUITE_P(Scalars, YamlReadTest, ::testing::Values(
    Case{"PlainFolds", "a: one\n  two  \n   three\nb: 1\n", R"({a:"one two three", b:~1})"},
    Case{"PlainKeepsInnerBlanks", "a: x  y\n", R"({a:"x  y"})"},
    Case{"PlainTrailingBlanksRemoved", "a: x   \n", R"({a:"x"})"},
    Case{"SingleQuotedDoubledQuote", "a: 'it''s'\n", R"({a:"it's"})"},
    Case{"SingleQuotedNoEscapes", "a: 'x\\ny'\n", R"({a:"x\ny"})"},
    Case{"SingleQuotedFolds", "a: 'one  \n   two'\n", R"({a:"one two"})"},
    Case{"DoubleQuotedFolds", "a: \"one\n   two\"\n", R"({a:"one two"})"},
    Case{"DoubleQuotedUnicode", "a: \"caf\\u00e9\"\n", "{a:\"caf\xC3\xA9\"}"},
    Case{"DoubleQuotedLongUnicode", "a: \"\\U0001F600\\x41\"\n", "{a:\"\xF0\x9F\x98\x80" "A\"}"},
    Case{"DoubleQuotedEscapes", "a: \"\\\"\\\\\\/\\ \\0\\t\\n\"\n", "{a:\"\"\\/ 0\t\n\"}"},
    Case{"DoubleQuotedNamedEscapes", "a: \"\\N\\_\\L\\P\\e\"\n", "{a:\"\xC2\x85\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9\x1b\"}"},
    Case{"QuotedHashIsText", "a: \"x # y\"\n", R"({a:"x # y"})"}));

// Anchors, aliases and document markers.
INSTANTIATE_TEST_SUITE_P(Anchors, YamlReadTest, ::testing::Values(
    Case{"ScalarCopy", "a: &x 5\nb: *x\n", R"({a:~5, b:~5})"},
    Case{"MappingCopy", "base: &b\n  x: 1\n  y: [2]\ncopy: *b\n", R"({base:{x:~1, y:[~2]}, copy:{x:~1, y:[~2]}})"},
    Case{"ListCopyInSequence", "- &l [1, 2]\n- *l\n", R"({[[~1, ~2], [~1, ~2]]})"},
    Case{"LatestAnchorWins", "a: &x 1\nb: &x 2\nc: *x\n", R"({a:~1, b:~2, c:~2})"},
    Case{"AliasAtEndOfInput", "a: &x 1\nb: *x", R"({a:~1, b:~1})"}));

// Only three dots form a marker, so .. is a value, and ..b is a private key named .b, shown as
// #.b. Text after --- ends the reading: --- x before a: 1 loads successfully with an empty tree.
// The byte order mark is a literal of its own because \xBF would otherwise take the a that follows
// as another hex digit.
INSTANTIATE_TEST_SUITE_P(Documents, YamlReadTest, ::testing::Values(
    Case{"StartMarker", "---\na: 1\n", R"({a:~1})"},
    Case{"StartMarkerWithComment", "--- # doc\na: 1\n", R"({a:~1})"},
    Case{"TextAfterStartMarkerNotRead", "--- x\na: 1\n", R"({})"},
    Case{"DotsAsText", "a: ..\n..b: 1\n", R"({a:"..", #.b:~1})"},
    Case{"ByteOrderMark", "\xEF\xBB\xBF" "a: 1\n", R"({a:~1})"},
    Case{"DirectiveIsText", "%YAML 1.1\n", R"({"%YAML 1.1"})"}));

TEST(YamlInputTest, Utf16Refused) {
  test::ScopedDictionary root;
  core::YAML yaml(root.get());
  // This is a: 1 and a line feed in little-endian UTF-16, ten bytes with the zeros. The literal is
  // split so that \0 and the digit 1 don't merge into one octal escape.
  EXPECT_FALSE(yaml.Load(std::string("a\0:\0 \0" "1\0\n\0", 10)));
  EXPECT_EQ(yaml.GetLastError(), core::YAML::kErrorFieldType);
}

TEST(YamlInputTest, ZeroByteEndsInput) {
  // The length of 12 takes in the zero byte after the first line and the literal's own terminator:
  // 5 + 1 + 5 + 1. Unlike the zeros of UTF-16 above, a zero byte here ends the input without an
  // error.
  const Loaded loaded = Read(std::string("a: 1\n\0b: 2\n", 12));
  EXPECT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.tree, R"({a:~1})");
}

// The tree is part of the expectation because a failed load doesn't empty the dictionary: a: 1
// followed by -x fails with 4 and leaves a in place.
struct Failure {
  const char* name;
  const char* text;
  int error;
  const char* tree;  // what was read before the failure
};

class YamlFailTest : public ::testing::TestWithParam<Failure> {};

// Loading goes through a stream because the code has to arrive in two places, in the reader and in
// the stream.
TEST_P(YamlFailTest, FailsWithCode) {
  const Failure& f = GetParam();
  test::ScopedDictionary root;
  core::YAML yaml(root.get());
  StreamView* view = StreamView_Create();
  std::string text = f.text;
  StreamView_SetPointer(view, text.data(), text.size(), text.size());
  Stream* stream = StreamView_GetStreamHandle(view);
  EXPECT_FALSE(yaml.LoadStream(stream));
  EXPECT_EQ(yaml.GetLastError(), f.error);
  EXPECT_EQ(Stream_GetLastError(stream), f.error);
  EXPECT_EQ(test::Describe(root.get()), f.tree);
  StreamView_Delete(&view);
}

// A plain value may go on in the next line, so x is still pending when ... arrives and has to be
// stored before the load stops. An anchor counts only once its value is complete: in a: &x [1, *x
// ] the alias fails with 8 and leaves the list with its 1. The blank after *x matters, as a
// bracket glued to the name fails with 4.
INSTANTIATE_TEST_SUITE_P(Errors, YamlFailTest, ::testing::Values(
    Failure{"Empty", "", 2, "{}"},
    Failure{"EndMarker", "---\na: 1\n...\nb: 2\n", 1, R"({a:~1})"},
    Failure{"SecondStartMarker", "a: 1\n---\nb: 2\n", 1, R"({a:~1})"},
    Failure{"RepeatedStartMarker", "---\n---\n", 1, "{}"},
    Failure{"EndMarkerKeepsPendingValue", "a: x\n...\n", 1, R"({a:"x"})"},
    Failure{"BadDirectiveDash", "--x\n", 4, "{}"},
    Failure{"UnclosedDoubleQuote", "a: \"x\n", 3, "{}"},
    Failure{"UnclosedSingleQuote", "a: 'x", 3, "{}"},
    Failure{"DashGluedToText", "a: 1\n-x\n", 4, R"({a:~1})"},
    Failure{"FlowAtLineStart", "[1, 2]\n", 9, "{}"},
    Failure{"FlowMappingAtLineStart", "a: 1\n{b: 2}\n", 9, R"({a:~1})"},
    Failure{"BadEscape", "a: \"\\q\"\n", 5, "{}"},
    Failure{"BadHexDigits", "a: \"\\u00zz\"\n", 5, "{}"},
    Failure{"BadCodePoint", "a: \"\\UFFFFFFFF\"\n", 5, "{}"},
    Failure{"BracketInAnchor", "a: &x[ 1\n", 4, "{}"},
    Failure{"BracketInAlias", "a: &x 1\nb: [*x]\n", 4, R"({a:~1, b:[]})"},
    Failure{"UndefinedAlias", "a: *nothing\n", 8, "{}"},
    Failure{"AliasBeforeAnchor", "a: *x\nb: &x 1\n", 8, "{}"},
    Failure{"SelfAlias", "a: &x\n  b: *x\n", 8, R"({a:{}})"},
    Failure{"SelfAliasInFlow", "a: &x [1, *x ]\n", 8, R"({a:[~1]})"},
    Failure{"CommaInBlock", "a: ,\n", 4, "{}"}));

// Every level doubles the items: bounded by the input size, not memory.
TEST(YamlAliasTest, BombIsBounded) {
  // a0 holds ten items and each later list names the one before it ten times, so a1 stands for 100
  // items and a19 for 10 to the power of 20.
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 20; ++i) {
    const std::string prev = "*a" + std::to_string(i - 1);
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + prev;
    // The blanks keep the alias name apart from the punctuation; a bracket glued to it would fail
    // with code 4 and not with the alias error expected here.
    text += " ";
    for (int k = 0; k < 9; ++k) text += " , " + prev;
    text += " ]\n";
  }
  test::ScopedDictionary root;
  core::YAML yaml(root.get());
  EXPECT_FALSE(yaml.Load(text));
  EXPECT_EQ(yaml.GetLastError(), core::YAML::kErrorAlias);
}

// A document of modest size may use aliases freely up to its bound.
TEST(YamlAliasTest, ManySmallCopiesLoad) {
  // The input is 3522 bytes long and raises 500 copies of a mapping with one key, which stays
  // under the bound.
  std::string text = "base: &b {x: 1}\nlist:\n";
  for (int i = 0; i < 500; ++i) text += "  - *b\n";
  test::ScopedDictionary root;
  core::YAML yaml(root.get());
  EXPECT_TRUE(yaml.Load(text));
  void* list = nullptr;
  ASSERT_TRUE(Dictionary_GetListByKey(root.get(), "list", &list));
  EXPECT_EQ(Dictionary_ItemGetCount(list), 500);
}

// A Dictionary that refuses duplicate keys reuses and re-types items; an
// alias still raises a copy of what its anchor held when it was read.
TEST(YamlAliasTest, AnchorsSurviveRefusedDuplicates) {
  const struct {
    const char* text;
    const char* tree;
  } rows[] = {
      // The reused list takes the copy's elements, as "a: [1]" written again would.
      {"a: &b [1]\na: *b\n", R"({a:[~1, ~1]})"},
      {"a: [1]\na: [1]\n", R"({a:[~1, ~1]})"},
      {"a:\n  b: &x [1]\na: *x\n", R"({a:[~1]})"},
      {"a:\n  b: &x 1\na: [2]\nc: *x\n", R"({a:[~2], c:~1})"},
      {"a: &x 1\na: 2\nb: *x\n", R"({a:~2, b:~1})"},
      {"a: &m {k: 1}\na: {j: 2}\nb: *m\n", R"({a:{k:~1, j:~2}, b:{k:~1}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    test::ScopedDictionary root;
    // Without this call both items would be kept, as in the case DuplicateKeysKept. With it, the
    // second a: in the third row turns the mapping into a list, and b with its anchor is gone, yet
    // *x still gives [1]. In the last row both values of a are mappings, so their keys merge.
    Dictionary_SetAllowDuplicates(root.get(), false);
    core::YAML yaml(root.get());
    EXPECT_TRUE(yaml.Load(row.text)) << yaml.GetLastError();
    EXPECT_EQ(test::Describe(root.get()), row.tree);
  }
}

// Each anchored container keeps a copy: nesting anchors costs items too.
TEST(YamlAliasTest, NestedAnchorCopiesAreBounded) {
  // 28 nested anchored mappings around 400 items: 11200 copied items from
  // about 4 KB of input.
  std::string text;
  // Each key is indented one column deeper than its parent. Root, 28 mappings and v make 30
  // containers, below the limit of 31 tested further down, so depth can't be what fails.
  for (int i = 0; i < 28; ++i) {
    text += std::string(static_cast<size_t>(i), ' ') + "k" + std::to_string(i) + ": &a" + std::to_string(i) + "\n";
  }
  text += std::string(28, ' ') + "v: {";
  for (int i = 0; i < 400; ++i) text += (i > 0 ? ", x" : "x") + std::to_string(i) + ": 1";
  text += "}\n";
  test::ScopedDictionary root;
  core::YAML yaml(root.get());
  EXPECT_FALSE(yaml.Load(text));
  EXPECT_EQ(yaml.GetLastError(), core::YAML::kErrorAlias);
  // Without the anchors the same document loads.
  for (int i = 0; i < 28; ++i) {
    // With the line feed the pattern fits one anchor exactly, so &a1 can't match the start of
    // &a10.
    const std::string anchor = " &a" + std::to_string(i) + "\n";
    text.replace(text.find(anchor), anchor.size(), "\n");
  }
  EXPECT_TRUE(yaml.Load(text)) << yaml.GetLastError();
}

TEST(YamlDepthTest, ThirtyOneContainersLoadThirtyTwoFail) {
  // The root mapping counts as the first container, so depth - 1 lists are opened: 31 gives 30
  // brackets.
  auto nested = [](int depth) {
    return "a: " + std::string(static_cast<size_t>(depth - 1), '[') + std::string(static_cast<size_t>(depth - 1), ']') + "\n";
  };
  test::ScopedDictionary root;
  core::YAML yaml(root.get());
  EXPECT_TRUE(yaml.Load(nested(31)));
  EXPECT_FALSE(yaml.Load(nested(32)));
  EXPECT_EQ(yaml.GetLastError(), core::YAML::kErrorFieldType);
}

TEST(YamlLoadTest, ResetEmptiesTheDictionaryAndForgetsAnchors) {
  test::ScopedDictionary root;
  core::YAML yaml(root.get());
  ASSERT_TRUE(yaml.Load("a: &x 1\n"));
  // The same reader is used again, and x is unknown now although the load before defined it.
  EXPECT_FALSE(yaml.Load("b: *x\n"));
  EXPECT_EQ(yaml.GetLastError(), core::YAML::kErrorAlias);
  ASSERT_TRUE(yaml.Load("c: 2\n"));
  EXPECT_EQ(test::Describe(root.get()), R"({c:~2})");
  // A successful load also clears the error left by the failed one.
  EXPECT_EQ(yaml.GetLastError(), 0);
}

TEST(YamlLoadTest, LineAndColumnOfTheNextCharacter) {
  core::YAML yaml(nullptr);
  EXPECT_FALSE(yaml.Load("a: 1\nb: \"\\q\"\n"));
  EXPECT_EQ(yaml.GetLine(), 2);
  EXPECT_EQ(yaml.GetColumn(), 6);
}

TEST(YamlLoadTest, WithoutDictionaryOnlyScans) {
  core::YAML yaml(nullptr);
  // The alias to a known anchor is accepted even though there is no tree to copy into.
  EXPECT_TRUE(yaml.Load("a: [1, 2]\nb: &x {c: 1}\nd: *x\n"));
}

TEST(YamlFileTest, LoadsThroughTheReadBuffer) {
  test::TempDir dir;
  const std::string path = dir / "doc.yaml";
  std::string text;
  // These lines add up to 41780 bytes. The count and the last value show that no key is lost or
  // split on the way through the buffer.
  for (int i = 0; i < 2000; ++i) text += "key" + std::to_string(i) + ": 'value " + std::to_string(i) + "'\n";
  ASSERT_TRUE(test::WriteFile(path, text));
  test::ScopedDictionary root;
  core::YAML yaml(root.get());
  ASSERT_TRUE(yaml.LoadFile(path.c_str()));
  EXPECT_EQ(Dictionary_ItemGetCount(root.get()), 2000);
  EXPECT_EQ(*Dictionary_GetStringByKey(root.get(), "key1999"), "value 1999");
}

TEST(YamlLoadDeathTest, NullBuffer) {
  core::YAML yaml(nullptr);
  // A null pointer with a nonzero length ends the process with this message; it isn't reported
  // through GetLastError.
  EXPECT_DEATH(yaml.Load(nullptr, 1), "Pointer is NULL");
}

}  // namespace
