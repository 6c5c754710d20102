/*
 * Pins down how a command line is cut into fields, how fields and switch values are cleaned, and
 * how an argument list is joined into one text that reads back the same. The grammar tests run on
 * literal texts and need no setup. The round-trip tests join arguments and feed the text to both
 * readers, the field functions and the splitter for launched programs. The tests on the
 * ProcessCommandLine fixture use the process-wide store, which must be initialised once, may then
 * be appended to, and has to be removed before the next test.
 */
#include "core/runtime/cmdline.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// The fields of `text` as delimited (not cleaned).
Strings Delimited(const char* text) {
  Strings fields;
  // The loop has no limit of its own: it asks for field 0, 1, 2 and so on, and ends at the first
  // index for which no boundary is found.
  for (int i = 0;; ++i) {
    const char* start = nullptr;
    const char* end = nullptr;
    if (!CommandLine_GetFieldBoundary(text, i, nullptr, &start, &end)) return fields;
    // The range is half-open, so end points one past the last character and an empty quoted field
    // gives start equal to end.
    fields.emplace_back(start, end);
  }
}

// Runs a test body with the process command line set to `args`.
class ProcessCommandLine : public ::testing::Test {
 protected:
  // The pointers in argv_ lead into the strings of args_, so both are members and stay valid after
  // this call. A second call replaces them.
  void Init(Strings args) {
    args_ = std::move(args);
    argv_.clear();
    for (auto& arg : args_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    // The count comes from args_ because argv_ holds one entry more, the closing null.
    CommandLine_Init(static_cast<int>(args_.size()), argv_.data());
  }
  // CommandLine_Remove aborts when nothing is initialised, so a test that never called Init, or
  // removed the store itself, must be skipped here. A null entries pointer marks that state.
  void TearDown() override {
    if (core::Arguments::Get().second) CommandLine_Remove();
  }

 private:
  Strings args_;
  std::vector<char*> argv_;
};

TEST(CommandLineGrammar, DelimitsFields) {
  // A quote opens a quoted part only at the start of a field or directly after an equals sign;
  // elsewhere, as in a"b, it is an ordinary character. Quotes around a whole field are left out of
  // its boundary, those around a switch value stay in. The closing quote ends the field even
  // without a blank, so "a"b gives a and b, while an unclosed quote runs to the end of the text.
  // Control characters such as \x01 separate like blanks; that literal is split in two so that the
  // c is not read as a hex digit.
  struct Case {
    const char* text;
    Strings fields;
  } const cases[] = {
      {"", {}},
      {"   \t\n ", {}},
      {"a b", {"a", "b"}},
      {"a b  ", {"a", "b"}},
      {"  a\t\tb\x01" "c", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"'a b' c", {"a b", "c"}},
      {"\"a 'b\" c", {"a 'b", "c"}},
      {"\"unterminated a b", {"unterminated a b"}},
      {"--x=\"a b\" c", {"--x=\"a b\"", "c"}},
      {"--x='a b' c", {"--x='a b'", "c"}},
      {"--x==\"a b\"", {"--x==\"a b\""}},
      {"--x=\"a b", {"--x=\"a b"}},
      {"--x= c", {"--x=", "c"}},
      {"a\"b c", {"a\"b", "c"}},
      {"--x=a\"b c\" d", {"--x=a\"b", "c\"", "d"}},
      {"\"a\\\" b\" c", {"a\\\" b", "c"}},
      {"\"a\\\\\" b", {"a\\\\", "b"}},
      {"--x=\"a\\\" b\" c", {"--x=\"a\\\" b\"", "c"}},
      {"\"a\"b", {"a", "b"}},
      {"--x=\"a\"b", {"--x=\"a\"", "b"}},
      {"\"\" x", {"", "x"}},
      {"\"a\\", {"a\\"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Delimited(c.text), c.fields);
    // The counter has to agree with the walk over the boundaries, since callers may use the count
    // as the limit for an index.
    EXPECT_EQ(CommandLine_GetFieldCount(c.text), static_cast<int>(c.fields.size()));
  }
}

TEST(CommandLineGrammar, BoundaryCountsPassedFields) {
  // Starting at -1 shows that the call really writes the count.
  int count = -1;
  const char* start = nullptr;
  const char* end = nullptr;
  EXPECT_TRUE(CommandLine_GetFieldBoundary("a bb c", 1, &count, &start, &end));
  // The count includes the field that was found, so index 1 gives 2.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::string(start, end), "bb");
  // When the index is past the end the call fails but still reports how many fields it passed,
  // here all 3.
  EXPECT_FALSE(CommandLine_GetFieldBoundary("a bb c", 7, &count, &start, &end));
  EXPECT_EQ(count, 3);
}

TEST(CommandLineGrammar, CountStopsAtTheCap) {
  std::string text;
  // Five fields more than the cap must give the cap itself, and one field fewer, below, must give
  // the exact number.
  for (int i = 0; i < kCommandLineMaxFieldCount + 5; ++i) text += "x ";
  EXPECT_EQ(CommandLine_GetFieldCount(text.c_str()), kCommandLineMaxFieldCount);
  std::string exact;
  for (int i = 0; i < kCommandLineMaxFieldCount - 1; ++i) exact += "x ";
  EXPECT_EQ(CommandLine_GetFieldCount(exact.c_str()), kCommandLineMaxFieldCount - 1);
}

TEST(CommandLineGrammar, GetFieldCleans) {
  // Cleaning is a second step after delimiting. For '"a\\b"' the boundary drops the apostrophes,
  // then cleaning drops the double quotes left inside and turns the two backslashes into one. A
  // field that does not begin with a quote, such as --x="a", keeps its quotes. A negative index or
  // one past the end gives no field, which differs from an empty one.
  struct Case {
    const char* text;
    int index;
    std::optional<std::string> field;
  } const cases[] = {
      {"a b", 1, "b"},
      {"a b", 2, std::nullopt},
      {"a b", -1, std::nullopt},
      {"\"a\\b\"", 0, "a\\b"},
      {"'\"a b\"'", 0, "a b"},
      {"'\"a\\\\b\"'", 0, "a\\b"},
      {"\"'a'\"", 0, "a"},
      {"--x=\"a\"", 0, "--x=\"a\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CommandLine_GetField(c.text, c.index), c.field);
  }
}

TEST(CommandLineSwitch, ValueCleaning) {
  // The value starts after the first equals sign, so --x=a=b gives a=b. A pair of quotes is
  // dropped only when the same kind stands at both ends; a single or mismatched quote is part of
  // the value. Escapes are undone only inside double quotes, and there for the backslash, double
  // quote, dollar and backtick, so \n stays two characters. Inside apostrophes a backslash is
  // plain text.
  struct Case {
    const char* field;
    const char* value;
  } const cases[] = {
      {"--x", ""},
      {"--x=", ""},
      {"--x=plain", "plain"},
      {"--x=a=b", "a=b"},
      {"--x=\"a b\"", "a b"},
      {"--x='a b'", "a b"},
      {"--x=\"", "\""},
      {"--x=''", ""},
      {"--x=\"a\\\\b\\\"c\"", "a\\b\"c"},
      {"--x=\"\\$\\`\\n\"", "$`\\n"},
      {"--x='a\\\\b'", "a\\\\b"},
      {"--x=\"open", "\"open"},
      {"--x=\"a'", "\"a'"},
      {"--x=a\\\"b", "a\\\"b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(CommandLine_GetFieldValue(c.field), c.value);
  }
}

TEST(CommandLineSwitch, FieldName) {
  // A name needs two leading dashes and ends at the first blank or equals sign. Anything else
  // gives an empty string, which callers can use to tell a plain argument from a switch.
  struct Case {
    const char* field;
    const char* name;
  } const cases[] = {
      {"-debug", ""},   {"d-ebug", ""},         {"--", ""},           {"--debug", "debug"},
      {"--d", "d"},     {"--debug=1", "debug"}, {"--a b=c", "a"},     {"--=x", ""},
      {"debug", ""},    {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(CommandLine_GetFieldName(c.field), c.name);
  }
}

TEST(CommandLineSwitch, IsFieldSet) {
  // The whole name must match, with case, at the start of a field; text inside a quoted field or
  // value does not count. In --x="a"--debug the closing quote ends the first field, so --debug
  // begins a field of its own and is found.
  struct Case {
    const char* text;
    const char* name;
    bool set;
  } const cases[] = {
      {"app --debug", "debug", true},
      {"app --debug", "debugfile", false},
      {"app --debugfile=x.log", "debugfile", true},
      {"app --debugfile=x.log", "debug", false},
      {"app --debug=", "debug", true},
      {"app \"--proxy=a b\"", "proxy", true},
      {"app --Debug", "debug", false},
      {"app -debug", "debug", false},
      {"app x--debug", "debug", false},
      {"app \"x --debug\"", "debug", false},
      {"app --x=\"a --debug\"", "debug", false},
      {"app --x=\"a\"--debug", "debug", true},
      {"", "debug", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.name);
    EXPECT_EQ(CommandLine_IsFieldSet(c.text, c.name), c.set);
  }
}

TEST(CommandLineSwitch, GetFieldByName) {
  // The occurrence counts from 0 and passes over switches without an equals sign: in --v=1 --v
  // --v=2, occurrence 1 is 2. A bare switch therefore gives no value, while --debug= gives an
  // empty one.
  struct Case {
    const char* text;
    const char* name;
    int occurrence;
    std::optional<std::string> value;
  } const cases[] = {
      {"app --debug", "debug", 0, std::nullopt},
      {"app --debug= next", "debug", 0, ""},
      {"app --debug=3", "debug", 0, "3"},
      {"app --debugfile=3", "debug", 0, std::nullopt},
      {"app --v=1 --w=x --v=2", "v", 1, "2"},
      {"app --v=1 --v --v=2", "v", 1, "2"},
      {"app --v=1 --v=2", "v", 2, std::nullopt},
      {"app --v=\"a b\\\\c \\\"q\\\"\"", "v", 0, "a b\\c \"q\""},
      {"app --v='a\\b'", "v", 0, "a\\b"},
      {"app \"--v=a b\"", "v", 0, "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.name);
    EXPECT_EQ(CommandLine_GetFieldByName(c.text, c.name, c.occurrence), c.value);
  }
}

TEST(CommandLineSwitch, RemovedFromHandOver) {
  // Names are compared whole and with case, so Proxy with a capital is kept, as are an unlisted
  // name and the empty one.
  EXPECT_TRUE(core::ShouldRemoveSwitch("proxy-wpad"));
  EXPECT_TRUE(core::ShouldRemoveSwitch("append"));
  EXPECT_TRUE(core::ShouldRemoveSwitch("window"));
  EXPECT_FALSE(core::ShouldRemoveSwitch("Proxy"));
  EXPECT_FALSE(core::ShouldRemoveSwitch("skin"));
  EXPECT_FALSE(core::ShouldRemoveSwitch(""));
}

// Build then parse: every argument comes back as exactly one field, equal to
// the argument, or for a switch with a value no form can hold, with the same
// name and cleaned value; a launched program receives each argument exactly
// but such a switch, which it gets in the form its own cleaning reads.
void ExpectRoundTrip(const Strings& args) {
  std::vector<char*> argv;
  // The builder takes writable char pointers, which the const arguments cannot supply.
  Strings copies = args;
  for (auto& arg : copies) argv.push_back(arg.data());
  const std::string joined = CommandLine_Build(static_cast<int>(argv.size()), argv.data());
  SCOPED_TRACE(joined);
  // Both counts are asserted, not just expected, because the loops below index by position and
  // would compare the wrong pairs or run past the end.
  ASSERT_EQ(CommandLine_GetFieldCount(joined.c_str()), static_cast<int>(args.size()));
  const Strings launched = CommandLine_SplitArguments(joined.c_str());
  ASSERT_EQ(launched.size(), args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    // A switch value that holds both kinds of quote arrives in an escaped form, so it is left out
    // of the exact comparison here and checked by name and cleaned value further down.
    const bool switch_with_both_quotes = args[i].find('"') != std::string::npos &&
                                         args[i].find('\'') != std::string::npos &&
                                         !CommandLine_GetFieldName(args[i]).empty() &&
                                         args[i].find('=') != std::string::npos;
    if (!switch_with_both_quotes) {
      EXPECT_EQ(launched[i], args[i]);
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const auto field = CommandLine_GetField(joined.c_str(), static_cast<int>(i));
    ASSERT_TRUE(field);
    // Three outcomes are told apart: without both kinds of quote the field equals the argument; a
    // switch with a value must agree in name and cleaned value; for other arguments with both
    // kinds only the presence of the field is checked, as the splitter above has already compared
    // them exactly.
    const bool has_both_quotes =
        args[i].find('"') != std::string::npos && args[i].find('\'') != std::string::npos;
    if (!has_both_quotes) {
      EXPECT_EQ(*field, args[i]);
    } else if (!CommandLine_GetFieldName(args[i]).empty() && args[i].find('=') != std::string::npos) {
      EXPECT_EQ(CommandLine_GetFieldName(*field), CommandLine_GetFieldName(args[i]));
      EXPECT_EQ(CommandLine_GetFieldValue(*field), CommandLine_GetFieldValue(args[i]));
    }
  }
}

TEST(CommandLineBuild, JoinsWithQuotesOnlyWhereNeeded) {
  // Quotes are added for blanks and for the empty argument, which would otherwise vanish from the
  // text. A quote in mid-word needs none, and --x="a b" already reads as one field. An argument
  // with blanks and double quotes goes into apostrophes, which saves escaping.
  struct Case {
    Strings args;
    const char* joined;
  } const cases[] = {
      {{}, ""},
      {{"app", "--debug", "x"}, "app --debug x"},
      {{"/a b/app", "--x=1"}, "\"/a b/app\" --x=1"},
      {{"app", ""}, "app \"\""},
      {{"a\"b"}, "a\"b"},
      {{"--x=\"a b\""}, "--x=\"a b\""},
      {{"say \"hi\""}, "'say \"hi\"'"},
  };
  for (const Case& c : cases) {
    Strings copies = c.args;
    std::vector<char*> argv;
    for (auto& arg : copies) argv.push_back(arg.data());
    EXPECT_EQ(CommandLine_Build(static_cast<int>(argv.size()), argv.data()), c.joined);
  }
}

TEST(CommandLineBuild, EveryArgumentReadsBackAsOneField) {
  // A tab or line break inside an argument must not let the text after it, such as --debug, turn
  // into a switch of its own. The other rows put quotes and backslashes at the ends, where they
  // could close a field early or swallow the next one.
  const Strings cases[] = {
      {"app", "a b", "c"},
      {"app", "x\t--debug", "y\n--verbose=1"},
      {"app", "--proxy=a b", "--proxy=a\n--debug"},
      {"\"", "'", "\"\"", "''", "\\", "\\\\", "a\\", "\"a b\\"},
      {"--x=\"", "--x='", "--x=\"a", "=\"", "a='b c"},
      {"it's \"q\"", "--v=it's \"q\"", "--v='a\"b'", "'\"x\"'"},
      {"\"a b\"", "'a b'", "$HOME `x`", "--x=\"a\\\" b\""},
      {"", "", ""},
  };
  for (const Strings& args : cases) ExpectRoundTrip(args);
}

// No quoting carries a blank, a single and a double quote at once: the
// fallback stays one field and keeps its backslash.
TEST(CommandLineBuild, BothQuotesAndABlankKeepTheBackslash) {
  std::string arg = "a' \"b";
  char* argv[] = {arg.data()};
  const std::string joined = CommandLine_Build(1, argv);
  EXPECT_EQ(joined, "\"a' \\\"b\"");
  ASSERT_EQ(CommandLine_GetFieldCount(joined.c_str()), 1);
  // The field reader strips the outer quotes but leaves the escape, so the result is one character
  // longer than the argument. The splitter for launched programs does undo it.
  EXPECT_EQ(CommandLine_GetField(joined.c_str(), 0), "a' \\\"b");
}

// What a launched program receives: every argument exactly, whether joined
// with others or alone, and an argument text's fields with the escapes of
// double quotes undone.
TEST(CommandLineSplitArguments, EveryArgumentReachesTheProgramExactly) {
  const Strings arguments = {
      "plain", "a b", "\t\n", "", " ", "it's \"x\"", "'a b'", "\"q\"", "'", "\"", "a' \"b", "\\", "\\\\",
      "a\\", "a\\\\", "\\\"", "a\\\"b\\", "C:\\dir\\", "\u00fcn\u00ef c\u00f8d\u00e9 \"\u201cq\u201d\"", "$HOME `x`",
      "--v=it's", "'\"x\"'", "\"a b\\",
  };
  std::vector<char*> argv;
  Strings copies = arguments;
  for (auto& argument : copies) argv.push_back(argument.data());
  const std::string joined = CommandLine_Build(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(CommandLine_SplitArguments(joined.c_str()), arguments) << joined;
  // Each argument is copied because the builder needs a writable pointer.
  for (std::string argument : arguments) {
    char* alone[] = {argument.data()};
    const std::string quoted = CommandLine_Build(1, alone);
    EXPECT_EQ(CommandLine_SplitArguments(quoted.c_str()), Strings{argument}) << quoted;
  }
  // For "d\\\"e" the splitter reads the first two backslashes as one and the next pair as a double
  // quote, giving d\"e; the lone backslash in "a\b" escapes nothing and stays. One pair of
  // apostrophes directly inside double quotes is dropped as well, so only a doubled pair leaves 'a
  // b' with its apostrophes.
  struct Case {
    const char* text;
    Strings arguments;
  } const cases[] = {
      {"", {}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"it's \\\"x\\\"\"", {"it's \"x\""}},
      {"\"a\\b\" \"c\\\\\" \"d\\\\\\\"e\"", {"a\\b", "c\\", "d\\\"e"}},
      // Apostrophes and switch values keep their backslashes (the program
      // cleans its own switch values).
      {"'a\\b' --v=\"a\\\"b\"", {"a\\b", "--v=\"a\\\"b\""}},
      {"\"'a b'\" \"''a b''\"", {"a b", "'a b'"}},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandLine_SplitArguments(c.text), c.arguments) << c.text;
}

TEST(CommandLineBuild, RandomArgumentsReadBackAsOneField) {
  // The fixed seed produces the same arguments in every run, so a failure can be repeated.
  std::mt19937 random(20261215);
  // Apart from two letters, the alphabet consists of characters that separate, quote, escape or
  // mark a switch.
  const std::string alphabet = "ab -=\"'\\\t\n$`";
  for (int round = 0; round < 2000; ++round) {
    Strings args(1 + random() % 4);
    for (auto& arg : args) {
      // About a third of the arguments begin as a switch with a value. The random tail has 0 to 7
      // characters, so empty arguments occur too.
      if (random() % 3 == 0) arg = "--s=";
      const size_t length = random() % 8;
      for (size_t i = 0; i < length; ++i) arg += alphabet[random() % alphabet.size()];
    }
    ExpectRoundTrip(args);
    // A failed assertion leaves only ExpectRoundTrip, so the loop has to stop itself or it would
    // report further rounds.
    if (HasFatalFailure()) return;
  }
}

TEST(CommandLineArguments, FromText) {
  // Text without fields gives a null list, not a list with only the closing null.
  const core::Arguments none("   ");
  EXPECT_EQ(none.Count(), 0);
  EXPECT_EQ(none.Entries(), nullptr);

  const core::Arguments some("a \"b c\" --x=\"d e\"");
  ASSERT_EQ(some.Count(), 3);
  EXPECT_STREQ(some.Entries()[0], "a");
  // Entries are stored cleaned, so the outer quotes are gone, while a switch value keeps its own.
  EXPECT_STREQ(some.Entries()[1], "b c");
  EXPECT_STREQ(some.Entries()[2], "--x=\"d e\"");
  EXPECT_EQ(some.Entries()[3], nullptr);
}

TEST(CommandLineArguments, FromVectorAndAppend) {
  char a[] = "a";
  char* argv[] = {a, nullptr};
  // A count of -1 means no list at all, whereas 0 gives a list holding just the closing null.
  EXPECT_EQ(core::Arguments(-1, argv).Entries(), nullptr);
  const core::Arguments empty(0, argv);
  ASSERT_NE(empty.Entries(), nullptr);
  EXPECT_EQ(empty.Entries()[0], nullptr);

  core::Arguments store(1, argv);
  // Appending a store without fields changes nothing, and appending to a store without a list, as
  // below, creates one. The closing null moves along each time.
  store.Append(core::Arguments("  "));
  EXPECT_EQ(store.Count(), 1);
  store.Append(core::Arguments("b c"));
  ASSERT_EQ(store.Count(), 3);
  EXPECT_STREQ(store.Entries()[2], "c");
  EXPECT_EQ(store.Entries()[3], nullptr);

  core::Arguments nothing(-1, argv);
  nothing.Append(core::Arguments("x"));
  ASSERT_EQ(nothing.Count(), 1);
  EXPECT_EQ(nothing.Entries()[1], nullptr);
}

TEST_F(ProcessCommandLine, InitBuildsJoinedTextAndStore) {
  // This holds only if earlier tests removed their arguments. The extra parentheses keep the comma
  // of the pair from splitting the macro's arguments.
  EXPECT_EQ(core::Arguments::Get(), (std::pair<int, char* const*>(0, nullptr)));
  EXPECT_TRUE((*core::CommandLine(nullptr)).empty());

  Init({"/opt/my app/app", "--debug", "--skin=a b"});
  EXPECT_STREQ(CommandLine_Get(), "\"/opt/my app/app\" --debug \"--skin=a b\"");
  // A null text stands for the process command line.
  EXPECT_EQ(CommandLine_GetFieldCount(nullptr), 3);
  EXPECT_EQ(CommandLine_GetField(nullptr, 0), "/opt/my app/app");
  EXPECT_EQ(CommandLine_GetField(CommandLine_Get(), 2), "--skin=a b");
  EXPECT_EQ(CommandLine_GetField(nullptr, 3), std::nullopt);
  EXPECT_TRUE(CommandLine_IsFieldSet(nullptr, "debug"));
  EXPECT_TRUE(CommandLine_IsFieldSet(nullptr, "skin"));

  // The list leaves out the program name, so three arguments give two entries.
  const auto rest = *core::CommandLine(nullptr);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_STREQ(rest[0], "--debug");
}

TEST_F(ProcessCommandLine, NullTextSearchesStoredArgumentsByFirstField) {
  // With a null text each stored argument is itself read as text and only its first field counts.
  // The stored --skin=a b has no quotes, so its value ends at the blank and is a; --url="x y"
  // carries its own quotes and gives x y.
  Init({"app", "--skin=a b", "--url=\"x y\"", "--url=z"});
  EXPECT_EQ(CommandLine_GetFieldByName(nullptr, "skin", 0), "a");
  EXPECT_EQ(CommandLine_GetFieldByName(nullptr, "url", 0), "x y");
  EXPECT_EQ(CommandLine_GetFieldByName(nullptr, "url", 1), "z");
  EXPECT_EQ(CommandLine_GetFieldByName(nullptr, "url", 2), std::nullopt);
}

TEST_F(ProcessCommandLine, AppendAddsFieldsAndText) {
  Init({"app", "--a"});
  CommandLine_Append("--b=1 --c=\"x y\"");
  EXPECT_STREQ(CommandLine_Get(), "app --a --b=1 --c=\"x y\"");
  const auto [count, entries] = core::Arguments::Get();
  ASSERT_EQ(count, 4);
  EXPECT_STREQ(entries[3], "--c=\"x y\"");
  EXPECT_EQ(entries[4], nullptr);
  EXPECT_EQ(CommandLine_GetFieldByName(nullptr, "c", 0), "x y");

  // An empty append still adds the separating blank. The next append finds that blank and adds no
  // second one, so the text shows a single blank before --d.
  CommandLine_Append("");
  EXPECT_STREQ(CommandLine_Get(), "app --a --b=1 --c=\"x y\" ");
  CommandLine_Append("--d");
  EXPECT_STREQ(CommandLine_Get(), "app --a --b=1 --c=\"x y\" --d");
}

TEST_F(ProcessCommandLine, RemoveKeepsJoinedText) {
  Init({"app", "--a"});
  CommandLine_Remove();
  EXPECT_STREQ(CommandLine_Get(), "app --a");
  // Once the store is removed, lookups with a null text find nothing even though the joined text
  // is still there.
  EXPECT_EQ(CommandLine_GetField(nullptr, 0), std::nullopt);
  EXPECT_EQ(core::Arguments::Get().first, 0);
}

using ProcessCommandLineDeathTest = ProcessCommandLine;

TEST_F(ProcessCommandLineDeathTest, BrokenPreconditions) {
  // Each death statement runs in a child process, so the parent's state is unchanged. The first
  // two need an uninitialised store and must come before Init; the last needs the store that Init
  // created.
  EXPECT_DEATH(CommandLine_Remove(), "Assertion failed \\(g_args\\) Command line not initialized");
  EXPECT_DEATH(CommandLine_Append("--x"), "Assertion failed \\(g_args\\) Command line not initialized");
  EXPECT_DEATH(core::Arguments(static_cast<const char*>(nullptr)), "Pointer is NULL");
  Init({"app"});
  EXPECT_DEATH(CommandLine_Append(nullptr), "Pointer is NULL");
  EXPECT_DEATH(Init({"app"}), "Assertion failed \\(!g_args\\) Command line already initialized");
}

}  // namespace
