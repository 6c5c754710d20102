/*
 * Builds dictionary trees, saves them as XML and compares the exact text or the tree read back
 * from it. Trees come from the short notation or from Dictionary_Add calls, and Describe turns a
 * tree into text so that two trees compare as strings. Saved writes into memory, and RoundTrip
 * adds the reading. The last tests cover the builders for declaration and document type, and
 * saving to a file.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/data/dictionary.h"
#include "core/formats/xml.h"
#include "tests/core/data/dictionary_notation.h"
#include "tests/support/temp_dir.h"

namespace {

using test::Describe;
using test::ScopedDictionary;

// The buffer gets one byte more than the estimate, so it is not empty even when the estimate is 0.
// The text is then cut to the length SaveBuffer returned.
std::string Saved(void* dictionary, bool compact = true, bool* ok = nullptr) {
  core::XML xml(dictionary);
  xml.SetCompact(compact);
  std::string text(xml.SaveBufferEstimate() + 1, '\0');
  const size_t length = xml.SaveBuffer(text.data(), text.size());
  // A length of 0 counts as failure unless the dictionary is empty, when there is nothing to
  // write.
  if (ok != nullptr) *ok = length > 0 || Dictionary_IsEmpty(dictionary);
  text.resize(length);
  return text;
}

std::string RoundTrip(void* dictionary) {
  const std::string text = Saved(dictionary);
  ScopedDictionary again;
  core::XML xml(again);
  EXPECT_TRUE(xml.Load(text.data(), text.size())) << text;
  return Describe(again);
}

TEST(XmlWriter, Shapes) {
  // A key led by - becomes an attribute, #text the element's text, and a list repeats its element
  // once per entry. XML forbids -- inside a comment and a - right before its end, so a--b- is
  // written as a- -b- with a blank on each side.
  const struct {
    const char* tree;
    const char* compact;
  } cases[] = {
      {R"({a:"x&y<z>"})", "<a>x&amp;y&lt;z&gt;</a>"},
      {R"({a:{-id:"q<&>", #text:"t"}})", R"(<a id="q&lt;&amp;&gt;">t</a>)"},
      {R"({a:{b:"1", c:{}}})", "<a><b>1</b><c></c></a>"},
      {R"({a:{i:["one", "two"]}})", "<a><i>one</i><i>two</i></a>"},
      {R"({a:{i:[{-n:"1"}, {-n:"2"}]}})", R"(<a><i n="1"></i><i n="2"></i></a>)"},
      {R"({a:{b:true, n:42, f:~2.5, z:null}})", "<a><b>true</b><n>42</n><f>2.5</f><z></z></a>"},
      {R"({!--:"a--b-"})", "<!-- a- -b- -->"},
      {R"({a:{#text:"one", b:"two", #text:"three"}})", "<a>one<b>two</b>three</a>"},
      {R"({?xml:{-version:"1.0", -?:null}, r:{}})", R"(<?xml version="1.0"?><r></r>)"},
  };
  for (const auto& c : cases) {
    ScopedDictionary dictionary;
    ASSERT_TRUE(test::NotationReader(c.tree).Read(dictionary)) << c.tree;
    EXPECT_EQ(Saved(dictionary), c.compact) << c.tree;
  }
}

TEST(XmlWriter, UnkeyedStringIsText) {
  ScopedDictionary dictionary;
  void* element = Dictionary_AddDictionary(dictionary, "a");
  Dictionary_AddString(element, nullptr, "loose");
  Dictionary_AddDictionary(element, "d");
  Dictionary_AddInt(element, nullptr, 5);
  // The expected text shows no trace of this unkeyed list, while the unkeyed string and number
  // become text.
  void* skipped = nullptr;
  Dictionary_AddList(element, nullptr, &skipped);
  EXPECT_EQ(Saved(dictionary), "<a>loose<d></d>5</a>");
}

TEST(XmlWriter, IndentedLayout) {
  ScopedDictionary dictionary;
  test::NotationReader(R"({r:{a:"1", b:{c:"2"}}})").Read(dictionary);
  EXPECT_EQ(Saved(dictionary, false), "<r>\n    <a>1</a>\n    <b>\n        <c>2</c>\n    </b>\n</r>\n");
}

TEST(XmlWriter, TextReadsBackUnchanged) {
  // Line breaks, edge blanks and markup in text and attributes survive the
  // reader's trimming and line-break dropping.
  const char* texts[] = {"line\nbreak", "  edges\t", "a\r\nb", "]]>", "<&>\"'", " ", "\t\n"};
  for (const char* text : texts) {
    ScopedDictionary dictionary;
    void* element = Dictionary_AddDictionary(dictionary, "e");
    Dictionary_AddString(element, "-at", text);
    Dictionary_AddString(element, "#text", text);
    EXPECT_EQ(RoundTrip(dictionary), Describe(dictionary)) << Saved(dictionary);
    ScopedDictionary plain;
    Dictionary_AddString(plain, "s", text);
    EXPECT_EQ(RoundTrip(plain), Describe(plain)) << Saved(plain);
  }
}

TEST(XmlWriter, UnwritableItemsFailTheSave) {
  // Blanks, <, = and / can't stand in an XML name, a name can't be empty, and the bell character
  // is not allowed in XML 1.0 text.
  const char* trees[] = {
      R"({"a b":"x"})", R"({"a<b":"x"})", R"({e:{"-a=b":"1"}})", R"({"":"x"})",
      "{a:\"bell\x07\"}", R"({"x/":{}})",
  };
  for (const char* tree : trees) {
    ScopedDictionary dictionary;
    ASSERT_TRUE(test::NotationReader(tree).Read(dictionary)) << tree;
    bool ok = true;
    Saved(dictionary, true, &ok);
    EXPECT_FALSE(ok) << tree;
  }
}

TEST(XmlWriter, Builders) {
  ScopedDictionary dictionary;
  void* item = nullptr;
  void* child = nullptr;
  core::XML::EnsureElement(dictionary, "plist", &item, &child);
  core::XML::EnsureAttribute(child, "version", "1.0");
  ASSERT_TRUE(core::XML::EnsureRoot(dictionary, "1.0", "UTF-8", &item));
  // The second call replaces the first: the version becomes 1.1, and the null encoding drops the
  // UTF-8 attribute. The declaration lands ahead of plist, though plist was added first.
  ASSERT_TRUE(core::XML::EnsureRoot(dictionary, "1.1", nullptr, &item));
  ASSERT_TRUE(core::XML::EnsureDocType(dictionary, "plist", "PUBLIC", "\"a\"", "\"b\"", &item));
  ASSERT_TRUE(core::XML::EnsureDocType(dictionary, "plist", "PUBLIC", "\"c\"", "\"d\"", &item));
  EXPECT_EQ(Describe(dictionary),
            R"({?xml:{-version:"1.1", -?:null}, !DOCTYPE:{-plist:null, -PUBLIC:null, -"c":null, -"d":null}, )"
            R"(plist:{-version:"1.0"}})");
  EXPECT_EQ(Saved(dictionary), R"(<?xml version="1.1"?><!DOCTYPE plist PUBLIC "c" "d"><plist version="1.0"></plist>)");
}

TEST(XmlWriter, Files) {
  test::TempDir dir;
  const std::string path = dir / "sub/doc.xml";
  ScopedDictionary dictionary;
  std::string big;
  // Each entry takes 13 characters plus its digits, so the document is 49897 bytes long and has to
  // match byte for byte after it is saved.
  for (int i = 0; i < 3000; ++i) big += "<i n=\"" + std::to_string(i) + "\">v</i>";
  big = "<r>" + big + "</r>";
  core::XML reader(dictionary);
  ASSERT_TRUE(reader.Load(big.data(), big.size()));
  // SetCompact is not called here, so this also pins that the default layout adds no line breaks.
  ASSERT_TRUE(reader.SaveFile(path.c_str()));
  EXPECT_EQ(test::ReadFile(path), big);
  ScopedDictionary loaded;
  core::XML again(loaded);
  ASSERT_TRUE(again.LoadFile(path.c_str()));
  EXPECT_EQ(Describe(loaded), Describe(dictionary));
  EXPECT_FALSE(again.LoadFile((dir / "missing.xml").c_str()));
}

}  // namespace
