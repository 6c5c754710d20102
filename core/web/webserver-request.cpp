// Parsing and judging the request heads of the embedded HTTP server.
#include "core/web/webserver-request.h"

#include <limits>

#include "core/core.h"
#include "core/text/str.h"

namespace core {
namespace {

// Blanks here are space and tab alone. The result is a view into the caller's bytes, and text made
// of blanks comes back empty.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IEquals(std::string_view a, std::string_view b) { return StringCaseEqualTo{}(a, b); }

// Whether a comma-separated header value lists `token`.
bool ListsToken(std::string_view value, std::string_view token) {
  // Each turn tests the text before the next comma and then cuts it off with the comma. For
  // "keep-alive, Close" and the token "close", the second turn sees " Close", which matches once
  // trimmed and compared without case. Without a comma, substr takes all that is left.
  while (!value.empty()) {
    const size_t comma = value.find(',');
    if (IEquals(Trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// Decimal digits only, no sign, no overflow.
bool ParseLength(std::string_view text, int64_t* length) {
  // An empty value has no digits to refuse, so the loop alone would read it as 0.
  if (text.empty()) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    // Tested before the multiplication, since signed overflow is undefined. The largest value is
    // 9223372036854775807: after 922337203685477580 a digit 7 still passes, while 8 lowers the
    // limit to 922337203685477579 and fails.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *length = value;
  return true;
}

// For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the method is "GET", the url "/a" and the
// version "1.1". `out` is filled after the last check, so a refused line leaves it as it was.
bool ParseRequestLine(std::string_view line, WebServerRequestHead* out) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return false;
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return false;
  const std::string_view protocol = line.substr(second + 1);
  const size_t slash = protocol.find('/');
  // With a space refused here too, an accepted line holds exactly two, and its three parts cannot
  // be divided in another way.
  if (slash == std::string_view::npos || protocol.find(' ') != std::string_view::npos) return false;
  const std::string_view version = protocol.substr(slash + 1);
  if (version.empty() || version.size() > 79) return false;
  out->method.assign(line.substr(0, first));
  out->url.assign(line.substr(first + 1, second - first - 1));
  out->version.assign(version);
  return true;
}

std::string_view CutTrailingBlanks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Gives back an offset and not a pointer, because a later append may move the text. The NUL lets
// WebServerRequestHeaders_Find hand out a part as a C string.
uint32_t Append(std::string* text, std::string_view part) {
  const auto at = static_cast<uint32_t>(text->size());
  text->append(part);
  text->push_back('\0');
  return at;
}

// One header line into `headers`; the colon is looked for after the first
// character, so a name is never empty.
void AddLine(WebServerRequestHeaders* headers, std::string_view line) {
  const size_t colon = line.size() > 1 ? line.find(':', 1) : std::string_view::npos;
  const std::string_view name = colon == std::string_view::npos ? line : CutTrailingBlanks(line.substr(0, colon));
  // The value starts as kNoValue, and lines without a usable colon and Cookie lines keep it.
  WebServerRequestHeaders::Entry entry{0, static_cast<uint32_t>(name.size()), WebServerRequestHeaders::kNoValue};
  entry.name = Append(&headers->text, name);
  // A "Cookie" line's value is its pairs, which no look-up gives.
  if (colon != std::string_view::npos && !IEquals(name, "Cookie")) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    entry.value = Append(&headers->text, CutTrailingBlanks(value));
  }
  headers->entries.push_back(entry);
}

}  // namespace

bool WebServer_ParseRequestHead(std::string_view head, WebServerRequestHeaders* headers, WebServerRequestHead* out) {
  *out = WebServerRequestHead{};
  // The early returns below leave this -1 in place; it is replaced once the header lines have been
  // read.
  out->refusal = -1;
  // Emptied before any check, so a malformed head cannot leave the previous request's headers to
  // be found.
  if (headers != nullptr) {
    headers->text.clear();
    headers->entries.clear();
  }
  // Every line ends in CR LF; nothing else may break or end one.
  for (size_t i = 0; i < head.size(); ++i) {
    const char c = head[i];
    // Most bytes are none of the three.
    if (static_cast<unsigned char>(c) > '\r') continue;
    if (c == '\0') return false;
    // Looking both ways pairs each CR with an LF, so the searches for CR LF below see the same
    // line ends as any reader that splits on a single CR or LF.
    if (c == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n')) return false;
    if (c == '\n' && (i == 0 || head[i - 1] != '\r')) return false;
  }
  std::string_view rest = head;
  const size_t line_end = rest.find("\r\n");
  if (line_end == std::string_view::npos || !ParseRequestLine(rest.substr(0, line_end), out)) return false;
  rest.remove_prefix(line_end + 2);
  // The request line is in `out`: only the header lines go to `headers`.

  bool has_length = false;
  int refusal = 0;
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    // The empty line ends the head; later bytes are not read as headers.
    if (line.empty()) break;
    if (headers != nullptr) AddLine(headers, line);
    // A folded continuation line cannot be framed reliably.
    if (line.front() == ' ' || line.front() == '\t') {
      // The remaining lines are still read, so the Connection and Expect answers are filled in for
      // a refused request too.
      refusal = 400;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (IEquals(name, "Content-Length")) {
      int64_t length = 0;
      // Two lines of "5" agree and pass; "5" and then "6" give 400, and content_length keeps the
      // 5.
      if (!ParseLength(value, &length) || (has_length && length != out->content_length)) {
        refusal = 400;
      } else {
        out->content_length = length;
        has_length = true;
      }
    } else if (IEquals(name, "Transfer-Encoding")) {
      // A 400 outranks 501 in either order: an earlier one is kept here, and a later one
      // overwrites the 501.
      if (refusal == 0) refusal = 501;
    } else if (IEquals(name, "Connection")) {
      // Tokens add up over several Connection lines, so a later line cannot undo an earlier
      // "close".
      out->connection_close = out->connection_close || ListsToken(value, "close");
      out->connection_keep_alive = out->connection_keep_alive || ListsToken(value, "keep-alive");
    } else if (IEquals(name, "Expect")) {
      out->expect_continue = IEquals(value, "100-continue");
    }
  }
  out->refusal = refusal;
  return refusal == 0;
}

bool WebServerRequestHeaders_Find(const WebServerRequestHeaders* headers, std::string_view name, const char** value) {
  CHECK_POINTER(headers);
  CHECK_POINTER(value);
  *value = nullptr;
  for (const WebServerRequestHeaders::Entry& entry : headers->entries) {
    // The sizes are compared first, which spares most entries the comparison without case.
    if (entry.name_size != name.size() || !IEquals(std::string_view(headers->text).substr(entry.name, entry.name_size), name))
      continue;
    // The search stops at the first line of that name, even if a later one has a value.
    if (entry.value == WebServerRequestHeaders::kNoValue) return false;
    *value = headers->text.c_str() + entry.value;
    return true;
  }
  return false;
}

}  // namespace core
