/*
 * Expands a format string and its arguments into text in one pass from left to right.
 * String_VPrintFormat copies literal text and, at a '%', lets ReadField fill a PrintField, after
 * which Convert looks up the conversion character in a table and calls the matching printer. The
 * printers append to one shared string and pad from where their own text began, so earlier output
 * stays as it is. Arguments come from one shared list, so the reads must keep the order star
 * width, star precision, value.
 */
#include "core/text/str-printf.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "core/core.h"
#include "core/formats/json-escape.h"
#include "core/text/str-printf-field.h"
#include "core/text/strw.h"
#include "core/text/utf8-codec.h"

namespace {

using core::impl::PadToWidth;
using core::impl::PrintField;

enum class StringFormatType : uint8_t {
  kUnknown,
  kInteger,
  kFixed,
  kExponent,
  kGeneral,
  kString,
  kJsonString,
  kPercent,
  kCharacter,
  kPointer,
  kOrdinal,
  kIpv4,
};

struct StringFormatRow {
  char character = 0;
  uint8_t base = 0;  // 8, 10, 16; 0 for rows that print no integer
  bool is_signed = false;
  StringFormatType type = StringFormatType::kUnknown;
  bool upper = false;  // upper-case digits, exponent letter or text
  const char* prefix = "";  // alternate-form prefix
};

// A row of kRows outside these bounds would index past the table, which constant evaluation
// rejects at compile time, so a new conversion may need a wider range.
constexpr char kFirstConversion = '%';
constexpr char kLastConversion = 'x';

constexpr StringFormatRow kRows[] = {
    {'%', 0, false, StringFormatType::kPercent},
    {'C', 0, false, StringFormatType::kCharacter, true},
    {'E', 0, true, StringFormatType::kExponent, true},
    {'G', 0, true, StringFormatType::kGeneral, true},
    {'S', 0, false, StringFormatType::kString, true},
    {'X', 16, false, StringFormatType::kInteger, true, "0X"},
    {'c', 0, false, StringFormatType::kCharacter},
    {'d', 10, true, StringFormatType::kInteger},
    {'e', 0, true, StringFormatType::kExponent},
    {'f', 0, true, StringFormatType::kFixed},
    {'g', 0, true, StringFormatType::kGeneral},
    {'i', 10, true, StringFormatType::kInteger},
    {'j', 0, false, StringFormatType::kJsonString},
    {'o', 8, false, StringFormatType::kInteger, false, "0"},
    {'p', 16, false, StringFormatType::kPointer, true, "0x"},
    {'r', 10, true, StringFormatType::kOrdinal},
    {'s', 0, false, StringFormatType::kString},
    {'u', 10, false, StringFormatType::kInteger},
    {'v', 0, false, StringFormatType::kIpv4},
    {'x', 16, false, StringFormatType::kInteger, false, "0x"},
};

// One row per character from '%' to 'x'; characters without a conversion
// hold an unknown row.
struct StringFormatTable {
  StringFormatRow rows[kLastConversion - kFirstConversion + 1];

  // Value-initialising the rows first gives the gaps kUnknown, which Convert reports as a failure.
  // The span from '%' (37) to 'x' (120) makes 84 rows.
  constexpr StringFormatTable() : rows() {
    for (const StringFormatRow& row : kRows) rows[row.character - kFirstConversion] = row;
  }
};

constexpr StringFormatTable kStringFormatTypes;

// The caller's arguments; a copy so that helpers can read from it.
struct Arguments {
  // On some platforms va_list is an array type that decays to a pointer as a parameter; inside a
  // struct it can be passed by reference, and a read in one helper advances the list for the next.
  va_list list;
};

constexpr int kPointerDigits = 16;
constexpr int kPointerWidth = 16;

// Reads decimal digits, saturating instead of overflowing.
int ReadNumber(const char*& p) {
  int value = 0;
  // Up to 214748363 one more digit can be added without overflow; above that the value becomes
  // INT_MAX and stays there. No digits at all give 0, so "%.f" has precision 0.
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) value = value > (INT_MAX - 9) / 10 ? INT_MAX : value * 10 + (*p - '0');
  return value;
}

int Magnitude(int value) { return value == INT_MIN ? INT_MAX : value < 0 ? -value : value; }

// Digit count and digits for a base known at compile time, so that the
// divisions become multiplications and shifts.
template <unsigned kBase>
int DigitCountIn(uint64_t value) {
  int n = 1;
  for (; value >= kBase; value /= kBase) ++n;
  return n;
}

template <unsigned kBase>
void FillDigitsIn(char* end, uint64_t value, int digits, const char* alphabet) {
  // Once the value is used up the remainder is 0, so surplus places become leading zeros: 7 in 3
  // digits gives 007. Precision and zero padding rely on this.
  for (int i = 0; i < digits; ++i, value /= kBase) *--end = alphabet[value % kBase];
}

int DigitCount(uint64_t value, unsigned base) {
  return base == 10 ? DigitCountIn<10>(value) : base == 16 ? DigitCountIn<16>(value) : DigitCountIn<8>(value);
}

// Writes `digits` digits of `value`, the last one just before `end`.
void FillDigits(char* end, uint64_t value, int digits, unsigned base, bool upper) {
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  if (base == 10)
    FillDigitsIn<10>(end, value, digits, alphabet);
  else if (base == 16)
    FillDigitsIn<16>(end, value, digits, alphabet);
  else
    FillDigitsIn<8>(end, value, digits, alphabet);
}

const char* OrdinalSuffix(uint64_t value) {
  // A tens digit of 1 takes "th" whatever the last digit: 112 gives 12, then 1, and skips the
  // switch, while 121 gives 2 and reaches "st".
  if (value % 100 / 10 != 1) {
    switch (value % 10) {
      case 1:
        return "st";
      case 2:
        return "nd";
      case 3:
        return "rd";
    }
  }
  return "th";
}

// Integers, pointers and ordinals: computes the whole length first and fills
// the digits from the end.
void PrintInteger(std::string& out, const StringFormatRow& row, const PrintField& field, Arguments& args) {
  uint64_t magnitude;
  bool negative = false;
  if (row.type == StringFormatType::kPointer) {
    magnitude = reinterpret_cast<uintptr_t>(va_arg(args.list, void*));
  } else if (row.is_signed) {
    int64_t value = field.long_size ? va_arg(args.list, long long) : va_arg(args.list, int);
    negative = value < 0;
    // Negating in unsigned arithmetic also covers the smallest 64-bit value, whose magnitude 2^63
    // does not fit int64_t.
    magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  } else {
    magnitude = field.long_size ? va_arg(args.list, unsigned long long) : va_arg(args.list, unsigned);
  }
  const char sign = row.is_signed ? field.Sign(negative) : '\0';
  const char* suffix = row.type == StringFormatType::kOrdinal ? OrdinalSuffix(magnitude) : "";
  const int suffix_length = static_cast<int>(std::strlen(suffix));
  const char* prefix = (field.alt || field.bang) && magnitude != 0 ? row.prefix : "";

  // The minimum count of digits and suffix letters.
  int minimum = field.precision < 0 ? 1 : field.precision;
  if (row.type == StringFormatType::kPointer && field.width == 0) minimum = std::max(minimum, kPointerDigits);
  // Zero padding becomes a minimum digit count with one place kept for the sign: "%05d" of -42 has
  // minimum 4 and prints -0042. The prefix is not counted, so "%#06x" of 255 prints 0x0000ff.
  if (field.zero && !field.left) minimum = std::max(minimum, field.width - (sign ? 1 : 0));
  // The suffix letters use up part of the minimum: "%05r" of 12 leaves 3 digits and prints 012th.
  const int digits = std::max(DigitCount(magnitude, row.base), minimum - suffix_length);

  const size_t begin = out.size();
  const size_t prefix_length = std::strlen(prefix);
  out.resize(begin + prefix_length + (sign ? 1 : 0) + digits + suffix_length);
  char* p = out.data() + begin;
  std::memcpy(p, prefix, prefix_length);
  p += prefix_length;
  if (sign) *p++ = sign;
  FillDigits(p + digits, magnitude, digits, row.base, row.upper);
  std::memcpy(p + digits, suffix, suffix_length);
  PadToWidth(out, begin, field);
}

// The UTF-8 bytes of one 'c' argument.
void AppendCharacter(std::string& out, int value, const PrintField& field) {
  char bytes[6];
  // '!' and the wide size win over '#' and keep the low 16 bits. With '#', a negative value is
  // above 0x7FFFFFFF once unsigned and appends nothing, because the last branch requires '#' to be
  // absent.
  if (field.bang || field.wide)
    out.append(bytes, core::utf8::Encode(static_cast<uint16_t>(value), bytes));
  else if (field.alt && static_cast<unsigned>(value) <= 0x7FFFFFFF)
    out.append(bytes, core::utf8::Encode(static_cast<uint32_t>(value), bytes));
  else if (!field.alt)
    out += static_cast<char>(value);
}

void AppendJsonCharacter(std::string& out, int value) {
  static constexpr struct {
    char character;
    char escape;
  } kEscapes[] = {{0, '0'},  {7, 'a'},  {8, 'b'},  {9, 't'},  {10, 'n'},
                  {11, 'v'}, {12, 'f'}, {13, 'r'}, {27, 'e'}, {'\\', '\\'}};
  char c = static_cast<char>(value);
  for (const auto& row : kEscapes) {
    if (row.character == c) {
      out += '\\';
      out += row.escape;
      return;
    }
  }
  out += c;
}

void UpperCase(std::string& out, size_t begin) {
  for (size_t i = begin; i < out.size(); ++i) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
}

void PrintCharacter(std::string& out, const StringFormatRow& row, bool json, const PrintField& field, Arguments& args) {
  int value = va_arg(args.list, int);
  const size_t begin = out.size();
  if (json)
    AppendJsonCharacter(out, value);
  else
    AppendCharacter(out, value, field);
  const size_t length = out.size() - begin;
  // The first copy is already there, so precision 3 adds two more, and none, 0 or 1 leaves one.
  // The length is in bytes, which repeats a multi-byte character whole.
  for (int copies = 1; copies < field.precision; ++copies) out.append(out, begin, length);
  if (row.upper) UpperCase(out, begin);
  if (!json) PadToWidth(out, begin, field);
}

std::string WideToUtf8(const wchar_t* text) {
  std::u32string units;
  // There is no length limit here, so the wide text must end with a zero unit even when a
  // precision is given.
  for (; *text; ++text) units += static_cast<char32_t>(*text);
  return core::FromUtf32(units);
}

void PrintString(std::string& out, const StringFormatRow& row, bool json, const PrintField& field, Arguments& args) {
  const void* pointer = va_arg(args.list, const void*);
  const size_t begin = out.size();
  if (pointer) {
    std::string converted;
    std::string_view text;
    if (field.bang) {
      converted = core::FromUtf16(static_cast<const char16_t*>(pointer));
      text = converted;
    } else if (field.alt || field.wide) {
      converted = WideToUtf8(static_cast<const wchar_t*>(pointer));
      text = converted;
    } else {
      const char* bytes = static_cast<const char*>(pointer);
      // With a precision, strnlen looks at no more than that many bytes, so the argument need not
      // be NUL-terminated if it holds at least that many.
      text = field.precision < 0 ? std::string_view(bytes) : std::string_view(bytes, strnlen(bytes, field.precision));
    }
    // The precision counts bytes of the UTF-8 text and is applied before escaping, so the escaped
    // JSON text can be longer than the precision.
    if (field.precision >= 0 && text.size() > static_cast<size_t>(field.precision)) text = text.substr(0, field.precision);
    if (json)
      core::JsonEscape(text).Copy(std::back_inserter(out));
    else
      out += text;
    if (row.upper) UpperCase(out, begin);
  }
  PadToWidth(out, begin, field);
}

void PrintIpv4(std::string& out, const PrintField& field, Arguments& args) {
  const auto* bytes = va_arg(args.list, const uint8_t*);
  const size_t begin = out.size();
  if (bytes) {
    for (int i = 0; i < 4; ++i) {
      if (i) out += '.';
      out += std::to_string(bytes[i]);
    }
  }
  PadToWidth(out, begin, field);
}

// Parses the flags, width, precision and size after a '%'. False for a
// malformed specification.
bool ReadField(const char*& p, PrintField& field, Arguments& args) {
  for (;; ++p) {
    // Here continue moves the loop to the next character, while a non-flag leaves the switch and
    // meets the break that ends the loop. A leading '0' is taken as a flag, never as part of the
    // width.
    switch (*p) {
      case ' ':
        field.space = true;
        continue;
      case '+':
        field.plus = true;
        continue;
      case '-':
        field.left = true;
        continue;
      case '0':
        field.zero = true;
        continue;
      case '#':
        field.alt = true;
        continue;
      case '!':
        field.bang = true;
        continue;
      case '\0':
        return false;
    }
    break;
  }
  if (*p == '*') {
    int width = va_arg(args.list, int);
    if (width < 0) field.left = true;
    field.width = Magnitude(width);
    ++p;
  } else {
    field.width = ReadNumber(p);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      field.precision = Magnitude(va_arg(args.list, int));
      ++p;
    } else {
      field.precision = ReadNumber(p);
    }
  }
  switch (*p) {
    case 'l':
      p += p[1] == 'l' ? 2 : 1;
      // The conversion character is not known yet, so both meanings are set: "%ld" uses long_size
      // and "%ls" uses wide.
      field.long_size = field.wide = true;
      break;
    case 'I':
      if (p[1] != '6' || p[2] != '4') return false;
      p += 3;
      field.long_size = true;
      break;
    case 'w':
      ++p;
      field.wide = true;
      break;
    case 'z':
      ++p;
      field.long_size = true;
      break;
  }
  return true;
}

// Converts one specification whose conversion character is at `p`; false
// for an unknown conversion.
bool Convert(std::string& out, const char*& p, const PrintField& field, Arguments& args) {
  char c = *p;
  // This must come before the lookup, as it keeps the index inside the table. It also catches a
  // format that ends after a width, as in "%5", since NUL is below '%'.
  if (c < kFirstConversion || c > kLastConversion) return false;
  const StringFormatRow* row = &kStringFormatTypes.rows[c - kFirstConversion];
  ++p;
  StringFormatType type = row->type;
  bool json = false;
  if (type == StringFormatType::kInteger && c == 'i' && std::strncmp(p, "pv4", 3) == 0) {
    p += 3;
    type = StringFormatType::kIpv4;
  } else if (type == StringFormatType::kJsonString) {
    json = true;
    // The following letter replaces the row but json stays set. For another character, as in
    // "%jd", the row of 'j' prints a string and the 'd' remains literal text.
    if (*p == 'G' || *p == 'g' || *p == 'f' || *p == 'c' || *p == 's') {
      row = &kStringFormatTypes.rows[*p++ - kFirstConversion];
      type = row->type;
    }
  }
  switch (type) {
    case StringFormatType::kInteger:
    case StringFormatType::kPointer:
    case StringFormatType::kOrdinal:
      PrintInteger(out, *row, field, args);
      return true;
    case StringFormatType::kFixed:
      core::impl::PrintFloat(out, va_arg(args.list, double), 'f', row->upper, json, field);
      return true;
    case StringFormatType::kExponent:
      core::impl::PrintFloat(out, va_arg(args.list, double), 'e', row->upper, json, field);
      return true;
    case StringFormatType::kGeneral:
      core::impl::PrintFloat(out, va_arg(args.list, double), 'g', row->upper, json, field);
      return true;
    case StringFormatType::kString:
    case StringFormatType::kJsonString:
      PrintString(out, *row, json, field, args);
      return true;
    case StringFormatType::kCharacter:
      PrintCharacter(out, *row, json, field, args);
      return true;
    case StringFormatType::kPercent: {
      // No argument is read, but the width still applies: "%5%" prints four blanks and the sign.
      size_t begin = out.size();
      out += '%';
      PadToWidth(out, begin, field);
      return true;
    }
    case StringFormatType::kIpv4:
      PrintIpv4(out, field, args);
      return true;
    default:
      CHECK_ASSERT(type == StringFormatType::kUnknown, "Invalid string format type encountered [%d]", static_cast<int>(type));
      return false;
  }
}

}  // namespace

bool String_VPrintFormat(const char* format, std::string& out, va_list list) {
  CHECK_POINTER(format);
  // The output is emptied before the arguments are read, so no argument may point into it.
  out.clear();
  out.reserve(std::strlen(format));
  Arguments args;
  // Reading from a copy leaves the caller's list where it was. Failures below break out of the
  // loop instead of returning, so va_end is reached for them too.
  va_copy(args.list, list);
  bool result = true;
  for (const char* p = format;;) {
    const char* percent = std::strchr(p, '%');
    if (!percent) {
      out += p;
      break;
    }
    out.append(p, percent);
    p = percent + 1;
    // A lone '%' at the very end is literal text and counts as success, so "100%" prints as it
    // stands.
    if (*p == '\0') {
      out += '%';
      break;
    }
    PrintField field;
    // Both helpers advance p past what they consumed, and Convert runs just when ReadField
    // succeeded. For "a%d%y" with 5 the result is false and the output "a5".
    if (!ReadField(p, field, args) || !Convert(out, p, field, args)) {
      result = false;
      break;
    }
  }
  va_end(args.list);
  return result;
}

bool String_PrintFormat(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool result = String_VPrintFormat(format, out, args);
  va_end(args);
  return result;
}

std::string String_Print(const char* format, ...) {
  std::string out;
  va_list args;
  va_start(args, format);
  String_VPrintFormat(format, out, args);
  va_end(args);
  return out;
}
