// The process command line and the field grammar of every command-line text.
//
// A text is a sequence of fields separated by runs of characters at or below
// the blank (0x20). A field that starts with a double quote or an apostrophe
// runs to the next unescaped matching quote and is delimited without those
// quotes. In any other field, an "=" followed directly by a quote starts a
// quoted value that runs through the matching quote (both quotes stay in the
// field). Inside quotes a backslash escapes the next character for finding
// the closing quote; the backslash stays in the text. An unterminated quote
// runs to the end of the text. A field ends right after its closing quote.
//
// A switch is a field "--name" or "--name=value". Values are cleaned: one
// pair of enclosing matching quotes is removed, and in a value that began
// with a double quote a backslash before '"', '$', '\' or '`' is dropped.
//
// The process command line is kept twice: as one joined text and as an owned
// copy of the argument vector (the argument store). It is written during
// start-up on the main thread and only read afterwards, from any thread.
//
// In every function taking a text, a null text means the process command
// line (the joined text unless said otherwise).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <memory>

// Stores the joined text (CommandLine_Build) and the argument store. Fatal
// when called twice without CommandLine_Remove in between. True.
bool CommandLine_Init(int argc, char* const* argv);
// Frees the argument store; the joined text stays readable. Fatal without
// CommandLine_Init. True.
bool CommandLine_Remove();

// Joins the arguments by single blanks. Each argument is written so that it
// reads back as exactly one field: an argument without separators and
// without a leading quote or "=" before a quote is written as it is; others
// are quoted (and escaped where needed) so that both CommandLine_GetField
// and CommandLine_SplitArguments give the argument back, or for a switch
// with a value, so that its cleaned value reads back unchanged. What no such
// form carries (an argument that needs quoting and holds both a single and
// a double quote, `a' "b`, unless it is a switch whose value can be carried)
// is written in double quotes with a backslash before each '"' (the
// backslashes right before a '"' or the closing quote doubled, and wrapped in
// apostrophes inside the quotes when the value cleaning would change it): a
// launched program gets it exactly, CommandLine_GetField with backslashes
// (`a' \"b`). Fatal for null arguments with a positive count.
std::string CommandLine_Build(int count, char* const* arguments);

// The arguments a program launched with the argument text `text` receives
// (at most kCommandLineMaxFieldCount): one per field, empty quoted fields
// included. In a whole-double-quoted field a run of backslashes before a '"'
// or at the end of the field is first halved, an odd one escaping that '"'
// (other backslashes stay); then each field is value-cleaned as
// CommandLine_GetField cleans it. Fatal for null text.
std::vector<std::string> CommandLine_SplitArguments(const char* text);

// Appends the fields of `text` (as delimited, not cleaned) to the argument
// store and `text` to the joined text, after one blank unless the joined
// text is empty or already ends in a blank. Fatal for null text or without
// CommandLine_Init.
void CommandLine_Append(const char* text);

// The joined text; empty before CommandLine_Init.
const char* CommandLine_Get();

// The number of fields, at most kCommandLineMaxFieldCount.
constexpr int kCommandLineMaxFieldCount = 10001;
int CommandLine_GetFieldCount(const char* text);

// The field at `index` of `text` as delimited by the grammar: true with
// [*start, *end) its text (without the enclosing quotes of a whole-quoted
// field); false when there is no such field. `count` (may be null) receives
// the number of fields passed, all of them (up to the cap) when the index
// lies beyond the last field.
bool CommandLine_GetFieldBoundary(const char* text, int index, int* count, const char** start,
                                  const char** end);

// For an explicit text other than the joined text: the delimited and cleaned
// field at `index`. For null or the joined text itself: the stored argument
// at `index` (0 is the program path) as it is. Nothing when out of range.
std::optional<std::string> CommandLine_GetField(const char* text, int index);

// Whether some field is "--" + name alone or followed by a separator or "="
// (case-sensitive).
bool CommandLine_IsFieldSet(const char* text, std::string_view name);

// The cleaned value of the occurrence-th (0 = first) field "--name=...";
// "--name" without "=" does not count. With a null text the stored arguments
// are searched one at a time, and only the first field of each counts: a
// value with blanks carries its own quotes inside the argument.
std::optional<std::string> CommandLine_GetFieldByName(const char* text, std::string_view name,
                                                      int occurrence);

// The switch name of a field "--name...": the text after the dashes up to the
// first separator or "="; empty unless the field starts with "--" and has
// another character.
std::string_view CommandLine_GetFieldName(std::string_view field);
// The cleaned text after the first "="; empty when there is none.
std::string CommandLine_GetFieldValue(std::string_view field);

namespace core {

// An owned argument vector: each argument in order, then one null entry
// (no entries at all for an empty store).
class Arguments {
 public:
  // The fields of `text`, as delimited; fatal for null.
  explicit Arguments(const char* text);
  // Copies of the arguments and a null entry; argc -1 gives no entries.
  Arguments(int argc, char* const* argv);

  // Inserts the other's arguments before this store's null entry.
  void Append(Arguments&& other);

  // The number of arguments (the null entry not counted).
  int Count() const;
  // The entries, null-terminated; null for a store without entries.
  char* const* Entries() const;

  // (count, entries) of the process argument store; (0, null) when none.
  static std::pair<int, char* const*> Get();

 private:
  std::vector<std::unique_ptr<char[]>> owned_;
  std::vector<char*> entries_;
};

// A stateless view of the process arguments.
class CommandLine {
 public:
  explicit CommandLine(std::nullptr_t) {}
  // The arguments after the program path; empty when there are none.
  std::span<char* const> operator*() const;
};

// Whether a core switch is dropped from a command line handed over to the
// first instance (exact, case-sensitive).
bool ShouldRemoveSwitch(std::string_view name);

}  // namespace core
