// The header lines of a response head of the embedded HTTP server, kept as
// the text that goes out: "Name: value" CR LF per header, in the order the
// names were first set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

struct WebServerHeadLines {
  std::string text;
  // Bit n is set when a name whose mark (WebServerHead_Set) is n is in
  // `text`: a name whose bit is clear is new without a look.
  uint64_t name_marks = 0;
};

// Sets header `name` in `lines`. A name set before keeps its place and
// takes the new value; a new one goes last. Names match exactly, as set.
// False, and `lines` unchanged, for an empty name, a name holding a colon,
// or a CR, LF or NUL in the name or the value: such a text would start a
// header line of its own.
bool WebServerHead_Set(WebServerHeadLines* lines, std::string_view name, std::string_view value);
// No lines; the text keeps its room.
void WebServerHead_Clear(WebServerHeadLines* lines);

}  // namespace core
