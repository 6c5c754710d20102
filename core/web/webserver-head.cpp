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
  // The mark mixes the size with the first and the last byte: the names one
  // response sets (several of them 4, 6 or 13 bytes long) then have bits of
  // their own, and each new one goes last without a search of the text.
  const auto byte = [](char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)); };
  const unsigned mark = (static_cast<unsigned>(name.size()) ^ (byte(name.back()) << 1) ^ byte(name.front())) % 64;
  const uint64_t mark_bit = uint64_t{1} << mark;
  // Every line is "name: value\r\n" with neither part holding a line break
  // and no name a colon: a name starts the text or follows an LF, and ends
  // at its line's first colon.
  size_t at = (lines->name_marks & mark_bit) != 0 ? text.find(name) : std::string::npos;
  for (; at != std::string::npos; at = text.find(name, at + 1)) {
    const size_t after = at + name.size();
    if ((at != 0 && text[at - 1] != '\n') || after >= text.size() || text[after] != ':') continue;
    const size_t value_start = after + 2;
    text.replace(value_start, text.find("\r\n", value_start) - value_start, value);
    return true;
  }
  lines->name_marks |= mark_bit;
  text.append(name);
  text.append(": ");
  text.append(value);
  text.append("\r\n");
  return true;
}

void WebServerHead_Clear(WebServerHeadLines* lines) {
  CHECK_POINTER(lines);
  lines->text.clear();
  lines->name_marks = 0;
}

}  // namespace core
