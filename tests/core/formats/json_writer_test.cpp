/*
 * Checks how a Dictionary tree is written as JSON, in the pretty and the compact layout, to a
 * buffer, a std::ostream and a Stream. The trees are built item by item, from the Dictionary
 * notation or by loading JSON. The output is compared with literal text, or loaded again and
 * compared as a tree. Successful saves mostly go through one helper that sizes its buffer by the
 * writer's own estimate, while saves that must fail call SaveBuffer directly, where a length of 0
 * is the failure.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/streams/streamview.h"
#include "tests/core/data/dictionary_notation.h"

namespace {

using test::Build;
using test::Describe;
using test::ScopedDictionary;

// Sizes the text by the estimate and expects exactly that many bytes back, so each use also checks
// that the estimate is neither too small nor too large.
std::string Save(void* dictionary, bool compact) {
  core::JSON json(dictionary, compact);
  std::string text(json.SaveBufferEstimate(), '\0');
  EXPECT_EQ(json.SaveBuffer(text.data(), text.size()), text.size());
  return text;
}

// The example object: a = 1, b = [true, "x"], c = {}.
void* Example() {
  // The root is returned as a bare handle, which the tests hand to a ScopedDictionary. List
  // entries are added with a null key.
  void* root = Dictionary_Create();
  Dictionary_AddInt(root, "a", 1);
  void* list = nullptr;
  Dictionary_AddList(root, "b", &list);
  Dictionary_AddBoolean(list, nullptr, true);
  Dictionary_AddString(list, nullptr, "x");
  Dictionary_AddDictionary(root, "c");
  return root;
}

TEST(JsonWriter, PrettyAndCompactExample) {
  ScopedDictionary root(Example());
  // Each level is indented by four spaces, an empty object still takes two lines, and the text
  // ends with a line break. The compact form has none of these.
  EXPECT_EQ(Save(root, false),
            "{\n"
            "    \"a\": 1,\n"
            "    \"b\": [\n"
            "        true,\n"
            "        \"x\"\n"
            "    ],\n"
            "    \"c\": {\n"
            "    }\n"
            "}\n");
  EXPECT_EQ(Save(root, true), R"({"a":1,"b":[true,"x"],"c":{}})");
}

TEST(JsonWriter, CompactDiffersOnlyInLayout) {
  ScopedDictionary root(Build(R"({s:"a: b, c", n:null, l:[1, [2, {k:"v"}], {}], d:{e:{f:~2.5}}})"));
  std::string pretty = Save(root, false);
  std::string stripped;
  bool in_string = false;
  for (size_t i = 0; i < pretty.size(); ++i) {
    const char c = pretty[i];
    // A quote after a backslash does not end a string. Looking back one character is enough here
    // because no string in the tree ends in a backslash.
    if (c == '"' && (i == 0 || pretty[i - 1] != '\\')) in_string = !in_string;
    // Blanks and line breaks are dropped only outside strings, so "a: b, c" keeps its blanks while
    // the one after a key's colon goes.
    if (in_string || (c != '\n' && c != ' ')) stripped += c;
  }
  EXPECT_EQ(stripped, Save(root, true));
}

TEST(JsonWriter, DocumentsThatWereNotObjects) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"[1,2]", "[\n    1,\n    2\n]\n"},
      {R"("text")", "\"text\"\n"},
      {"[]", "[\n]\n"},
      {"{}", "{\n}\n"},
  };
  for (const auto& [input, pretty] : rows) {
    ScopedDictionary dictionary;
    core::JSON json(dictionary);
    ASSERT_TRUE(json.Load(input));
    EXPECT_EQ(Save(dictionary, false), pretty) << input;
    // The compact form must equal the input, so the inputs in the table have to be written without
    // any layout.
    EXPECT_EQ(Save(dictionary, true), input) << input;
  }
}

TEST(JsonWriter, PrivateKeysKeepTheirMark) {
  ScopedDictionary dictionary;
  core::JSON json(dictionary, true);
  ASSERT_TRUE(json.Load(R"({"#x":1,".y":2,"z":3})"));
  // Both marks, "#" and ".", are written as ".", so "#x" comes back as ".x" while "z" stays plain.
  EXPECT_EQ(Save(dictionary, true), R"({".x":1,".y":2,"z":3})");
}

TEST(JsonWriter, NumbersAreWrittenInValidForms) {
  // Each row gives an item's text and its written form; an empty form means that the save must
  // fail. Valid JSON stays as it is, signs and zeros are tidied ("007" to 7, "-.5e3" to -0.5e3),
  // and prefixed integers become decimal ("0x1F" is 16 + 15 = 31). 0x10000000000000000 is 2^64,
  // one more than 64 bits hold, so it is written as a floating-point number. Infinities and NaN
  // become null.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"1", "1"},         {"-0.5e-3", "-0.5e-3"}, {"1E+0", "1E+0"},   {"+5", "5"},     {"00", "0"},
      {"007", "7"},       {"-00.50", "-0.50"},    {".5", "0.5"},      {"-.5e3", "-0.5e3"}, {"5.", "5"},
      {"+5.e2", "5e2"},   {"1e5.5", ""},          {"0x1F", "31"},     {"-0X10", "-16"},  {"0o17", "15"},
      {"0b101", "5"},     {"0xFFFFFFFFFFFFFFFF", "18446744073709551615"},
      {"0x10000000000000000", "1.8446744073709552e+19"},
      {"inf", "null"},    {"-Infinity", "null"},  {".inf", "null"},   {"nan", "null"}, {"-", ""},
      {"abc", ""},        {"0x", ""},             {"0xG", ""},        {"1e", ""},      {"1 ", ""},
  };
  for (const auto& [text, written] : rows) {
    ScopedDictionary dictionary;
    void* item = nullptr;
    Dictionary_Add(dictionary, "n", &item);
    Dictionary_ItemSetType(dictionary, item, kDictionaryTypeFloat64);
    // The number is set as raw text, which lets forms reach the writer that JSON itself does not
    // allow.
    Dictionary_ItemSetBuffer(dictionary, item, std::string_view(text));
    core::JSON json(dictionary, true);
    // The longest result in the table takes 28 bytes, so a length of 0 comes from the number and
    // not from lack of room.
    char buffer[64];
    const size_t length = json.SaveBuffer(buffer, sizeof buffer);
    if (written.empty()) {
      EXPECT_EQ(length, 0u) << text;
    } else {
      EXPECT_EQ(std::string(buffer, length), "{\"n\":" + written + "}") << text;
    }
  }
}

TEST(JsonWriter, ValuesSetFromNumbers) {
  ScopedDictionary dictionary;
  // The smallest 64-bit integer has to be computed, because 9223372036854775808 does not fit a
  // long long before the minus sign applies.
  Dictionary_AddInt(dictionary, "i", -9223372036854775807LL - 1);
  Dictionary_AddFloat(dictionary, "f", 0.1);
  // The product overflows to infinity. Set as a number it is written as 1e+310, beyond the range
  // of a double, whereas the text "inf" is written as null.
  Dictionary_AddFloat(dictionary, "g", 1e300 * 1e300);
  Dictionary_AddFloat(dictionary, "h", -(1e300 * 1e300));
  EXPECT_EQ(Save(dictionary, true), R"({"i":-9223372036854775808,"f":0.1,"g":1e+310,"h":-1e+310})");
}

TEST(JsonWriter, ItemsWithoutValueFailTheSave) {
  ScopedDictionary untyped;
  // This item has a key but no type; the one below has a type but no text. Neither can be written.
  Dictionary_Add(untyped, "a");
  ScopedDictionary empty_number;
  void* item = nullptr;
  Dictionary_Add(empty_number, "n", &item);
  Dictionary_ItemSetType(empty_number, item, kDictionaryTypeInt64);
  for (void* dictionary : {untyped.get(), empty_number.get()}) {
    core::JSON json(dictionary);
    char buffer[64];
    EXPECT_EQ(json.SaveBuffer(buffer, sizeof buffer), 0u);
    std::ostringstream out;
    // A stream insertion has no length to return, so the failure shows in the state of the stream.
    out << json;
    EXPECT_TRUE(out.fail());
  }
}

TEST(JsonWriter, StringsAreEscapedAndReadBack) {
  // Covers the short escapes, other control characters, bytes that are not valid UTF-8 and valid
  // sequences. The byte \xc3 is stray because a blank follows it instead of a continuation byte.
  const std::string text = std::string("q\" b\\ s/ \b\f\n\r\t \x01\x1f\x7f stray \xff\xc3 \xe2\x80\xa8 ok \xc3\xa9");
  ScopedDictionary dictionary;
  Dictionary_AddString(dictionary, "k\"\\\x01", std::string_view(text));
  // A safe string is written between quotes exactly as given, so its own quotes are not escaped.
  Dictionary_AddSafeString(dictionary, "safe", "<b>\"as is\"</b>");
  const std::string saved = Save(dictionary, true);
  EXPECT_EQ(saved,
            "{\"k\\\"\\\\\\u0001\":\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001\\u001F\\u007F stray \\u00FF\\u00C3 "
            "\xe2\x80\xa8 ok \xc3\xa9\",\"safe\":\"<b>\"as is\"</b>\"}");

  ScopedDictionary reread;
  core::JSON json(reread);
  // The unescaped quotes of "safe" would end its string early, so the text is cut before that item
  // and closed again with a brace.
  ASSERT_TRUE(json.Load(saved.substr(0, saved.find(",\"safe\"")) + "}"));
  const char* value = nullptr;
  ASSERT_TRUE(Dictionary_GetStringPtrByKey(reread, "k\"\\\x01", &value));
  // Stray bytes come back as the characters of their values.
  std::string expected = text;
  expected.replace(expected.find("\xff\xc3"), 2, "\xc3\xbf\xc3\x83");
  EXPECT_EQ(std::string(value), expected);
}

// A save and a load must not turn malformed UTF-8 into characters the text
// never held: an overlong "/" or NUL comes back as two-byte characters of its
// byte values.
TEST(JsonWriter, MalformedUtf8ReadsBackAsItsBytes) {
  const struct {
    std::string text;
    const char* saved;
    std::string reread;
  } rows[] = {
      {"\xc0\xaf", "\\u00C0\\u00AF", "\xc3\x80\xc2\xaf"},
      {"\xfc\x80\x80\x80\x80\x80", "\\u00FC\\u0080\\u0080\\u0080\\u0080\\u0080",
       "\xc3\xbc\xc2\x80\xc2\x80\xc2\x80\xc2\x80\xc2\x80"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.text));
    ScopedDictionary dictionary;
    Dictionary_AddString(dictionary, "k", std::string_view(row.text));
    const std::string saved = Save(dictionary, true);
    EXPECT_EQ(saved, std::string("{\"k\":\"") + row.saved + "\"}");
    ScopedDictionary reread;
    core::JSON json(reread);
    ASSERT_TRUE(json.Load(saved));
    const std::optional<std::string>& value = Dictionary_GetStringByKey(reread, "k");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, row.reread);
    // The length of 2 puts the NUL into the searched set; without it the literal would end after
    // the slash.
    EXPECT_EQ(value->find_first_of(std::string("/\0", 2)), std::string::npos);
  }
}

// A lone sign is a number item that no JSON form can hold: the reader makes
// one of "-" before a bracket, a caller may set "+".
TEST(JsonWriter, LoneSignNumbersFailTheSave) {
  ScopedDictionary read;
  core::JSON reader(read);
  ASSERT_TRUE(reader.Load(R"({"a":-})"));
  ScopedDictionary set;
  void* item = nullptr;
  Dictionary_Add(set, "a", &item);
  Dictionary_ItemSetType(set, item, kDictionaryTypeFloat64);
  Dictionary_ItemSetBuffer(set, item, std::string_view("+"));
  for (void* dictionary : {static_cast<void*>(read), static_cast<void*>(set)}) {
    int type = 0;
    ASSERT_TRUE(Dictionary_GetTypeByKey(dictionary, "a", &type));
    // The type is checked first, so that the failed save is due to the lone sign and not to an
    // item without a type.
    ASSERT_EQ(type, kDictionaryTypeFloat64);
    char buffer[64];
    EXPECT_EQ(core::JSON(dictionary).SaveBuffer(buffer, sizeof buffer), 0u);
  }
}

TEST(JsonWriter, RoundTripKeepsTheTree) {
  const std::string document =
      R"({"id":"v1","files":[{"name":"a\\b.txt","size":12,"mtime":1.5e9},{"name":"\u00e9","attr":7}],)"
      R"("pieces":{"size":4194304,"hashPadding":true,"digests":["AAAA","BBBB"]},"none":null,"neg":-0.0})";
  ScopedDictionary first;
  core::JSON reader(first);
  ASSERT_TRUE(reader.Load(document));
  for (bool compact : {false, true}) {
    ScopedDictionary second;
    core::JSON again(second);
    ASSERT_TRUE(again.Load(Save(first, compact)));
    EXPECT_EQ(Describe(second), Describe(first));
  }
}

TEST(JsonWriter, Outputs) {
  ScopedDictionary root(Example());
  core::JSON json(root, true);
  const std::string expected = R"({"a":1,"b":[true,"x"],"c":{}})";
  EXPECT_EQ(json.SaveBufferEstimate(), expected.size());

  char small[10];
  // The text needs 29 bytes. With room for 10 the result is 0, not the length of a shortened text.
  EXPECT_EQ(json.SaveBuffer(small, sizeof small), 0u);

  std::ostringstream out;
  out << json;
  EXPECT_EQ(out.str(), expected);

  std::string buffer(64, '\0');
  StreamView* view = StreamView_Create();
  // For writing, the view starts with 0 bytes held and the whole buffer as room, so the position
  // afterwards is the number of bytes written.
  StreamView_SetPointer(view, buffer.data(), 0, buffer.size());
  ASSERT_TRUE(json.SaveStream(StreamView_GetStreamHandle(view)));
  int64_t written = 0;
  Stream_Tell(StreamView_GetStreamHandle(view), &written);
  EXPECT_EQ(buffer.substr(0, static_cast<size_t>(written)), expected);
  // Room for 5 of the 29 bytes makes the save to a stream fail.
  StreamView_SetPointer(view, buffer.data(), 0, 5);
  EXPECT_FALSE(json.SaveStream(StreamView_GetStreamHandle(view)));
  StreamView_Delete(&view);

  // With no dictionary bound there is nothing to write: the estimate is 0 and the insertion adds
  // no text.
  core::JSON unbound(nullptr);
  EXPECT_EQ(unbound.SaveBufferEstimate(), 0u);
  std::ostringstream nothing;
  nothing << unbound;
  EXPECT_EQ(nothing.str(), "");
}

}  // namespace
