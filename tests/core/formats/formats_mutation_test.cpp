// Seeded random mutations of real XML, INI and property-list documents: the
// readers and writers must neither crash nor hang (the sanitizer build
// checks memory).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/formats/document-io.h"
#include "core/formats/ini.h"
#include "core/formats/plist.h"
#include "core/formats/xml.h"
#include "tests/core/data/dictionary_notation.h"
#include "tests/core/formats/plist_support.h"

namespace {

using test::ScopedDictionary;

// Applies one to four edits in turn, each replacing, inserting or erasing at a position drawn from
// the text as the earlier edits left it. The text comes in by value, so the caller's seed is the
// same for the next round. The set of interesting characters must not be empty, since its size is
// used as a modulus.
std::string Mutate(std::string text, std::mt19937& random, const std::string& interesting) {
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < edits; ++i) {
    // An empty text would make this a modulus by zero; position 0 is still a valid place to
    // insert.
    const size_t at = text.empty() ? 0 : random() % text.size();
    const char c = random() % 2 ? interesting[random() % interesting.size()] : static_cast<char>(random());
    switch (random() % 3) {
      case 0:
        if (!text.empty()) text[at] = c;
        break;
      case 1:
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
        break;
      default:
        if (!text.empty()) text.erase(at, 1 + random() % 8);
    }
  }
  return text;
}

// A binary list: a dict with a string, an array of integers of several
// widths, a real, a date, data and a nested dict.
std::string BinarySeed() {
  // Containers name their members by position in this list, so an object put in the middle would
  // shift those after it. Strings with zero bytes need an explicit length, or they would end at
  // the first zero. "\x51" stands apart from "a" and "d" because both are hex digits and would
  // join the escape.
  const std::vector<std::string> objects = {
      std::string("\xD6\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 13),
      "\x51s", "\x51" "a", "\x51r", "\x51" "d", "\x51x", "\x51n",
      "\x54text",
      std::string("\xA3\x0D\x0E\x0F", 4),
      std::string("\x23\x3F\xF0\0\0\0\0\0\0", 9),
      std::string("\x33\0\0\0\0\0\0\0\0", 9),
      "\x42\x01\x02",
      std::string("\xD1\x02\x08", 3),
      std::string("\x10\x7F", 2),
      std::string("\x11\x01\x00", 3),
      std::string("\x13\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 9),
  };
  return test::Binary(objects, 0, 1);
}

// The fixed seed makes a failure repeatable. One generator serves all four formats, so an added or
// removed draw changes every document after it.
TEST(FormatsMutation, ReadersSurviveMutations) {
  std::mt19937 random(19);
  const std::string xml_seed =
      "<?xml version=\"1.0\"?><!DOCTYPE r><r a=\"1\" b>t &amp; &#x41;<c/><d x=2>in</d><!-- n --><![CDATA[x]]></r>";
  const std::string plist_xml_seed =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>x</string><key>l</key><array>"
      "<integer>0x10</integer><real>1.5</real><true/></array><key>d</key><dict/></dict></plist>";
  const std::string ini_seed = "\xEF\xBB\xBF[s]\nk=v\\t\\\\\n; c\n# c\n[t]\na=b\n";
  const std::string binary_seed = BinarySeed();
  {
    // The unmutated binary seed must load; otherwise the rounds would start from a document that
    // is already refused.
    ScopedDictionary check;
    ASSERT_TRUE(core::PlistBinary(nullptr, check).Load(binary_seed.data(), binary_seed.size()));
  }
  for (int round = 0; round < 3000; ++round) {
    const std::string xml = Mutate(xml_seed, random, "<>/!?-=\"&#;[] ");
    ScopedDictionary a;
    core::XML reader(a);
    reader.Load(xml.data(), xml.size());
    // The save runs whether or not the load succeeded, so the writer also meets the tree that a
    // failed load leaves.
    std::string saved(reader.SaveBufferEstimate() + 1, '\0');
    reader.SaveBuffer(saved.data(), saved.size());

    const std::string plist_xml = Mutate(plist_xml_seed, random, "<>/keyrdict");
    ScopedDictionary b;
    core::PlistXML(nullptr, b).Load(plist_xml.data(), plist_xml.size());

    const std::string binary = Mutate(binary_seed, random, std::string("\x0F\x1F\xAF\xDF\xFF\x00\x08\x10", 8));
    ScopedDictionary c;
    if (core::PlistBinary(nullptr, c).Load(binary.data(), binary.size())) {
      ScopedDictionary document;
      core::PlistXML(nullptr, c).Build(document);
    }

    const std::string ini = Mutate(ini_seed, random, std::string("[]=;#\\\n\r\0\xFF\xFE", 11));
    ScopedDictionary d;
    // Even rounds read with escapes on, odd rounds with escapes off.
    core::Ini loader(d, round % 2 == 0);
    core::impl::LoadFromMemory(ini.data(), ini.size(), [&loader](Stream* stream) { return loader.LoadStream(stream); });
  }
}

}  // namespace
