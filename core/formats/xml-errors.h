// The XML reader's last-error codes and their names.
#pragma once

namespace core::xml {

constexpr int kErrorNone = 0;
constexpr int kErrorZeroLength = 1;  // empty input

// "Unknown" for 0, "ZeroLength" for 1, "Unknown" for any other code. Any thread.
const char* TranslateError(int code);

}  // namespace core::xml
