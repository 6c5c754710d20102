// The system's printf-style formatting engine.
//
// Log lines, fatal-check messages, stream prints and the text of
// floating-point dictionary values are all formatted here, never with the
// platform's vsnprintf. The language follows the familiar printf rules for
// flags (' ', '+', '-', '0', '#'), width, precision ('*' allowed) and the
// common conversions, with these differences, on which format strings rely:
//
//  - Sizes: "l"/"ll", "I64" and "z" read 64-bit integers; "l" and "w" select
//    wide text (wchar_t, UTF-32) for 's' and a UTF-16 code unit for 'c'.
//    There is no "h", "hh", "j" or "L" size.
//  - Flag '!': UTF-16 text for 's' and 'c'; for floating point, trailing
//    zeros removed but one decimal kept, and 26 significant digits instead
//    of 16; for integers the alternate prefix. Flag '#' also selects UTF-32
//    text for 's' and 'c'.
//  - Integers: '0' raises the number of digits to the width; the alternate
//    prefix goes in front of the zeros. "%r" prints an English ordinal
//    ("1st", "12th"); "%p" prints 16 upper-case hex digits when no width is
//    given.
//  - Floating point: the precision defaults to 12; a tie rounds away from
//    zero; at most 16 (26 with '!') significant digits are printed, further
//    digits print as '0'; "NaN" and "Inf" are the texts of the special values.
//  - "%C" and "%S" upper-case their character or text; "%s" of a null
//    pointer prints nothing; a precision above 1 on 'c' repeats it.
//  - "%ipv4" and "%v": a pointer to 4 bytes printed as a dotted address.
//  - "%jg", "%jG", "%jf": JSON numbers: not-a-number prints "null",
//    infinity prints as 1e310, no width padding. "%js" (or 'j' before any
//    other character, which is then not consumed): the text escaped for a
//    JSON string literal (core::JsonEscape), without quotes. "%jc": the
//    character, with NUL, BEL, BS, TAB, LF, VT, FF, CR, ESC and the backslash
//    written as "\0", "\a", "\b", "\t", "\n", "\v", "\f", "\r", "\e", "\\".
//
// A null format stops the process with "Pointer is NULL".
#pragma once

#include <cstdarg>
#include <string>

// Replaces the content of `out` with the formatted text. True when the whole
// format was processed; false when a conversion specification is malformed (a
// NUL among the flags, "I" without "64") or names an unknown conversion: `out`
// then holds the text formatted before that specification.
bool String_VPrintFormat(const char* format, std::string& out, va_list args);

// The same with a variable argument list.
bool String_PrintFormat(std::string& out, const char* format, ...);

// The formatted text; the success flag is dropped.
std::string String_Print(const char* format, ...);
