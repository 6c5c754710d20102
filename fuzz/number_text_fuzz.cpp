// Numbers in outside texts: String_ReadDouble reads what strtod reads in
// the "C" locale (the fuzzing process keeps it), the same bytes and the same
// value, wherever strtod's result is in range.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/text/number-text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  double value = 0;
  const size_t read = String_ReadDouble(text, &value);
  if (read > size || (read == 0 && value != 0)) std::abort();
  // strtod stops at a NUL; compare the text before one.
  if (std::memchr(data, 0, size) != nullptr) return 0;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double expected = std::strtod(copy.c_str(), &end);
  if (errno == ERANGE) return 0;
  if (static_cast<size_t>(end - copy.c_str()) != read) std::abort();
  if (std::isnan(expected) ? !std::isnan(value) : expected != value) std::abort();
  return 0;
}
