// The header lines of the embedded HTTP server's response heads.
#include "core/web/webserver-head.h"

#include "core/core.h"
#include "core/web/webget-headers.h"

namespace core {

bool WebServerHead_Set(std::string* lines, std::string_view name, std::string_view value) {
  CHECK_POINTER(lines);
  if (name.empty() || name.find(':') != std::string_view::npos || webget::HasLineBreak(name) ||
      webget::HasLineBreak(value)) {
    return false;
  }
  // Every line is "name: value\r\n" with neither part holding a line break
  // and no name a colon, so a line's name ends at its first colon.
  size_t start = 0;
  while (start < lines->size()) {
    const size_t end = lines->find("\r\n", start);
    CHECK_ASSERT(end != std::string::npos, "Header line without its end");
    if (lines->compare(start, name.size(), name) == 0 && start + name.size() < end &&
        (*lines)[start + name.size()] == ':') {
      const size_t value_start = start + name.size() + 2;
      lines->replace(value_start, end - value_start, value);
      return true;
    }
    start = end + 2;
  }
  lines->append(name);
  lines->append(": ");
  lines->append(value);
  lines->append("\r\n");
  return true;
}

}  // namespace core
