#include "core/formats/json-escape.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Escape(std::string_view text) {
  std::string out;
  core::JsonEscape(text).Copy(std::back_inserter(out));
  return out;
}

TEST(JsonEscape, Rows) {
  struct Case {
    // Held as std::string, not as a char pointer, so that the row starting with a NUL byte keeps
    // all six of its bytes.
    std::string text;
    std::string escaped;
  } const cases[] = {
      {"plain text / slash", "plain text / slash"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"back\\slash", "back\\\\slash"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\0\x01\x1F\x7F\x0B\x1B", 6), "\\u0000\\u0001\\u001F\\u007F\\u000B\\u001B"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xC2\x85", "\xC2\x85"},
      {"\xC2\x80\xC2\x9F", "\\u0080\\u009F"},                 // C1 controls
      {"\xEF\xBF\xBF\xEF\xBF\xBE", "\\uFFFF\\uFFFE"},
      {"\xE9t\xE9", "\\u00E9t\\u00E9"},                       // Latin-1 bytes
      {"\xC3", "\\u00C3"},                                    // cut sequence at the end
      {"\xE2\x82" "x", "\\u00E2\\u0082x"},
      {"\x80\xBF\xFE\xFF", "\\u0080\\u00BF\\u00FE\\u00FF"},   // stray bytes
      // Malformed sequences never spell a character: each byte is escaped.
      {"\xED\xA0\xBD\xED\xB8\x80", "\\u00ED\\u00A0\\u00BD\\u00ED\\u00B8\\u0080"},  // encoded surrogates
      {"\xC0\xAF", "\\u00C0\\u00AF"},                             // overlong "/"
      {"\xC0\xA2", "\\u00C0\\u00A2"},
      {"\xE0\x83\xA9", "\\u00E0\\u0083\\u00A9"},
      {"\xFC\x80\x80\x80\x80\x80", "\\u00FC\\u0080\\u0080\\u0080\\u0080\\u0080"},  // overlong NUL
      {"\xF0\x9F\xBF\xBF", "\\uD83F\\uDFFF"},                 // U+1FFFF is no printable character
      {"\xF4\x90\x80\x80", "\\u00F4\\u0090\\u0080\\u0080"},   // beyond U+10FFFF
      {"\xF8\x88\x80\x80\x80", "\\u00F8\\u0088\\u0080\\u0080\\u0080"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // PrintToString makes control and invalid bytes readable in the failure trace.
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(Escape(c.text), c.escaped);
  }
}

TEST(JsonEscape, StreamsAndFormatting) {
  std::ostringstream stream;
  stream << core::JsonEscape("a\"b\n");
  EXPECT_EQ(stream.str(), "a\\\"b\\n");
  EXPECT_EQ(fmt::format("\"{}\": \"{}\"", core::JsonEscape("k\\"), core::JsonEscape("\x01")), "\"k\\\\\": \"\\u0001\"");
  // A null C string counts as empty text and adds nothing to the output.
  EXPECT_EQ(fmt::format("{}", core::JsonEscape(static_cast<const char*>(nullptr))), "");
  // A view ends the text even inside a sequence.
  EXPECT_EQ(Escape(std::string_view("\xC3\xA9", 1)), "\\u00C3");
}

// python3's strict json module reads every escaped text back as the text,
// invalid bytes read as Latin-1.
TEST(JsonEscape, PythonReadsItBack) {
  std::vector<std::string> texts;
  // One text for each byte value. From 0x80 up a lone byte is not valid UTF-8, so these texts take
  // the Latin-1 path.
  for (int byte = 0; byte < 256; ++byte) texts.emplace_back(1, static_cast<char>(byte));
  texts.push_back("caf\xC3\xA9 \"quoted\" back\\slash\ttab\r\n");
  texts.push_back("\xE2\x82\xAC\xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\xE4\xB8\xAD\xF4\x8F\xBF\xBF");
  texts.push_back("mixed \xE9\xC3\xA9\xC2\x85\xC2\x9F\xEF\xBF\xBF\x7F\x01 end");
  texts.push_back("\xE2\x82" "x\xC3");
  texts.push_back("..\xC0\xAF..\xC0\xAE\xFC\x80\x80\x80\x80\x80\xED\xA0\xBD\xED\xB8\x80\xF4\x90\x80\x80");

  std::string directory = testing::TempDir() + "json-escape-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer.
  ASSERT_TRUE(mkdtemp(directory.data()));
  const std::string base = directory;
  {
    // The enclosing block closes both files, and so flushes them, before python opens them.
    std::ofstream json(base + "/escaped.json", std::ios::binary);
    std::ofstream hex(base + "/texts.hex");
    json << '[';
    for (size_t i = 0; i < texts.size(); ++i) {
      json << (i ? ",\n" : "") << '"' << core::JsonEscape(texts[i]) << '"';
      // The unsigned type matters: as a negative char, 0xE9 would not print as the two digits
      // "e9".
      for (unsigned char c : texts[i]) hex << fmt::format("{:02x}", c);
      hex << '\n';
    }
    json << ']';
  }
  // The error handler replaces one undecodable byte and resumes at the next, as the escaper does:
  // E2 82 78 is read as U+00E2, U+0082 and "x".
  const std::string script =
      "import codecs, json, sys\n"
      "codecs.register_error('latin1', lambda e: (e.object[e.start:e.start + 1].decode('latin-1'), e.start + 1))\n"
      "d = sys.argv[1]\n"
      "got = json.loads(open(d + '/escaped.json', encoding='utf-8').read())\n"
      "want = [bytes.fromhex(l.strip()).decode('utf-8', 'latin1') for l in open(d + '/texts.hex')]\n"
      "bad = [i for i in range(len(want)) if got[i] != want[i]]\n"
      "print('ok' if len(got) == len(want) and not bad else 'mismatch %r' % bad)\n";
  {
    std::ofstream(base + "/check.py") << script;
  }
  // The shell reports a missing python3 on stderr, so 2>&1 is needed for that message to reach the
  // skip check below.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("python3 " + base + "/check.py " + base + " 2>&1").c_str(), "r"),
                                             pclose);
  ASSERT_TRUE(pipe);
  char line[4096] = {};
  std::string answer = std::fgets(line, sizeof line, pipe.get()) ? line : "";
  // Closing the pipe waits for python to end before its input files are removed.
  pipe.reset();
  std::remove((base + "/escaped.json").c_str());
  std::remove((base + "/texts.hex").c_str());
  std::remove((base + "/check.py").c_str());
  // rmdir only takes an empty directory, so it comes after the three removals.
  rmdir(directory.c_str());
  if (answer.find("not found") != std::string::npos) GTEST_SKIP() << "python3 is not available";
  EXPECT_EQ(answer, "ok\n");
}

}  // namespace
