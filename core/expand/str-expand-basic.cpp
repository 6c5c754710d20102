// Expansion keys of text operations.
#include <cctype>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expand/key-provider.h"
#include "core/text/str.h"

namespace core::expand {
namespace {

// The parts of a comparison "A,OP,B"; no value when a ',' is missing.
struct Comparison {
  std::string_view a;
  std::string_view op;
  std::string_view b;
};

// The argument is a by-value view that each NextPart call moves on, so what remains is B, commas
// included. "5,>=,3" gives "5", ">=" and "3".
std::optional<Comparison> ReadComparison(std::string_view argument) {
  const std::optional<std::string_view> a = NextPart(&argument);
  if (!a) return std::nullopt;
  const std::optional<std::string_view> op = NextPart(&argument);
  if (!op) return std::nullopt;
  return Comparison{*a, *op, argument};
}

// "1" or "0": `order` (negative, zero or positive) tested with `op`.
const char* Test(std::string_view op, int order) {
  // An unknown operator matches no branch and so answers "0".
  bool result = false;
  if (op == ">") {
    result = order > 0;
  } else if (op == "<") {
    result = order < 0;
  } else if (op == ">=") {
    result = order >= 0;
  } else if (op == "<=") {
    result = order <= 0;
  } else if (op == "=" || op == "==") {
    result = order == 0;
  }
  return result ? "1" : "0";
}

template <typename T>
int Order(T a, T b) {
  // Compares rather than subtracts: a difference could overflow for int64_t and could not go
  // negative for uint64_t.
  return a < b ? -1 : (a > b ? 1 : 0);
}

void WriteHex(uint64_t value, std::ostream& out) {
  // Low byte first and always eight bytes, for the 32-bit keys too: 1 becomes "0100000000000000".
  uint8_t bytes[8];
  for (uint8_t& byte : bytes) {
    byte = static_cast<uint8_t>(value);
    value >>= 8;
  }
  out << String_ConvertToHex(bytes, sizeof bytes, false);
}

// START,END,TEXT with an exclusive end: "1,3,hello" writes "el". The text comes last so that it
// may contain commas.
void WriteSubstring(std::string_view argument, std::ostream& out) {
  const std::optional<std::string_view> start_text = NextPart(&argument);
  const std::optional<std::string_view> end_text = start_text ? NextPart(&argument) : std::nullopt;
  if (!end_text) return;
  const int64_t length = static_cast<int64_t>(argument.size());
  const int64_t start = ReadInt64(*start_text);
  int64_t end = ReadInt64(*end_text);
  // An end of -1 means the end of the text, and one past the end is cut back to it.
  if (end == -1 || end > length) end = length;
  // substr throws for a start past the end, and an end before the start would turn into a huge
  // unsigned count.
  if (start < 0 || start >= length || end < start) return;
  out << argument.substr(start, end - start);
}

void WriteLimit(std::string_view argument, std::ostream& out) {
  const std::string copy(argument);
  char* rest = nullptr;
  // Sets rest to the first character after the number. It points into copy, which therefore has to
  // live until the output is written.
  const int64_t limit = std::strtoll(copy.c_str(), &rest, 0);
  // The comma is optional: "3,hello" and "3hello" both write "hel".
  if (*rest == ',') ++rest;
  const std::string_view text(rest);
  // A negative limit writes the whole text. The sign is tested before the cast, which would
  // otherwise turn it into a very large count.
  out << (limit < 0 ? text : text.substr(0, static_cast<size_t>(limit)));
}

// An empty FROM leaves the text as it is.
void WriteReplace(std::string_view argument, std::ostream& out) {
  const std::optional<std::string_view> from = NextPart(&argument);
  const std::optional<std::string_view> to = from ? NextPart(&argument) : std::nullopt;
  if (!to) return;
  // find reports an empty text at position 0 every time, so the loop below would never move
  // forward.
  if (from->empty()) {
    out << argument;
    return;
  }
  // Inserted text is written out and not searched again, so a TO that contains FROM still ends:
  // "a,aa,banana" gives "baanaanaa".
  for (size_t found = argument.find(*from); found != std::string_view::npos; found = argument.find(*from)) {
    out << argument.substr(0, found) << *to;
    argument.remove_prefix(found + from->size());
  }
  out << argument;
}

void WriteIndex(bool last, std::string_view argument, std::ostream& out) {
  const std::optional<std::string_view> needle = NextPart(&argument);
  if (!needle) return;
  const size_t found = last ? argument.rfind(*needle) : argument.find(*needle);
  // Positions count bytes from 0: for "l,hello" the first is 2 and the last 3. A missing needle
  // writes -1, while an argument without a comma writes nothing.
  out << (found == std::string_view::npos ? int64_t{-1} : static_cast<int64_t>(found));
}

void WriteIf(std::string_view argument, std::ostream& out) {
  const std::optional<std::string_view> condition = NextPart(&argument);
  if (!condition) return;
  const std::optional<std::string_view> a = NextPart(&argument);
  // A condition that cannot be decoded counts as false.
  const bool yes = String_DecodeBoolean(*condition).value_or(false);
  if (yes) {
    // With a single comma NextPart finds no second part and the remaining argument is the "then"
    // text: "1,yes" writes "yes", "0,yes" nothing. With two, "0,yes,no" writes "no".
    out << a.value_or(argument);
  } else if (a) {
    out << argument;
  }
}

void WriteVersionCompare(std::string_view argument, std::ostream& out) {
  const std::optional<Comparison> parts = ReadComparison(argument);
  if (!parts) return;
  int order = 0;
  // Versions that cannot be compared write nothing, which a reader can tell apart from the "0" of
  // a failed test.
  if (!String_CompareVersion(std::string(parts->a).c_str(), std::string(parts->b).c_str(), &order)) return;
  out << Test(parts->op, order);
}

void WriteCase(bool upper, bool first_only, std::string_view text, std::ostream& out) {
  if (!first_only) {
    out << (upper ? StringUpper(text) : StringLower(text));
    return;
  }
  if (text.empty()) return;
  // toupper and tolower are undefined for negative values, which a plain char can hold for bytes
  // above 127.
  const auto first = static_cast<unsigned char>(text.front());
  out << static_cast<char>(upper ? std::toupper(first) : std::tolower(first)) << text.substr(1);
}

void WriteTrim(std::string_view argument, std::ostream& out) {
  std::string_view text = argument;
  // Works on a copy of the view. With a comma, the part before it is the set of characters to trim
  // and the rest is the text; without one, the whole argument is trimmed the default way.
  const std::optional<std::string_view> chars = NextPart(&text);
  out << (chars ? StringTrim(text, *chars) : StringTrim(argument));
}

// Keys that answer whatever their argument.
bool ExpandAny(std::string_view key, std::string_view argument, std::ostream& out) {
  // A matching key returns true even if its writer found the argument malformed and wrote nothing,
  // so such a key expands to empty text rather than staying unresolved.
  if (KeyIs(key, "copy")) {
    out << argument;
  } else if (KeyIs(key, "upper") || KeyIs(key, "lower")) {
    WriteCase(KeyIs(key, "upper"), false, argument, out);
  } else if (KeyIs(key, "capitalize") || KeyIs(key, "uncapitalize")) {
    WriteCase(KeyIs(key, "capitalize"), true, argument, out);
  } else if (KeyIs(key, "trim")) {
    WriteTrim(argument, out);
  } else if (KeyIs(key, "substring") || KeyIs(key, "subCopy")) {
    WriteSubstring(argument, out);
  } else if (KeyIs(key, "replace")) {
    WriteReplace(argument, out);
  } else if (KeyIs(key, "equals")) {
    std::string_view b = argument;
    const std::optional<std::string_view> a = NextPart(&b);
    // Exact and case-sensitive, unlike the matching of key names.
    if (a) out << (*a == b ? "1" : "0");
  } else if (KeyIs(key, "versionCompare")) {
    WriteVersionCompare(argument, out);
  } else if (KeyIs(key, "toHex")) {
    out << String_ConvertToHex(reinterpret_cast<const uint8_t*>(argument.data()), argument.size(), false);
  } else if (KeyIs(key, "fromHex")) {
    const std::vector<uint8_t> bytes = String_ConvertFromHex(argument);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  } else if (KeyIs(key, "int32ToHex") || KeyIs(key, "int64ToHex")) {
    WriteHex(static_cast<uint64_t>(ReadInt64(argument)), out);
  } else if (KeyIs(key, "uInt32ToHex") || KeyIs(key, "uInt64ToHex")) {
    WriteHex(ReadUInt64(argument), out);
  } else if (KeyIs(key, "random")) {
    out << String_Random(120);
  } else if (KeyIs(key, "guid")) {
    out << String_Guid();
  } else {
    return false;
  }
  return true;
}

// Keys that leave an empty argument unresolved.
bool ExpandRequired(std::string_view key, std::string_view argument, std::ostream& out) {
  if (KeyIs(key, "limit")) {
    WriteLimit(argument, out);
  } else if (KeyIs(key, "indexOf") || KeyIs(key, "lastIndexOf")) {
    WriteIndex(KeyIs(key, "lastIndexOf"), argument, out);
  } else if (KeyIs(key, "if")) {
    WriteIf(argument, out);
  } else if (KeyIs(key, "int64Compare")) {
    if (const std::optional<Comparison> parts = ReadComparison(argument)) {
      // Compared as numbers, not as text: "10,>,9" gives order 1 and so "1".
      out << Test(parts->op, Order(ReadInt64(parts->a), ReadInt64(parts->b)));
    }
  } else if (KeyIs(key, "uInt64Compare")) {
    if (const std::optional<Comparison> parts = ReadComparison(argument)) {
      // Read unsigned because ReadInt64 would clamp values from 2^63 up to the same maximum and
      // call them equal.
      out << Test(parts->op, Order(ReadUInt64(parts->a), ReadUInt64(parts->b)));
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

// A null argument counts as empty. False means the key was not resolved and nothing was written:
// either neither group knows it, or it is one of the ExpandRequired keys with an empty argument.
bool ExpandBasic(const char* key, const char* argument, std::ostream& out) {
  const std::string_view text(argument != nullptr ? argument : "");
  if (ExpandAny(key, text, out)) return true;
  return !text.empty() && ExpandRequired(key, text, out);
}

}  // namespace core::expand
