// The request head rules of the embedded HTTP server, apart from its
// sockets: what a received head says and whether it may be served.
//
// A head is the bytes up to and including the first CR LF CR LF. Its lines
// must end in CR LF (a bare CR or LF, or a NUL, makes it malformed). The
// request line is "METHOD URL HTTP/VERSION". The body length comes only
// from "Content-Length" written in decimal digits, on any method; a sign,
// a base prefix, an overflowing value or two unequal values make the
// request unanswerable (400), as does any "Transfer-Encoding" (501): the
// server cannot frame such a body, and guessing would let one request's
// bytes be read as another.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core {

struct WebServerRequestHead {
  std::string method;
  std::string url;
  std::string version;       // after "HTTP/", at most 79 characters
  int64_t content_length = -1;
  bool connection_close = false;       // "Connection" holds "close"
  bool connection_keep_alive = false;  // "Connection" holds "keep-alive"
  bool expect_continue = false;        // "Expect: 100-continue"
  // 0 when the request may be served; else the status to answer with
  // before closing (400, 501), or -1 for a head too malformed to answer.
  int refusal = 0;
};

// A request's header lines for look-ups by name; kept by a connection and
// loaded again per request, so its room stays.
struct WebServerRequestHeaders {
  struct Entry {
    uint32_t name;
    uint32_t name_size;
    uint32_t value;  // kNoValue: the line has none to give
  };
  static constexpr uint32_t kNoValue = UINT32_MAX;
  // Each name and each value, ended by a NUL.
  std::string text;
  std::vector<Entry> entries;  // in the order of the lines
};

// Reads `head` (terminator included) into `out` and, when `headers` is not
// null, its header lines into `headers` (the request line is only in
// `out`): per line the name (trailing blanks cut) and the value after the
// colon and its blanks (trailing blanks cut). A line without a colon after
// its first character, and a "Cookie" line, have a name but no value.
// False when the request cannot be served (see out->refusal).
bool WebServer_ParseRequestHead(std::string_view head, WebServerRequestHeaders* headers, WebServerRequestHead* out);

// The value of the first header line named `name` (compared without case),
// valid until `headers` is loaded again; false, and *value null, when no
// line has the name or the first that has it has no value.
bool WebServerRequestHeaders_Find(const WebServerRequestHeaders* headers, std::string_view name, const char** value);

}  // namespace core
