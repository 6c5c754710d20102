#include "core/runtime/cmdline.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/core.h"

namespace {

std::string g_joined;
std::unique_ptr<core::Arguments> g_args;

bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool IsQuote(char c) { return c == '"' || c == '\''; }

struct Field {
  size_t start;  // the field's text [start, end)
  size_t end;
  size_t next;  // where the following field may begin
  char quote = '\0';  // the enclosing quote of a whole-quoted field
};

// Index of the quote that closes a quote opened just before `pos`, or the
// text's size when the quote is not closed.
size_t FindClosingQuote(std::string_view text, size_t pos, char quote) {
  while (pos < text.size() && text[pos] != quote) pos += text[pos] == '\\' ? 2 : 1;
  return std::min(pos, text.size());
}

// The first field at or after `pos`; nothing when only separators remain.
std::optional<Field> NextField(std::string_view text, size_t pos) {
  while (pos < text.size() && IsSeparator(text[pos])) ++pos;
  if (pos >= text.size()) return std::nullopt;
  if (IsQuote(text[pos])) {
    const size_t close = FindClosingQuote(text, pos + 1, text[pos]);
    return Field{pos + 1, close, std::min(close + 1, text.size()), text[pos]};
  }
  for (size_t i = pos; i < text.size(); ++i) {
    if (IsSeparator(text[i])) return Field{pos, i, i};
    if (text[i] == '=' && i + 1 < text.size() && IsQuote(text[i + 1])) {
      const size_t close = FindClosingQuote(text, i + 2, text[i + 1]);
      const size_t end = std::min(close + 1, text.size());
      return Field{pos, end, end};
    }
  }
  return Field{pos, text.size(), text.size()};
}

// Calls visit(field text) for each field in order until it answers false.
template <typename Visit>
void ForEachField(std::string_view text, Visit&& visit) {
  size_t pos = 0;
  while (auto field = NextField(text, pos)) {
    if (!visit(text.substr(field->start, field->end - field->start))) return;
    pos = field->next;
  }
}

std::string CleanValue(std::string_view value) {
  const bool double_quoted = !value.empty() && value.front() == '"';
  if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  if (!double_quoted) return std::string(value);
  constexpr std::string_view kEscapable = "\"$\\`";
  std::string cleaned;
  cleaned.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && kEscapable.find(value[i + 1]) != std::string_view::npos)
      ++i;
    cleaned += value[i];
  }
  return cleaned;
}

// Backslash before every character that ends or escapes inside double quotes.
std::string Escape(std::string_view text, std::string_view escaped) {
  std::string out;
  for (char c : text) {
    if (escaped.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The launched program's reading of a double-quoted field's inner text: a
// run of backslashes before a '"' or at the end (before the closing quote)
// is halved, the odd one left escaping the '"'; other backslashes stay.
std::string UnescapeLaunch(std::string_view inner) {
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size();) {
    size_t run = 0;
    while (i + run < inner.size() && inner[i + run] == '\\') ++run;
    const bool before_quote = i + run < inner.size() && inner[i + run] == '"';
    out.append(before_quote || i + run == inner.size() ? run / 2 : run, '\\');
    i += run;
    if (i < inner.size()) out += inner[i++];
  }
  return out;
}

// What a launched program receives for one field of a text.
std::string LaunchArgument(std::string_view text, const Field& field) {
  const std::string_view inner = text.substr(field.start, field.end - field.start);
  return CleanValue(field.quote == '"' ? UnescapeLaunch(inner) : std::string(inner));
}

// The field `written` forms when placed in a joined text, or nothing when it
// would not be exactly one field covering all of `written`.
std::optional<std::string_view> SoleField(std::string_view written, std::string& probe) {
  probe.assign(written).append(" -");
  const auto field = NextField(probe, 0);
  if (!field || field->next != written.size() || (field->start != 0 && field->start != 1)) return std::nullopt;
  return std::string_view(probe).substr(field->start, field->end - field->start);
}

// The double-quoted form of an argument that a launched program reads back
// exactly: a '"' gets a backslash and the backslashes before it are doubled,
// as are those before the closing quote; an argument that the value cleaning
// would change (enclosed in quotes, or beginning with '"') is wrapped in
// apostrophes inside the quotes, which the cleaning removes again.
std::string QuoteForLaunch(std::string_view argument) {
  const bool wrap = CleanValue(argument) != argument;
  std::string escaped;
  size_t run = 0;
  for (const char c : argument) {
    if (c == '"') escaped.append(run + 1, '\\');
    run = c == '\\' ? run + 1 : 0;
    escaped += c;
  }
  if (wrap) return "\"'" + escaped + "'\"";
  escaped.append(run, '\\');
  return '"' + escaped + '"';
}

// One argument as it is written into a joined text: the first form that
// reads back as one field giving the argument both through CommandLine_GetField
// and in a launched program; for a switch with a value that no such form
// holds, one giving its cleaned value; else the launch form, which only a
// launched program reads back exactly.
std::string QuoteArgument(std::string_view argument) {
  constexpr std::string_view kDoubleQuoteSpecial = "\"$\\`";
  const std::string arg(argument);
  const std::string candidates[] = {
      arg,
      '"' + arg + '"',
      '\'' + arg + '\'',
      "\"'" + arg + "'\"",
      "'\"" + Escape(arg, kDoubleQuoteSpecial) + "\"'",
  };
  std::string probe;
  for (const std::string& candidate : candidates) {
    const auto field = SoleField(candidate, probe);
    if (field && CleanValue(*field) == argument) {
      const auto delimited = NextField(probe, 0);
      if (LaunchArgument(probe, *delimited) == argument) return candidate;
    }
  }
  const std::string_view name = CommandLine_GetFieldName(argument);
  const size_t equals = argument.find('=');
  if (!name.empty() && equals != std::string_view::npos) {
    const std::string value = CommandLine_GetFieldValue(argument);
    std::string candidate =
        std::string(argument.substr(0, equals + 1)) + '"' + Escape(value, kDoubleQuoteSpecial) + '"';
    const auto field = SoleField(candidate, probe);
    if (field && CommandLine_GetFieldName(*field) == name && CommandLine_GetFieldValue(*field) == value)
      return candidate;
  }
  return QuoteForLaunch(argument);
}

bool IsJoinedText(const char* text) { return text == nullptr || text == g_joined.c_str(); }

std::string_view TextOrJoined(const char* text) { return text ? std::string_view(text) : g_joined; }

// The switch `field` is "--" + name, alone or followed by a separator or "=".
bool IsSwitch(std::string_view field, std::string_view name) {
  if (!field.starts_with("--") || field.substr(2, name.size()) != name) return false;
  field.remove_prefix(2 + name.size());
  return field.empty() || IsSeparator(field.front()) || field.front() == '=';
}

// The value of `field` when it is "--" + name + "=" + value.
std::optional<std::string> SwitchValue(std::string_view field, std::string_view name) {
  if (!field.starts_with("--") || field.substr(2, name.size()) != name) return std::nullopt;
  field.remove_prefix(2 + name.size());
  if (!field.starts_with('=')) return std::nullopt;
  return CleanValue(field.substr(1));
}

constexpr std::array<std::string_view, 20> kRemovedSwitches = {
    "append",      "cmdline",      "commit",     "credits",        "debug",
    "debugdir",    "debugfile",    "debugfileid", "debugthread",   "http1",
    "memoryreport", "memorytest",  "memorytracking", "perday",     "perprocess",
    "proxy",       "proxy-wpad",   "session",    "verbose",        "window",
};
static_assert(std::is_sorted(kRemovedSwitches.begin(), kRemovedSwitches.end()));

}  // namespace

bool CommandLine_Init(int argc, char* const* argv) {
  CHECK_ASSERT(!g_args, "Command line already initialized");
  g_joined = CommandLine_Build(argc, argv);
  g_args = std::make_unique<core::Arguments>(argc, argv);
  return true;
}

bool CommandLine_Remove() {
  CHECK_ASSERT(g_args, "Command line not initialized");
  g_args.reset();
  return true;
}

std::string CommandLine_Build(int count, char* const* arguments) {
  std::string joined;
  if (count <= 0) return joined;
  CHECK_POINTER(arguments);
  for (int i = 0; i < count; ++i) {
    CHECK_POINTER(arguments[i]);
    if (i > 0) joined += ' ';
    joined += QuoteArgument(arguments[i]);
  }
  return joined;
}

std::vector<std::string> CommandLine_SplitArguments(const char* text) {
  CHECK_POINTER(text);
  const std::string_view all(text);
  std::vector<std::string> arguments;
  size_t pos = 0;
  while (auto field = NextField(all, pos)) {
    if (arguments.size() == static_cast<size_t>(kCommandLineMaxFieldCount)) break;
    arguments.push_back(LaunchArgument(all, *field));
    pos = field->next;
  }
  return arguments;
}

void CommandLine_Append(const char* text) {
  CHECK_POINTER(text);
  CHECK_ASSERT(g_args, "Command line not initialized");
  g_args->Append(core::Arguments(text));
  if (!g_joined.empty() && g_joined.back() != ' ') g_joined += ' ';
  g_joined += text;
}

const char* CommandLine_Get() { return g_joined.c_str(); }

int CommandLine_GetFieldCount(const char* text) {
  int count = 0;
  ForEachField(TextOrJoined(text), [&](std::string_view) { return ++count < kCommandLineMaxFieldCount; });
  return count;
}

bool CommandLine_GetFieldBoundary(const char* text, int index, int* count, const char** start,
                                  const char** end) {
  const std::string_view all = TextOrJoined(text);
  int passed = 0;
  bool found = false;
  ForEachField(all, [&](std::string_view field) {
    ++passed;
    if (passed - 1 != index) return true;
    if (start) *start = field.data();
    if (end) *end = field.data() + field.size();
    found = true;
    return false;
  });
  if (count) *count = passed;
  return found;
}

std::optional<std::string> CommandLine_GetField(const char* text, int index) {
  if (IsJoinedText(text)) {
    const auto [count, entries] = core::Arguments::Get();
    if (index < 0 || index >= count) return std::nullopt;
    return std::string(entries[index]);
  }
  const char* start = nullptr;
  const char* end = nullptr;
  if (index < 0 || !CommandLine_GetFieldBoundary(text, index, nullptr, &start, &end)) return std::nullopt;
  return CleanValue(std::string_view(start, end - start));
}

bool CommandLine_IsFieldSet(const char* text, std::string_view name) {
  bool found = false;
  ForEachField(TextOrJoined(text), [&](std::string_view field) {
    found = IsSwitch(field, name);
    return !found;
  });
  return found;
}

std::optional<std::string> CommandLine_GetFieldByName(const char* text, std::string_view name,
                                                      int occurrence) {
  std::optional<std::string> result;
  auto match = [&](std::string_view field) {
    if (auto value = SwitchValue(field, name); value && occurrence-- == 0) result = std::move(value);
    return !result;
  };
  if (text) {
    ForEachField(text, match);
    return result;
  }
  const auto [count, entries] = core::Arguments::Get();
  for (int i = 0; i < count && !result; ++i) {
    if (auto field = NextField(entries[i], 0))
      match(std::string_view(entries[i]).substr(field->start, field->end - field->start));
  }
  return result;
}

std::string_view CommandLine_GetFieldName(std::string_view field) {
  if (field.size() < 3 || !field.starts_with("--")) return {};
  field.remove_prefix(2);
  const auto end = std::find_if(field.begin(), field.end(), [](char c) { return IsSeparator(c) || c == '='; });
  return field.substr(0, end - field.begin());
}

std::string CommandLine_GetFieldValue(std::string_view field) {
  const size_t equals = field.find('=');
  if (equals == std::string_view::npos) return {};
  return CleanValue(field.substr(equals + 1));
}

namespace core {

Arguments::Arguments(const char* text) {
  CHECK_POINTER(text);
  ForEachField(text, [&](std::string_view field) {
    auto copy = std::make_unique<char[]>(field.size() + 1);
    std::memcpy(copy.get(), field.data(), field.size());
    copy[field.size()] = '\0';
    entries_.push_back(copy.get());
    owned_.push_back(std::move(copy));
    return true;
  });
  if (!entries_.empty()) entries_.push_back(nullptr);
}

Arguments::Arguments(int argc, char* const* argv) {
  if (argc < 0) return;
  if (argc > 0) CHECK_POINTER(argv);
  for (int i = 0; i < argc; ++i) {
    CHECK_POINTER(argv[i]);
    const size_t length = std::strlen(argv[i]);
    auto copy = std::make_unique<char[]>(length + 1);
    std::memcpy(copy.get(), argv[i], length + 1);
    entries_.push_back(copy.get());
    owned_.push_back(std::move(copy));
  }
  entries_.push_back(nullptr);
}

void Arguments::Append(Arguments&& other) {
  if (other.Count() == 0) return;
  if (!entries_.empty()) entries_.pop_back();
  entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
  for (auto& owned : other.owned_) owned_.push_back(std::move(owned));
  other.owned_.clear();
  other.entries_.clear();
}

int Arguments::Count() const { return entries_.empty() ? 0 : static_cast<int>(entries_.size()) - 1; }

char* const* Arguments::Entries() const { return entries_.empty() ? nullptr : entries_.data(); }

std::pair<int, char* const*> Arguments::Get() {
  if (!g_args || !g_args->Entries()) return {0, nullptr};
  return {g_args->Count(), g_args->Entries()};
}

std::span<char* const> CommandLine::operator*() const {
  const auto [count, entries] = Arguments::Get();
  if (count <= 1) return {};
  return {entries + 1, static_cast<size_t>(count - 1)};
}

bool ShouldRemoveSwitch(std::string_view name) {
  return std::binary_search(kRemovedSwitches.begin(), kRemovedSwitches.end(), name);
}

}  // namespace core
