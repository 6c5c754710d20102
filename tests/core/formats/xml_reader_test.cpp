/*
 * Loads XML from memory and compares the dictionary it yields with notation text. Most tests go
 * through Loaded, which uses a fresh dictionary each time and checks that the result and the last
 * error agree. The others keep their own XML object, to read a value directly or to load twice.
 * The limits checked are empty input, nesting depth, entity definitions and null arguments.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/data/dictionary.h"
#include "core/formats/xml.h"
#include "tests/core/data/dictionary_notation.h"

namespace {

using test::Describe;
using test::ScopedDictionary;

std::string Loaded(const std::string& text, int* error = nullptr) {
  ScopedDictionary dictionary;
  core::XML xml(dictionary);
  const bool loaded = xml.Load(text.data(), text.size());
  if (error != nullptr) *error = xml.GetLastError();
  EXPECT_EQ(loaded, xml.GetLastError() == core::XML::kErrorNone) << text;
  return Describe(dictionary);
}

struct Case {
  const char* xml;
  const char* expected;
};

// Attributes get a '-' before their name, and one without a value becomes null. Text alone makes
// the element a plain string, but beside attributes or children it becomes a #text item: <a
// x="1">hi</a> gives {-x:"1", #text:"hi"}. Repeated elements stay as repeated keys in document
// order. Text is trimmed and loses its line feeds, while CDATA keeps its blanks.
TEST(XmlReader, DocumentShapes) {
  const Case cases[] = {
      {"<key>name</key>", R"({key:"name"})"},
      {R"(<a x="1">hi</a>)", R"({a:{-x:"1", #text:"hi"}})"},
      {R"(<a x="1" y="2"/>)", R"({a:{-x:"1", -y:"2"}})"},
      {R"(<a x="1"/>)", R"({a:{-x:"1"}})"},
      {"<a/><b></b>", "{a:{}, b:{}}"},
      {"<a>&lt;b&gt; &amp; &#65;&#x42;\nc</a>", R"({a:"<b> & ABc"})"},
      {R"(<a t="&quot;&lt;&#10;"/>)", "{a:{-t:\"\"<\n\"}}"},
      {R"(<?xml version="1.0" encoding="UTF-8"?><r/>)", R"({?xml:{-version:"1.0", -encoding:"UTF-8", -?:null}, r:{}})"},
      {"<!-- note --><r/>", R"({!--:"note", r:{}})"},
      {"<!--note--><r/>", R"({!--:"note", r:{}})"},
      {"<!-- a --- b ---><r/>", R"({!--:"a --- b -", r:{}})"},
      {"<l><i>1</i><i>2</i><i>3</i></l>", R"({l:{i:"1", i:"2", i:"3"}})"},
      {"<p>one<b>two</b>three</p>", R"({p:{#text:"one", b:"two", #text:"three"}})"},
      {"<a><![CDATA[<raw> & ]]></a>", R"({a:"<raw> & "})"},
      {"<a x=1>text</a>", R"({a:{-x:"1", #text:"text"}})"},
      {"<a flag>t</a>", R"({a:{-flag:null, #text:"t"}})"},
      {"<a>x</b>", R"({"x"})"},
      {R"(<!DOCTYPE plist PUBLIC "-//X//EN" "http://x/y.dtd"><plist/>)",
       R"({!DOCTYPE:{-plist:null, -PUBLIC:null, --//X//EN:null, -http://x/y.dtd:null}, plist:{}})"},
      {"garbage < <<>> </x> <a", R"({">"})"},
      {"  \n  <a>  spaced  </a>", R"({a:"spaced"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(Loaded(c.xml), c.expected) << c.xml;
}

TEST(XmlReader, EmptyInputFails) {
  int error = 0;
  EXPECT_EQ(Loaded("", &error), "{}");
  EXPECT_EQ(error, core::XML::kErrorZeroLength);
  EXPECT_STREQ(core::XML::TranslateError(1), "ZeroLength");
  // The class's own TranslateError names code 2, which the free function in core::xml does not.
  EXPECT_STREQ(core::XML::TranslateError(2), "Depth");
  EXPECT_STREQ(core::XML::TranslateError(0), "Unknown");
  EXPECT_STREQ(core::XML::TranslateError(77), "Unknown");
}

// Two levels give <e><e>x</e></e>.
std::string Nested(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "<e>";
  text += "x";
  for (int i = 0; i < levels; ++i) text += "</e>";
  return text;
}

// The limit is inclusive: kMaxDepth levels load, and one more fails with kErrorDepth.
TEST(XmlReader, DepthLimit) {
  int error = 0;
  Loaded(Nested(core::XML::kMaxDepth), &error);
  EXPECT_EQ(error, core::XML::kErrorNone);
  Loaded(Nested(core::XML::kMaxDepth + 1), &error);
  EXPECT_EQ(error, core::XML::kErrorDepth);
  // Many siblings are no depth.
  std::string wide;
  for (int i = 0; i < 1000; ++i) wide += "<e></e>";
  Loaded(wide, &error);
  EXPECT_EQ(error, core::XML::kErrorNone);
}

TEST(XmlReader, EntityExpansionIsNotProcessed) {
  // A document type subset defining nested entities: nothing expands, the
  // references stay as written and the load takes no time.
  std::string text = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  // lol1 holds ten references to lol, lol2 ten to lol1, and so on, so expanding lol9 would yield
  // 10^9 copies of "lol".
  for (int i = 1; i < 10; ++i) {
    text += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) text += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    text += "\">";
  }
  text += "]><lolz>&lol9;</lolz>";
  ScopedDictionary dictionary;
  core::XML xml(dictionary);
  ASSERT_TRUE(xml.Load(text.data(), text.size()));
  const char* value = nullptr;
  ASSERT_TRUE(Dictionary_GetStringPtrByKey(dictionary, "lolz", &value));
  EXPECT_STREQ(value, "&lol9;");
}

TEST(XmlReader, LoadEmptiesTheDictionary) {
  ScopedDictionary dictionary;
  core::XML xml(dictionary);
  // The length is that of the text without its terminator: "<a>1</a>" has 8 characters.
  ASSERT_TRUE(xml.Load("<a>1</a>", 8));
  ASSERT_TRUE(xml.Load("<b>2</b>", 8));
  EXPECT_EQ(Describe(dictionary), R"({b:"2"})");
}

TEST(XmlReaderDeathTest, NullArguments) {
  core::XML xml(nullptr);
  EXPECT_DEATH(xml.Load(nullptr, 1), "Pointer is NULL");
  EXPECT_DEATH(xml.LoadFile(nullptr), "Pointer is NULL");
  EXPECT_DEATH(xml.SaveFile(nullptr), "Pointer is NULL");
  // The dictionary and the item pointer are real here, which leaves the third argument as the only
  // null.
  void* item = nullptr;
  ScopedDictionary dictionary;
  EXPECT_DEATH(core::XML::EnsureDocType(dictionary, "a", nullptr, "c", "d", &item), "Pointer is NULL");
}

}  // namespace
