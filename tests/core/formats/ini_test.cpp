/*
 * Pins how core::Ini reads text into the Dictionary it is bound to and which bytes it writes back.
 * Text goes in through LoadText and comes out through Saved, both over streams in memory, and
 * trees are compared in the notation of Describe. The encoding found by a load stays with the Ini
 * object, so a later save through the same object writes it again. The second constructor argument
 * switches escapes on or off, which decides both how a backslash reads and which items can be
 * saved.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/data/dictionary.h"
#include "core/formats/document-io.h"
#include "core/formats/ini.h"
#include "core/streams/memstream.h"
#include "tests/core/data/dictionary_notation.h"
#include "tests/support/temp_dir.h"

namespace {

using test::Describe;
using test::ScopedDictionary;

// The size is passed along with the pointer, so the zero bytes of UTF-16 text do not cut it short.
bool LoadText(core::Ini& ini, const std::string& text) {
  return core::impl::LoadFromMemory(text.data(), text.size(), [&](Stream* stream) { return ini.LoadStream(stream); });
}

// Saves into a growing memory stream and returns the bytes written. A caller that expects failure
// passes ok, since the text alone does not tell a refused save from an empty one.
std::string Saved(core::Ini& ini, bool* ok = nullptr) {
  MemoryStream* memory = MemoryStream_Create();
  MemoryStream_SetAutoGrow(memory, true);
  const bool saved = ini.SaveStream(MemoryStream_GetStreamHandle(memory));
  if (ok != nullptr) *ok = saved;
  uint8_t* data = MemoryStream_GetPointer(memory);
  // Copied by length, because UTF-16 output holds zero bytes, and before the pointer is released
  // and the stream deleted.
  std::string text(reinterpret_cast<char*>(data), static_cast<size_t>(MemoryStream_GetUsed(memory)));
  MemoryStream_ReleasePointer(memory, &data);
  MemoryStream_Delete(&memory);
  return text;
}

// The expected tree is compared for refused texts as well: with loads false, "{}" says that the
// failed read added nothing.
struct Case {
  const char* text;
  bool loads;
  const char* expected;
};

TEST(Ini, Reading) {
  // The first "=" splits a line and blanks stay: "key = value" gives "key " and " value", and
  // "a=1=2" gives "1=2". A line with an empty key or an empty value is passed over, while one
  // without "=" fails the load. A repeated section continues the first one, but a repeated key is
  // kept twice.
  const Case cases[] = {
      {"\n\n; comment\nroot=1\n\n[one]\na=x\n[two]\nb=y\n", true, R"({root:"1", one:{a:"x"}, two:{b:"y"}})"},
      {"key = value\n", true, R"({key :" value"})"},
      {"key=\n=value\nk=v\n", true, R"({k:"v"})"},
      {"novalue\n", false, "{}"},
      {"[s]\na=1\n[t]\n[s]\nb=2\n", true, R"({s:{a:"1", b:"2"}, t:{}})"},
      {"#Port=8080\n# plain comment\n", true, "{}"},
      {"   \n\t\na=1\r\n", true, R"({a:"1"})"},
      {"[broken\n", false, "{}"},
      {"[s] trailing\nx=;not a comment\n", true, R"({s:{x:";not a comment"}})"},
      {"a=1=2\n", true, R"({a:"1=2"})"},
      {"d=1\nd=2\n", true, R"({d:"1", d:"2"})"},
  };
  for (const Case& c : cases) {
    ScopedDictionary dictionary;
    core::Ini ini(dictionary, false);
    EXPECT_EQ(LoadText(ini, c.text), c.loads) << c.text;
    EXPECT_EQ(Describe(dictionary), c.expected) << c.text;
  }
}

TEST(Ini, Escapes) {
  ScopedDictionary dictionary;
  // The value holds a real tab and newline beside a backslash followed by "n". That backslash must
  // be doubled on saving, or the pair would read back as a newline.
  Dictionary_AddString(dictionary, "v", "tab\there \\n back\\slash\nline");
  core::Ini on(dictionary, true);
  const std::string text = Saved(on);
  EXPECT_EQ(text, "v=tab\\there \\\\n back\\\\slash\\nline\n\n");
  ScopedDictionary again;
  core::Ini reader(again, true);
  ASSERT_TRUE(LoadText(reader, text));
  EXPECT_EQ(Describe(again), Describe(dictionary));

  // Escapes: ":" ";" "\" n r t; anything else keeps both characters.
  ScopedDictionary read;
  core::Ini escapes(read, true);
  // The text is \:\;\q\\n. The doubled backslash is consumed as one escape, so the "n" after it is
  // a plain letter and the value ends in a backslash and "n", not in a newline.
  ASSERT_TRUE(LoadText(escapes, "a=\\:\\;\\q\\\\n\n"));
  EXPECT_EQ(Describe(read), R"({a:":;\q\n"})");

  ScopedDictionary raw;
  Dictionary_AddString(raw, "v", "tab\there\\");
  core::Ini off(raw, false);
  EXPECT_EQ(Saved(off), "v=tab\there\\\n\n");
}

// Each item would read back as something else: "a=b" would split at its first "=", "[x" would open
// a section and ";x" would be a comment. One such item fails the whole save, and the writable item
// before it must not reach the stream either.
TEST(Ini, UnwritableItemsFailTheSave) {
  const struct {
    const char* key;
    const char* value;
    bool escapes;
  } cases[] = {
      {"a=b", "1", true}, {"[x", "1", false}, {";x", "1", false}, {";y", "1", true},
      {"x", "two\nlines", false}, {"k\r", "1", false}, {"\\k", "1", true},
      // No escape is read at the first character of a line.
      {"\tk", "v", true}, {"\nk", "v", true}, {"\rk", "v", true},
  };
  for (const auto& c : cases) {
    ScopedDictionary dictionary;
    Dictionary_AddString(dictionary, "first", "kept");
    Dictionary_AddString(dictionary, c.key, c.value);
    core::Ini ini(dictionary, c.escapes);
    bool ok = true;
    EXPECT_EQ(Saved(ini, &ok), "") << c.key;
    EXPECT_FALSE(ok) << c.key;
  }
  ScopedDictionary sections;
  void* child = nullptr;
  void* item = nullptr;
  // "[bad]name]" would read back as section "bad", since text after the first "]" is ignored.
  Dictionary_AddDictionary(sections, "bad]name", &child, &item);
  core::Ini ini(sections, false);
  bool ok = true;
  Saved(ini, &ok);
  EXPECT_FALSE(ok);
}

// Scalars of each kind are written as bare text. The list and the dictionary inside the section
// have no INI form and are left out without failing the save. A blank line closes the root items
// and the section.
TEST(Ini, WritingShape) {
  ScopedDictionary dictionary;
  Dictionary_AddString(dictionary, "root", "r");
  Dictionary_AddBoolean(dictionary, "flag", true);
  Dictionary_AddNull(dictionary, "nothing");
  Dictionary_AddInt(dictionary, "n", 42);
  void* list = nullptr;
  Dictionary_AddList(dictionary, "skipped", &list);
  Dictionary_AddString(list, nullptr, "x");
  void* section = Dictionary_AddDictionary(dictionary, "s");
  Dictionary_AddString(section, "k", "v");
  void* nested = Dictionary_AddDictionary(section, "inner");
  Dictionary_AddString(nested, "deep", "no");
  core::Ini ini(dictionary, false);
  EXPECT_EQ(Saved(ini), "root=r\nflag=true\nnothing=null\nn=42\n\n[s]\nk=v\n\n");
}

TEST(Ini, EncodingsSurviveASave) {
  // UTF-16 with and without marks, and an astral character as one sequence.
  const std::string utf8 = "[s]\nk=caf\xC3\xA9 \xF0\x9F\x98\x80\n";
  const struct {
    unsigned code;
    std::string mark;
    bool big;
  } cases[] = {
      {kStreamBOMUtf16LE, "\xFF\xFE", false},
      {kStreamBOMUtf16BE, "\xFE\xFF", true},
      {kStreamNoBOMUtf16LE, "", false},
      {kStreamNoBOMUtf16BE, "", true},
  };
  for (const auto& c : cases) {
    std::string bytes = c.mark;
    const std::u16string units = u"[s]\nk=caf\u00e9 \U0001F600\n";
    // Splitting each unit by shifts makes the bytes independent of the machine's own order: U+00E9
    // becomes E9 00 for little-endian and 00 E9 for big-endian.
    for (char16_t unit : units) {
      const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
      bytes += c.big ? high : low;
      bytes += c.big ? low : high;
    }
    ScopedDictionary dictionary;
    core::Ini ini(dictionary, false);
    ASSERT_TRUE(LoadText(ini, bytes)) << c.code;
    EXPECT_EQ(ini.GetEncoding(), c.code);
    const char* value = nullptr;
    ASSERT_TRUE(Dictionary_GetStringPtrByPath(dictionary, "s.k", &value));
    EXPECT_EQ(std::string(value), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    // The save gives back the loaded bytes, mark or no mark, plus the blank line that ends a
    // section, in the same byte order.
    EXPECT_EQ(Saved(ini), bytes + (c.big ? std::string("\0\n", 2) : std::string("\n\0", 2))) << c.code;
  }
  // UTF-8 keeps a mark only when it had one.
  for (const std::string& mark : {std::string(), std::string("\xEF\xBB\xBF")}) {
    ScopedDictionary dictionary;
    core::Ini ini(dictionary, false);
    ASSERT_TRUE(LoadText(ini, mark + utf8));
    EXPECT_EQ(Saved(ini), mark + utf8 + "\n");
  }
  // A new UTF-16 file.
  ScopedDictionary fresh;
  Dictionary_AddString(fresh, "a", "b");
  core::Ini ini(fresh, false);
  ASSERT_TRUE(ini.SetEncoding(kStreamBOMUtf16LE));
  // Two bytes of mark and five units, "a=b" and two newlines, make 12. The literal is split after
  // the mark because "a" would otherwise extend the hex escape.
  EXPECT_EQ(Saved(ini), std::string("\xFF\xFE" "a\0=\0b\0\n\0\n\0", 12));
  EXPECT_FALSE(ini.SetEncoding(7));
}

TEST(Ini, LongLinesAndLineNumbers) {
  ScopedDictionary dictionary;
  core::Ini ini(dictionary, false);
  // "k=" and kMaxLine - 2 characters make a line of exactly kMaxLine, which is refused; one
  // character less loads. The newline is not counted here.
  EXPECT_FALSE(LoadText(ini, "k=" + std::string(core::Ini::kMaxLine - 2, 'x') + "\n"));
  EXPECT_TRUE(LoadText(ini, "k=" + std::string(core::Ini::kMaxLine - 3, 'x') + "\n"));
}

TEST(Ini, Files) {
  test::TempDir dir;
  const std::string path = dir / "conf.ini";
  ScopedDictionary dictionary;
  core::Ini missing(dictionary, true);
  EXPECT_FALSE(missing.LoadFile(path.c_str()));
  ASSERT_TRUE(test::WriteFile(path, "[s]\na=1\n"));
  core::Ini ini(dictionary, true);
  ASSERT_TRUE(ini.LoadFile(path.c_str()));
  Dictionary_SetStringByPath(dictionary, "s.b", "2");
  ASSERT_TRUE(ini.SaveFile(path.c_str()));
  EXPECT_EQ(test::ReadFile(path), "[s]\na=1\nb=2\n\n");
  // With no dictionary bound, a save reports failure.
  core::Ini unbound(nullptr, false);
  EXPECT_FALSE(unbound.SaveFile(path.c_str()));
}

TEST(IniDeathTest, NullPath) {
  // The Ini is unbound too, yet the null path ends the process instead of returning false, so the
  // path is checked before the missing dictionary can fail the save.
  core::Ini ini(nullptr, false);
  EXPECT_DEATH(ini.SaveFile(nullptr), "Pointer is NULL");
}

}  // namespace
