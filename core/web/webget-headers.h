// Readers of HTTP header blocks. A header block is CRLF-separated lines
// ending with an empty line; a header line is a name, a colon and a value.
// The texts come from servers: every helper accepts any bytes, never reads
// outside the given view and answers "nothing" for what it cannot read.
// Views returned point into the caller's text. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core::webget {

// The first line (without its line end) that begins with `name`, compared
// ignoring case, directly followed by ":"; empty when there is none.
std::string_view HeaderFind(std::string_view block, std::string_view name);

// Name and value of one header line: the name before the first ":" (a ":"
// in first position does not count), the value after it with leading blanks
// and tabs skipped and trailing blanks, tabs and the line end cut. False
// (outputs untouched) when the line has no such ":".
bool HeaderGet(std::string_view line, std::string_view* name, std::string_view* value);

// The value of the first line found as by HeaderFind; no value when none.
std::optional<std::string_view> HeaderGetValue(std::string_view block, std::string_view name);

// One parameter "key=value" of a parameter list such as
// `attachment; filename="a.zip"`.
struct HeaderParam {
  std::string_view key;
  std::string_view value;
};

// Reads the parameter at the start of `text`: leading blanks and tabs
// skipped, it ends at `separator`, CR or LF; the key is the text before "=",
// the value the text after it with leading blanks and tabs skipped and one
// pair of surrounding double or single quotes removed (a piece without "="
// is a key with an empty value). `rest` (may be null) receives the text
// after the separator, empty at the end of the list. No value for an empty
// text.
std::optional<HeaderParam> HeaderParamGet(std::string_view text, std::string_view* rest, char separator);

// The value of the first parameter whose key equals `name` exactly
// (case-sensitive); no value when none does.
std::optional<std::string_view> HeaderParamGet(std::string_view text, std::string_view name, char separator);

// Whether text holds CR, LF or NUL: as part of a header line it would end
// the line early and start one of its own.
bool HasLineBreak(std::string_view text);

}  // namespace core::webget

// The first line of `block` including its CRLF; empty when the block holds
// no CRLF or begins with one.
std::string_view WebGet_HeaderEnum(std::string_view block);

// The integer after the first blank of a status line ("HTTP/1.1 404 ...");
// true when it is above 99. `code` receives 0 when there is none.
bool WebGet_HeaderGetHTTPCode(std::string_view status_line, int* code);

// The text after the second blank of a status line ("Not Found"); empty when
// there is none. The line end is not part of it.
std::string_view WebGet_HeaderGetHTTPStatus(std::string_view status_line);

// Decodes the first "Content-Range" line of a block as
// WebGet_HeaderValueDecodeContentRange does; false when there is none.
bool WebGet_HeaderDecodeContentRange(std::string_view block, int64_t* first, int64_t* last,
                                     int64_t* total = nullptr);

// Decodes "bytes FIRST-LAST/TOTAL" (TOTAL may be "*") or "bytes */TOTAL".
// The outputs start as 0, -1, -1 (total may be null). True when last is not
// below first, or, for the form without a range, when a total is given.
bool WebGet_HeaderValueDecodeContentRange(std::string_view value, int64_t* first, int64_t* last,
                                          int64_t* total);

// Decodes the first range of a "Range" value: "bytes=FIRST-LAST",
// "bytes=FIRST-" (last -1) or the suffix form "bytes=-N" (first -N,
// last -1). False when malformed, when last is below first, or for the
// empty suffix "bytes=-0".
bool WebGet_HeaderValueDecodeRange(std::string_view value, int64_t* first, int64_t* last);

// Adds one item per line of `block` to `dictionary`, up to the first empty
// line: key = the name (trailing blanks cut), value = the text after ":" and
// blanks; a "Cookie" line becomes a Dictionary of its name=value pairs
// (separated by ";"); a line without ":" becomes a key without value. With
// `first_line_as_list` the first line becomes an unnamed list of its words,
// at most three ("HTTP/1.1", "404", "Not Found"). False for a null
// Dictionary.
bool WebGet_HeaderToDictionary(std::string_view block, void* dictionary, bool first_line_as_list);

// The reverse of WebGet_HeaderToDictionary: "name: value" CRLF for each
// keyed item (a Dictionary item as name=value pairs joined with ";"), an
// unnamed list (the status line) as its words joined with blanks, and one
// CRLF at the end. Values holding CR, LF or NUL are left out, so no item can
// start a line of its own.
std::string WebGet_HeaderFromDictionary(void* dictionary);
