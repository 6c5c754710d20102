// Decimal numbers in the texts that programs, files and peers read: always
// with '.' for the decimal point, whatever locale the process runs in (a
// desktop in German would have strtod stop at the '.' of "1.5").
#pragma once

#include <cstddef>
#include <string_view>

// The number at the start of text, read as strtod reads it in the "C"
// locale: leading blanks and one '+' or '-' skipped, then decimal digits
// with '.' as the decimal point and an optional exponent, "0x" hexadecimal
// digits, or "inf"/"infinity"/"nan". The result is how many bytes were read:
// 0 when no number starts the text (*value is then 0). A value beyond the
// double range reads as +-HUGE_VAL, one below its smallest as 0. Any thread.
// Null value: "Pointer is NULL".
size_t String_ReadDouble(std::string_view text, double* value);
