/*
 * Pins what the JSON reader accepts, stores and reports. Most tests are tables that go through
 * ExpectRows: each input is loaded into a fresh Dictionary, and both its printed notation and the
 * error code are compared. The others drive core::JSON directly, to look at observer events,
 * stream positions, errors passed on to a stream, and logged messages with line and column.
 * Throughout, a failed load keeps the values that were complete before the error, so the tables
 * give a result for failing inputs too.
 */
#include "core/formats/json.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/streams/streamview.h"
#include "tests/core/data/dictionary_notation.h"
#include "tests/core/formats/json_support.h"

namespace {

using test::Describe;
using test::JsonEvent;
using test::LoadDescribed;
using test::RecordingObserver;
using test::ScopedDictionary;
using Type = core::JSON::Type;

// In the notation the outer braces are the root Dictionary and "~" marks a number. A top-level
// object fills the root itself, so {"a":1} gives "{a:~1}", while [1] becomes an item inside it and
// gives "{[~1]}".
struct Row {
  std::string input;
  std::string loaded;  // the Dictionary notation of the result
  // Zero for a successful load, otherwise one of the codes that the TranslateError test names.
  int error;
};

void ExpectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    // Starts at a value that no row expects, so a load that leaves it unset shows up.
    int error = -1;
    EXPECT_EQ(LoadDescribed(row.input, &error), row.loaded);
    EXPECT_EQ(error, row.error);
  }
}

// Departures from strict JSON that load without an error. Separators may be missing or doubled
// between members, NUL bytes between tokens are skipped, and reading stops after the first
// top-level value.
TEST(JsonReader, LenientForms) {
  ExpectRows({
      {R"({"a":1} trailing text)", "{a:~1}", 0},
      {R"({"a":1}{"b":2})", "{a:~1}", 0},
      {R"({"a" 1 "b" 2})", "{a:~1, b:~2}", 0},
      {R"({"a":1,"b":2,})", "{a:~1, b:~2}", 0},
      {"[1,2,]", "{[~1, ~2]}", 0},
      {R"({,"a":1})", "{a:~1}", 0},
      {R"({"a":1,,"b":2})", "{a:~1, b:~2}", 0},
      {",[1]", "{[~1]}", 0},
      {"{1:2}", "{1:~2}", 0},
      {R"({true:null})", "{true:null}", 0},
      {R"({"":1})", "{:~1}", 0},
      {"\t\r\n\v\f {\"a\":1}", "{a:~1}", 0},
      {std::string("{\"a\"\0:\0 1}", 10), "{a:~1}", 0},
      {"[[1] [2]]", "{[[~1], [~2]]}", 0},
  });
}

// An array or scalar at the top level becomes the single item without a key in the root. That is
// why {} leaves the root empty while [] leaves one empty list in it.
TEST(JsonReader, ResultShapes) {
  ExpectRows({
      {"{}", "{}", 0},
      {"[]", "{[]}", 0},
      {"[1,2]", "{[~1, ~2]}", 0},
      {R"("text")", R"({"text"})", 0},
      {"12", "{~12}", 0},
      {"null", "{null}", 0},
      {"false", "{false}", 0},
      {R"({"o":{},"l":[],"s":"","n":null,"t":true,"f":false})", R"({o:{}, l:[], s:"", n:null, t:true, f:false})",
       0},
      {R"([{"a":1},{"a":2}])", "{[{a:~1}, {a:~2}]}", 0},
  });
}

// A backslash in a key does not split it into nested levels, although observer paths use the same
// character as their separator.
TEST(JsonReader, KeysAreKeptWhole) {
  ExpectRows({
      {R"({"a\\b":1})", R"({a\b:~1})", 0},
      {R"({"x":{"c:\\dir\\file":true}})", R"({x:{c:\dir\file:true}})", 0},
      {R"({"#x":1,".y":2})", "{#x:~1, #y:~2}", 0},
      {R"({"say \"hi\"":1})", R"({say "hi":~1})", 0},
  });
}

// Numbers keep their spelling, so 1E+0 is not normalised. A point or exponent needs a digit after
// it, and 01 is refused although 00 is taken. The array is stored at its opening bracket, which is
// why failing rows still show "[]".
TEST(JsonReader, NumberGrammar) {
  ExpectRows({
      {"[1e0]", "{[~1e0]}", 0},
      {"[1E+0]", "{[~1E+0]}", 0},
      {"[-0.5e-3]", "{[~-0.5e-3]}", 0},
      {"[+5]", "{[~+5]}", 0},
      {"[00]", "{[~00]}", 0},
      {"[.5]", "{[~.5]}", 0},
      {"[-0]", "{[~-0]}", 0},
      {"[1e5.5]", "{[~1e5.5]}", 0},
      {"[-.5]", "{[~-.5]}", 0},
      {"[01]", "{[]}", 6},
      {"[5.]", "{[]}", 6},
      {"[1e]", "{[]}", 6},
      {"[1e+]", "{[]}", 6},
      {"[+]", "{[]}", 6},
      {"[--1]", "{[]}", 6},
      {"[1ee2]", "{[]}", 6},
      {"[1..2]", "{[]}", 6},
      {"[1.e5]", "{[]}", 6},
      {"[9,01]", "{[~9]}", 6},
  });
}

TEST(JsonReader, Strings) {
  ExpectRows({
      {R"(["\"\\\/\b\f\n\r\t"])", "{[\"\"\\/\b\f\n\r\t\"]}", 0},
      {R"(["\u00e9\u00C9"])", "{[\"\xC3\xA9\xC3\x89\"]}", 0},
      {R"(["\u0041\u20ac"])", "{[\"A\xE2\x82\xAC\"]}", 0},
      // A surrogate pair is one four-byte character.
      {R"(["\ud83d\ude00"])", "{[\"\xF0\x9F\x98\x80\"]}", 0},
      {R"(["\uD83D\uDE00!"])", "{[\"\xF0\x9F\x98\x80!\"]}", 0},
      // Halves that do not pair stay three-byte sequences of their own.
      {R"(["\ud83dx"])", "{[\"\xED\xA0\xBDx\"]}", 0},
      {R"(["\ude00\ud83d"])", "{[\"\xED\xB8\x80\xED\xA0\xBD\"]}", 0},
      {R"(["\ud83d\ud83d\ude00"])", "{[\"\xED\xA0\xBD\xF0\x9F\x98\x80\"]}", 0},
      {"[\"raw\nline\x01\xff\"]", "{[\"raw\nline\x01\xff\"]}", 0},
      {R"(["\x41"])", "{[]}", 5},
      {R"(["\u12g4"])", "{[]}", 5},
      {R"(["\u12"])", "{[]}", 5},
  });
}

// The first letter decides the error: a bad word in t or f gives 7, in n gives 8. In "nulll" the
// literal is already complete and stored, so the extra letter is an unexpected character, 4.
TEST(JsonReader, Literals) {
  ExpectRows({
      {"[true,false,null]", "{[true, false, null]}", 0},
      {"[true]", "{[true]}", 0},
      {"[trux, 1]", "{[]}", 7},
      {"[falsy]", "{[]}", 7},
      {"[nul1]", "{[]}", 8},
      {"[nulll]", "{[null]}", 4},
      {"[nx, 1]", "{[]}", 8},
      {"[nx]", "{[]}", 8},
  });
}

// A surplus bracket fails only where no container is open. In {"a":[1]]} the second "]" closes the
// object, because closing brackets are not told apart, and in [1]] it comes after the end and is
// not read.
TEST(JsonReader, UnexpectedCharacters) {
  ExpectRows({
      {"", "{}", 1},
      {"[@]", "{[]}", 4},
      {"[\x01]", "{[]}", 4},
      {"]", "{}", 4},
      {R"({"a":[1]]})", "{a:[~1]}", 0},
      {"[1]]", "{[~1]}", 0},
  });
}

// The end of the input inside a value fails the load; what was complete
// before it stays stored.
TEST(JsonReader, DocumentCutShortFails) {
  // The code names what was open at the end: 5 a string, 6 a number, 7 or 8 a literal, and 4 a
  // container or no value at all. A number whose digits are complete is still stored, so "[1, 2"
  // keeps the 2, while a key without its value is dropped.
  ExpectRows({
      {"{", "{}", 4},
      {"[", "{[]}", 4},
      {R"({"name": )", "{}", 4},
      {R"({"name")", "{}", 4},
      {"[1, 2", "{[~1, ~2]}", 4},
      {"[1, 2,", "{[~1, ~2]}", 4},
      {R"({"a":1,"b":[true,{"c":null})", "{a:~1, b:[true, {c:null}]}", 4},
      {R"({"a": "unterminated)", "{}", 5},
      {R"(["\u00)", "{[]}", 5},
      {R"(["esc\)", "{[]}", 5},
      {R"({"a":{"b":[1,"x)", "{a:{b:[~1]}}", 5},
      {"[1e", "{[]}", 6},
      {"[1.", "{[]}", 6},
      {"-", "{}", 6},
      {"+", "{}", 6},
      {R"({"a":tru)", "{}", 7},
      {"fals", "{}", 7},
      {"nul", "{}", 8},
      // No value at all.
      {" \n\t", "{}", 4},
      {",", "{}", 4},
      {"\xEF\xBB\xBF", "{}", 4},
      // A top-level scalar ends with the input.
      {"12", "{~12}", 0},
      {"-0.5e-3", "{~-0.5e-3}", 0},
      {"true", "{true}", 0},
      {"null", "{null}", 0},
      {R"("x")", R"({"x"})", 0},
  });
}

// In an array a comma where a value should start is an error, unlike in an object, where it is
// skipped. The elements before it stay stored.
TEST(JsonReader, EmptyArrayElementFails) {
  ExpectRows({
      {"[1,,2]", "{[~1]}", 4},
      {"[,1]", "{[]}", 4},
      {"[,]", "{[]}", 4},
      {R"({"a":[[1],,2]})", "{a:[[~1]]}", 4},
      // A comma before "]" is only logged, also after a nested one.
      {"[[1,],2]", "{[[~1], ~2]}", 0},
      {"[{},[],3,]", "{[{}, [], ~3]}", 0},
  });
}

TEST(JsonReader, NestingDepth) {
  const std::string deepest = std::string(31, '[') + "1" + std::string(31, ']');
  int error = -1;
  std::string described = LoadDescribed(deepest, &error);
  EXPECT_EQ(error, 0);
  EXPECT_NE(described.find("[~1]"), std::string::npos);

  // One level more than the 31 accepted above. The limit is reported as a field type error and has
  // no code of its own.
  const std::string too_deep = std::string(32, '[') + "1" + std::string(32, ']');
  LoadDescribed(too_deep, &error);
  EXPECT_EQ(error, core::JSON::kErrorFieldType);
  const std::string deep_objects = std::string(31, '{') + std::string(31, '}');
  LoadDescribed(deep_objects, &error);
  EXPECT_EQ(error, 0);
}

// Only the UTF-8 mark is skipped; the UTF-16 marks are unexpected characters. In the last row the
// NUL is passed over like a blank, so the input ends inside an open object.
TEST(JsonReader, ByteOrderMarks) {
  ExpectRows({
      {"\xEF\xBB\xBF{\"a\":1}", "{a:~1}", 0},
      {"\xFF\xFE{", "{}", 4},
      {"\xFE\xFF", "{}", 4},
      {std::string("{\0", 2), "{}", 4},
  });
}

TEST(JsonReader, TopLevelArrayIsOneUnkeyedList) {
  ScopedDictionary dictionary;
  core::JSON json(dictionary);
  ASSERT_TRUE(json.Load("[1, 2]"));
  // The array is one item however many elements it has; the elements are in its child Dictionary.
  ASSERT_EQ(Dictionary_ItemGetCount(dictionary), 1);
  void* list = nullptr;
  ASSERT_TRUE(Dictionary_ItemGetFirst(dictionary, &list));
  EXPECT_FALSE(Dictionary_ItemGetKey(dictionary, list).has_value());
  EXPECT_EQ(Dictionary_ItemGetType(dictionary, list), kDictionaryTypeList);
  void* child = nullptr;
  ASSERT_TRUE(Dictionary_ItemGetDictionaryHandle(dictionary, list, &child));
  std::vector<std::string> texts;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(child, &item); more; more = Dictionary_ItemGetNext(child, item, &item)) {
    EXPECT_EQ(Dictionary_ItemGetType(child, item), kDictionaryTypeFloat64);
    EXPECT_FALSE(Dictionary_ItemGetKey(child, item).has_value());
    const char* text = nullptr;
    int length = 0;
    // Numbers are held as the text that was read, so the buffer gives the original digits with
    // their length.
    Dictionary_ItemGetBufferPtr(child, item, &text, &length);
    texts.emplace_back(text, static_cast<size_t>(length));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"1", "2"}));
}

TEST(JsonReader, DuplicateKeys) {
  // By default both members are kept, in document order.
  EXPECT_EQ(LoadDescribed(R"({"a":1,"a":2})"), "{a:~1, a:~2}");

  ScopedDictionary dictionary;
  // Without duplicates a later scalar replaces the earlier value, even with another type. A later
  // object is merged into the earlier one instead: x goes from 1 to 3 and y is added.
  Dictionary_SetAllowDuplicates(dictionary, false);
  core::JSON json(dictionary);
  ASSERT_TRUE(json.Load(R"({"a":1,"o":{"x":1},"a":"two","o":{"y":2,"x":3}})"));
  EXPECT_EQ(Describe(dictionary), R"({a:"two", o:{x:~3, y:~2}})");
}

TEST(JsonReader, EachLoadStartsClean) {
  ScopedDictionary dictionary;
  core::JSON json(dictionary);
  EXPECT_FALSE(json.Load("[01]"));
  EXPECT_EQ(json.GetLastError(), core::JSON::kErrorInteger);
  // The same reader is used again after a failure: neither the error code nor the empty array left
  // by "[01]" may survive into this load.
  ASSERT_TRUE(json.Load(R"({"b":2})"));
  EXPECT_EQ(json.GetLastError(), 0);
  EXPECT_EQ(Describe(dictionary), "{b:~2}");
  // Reset also empties the attached Dictionary, so a caller has to take the results out first.
  json.Reset();
  EXPECT_EQ(Describe(dictionary), "{}");
  EXPECT_EQ(json.GetStreamPosition(), 0u);
}

TEST(JsonReader, FailedLoadKeepsWhatWasStored) {
  int error = 0;
  EXPECT_EQ(LoadDescribed(R"({"a":1,"b":[true,nul!]})", &error), "{a:~1, b:[true]}");
  EXPECT_EQ(error, core::JSON::kErrorNull);
}

// Containers are reported before their contents, and the root has an empty path. Path parts are
// joined by backslashes, with array elements named by their index from zero. No Dictionary is
// needed for this.
TEST(JsonReader, ObserverSeesEveryValueWithItsPath) {
  RecordingObserver observer;
  core::JSON json(nullptr);
  json.SetObserver(&observer);
  ASSERT_TRUE(json.Load(R"({"a":{"b":[10,20]},"files":[{"name":"x"},{"name":"y","size":3}]})"));
  const std::vector<JsonEvent> expected = {
      {"", Type::kObject, "", 0},          {"a", Type::kObject, "", 0},
      {"a\\b", Type::kArray, "", 0},       {"a\\b\\0", Type::kNumber, "10", 0},
      {"a\\b\\1", Type::kNumber, "20", 0}, {"files", Type::kArray, "", 0},
      {"files\\0", Type::kObject, "", 0},  {"files\\0\\name", Type::kString, "x", 0},
      {"files\\1", Type::kObject, "", 0},  {"files\\1\\name", Type::kString, "y", 0},
      {"files\\1\\size", Type::kNumber, "3", 0},
  };
  EXPECT_EQ(observer.events, expected);
}

TEST(JsonReader, ObserverPositions) {
  RecordingObserver observer;
  core::JSON json(nullptr);
  json.SetObserver(&observer);
  // Containers are raised at their bracket, numbers at their first
  // character, strings after their closing quote less the text's length.
  ASSERT_TRUE(json.Load(R"( {"k": [123, "ab"]})"));
  ASSERT_EQ(observer.events.size(), 4u);
  EXPECT_EQ(observer.events[0].position, 1u);
  EXPECT_EQ(observer.events[1].position, 7u);
  EXPECT_EQ(observer.events[2].position, 8u);
  // The closing quote is at offset 16, so the position after it is 17, and less the two characters
  // of "ab" that gives 15.
  EXPECT_EQ(observer.events[3].position, 15u);
}

TEST(JsonReader, ObserverAndDictionaryTogether) {
  RecordingObserver observer;
  ScopedDictionary dictionary;
  core::JSON json(dictionary);
  json.SetObserver(&observer);
  ASSERT_TRUE(json.Load(R"({"a":[1,{"b":null}]})"));
  EXPECT_EQ(Describe(dictionary), "{a:[~1, {b:null}]}");
  // A literal passes its own spelling as the value, so null arrives as the text "null".
  EXPECT_EQ(observer.events.back(), (JsonEvent{"a\\1\\b", Type::kNull, "null", 0}));
}

TEST(JsonReader, ObserverStopsTheLoad) {
  RecordingObserver observer;
  // The observer refuses the value "stop", and its code becomes the error of the whole load.
  observer.fail_at = "stop";
  observer.fail_code = core::JSON::kErrorAuthenticate;
  ScopedDictionary dictionary;
  core::JSON json(dictionary);
  json.SetObserver(&observer);
  const std::string text = R"({"a":1,"b":"stop","c":2})";
  StreamView* view = StreamView_Create();
  // The view is given the string's own memory, so the text has to outlive it.
  StreamView_SetPointer(view, const_cast<char*>(text.data()), text.size(), text.size());
  Stream* stream = StreamView_GetStreamHandle(view);
  EXPECT_FALSE(json.LoadStream(stream));
  EXPECT_EQ(json.GetLastError(), core::JSON::kErrorAuthenticate);
  // The error is passed on to the stream as well, for callers that only look there.
  EXPECT_EQ(Stream_GetLastError(stream), core::JSON::kErrorAuthenticate);
  // The refused value does not reach the Dictionary, nor anything after it.
  EXPECT_EQ(Describe(dictionary), "{a:~1}");
  StreamView_Delete(&view);
}

TEST(JsonReader, StreamKeepsItsOwnFirstError) {
  const std::string text = "[01]";
  StreamView* view = StreamView_Create();
  StreamView_SetPointer(view, const_cast<char*>(text.data()), text.size(), text.size());
  Stream* stream = StreamView_GetStreamHandle(view);
  // An error already set on the stream stays: the reader reports its own code 6 through
  // GetLastError and leaves 77 in place.
  Stream_SetLastError(stream, 77);
  core::JSON json(nullptr);
  EXPECT_FALSE(json.LoadStream(stream));
  EXPECT_EQ(json.GetLastError(), core::JSON::kErrorInteger);
  EXPECT_EQ(Stream_GetLastError(stream), 77);
  StreamView_Delete(&view);
}

TEST(JsonReader, NothingAfterTheTopLevelValueIsRead) {
  const std::string text = R"({"a":1} {"b":2})";
  StreamView* view = StreamView_Create();
  StreamView_SetPointer(view, const_cast<char*>(text.data()), text.size(), text.size());
  Stream* stream = StreamView_GetStreamHandle(view);
  core::JSON json(nullptr);
  ASSERT_TRUE(json.LoadStream(stream));
  int64_t position = -1;
  ASSERT_TRUE(Stream_Tell(stream, &position));
  // The first object is seven bytes long. The stream stops right behind its brace, so a caller can
  // go on reading from there.
  EXPECT_EQ(position, 7);
  StreamView_Delete(&view);
}

// Load takes a va_list for formatted text, and only a variadic function can build one, hence this
// wrapper. It ends the list itself after Load returns.
bool LoadPrint(core::JSON& json, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool loaded = json.Load(format, args);
  va_end(args);
  return loaded;
}

TEST(JsonReader, LoadsFormattedText) {
  ScopedDictionary dictionary;
  core::JSON json(dictionary);
  ASSERT_TRUE(LoadPrint(json, R"({"%s":%d})", "n", 42));
  EXPECT_EQ(Describe(dictionary), "{n:~42}");
}

// Codes 1 to 11 have names; zero and anything outside that range translate to "Unknown".
TEST(JsonReader, TranslateError) {
  const std::vector<std::pair<int, std::string>> names = {
      {0, "Unknown"},   {1, "ZeroLength"},       {2, "UnknownLength"}, {3, "Type"},
      {4, "FieldType"}, {5, "String"},           {6, "Integer"},       {7, "Boolean"},
      {8, "Null"},      {9, "DecodeSignature"},  {10, "Authenticate"}, {11, "Build"},
      {12, "Unknown"},  {-1, "Unknown"},
  };
  for (const auto& [code, name] : names) EXPECT_EQ(core::JSON::TranslateError(code), name) << code;
}

// Parts are counted from zero and split at every backslash, with no escaping. The literal "a\\\\b"
// holds two backslashes, so part 1 is empty and part 2 is "b". A depth past the end also gives an
// empty text, so the two cases cannot be told apart by the result.
TEST(JsonReader, GetKeyByDepth) {
  const std::string path = "files\\3\\name";
  EXPECT_EQ(core::JSON::GetKeyByDepth(path, 0), "files");
  EXPECT_EQ(core::JSON::GetKeyByDepth(path, 1), "3");
  EXPECT_EQ(core::JSON::GetKeyByDepth(path, 2), "name");
  EXPECT_EQ(core::JSON::GetKeyByDepth(path, 3), "");
  EXPECT_EQ(core::JSON::GetKeyByDepth("", 0), "");
  EXPECT_EQ(core::JSON::GetKeyByDepth("a\\\\b", 1), "");
  EXPECT_EQ(core::JSON::GetKeyByDepth("a\\\\b", 2), "b");
}

using JsonReaderLog = test::JsonLogTest;

// Lines and columns count from zero, and column 7 is the opening quote of "b". The missing colons
// are not logged.
TEST_F(JsonReaderLog, MissingCommaIsLoggedOnceBeforeTheSecondKey) {
  ScopedDictionary dictionary;
  core::JSON json(dictionary);
  ASSERT_TRUE(json.Load(R"({"a" 1 "b" 2})"));
  EXPECT_EQ(Describe(dictionary), "{a:~1, b:~2}");
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Comma expected [\" @ 0:7]"}));
}

TEST_F(JsonReaderLog, TrailingCommaIsLogged) {
  core::JSON json(nullptr);
  ASSERT_TRUE(json.Load("[1,\n 2,]"));
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Comma not expected [, @ 1:3]"}));
}

TEST_F(JsonReaderLog, ErrorsNameLineAndColumn) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"[1,\n @]", "Unknown field type [@ @ 1:1]"},
      {"[\x01]", "Unknown field type [\\x01 @ 0:1]"},
      {"{\"a\":\"x\ny\",\n\"b\": 01}", "Unexpected character parsing integer [1 @ 2:6]"},
      {"[\"\\q\"]", "Unexpected escape character in string [q @ 0:3]"},
      {"[\"\\u12x4\"]", "Unexpected unicode hex characters [12x4 @ 0:7]"},
      {"[trux, 1]", "Unexpected characters parsing boolean [trux, @ 0:6]"},
      {"[nul1]", "Unexpected characters parsing null [nul @ 0:5]"},
      {"[1,,2]", "Unknown field type [, @ 0:3]"},
      {"{\"a\":\n[1", "Unexpected end of input parsing array [@ 1:2]"},
      {"[\"ab", "Unexpected end of input parsing string [@ 0:4]"},
      {" \n", "Unexpected end of input parsing document [@ 1:0]"},
  };
  for (const auto& [input, message] : rows) {
    core::JSON json(nullptr);
    EXPECT_FALSE(json.Load(input));
    const std::vector<std::string> errors = Errors();
    // Stops here when nothing was logged, since back() on an empty vector is undefined.
    ASSERT_FALSE(errors.empty()) << input;
    EXPECT_EQ(errors.back(), message) << input;
  }
}

TEST(JsonReaderDeathTest, NullMemoryBlock) {
  core::JSON json(nullptr);
  // A null block ends the process even with size zero; it is not treated as empty input, which
  // would give the zero length error.
  EXPECT_DEATH(json.Load(static_cast<const void*>(nullptr), 0), "Pointer is NULL");
}

TEST(JsonReaderDeathTest, ObserverFailsWithoutCode) {
  RecordingObserver observer;
  observer.fail_at = "x";
  observer.fail_code = 0;
  core::JSON json(nullptr);
  json.SetObserver(&observer);
  // An observer that refuses a value has to supply a nonzero code, since zero would look like
  // success. The reader aborts if it does not.
  EXPECT_DEATH(json.Load(R"(["x"])"), "Error code not set during json parsing");
}

}  // namespace
