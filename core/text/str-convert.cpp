// Hexadecimal, dotted IPv4, numeric and boolean texts and code-to-text tables.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/core.h"
#include "core/text/str.h"

namespace {

// Compares with the ASCII range directly, so the answer depends on no locale and a negative char
// is simply not a digit.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Sizes are compared first, so the traits never read past the shorter text.
bool EqualsWithoutCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         core::CharCaseTraits<char>::compare(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string String_ConvertToHex(const uint8_t* data, size_t len, bool lower, size_t maxChars) {
  std::string text;
  if (len == 0) return text;
  CHECK_POINTER(data);
  ToHex(std::back_inserter(text), std::span<const uint8_t>(data, len), lower, maxChars);
  return text;
}

// Reads pairs after an optional "0x". The first bad pair ends the reading but keeps the bytes
// before it, and an odd last digit is dropped: "0x1A2" gives the single byte 0x1A.
std::vector<uint8_t> String_ConvertFromHex(std::string_view text) {
  std::vector<uint8_t> bytes;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = String_HexDigitValue(text[i]);
    const int low = String_HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) break;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

// The 64-bit result keeps -1 apart from "FFFFFFFF", which gives 4294967295. An empty text gives 0.
int64_t String_NumericFromHex(std::string_view text) {
  uint32_t value = 0;
  for (char c : text) {
    const int digit = String_HexDigitValue(c);
    if (digit < 0) return -1;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

// Numbers are collected locally and copied to out only on success, but port may already be set
// when the result is false.
bool String_ConvertToIP(const char* text, uint8_t out[4], int* port) {
  CHECK_POINTER(text);
  CHECK_POINTER(out);
  if (port != nullptr) *port = 0;
  if (std::strcmp(text, "::1") == 0) {
    const uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(out, loopback, sizeof loopback);
    return true;
  }
  // strtol would accept leading blanks or a sign, so the first character is checked here.
  if (!IsDigit(text[0])) return false;
  uint8_t numbers[4];
  int count = 0;
  // Only the low 8 bits of each number are kept, as a byte holds them.
  numbers[count++] = static_cast<uint8_t>(std::strtol(text, nullptr, 0));
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '.' && count < 4) {
      numbers[count++] = static_cast<uint8_t>(std::strtol(p + 1, nullptr, 0));
    } else if (*p == ':') {
      if (port != nullptr) {
        const long value = std::strtol(p + 1, nullptr, 10);
        *port = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
      }
      break;
    } else if (!IsDigit(*p)) {
      return false;
    }
  }
  if (count != 4) return false;
  std::memcpy(out, numbers, sizeof numbers);
  return true;
}

// Checks characters and does not parse: "1.2.3" and an empty text both pass.
bool String_IsNumeric(const char* text) {
  CHECK_POINTER(text);
  const char* p = text[0] == '-' ? text + 1 : text;
  for (; *p != '\0'; ++p) {
    if (!IsDigit(*p) && *p != '.') return false;
  }
  return true;
}

std::optional<bool> String_DecodeBoolean(std::string_view text) {
  for (std::string_view yes : {"1", "yes", "on", "true"}) {
    if (EqualsWithoutCase(text, yes)) return true;
  }
  for (std::string_view no : {"0", "no", "off", "false"}) {
    if (EqualsWithoutCase(text, no)) return false;
  }
  return std::nullopt;
}

// The first row doubles as the default for an unknown value, so its place in the table matters.
const char* String_FromTable(std::span<const StringTableItem> table, int value) {
  CHECK_ASSERT(!table.empty(), "Empty string table");
  for (const StringTableItem& item : table) {
    if (item.value == value) return item.text;
  }
  return table.front().text;
}

// An unknown text gives the first row's value, which the caller cannot tell from a real match of
// that row.
int String_ValueFromTable(std::span<const StringTableItem> table, std::string_view text) {
  CHECK_ASSERT(!table.empty(), "Empty string table");
  for (const StringTableItem& item : table) {
    if (EqualsWithoutCase(item.text, text)) return static_cast<int>(item.value);
  }
  return static_cast<int>(table.front().value);
}
