/*
 * Checks conversions between UTF-8, UTF-16, UTF-32, Windows-1252 and HTML character references,
 * along with length, copy, search and wildcard helpers for UTF-16. Tables pin the results for
 * malformed input, which is mostly carried through rather than rejected, and valid text is also
 * compared with iconv and Python's entity table as independent references. The byte helpers at the
 * top build inputs and expected values for the tests below them. The last test expects null
 * pointers to end the process.
 */
#include "core/text/strw.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Takes ints so that values above 0x7F can stand in a braced list without a narrowing error; each
// is cast to char on its own.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (int b : bytes) text += static_cast<char>(b);
  return text;
}

// Converts with the C library's iconv; nullopt when it refuses the input.
std::optional<std::string> Iconv(const char* to, const char* from, const std::string& input) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Four output bytes per input byte cover the conversions used here: ASCII doubles in UTF-16, and
  // a Windows-1252 byte needs at most three bytes in UTF-8. The 16 extra bytes keep the buffer
  // from being empty for empty input.
  std::string output(input.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(input.data());
  size_t in_left = input.size();
  char* out = output.data();
  size_t out_left = output.size();
  // iconv advances the pointers and lowers the counts as it goes, so out_left afterwards is the
  // unused tail of the buffer.
  size_t result = iconv(cd, &in, &in_left, &out, &out_left);
  iconv_close(cd);
  if (result == static_cast<size_t>(-1)) return std::nullopt;
  output.resize(output.size() - out_left);
  return output;
}

// Writes the low byte first whatever the host's byte order, so U+20AC becomes AC 20, as iconv's
// UTF-16LE gives it.
std::string Utf16LEBytes(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Malformed bytes are not replaced by U+FFFD: each byte that starts no complete sequence becomes
// the unit of the same value. Sequences with the right shape are decoded without a range check, so
// C1 81 gives (1 << 6) | 1 = 0x41, the letter A.
TEST(Utf16, DecodingRules) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } const cases[] = {
      {"AB", u"AB"},
      {Bytes({0xC3, 0xA9}), u"\u00E9"},
      {Bytes({0xE9}), u"\u00E9"},                     // a lone byte is Latin-1
      {Bytes({0xC3}), u"\u00C3"},                     // a lead byte at the end
      {Bytes({0xC3, 0x41}), u"\u00C3A"},              // a lead byte without continuation
      {Bytes({0x80, 0xBF}), u"\u0080\u00BF"},         // stray continuation bytes
      {Bytes({0xFE, 0xFF}), u"\u00FE\u00FF"},
      {Bytes({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600"},  // a surrogate pair
      {Bytes({0xF4, 0x8F, 0xBF, 0xBF}), u"\U0010FFFF"},
      {Bytes({0xED, 0xA0, 0xBD}), std::u16string(1, char16_t{0xD83D})},  // an encoded surrogate as it comes
      {Bytes({0xC1, 0x81}), u"A"},                    // overlong forms as they come
      {Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), std::u16string(1, char16_t{0})},  // 0x200000 keeps 16 bits
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(core::ToUtf16(c.utf8), c.utf16);
  }
}

// Only a high surrogate directly followed by a low one is joined into four bytes. Alone or in
// reverse order, each surrogate is encoded as three bytes of its own, which lets such units
// survive a trip through UTF-8.
TEST(Utf16, EncodingRules) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  } const cases[] = {
      {u"\u00E9\u20AC", Bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC})},
      {u"\U0001F600", Bytes({0xF0, 0x9F, 0x98, 0x80})},
      {std::u16string(1, char16_t{0xD83D}), Bytes({0xED, 0xA0, 0xBD})},  // a lone high surrogate
      {std::u16string(1, char16_t{0xDE00}), Bytes({0xED, 0xB8, 0x80})},  // a lone low surrogate
      {std::u16string({char16_t{0xDE00}, char16_t{0xD83D}}), Bytes({0xED, 0xB8, 0x80, 0xED, 0xA0, 0xBD})},
      {std::u16string({char16_t{0xD83D}, u'x'}), Bytes({0xED, 0xA0, 0xBD, 'x'})},
      {std::u16string(u"\0", 1), std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(core::FromUtf16(c.utf16), c.utf8);
  }
  // Big-endian units: 00 41 00 42 read as 0x4100 0x4200.
  EXPECT_EQ(core::FromUtf16BE(std::u16string({char16_t{0x4100}, char16_t{0x4200}})), "AB");
  // The bytes have to be swapped before surrogates are paired: 0x3DD8 0x00DE becomes 0xD83D
  // 0xDE00, which is U+1F600. Unswapped, neither unit is a surrogate.
  EXPECT_EQ(core::FromUtf16BE(std::u16string({char16_t{0x3DD8}, char16_t{0x00DE}})), Bytes({0xF0, 0x9F, 0x98, 0x80}));
}

// Valid text agrees with iconv both ways, and survives the round trip.
TEST(Utf16, AgreesWithIconv) {
  const std::string texts[] = {
      "plain ASCII", "caf\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80 and \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
      "\xE4\xB8\xAD\xE6\x96\x87", "\xEF\xBF\xBD\xEF\xBB\xBF", "\xF4\x8F\xBF\xBF", "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::u16string ours = core::ToUtf16(text);
    // A refusal by iconv is nullopt, which equals no string, so it fails the check instead of
    // passing unnoticed.
    EXPECT_EQ(Iconv("UTF-16LE", "UTF-8", text), Utf16LEBytes(ours));
    EXPECT_EQ(core::FromUtf16(ours), text);
  }
}

TEST(Utf32, Conversion) {
  EXPECT_EQ(core::FromUtf32(U"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // Values beyond Unicode still encode, in the older five and six byte forms, up to 31 bits.
  EXPECT_EQ(core::FromUtf32(std::u32string({char32_t{0x7FFFFFFF}})), Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}));
  EXPECT_EQ(core::FromUtf32(std::u32string({char32_t{0x200000}})), Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}));
  // One value over 31 bits empties the whole result; the valid 'a' before it is lost too.
  EXPECT_EQ(core::FromUtf32(std::u32string({U'a', char32_t{0x80000000}, U'b'})), "");
  const std::u32string text = U"x\u00E9\U0001F600";
  // The units are handed over as they lie in memory, so naming the source UTF-32LE relies on a
  // little-endian host.
  EXPECT_EQ(Iconv("UTF-8", "UTF-32LE", std::string(reinterpret_cast<const char*>(text.data()), text.size() * 4)),
            core::FromUtf32(text));
}

// The rows sit on the largest value of each encoded length, from 0x7F for one byte to 0x7FFFFFFF
// for six. Too little room is no failure: 0x20AC with room for 2 returns true and a length of 0.
// False is reserved for values over 31 bits, and that row has ample room so that nothing else can
// cause it.
TEST(CharUtf64, CopyToUtf8) {
  struct Case {
    uint64_t value;
    size_t room;
    bool result;
    std::string bytes;
  } const cases[] = {
      {0x41, 1, true, "A"},
      {0x7F, 1, true, "\x7F"},
      {0x80, 2, true, Bytes({0xC2, 0x80})},
      {0x7FF, 2, true, Bytes({0xDF, 0xBF})},
      {0x20AC, 2, true, ""},
      {0x20AC, 3, true, Bytes({0xE2, 0x82, 0xAC})},
      {0xFFFF, 3, true, Bytes({0xEF, 0xBF, 0xBF})},
      {0x10000, 4, true, Bytes({0xF0, 0x90, 0x80, 0x80})},
      {0x1FFFFF, 4, true, Bytes({0xF7, 0xBF, 0xBF, 0xBF})},
      {0x3FFFFFF, 5, true, Bytes({0xFB, 0xBF, 0xBF, 0xBF, 0xBF})},
      {0x7FFFFFFF, 6, true, Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
      {0x80000000, 8, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    char out[8] = {};
    // No row expects -1, so a call that returns true without setting the length is caught.
    int length = -1;
    EXPECT_EQ(CharUtf64_CopyToUtf8(c.value, out, c.room, &length), c.result);
    if (c.result) {
      EXPECT_EQ(std::string(out, length), c.bytes);
    }
  }
}

// The value is one 16-bit unit, so U+1F600 comes back as 0xF600 and not as a surrogate pair. Value
// alone does not decide whether a character is printable: 0xE9 is when read from C3 A9, but not
// when it comes from the lone byte E9.
TEST(CharUtf8, ValueAndPrintable) {
  struct Case {
    std::string text;
    char16_t value;
    int length;
    bool printable;
  } const cases[] = {
      {"\t", '\t', 1, true},
      {"\n", '\n', 1, true},
      {"\r", '\r', 1, true},
      {"\x01", 1, 1, false},
      {"\x1F", 0x1F, 1, false},
      {" ", ' ', 1, true},
      {"~", '~', 1, true},
      {"\x7F", 0x7F, 1, false},
      {Bytes({0xC2, 0x85}), 0x85, 2, true},
      {Bytes({0xC2, 0x9F}), 0x9F, 2, false},
      {Bytes({0xC2, 0xA0}), 0xA0, 2, true},
      {Bytes({0xC3, 0xA9}), 0xE9, 2, true},
      {Bytes({0xED, 0xA0, 0x80}), 0xD800, 3, false},
      {Bytes({0xEF, 0xBF, 0xBE}), 0xFFFE, 3, false},
      {Bytes({0xEF, 0xBF, 0xBF}), 0xFFFF, 3, false},
      {Bytes({0xEF, 0xBF, 0xBD}), 0xFFFD, 3, true},
      {Bytes({0xF0, 0x9F, 0x98, 0x80}), 0xF600, 4, true},
      {Bytes({0xE9}), 0xE9, 1, false},
      {Bytes({0xE2, 0x82}), 0xE2, 1, false},
      {"", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    int length = -1;
    EXPECT_EQ(CharUtf8_ConvertToUtf16(c.text.c_str(), length), c.value);
    EXPECT_EQ(length, c.length);
    // The empty row fixes only the value and length; its printable column is not checked.
    if (c.text.empty()) continue;
    EXPECT_EQ(CharUtf8_IsPrintable(c.text.c_str(), length), c.printable);
    EXPECT_EQ(length, c.length);
  }
}

// Counts characters, not bytes, and a byte that belongs to no complete sequence counts as one: the
// four-byte emoji followed by a stray C3 gives 2.
TEST(StringUtf8, Length) {
  // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
  // \xA9 escape.
  EXPECT_EQ(StringUtf8_Length("a\xC3\xA9" "b"), 3u);
  EXPECT_EQ(StringUtf8_Length("\xFF"), 1u);
  EXPECT_EQ(StringUtf8_Length(std::string_view("a\0b", 3)), 3u);
  EXPECT_EQ(StringUtf8_Length("\xF0\x9F\x98\x80\xC3"), 2u);
  EXPECT_EQ(StringUtf8_Length(""), 0u);
}

// Encoding loses the difference between a lone E9 and a proper C3 A9, since both become "&#233;",
// which decodes to C3 A9. The round trip at the end therefore holds for well-formed text.
TEST(StringUtf8, EntitizedForm) {
  struct Case {
    const char* text;
    const char* encoded;
  } const cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "&#233;"},
      {"a\xE2\x82\xAC" "b", "a&#8364;b"},
      {"\xF0\x9F\x98\x80", "&#128512;"},
      {"\xE9", "&#233;"},
      {"\xC3", "&#195;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StringUtf8_EncodeString(c.text), c.encoded);
  }
  struct Decoding {
    const char* text;
    // A std::string, because one row expects a single NUL, which a C string could not hold.
    std::string decoded;
  } const decodings[] = {
      {"&#233;", "\xC3\xA9"},
      {"##65;", "A"},
      {"&#65", "A"},
      {"&#x41;", std::string("\0", 1)},  // base 0: hexadecimal needs "0x"
      {"&#0x41;x", "Ax"},
      {"&#128512;", "\xF0\x9F\x98\x80"},
      {"&#65 tail; rest", "A rest"},
      {"a#b&c", "a#b&c"},
      {"&#65539;", "\xF0\x90\x80\x83"},
      {"&#-1;", "\xEF\xBF\xBF"},  // outside the code points: 16 bits
  };
  // A reference starts with '&' or '#' followed by '#', and everything up to the semicolon is
  // swallowed, so "&#65 tail; rest" leaves "A rest".
  for (const Decoding& c : decodings) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StringUtf8_DecodeString(c.text), c.decoded);
  }
  const char* text = "na\xC3\xAFve \xE2\x82\xAC \xF0\x9F\x98\x80";
  EXPECT_EQ(StringUtf8_DecodeString(StringUtf8_EncodeString(text).c_str()), text);
}

// Unknown names stay as written, and names are case-sensitive: "&AElig;" and "&aelig;" differ and
// "&AMP;" is left alone. Plain line breaks in the text are dropped, while a br tag between '&' and
// ';' produces one. For "&#x110041;" only the low 16 bits, 0x0041, remain.
TEST(DecodeHtml, References) {
  struct Case {
    const char* text;
    const char* decoded;
  } const cases[] = {
      {"a &amp; b", "a & b"},
      {"&lt;p&gt;", "<p>"},
      {"&#x41;&#66;", "AB"},
      {"&unknown; x", "&unknown; x"},
      {"a&b", "a&b"},
      {"&AElig;", "\xC3\x86"},
      {"&aelig;", "\xC3\xA6"},
      {"&trade;", "\xE2\x84\xA2"},
      {"&tilde;", "\xCB\x9C"},
      {"&frac12;", "\xC2\xBD"},
      {"&apos;", "'"},
      {"&weierp;", "&weierp;"},
      {"&;", "\r"},
      {"&<br />;&<br>;", "\n\n"},
      {"line\r\nbreak\n", "linebreak"},
      {"&#65abc;z", "Az"},
      {"&#X41;", "&#X41;"},
      {"&#x;", "&#x;"},
      {"&#amp;", "&"},
      {"&&lt;", "<"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#128512;", "\xF0\x9F\x98\x80"},
      {"&#x110041;", "A"},  // outside the code points: 16 bits
      {"&AMP;", "&AMP;"},
      {"& amp;", "& amp;"},
      {"x&", "x&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(core::DecodeHtml(c.text), c.decoded);
    std::string in_place = c.text;
    // The overload for a mutable string rewrites its argument and returns that same object, so the
    // addresses have to agree as well as the text.
    EXPECT_EQ(&core::DecodeHtml(in_place), &in_place);
    EXPECT_EQ(in_place, c.decoded);
  }
}

// Every named reference of python3's HTML 4.01 table decodes to its value,
// except the twelve names the table leaves out.
TEST(DecodeHtml, NamedReferencesAgreeWithPython) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      popen("python3 -c 'import html.entities as h\n"
            "for k, v in sorted(h.name2codepoint.items()): print(k, v)' 2>/dev/null",
            "r"),
      pclose);
  // popen starts a shell, so it succeeds even without python3; that case shows up later as no
  // names read.
  ASSERT_TRUE(pipe);
  // The spaces around each name make the search match whole words. Without them "ang" would be
  // found inside "lang" and be wrongly expected to stay undecoded.
  const std::string absent = " alefsym dArr frasl hArr image lArr lang rArr rang real uArr weierp ";
  char name[32];
  unsigned value;
  int names = 0;
  // The width 31 leaves room for the terminating NUL in name.
  while (std::fscanf(pipe.get(), "%31s %u", name, &value) == 2) {
    ++names;
    std::string reference = std::string("&") + name + ";";
    SCOPED_TRACE(reference);
    if (absent.find(std::string(" ") + name + " ") != std::string::npos) {
      EXPECT_EQ(core::DecodeHtml(reference.c_str()), reference);
      continue;
    }
    // Comparing as UTF-16 works with a single unit because the code points in this table all lie
    // below 0x10000.
    EXPECT_EQ(core::ToUtf16(core::DecodeHtml(reference.c_str())), std::u16string(1, static_cast<char16_t>(value)));
  }
  if (names == 0) GTEST_SKIP() << "python3 is not available";
}

TEST(StringUtf16, LengthCopyAndFind) {
  EXPECT_EQ(StringUtf16_Length(u"abc"), 3);
  EXPECT_EQ(StringUtf16_Length(u""), 0);

  char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
  // The size counts the terminator, so 4 units hold three characters, and the result is the number
  // copied, not the length of the source.
  EXPECT_EQ(StringUtf16_CopyLength(buffer, u"abcdef", 4), 3u);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_EQ(StringUtf16_CopyLength(buffer, u"z", 4), 1u);
  EXPECT_EQ(std::u16string(buffer), u"z");
  EXPECT_EQ(StringUtf16_CopyLength(buffer, u"abc", 1), 0u);
  EXPECT_EQ(buffer[0], 0);
  // With size 0 not even a terminator is written, which is why a null destination is accepted.
  EXPECT_EQ(StringUtf16_CopyLength(nullptr, u"abc", 0), 0u);

  const char16_t* text = u"a-b-c";
  const char16_t* found = nullptr;
  EXPECT_TRUE(StringUtf16_FindChar(text, u'-', &found));
  EXPECT_EQ(found, text + 1);
  // A miss resets the output pointer, so the position from the earlier hit does not linger.
  EXPECT_FALSE(StringUtf16_FindChar(text, u'z', &found));
  EXPECT_EQ(found, nullptr);
}

// Case is ignored for ASCII letters but not for the accented pair in the last row: U+00E9 does not
// match U+00C9.
TEST(StringUtf16, WildcardWithoutCase) {
  struct Case {
    const char16_t* text;
    const char16_t* pattern;
    bool match;
  } const cases[] = {
      {u"Content-Type", u"content-*", true}, {u"ab", u"ab*c", false},   {u"ab", u"ab**", true},
      {u"", u"", true},                      {u"", u"*", true},         {u"", u"a", false},
      {u"a", u"", false},                    {u"abc", u"*", true},      {u"abc", u"a*c", true},
      {u"abc", u"*b*", true},                {u"abc", u"*d*", false},   {u"aXbXc", u"*x*X*", true},
      {u"abcabd", u"*abd", true},            {u"abcab", u"*abd", false}, {u"X-Custom", u"x-*-*", false},
      {u"\u00C9t\u00E9", u"\u00C9*", true},  {u"\u00E9", u"\u00C9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.text)) + " " + testing::PrintToString(std::u16string(c.pattern)));
    EXPECT_EQ(StringUtf16_CompareWildcardWithoutCase(c.text, c.pattern), c.match);
  }
  // Many stars against a long near miss would take exponential time with
  // naive backtracking.
  std::u16string text(20000, u'a');
  std::u16string pattern;
  for (int i = 0; i < 30; ++i) pattern += u"*a";
  EXPECT_TRUE(StringUtf16_CompareWildcardWithoutCase(text.c_str(), pattern.c_str()));
  // With no 'b' in the text every placement of the earlier stars fails, which is the costly case
  // for backtracking.
  pattern += u"*b";
  EXPECT_FALSE(StringUtf16_CompareWildcardWithoutCase(text.c_str(), pattern.c_str()));
}

// Bytes that Windows-1252 leaves undefined keep their value as a code point, so 0x81 becomes
// U+0081, while 0x80 maps to U+20AC.
TEST(StringAnsi, Windows1252) {
  struct Case {
    std::string text;
    std::string utf8;
  } const cases[] = {
      {Bytes({0x80}), Bytes({0xE2, 0x82, 0xAC})},
      {Bytes({0x81}), Bytes({0xC2, 0x81})},
      {Bytes({0x8D, 0x8F, 0x90, 0x9D}), Bytes({0xC2, 0x8D, 0xC2, 0x8F, 0xC2, 0x90, 0xC2, 0x9D})},
      {Bytes({0xE9}), Bytes({0xC3, 0xA9})},
      {Bytes({0x83}), Bytes({0xC6, 0x92})},
      {Bytes({0x8A}), Bytes({0xC5, 0xA0})},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    // The caller owns the returned array, and the array form of unique_ptr releases it with
    // delete[].
    std::unique_ptr<char[]> utf8(StringAnsi_CreateUtf8(c.text.c_str()));
    EXPECT_EQ(std::string(utf8.get()), c.utf8);
  }
  // Every defined byte agrees with iconv.
  for (int byte = 1; byte < 256; ++byte) {
    // Byte 0 is left out of the loop because the input is a C string, where it would just mean
    // empty text.
    std::string text(1, static_cast<char>(byte));
    std::optional<std::string> expected = Iconv("UTF-8", "CP1252", text);
    if (!expected) continue;  // one of the undefined bytes
    std::unique_ptr<char[]> utf8(StringAnsi_CreateUtf8(text.c_str()));
    EXPECT_EQ(std::string(utf8.get()), *expected) << "byte " << byte;
  }
}

// Each call has one null pointer and otherwise valid arguments, so the death can be put down to
// that pointer.
TEST(StrwDeathTest, NullPointers) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, which keeps the table
    // simple.
    void (*run)();
  } const cases[] = {
      {"DecodeHtml", [] { core::DecodeHtml(static_cast<const char*>(nullptr)); }},
      {"CopyToUtf8 out", [] {
         int n;
         CharUtf64_CopyToUtf8(0x41, nullptr, 4, &n);
       }},
      {"CopyToUtf8 length", [] {
         char b[4];
         CharUtf64_CopyToUtf8(0x41, b, 4, nullptr);
       }},
      {"StringUtf16_Length", [] { StringUtf16_Length(nullptr); }},
      {"StringUtf16_FindChar", [] {
         const char16_t* f;
         StringUtf16_FindChar(nullptr, u'a', &f);
       }},
      {"Wildcard", [] { StringUtf16_CompareWildcardWithoutCase(nullptr, u"*"); }},
      {"EncodeString", [] { StringUtf8_EncodeString(nullptr); }},
      {"CreateUtf8", [] { StringAnsi_CreateUtf8(nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The call runs in a child process, so one row's death does not stop the rest; the message has
    // to appear on its stderr.
    EXPECT_DEATH(c.run(), "Pointer is NULL");
  }
}

}  // namespace
