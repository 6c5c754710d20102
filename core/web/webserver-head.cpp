// The header lines of the embedded HTTP server's response heads.
#include "core/web/webserver-head.h"

#include "core/core.h"
#include "core/web/webget-headers.h"

namespace core {

bool WebServerHead_Set(WebServerHeadLines* lines, std::string_view name, std::string_view value) {
  CHECK_POINTER(lines);
  if (name.empty() || name.find(':') != std::string_view::npos || webget::HasLineBreak(name) ||
      webget::HasLineBreak(value)) {
    return false;
  }
  std::string& text = lines->text;
  const uint64_t size_bit = uint64_t{1} << (name.size() % 64);
  // Every line is "name: value\r\n" with neither part holding a line break
  // and no name a colon: a name starts the text or follows an LF, and ends
  // at its line's first colon.
  size_t at = (lines->name_sizes & size_bit) != 0 ? text.find(name) : std::string::npos;
  for (; at != std::string::npos; at = text.find(name, at + 1)) {
    const size_t after = at + name.size();
    if ((at != 0 && text[at - 1] != '\n') || after >= text.size() || text[after] != ':') continue;
    const size_t value_start = after + 2;
    text.replace(value_start, text.find("\r\n", value_start) - value_start, value);
    return true;
  }
  lines->name_sizes |= size_bit;
  text.append(name);
  text.append(": ");
  text.append(value);
  text.append("\r\n");
  return true;
}

void WebServerHead_Clear(WebServerHeadLines* lines) {
  CHECK_POINTER(lines);
  lines->text.clear();
  lines->name_sizes = 0;
}

}  // namespace core
