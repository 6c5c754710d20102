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
  // and no name a colon: a name starts the text or follows an LF, and ends
  // at its line's first colon.
  for (size_t at = lines->find(name); at != std::string::npos; at = lines->find(name, at + 1)) {
    const size_t after = at + name.size();
    if ((at != 0 && (*lines)[at - 1] != '\n') || after >= lines->size() || (*lines)[after] != ':') continue;
    const size_t value_start = after + 2;
    lines->replace(value_start, lines->find("\r\n", value_start) - value_start, value);
    return true;
  }
  lines->append(name);
  lines->append(": ");
  lines->append(value);
  lines->append("\r\n");
  return true;
}

}  // namespace core
