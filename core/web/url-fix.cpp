// Repairs a URL typed by a person: scheme from the port, trimmed blanks, encoded unsafe bytes.
#include <algorithm>
#include <map>
#include <string>

#include "core/core.h"
#include "core/files/path.h"
#include "core/web/url.h"

namespace {

struct PortScheme {
  int port;
  const char* scheme;
};

// Consulted only for text without "://": port 443 gives "https", while a port not listed, such as
// 8080, gives "http".
constexpr PortScheme kPortSchemes[] = {
    {443, "https"}, {80, "http"}, {21, "ftp"}, {23, "telnet"}, {8000, "shout"}, {70, "gopher"},
};

constexpr const char kDefaultSafe[] = "@*-_./:\\";

// The scheme a text without one is given: by its explicit port, http when it
// has none. A port with no scheme of its own is still reached over http.
const char* SchemeForPort(int port) {
  for (const PortScheme& row : kPortSchemes)
    if (row.port == port) return row.scheme;
  return "http";
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void Trim(std::string& text) {
  const size_t first = text.find_first_not_of(" \r\n");
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  // The end is cut first, so that `first` is still a valid index for the second erase.
  text.erase(text.find_last_not_of(" \r\n") + 1);
  text.erase(0, first);
}

void CutAtHash(std::string& text) {
  const size_t hash = text.find('#');
  if (hash != std::string::npos) text.erase(hash);
}

// The query of `url` without its leading '?' characters.
std::string QueryBody(const std::string& url) {
  std::string_view query = URL_ParseQuery(url.c_str());
  if (query.data() == nullptr) return {};
  while (!query.empty() && query.front() == '?') query.remove_prefix(1);
  return std::string(query);
}

// The separators and '%' would be misread when the pair is split again: the value "a&b" must be
// written as "a%26b". The upper range covers DEL and the bytes of UTF-8 sequences.
bool NeedsEscapeInPair(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '%' || c == '&' || c == '=' || c == '#';
}

// Writes a decoded key or value back so that it reads as the same pair.
void AppendPairText(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  // Must be unsigned: as a negative char, a byte such as 0xC3 would index kHex out of bounds; here
  // it gives "%C3".
  for (unsigned char c : text) {
    if (NeedsEscapeInPair(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

std::string URL_FixPath(std::string_view text, bool spaces_as_plus) {
  // While `normalising` is set, backslashes become '/' and a doubled separator becomes one. A file
  // URL starts without it, so that the slashes after "file:" survive.
  bool normalising = !StartsWith(text, "file://");
  bool colon_seen = false;
  bool in_query = false;
  bool in_fragment = false;
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char last = out.empty() ? '\0' : out.back();
    if (colon_seen && !in_query && !in_fragment && !normalising) normalising = c != '/' && c != '\\';
    if (c == '\\') {
      if (!normalising)
        out += c;
      else if (last != '/')
        out += '/';
    } else if (c == ' ') {
      out += spaces_as_plus ? "+" : "%20";
    } else if (c == '/' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (normalising && last != ':' && (next == '/' || next == '\\')) ++i;
      out += '/';
    } else {
      out += c;
      // A '?' behind a '#' belongs to the fragment and starts no query.
      if (c == '?' && !in_fragment) {
        in_query = true;
        normalising = false;
      } else if (c == ':') {
        colon_seen = true;
      } else if (c == '#') {
        in_fragment = true;
        normalising = false;
      }
    }
  }
  URL_FixRelativePath(out);
  return out;
}

void URL_FixRelativePath(std::string& url) {
  const char* path = nullptr;
  if (!URL_ParsePathPtr(url.c_str(), &path)) return;
  // Kept as an offset because `path` points into `url` and may dangle once the string is changed.
  const size_t start = static_cast<size_t>(path - url.c_str());
  size_t tail = url.find('?', start);
  if (tail == std::string::npos) tail = url.find('#', start);
  // The tail is set aside while the path is fixed, so that a "../" inside a query value such as
  // "?u=../b" is left alone.
  std::string rest;
  if (tail != std::string::npos) {
    rest = url.substr(tail);
    url.erase(tail);
  }
  Path_Fix(url, '/', start);
  url += rest;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends one segment to `out`, decoded when asked; false when it holds a
// byte that would end or split it.
bool TakeSegment(std::string_view raw, bool decode, std::string* out) {
  for (size_t at = 0; at < raw.size(); ++at) {
    char c = raw[at];
    // A '%' without two hex digits behind it stays as it is, as in "%4" or "%zz". Decoding happens
    // once: "%252e" becomes the text "%2e", not a dot.
    if (decode && c == '%' && at + 2 < raw.size() && HexValue(raw[at + 1]) >= 0 && HexValue(raw[at + 2]) >= 0) {
      c = static_cast<char>(HexValue(raw[at + 1]) * 16 + HexValue(raw[at + 2]));
      at += 2;
      // The path is already split at its slashes, so a decoded "%2F" would add a separator inside
      // a segment.
      if (c == '/') return false;
    }
    // Tests the decoded byte too, so with `decode` "%00", "%3F" and "%23" are refused like the
    // plain characters. What was appended before stays in `out`; the caller clears it.
    if (c == '\0' || c == '?' || c == '#') return false;
    out->push_back(c);
  }
  return true;
}

}  // namespace

bool URL_NormalizeRequestPath(std::string_view path, bool decode, std::string* out) {
  CHECK_POINTER(out);
  // Built in place, one segment after the other (a server does this for
  // every request): no segment holds a "/", so ".." drops what follows the
  // last one.
  out->clear();
  out->push_back('/');
  bool directory = false;
  // Runs once more at path.size(), so that "/a/" ends in an empty segment, which marks a
  // directory. An empty path gives "/".
  for (size_t at = 0; at <= path.size();) {
    const size_t end = std::min(path.find('/', at), path.size());
    const size_t before = out->size();
    if (before > 1) out->push_back('/');
    const size_t start = out->size();
    if (!TakeSegment(path.substr(at, end - at), decode, out)) {
      out->clear();
      return false;
    }
    // Taken from the output, after decoding, so that with `decode` "%2e%2e" counts as "..".
    const std::string_view segment = std::string_view(*out).substr(start);
    // A path ending in a separator, "." or ".." names a directory.
    directory = segment.empty() || segment == "." || segment == "..";
    if (segment == "..") {
      // For "/a/b/.." the output is "/a/b" with `before` 4; the last slash up to index 3 is at 2,
      // which leaves "/a". The minimum of 1 keeps the root, so ".." cannot climb above it.
      out->resize(std::max<size_t>(1, out->rfind('/', before - 1)));
    } else if (directory) {
      out->resize(before);
    }
    at = end + 1;
  }
  if (directory && out->size() > 1) out->push_back('/');
  return true;
}

std::string URL_Fix(std::string_view text, bool spaces_as_plus) {
  if (text.empty()) return {};
  if (StartsWith(text, "javascript:") || StartsWith(text, "mailto:")) return std::string(text);
  std::string out;
  if (text.find("://") == std::string_view::npos) {
    // URL_ParsePort takes a C string, and the view need not end in a NUL.
    const std::string copy(text);
    const int port = URL_ParsePort(copy.c_str());
    out = SchemeForPort(port == 0 ? 80 : port);
    out += "://";
  }
  out += URL_FixPath(text, spaces_as_plus);
  Trim(out);
  return out;
}

std::string URL_JoinQuery(std::string_view url, std::string_view extra) {
  std::string result = URL_Fix(url, false);
  URL_RemoveQuery(result);
  // The map keeps one value per key and sorts the keys. The pairs of `extra` are added last and
  // win: "b=2&a=1" joined with "b=3" gives "?a=1&b=3".
  std::map<std::string, std::string> pairs;
  auto add = [](void* user, int, const std::string& key, const std::string& value) {
    (*static_cast<std::map<std::string, std::string>*>(user))[key] = value;
    return true;
  };
  // The query is read from the untouched text, since `result` has lost its own. `own` points into
  // this string, which must outlive it.
  const std::string original(url);
  const std::string_view own = URL_ParseQuery(original.c_str());
  if (own.data() != nullptr) URL_SplitQuery(own, &pairs, add);
  URL_SplitQuery(extra, &pairs, add);
  if (pairs.empty()) return result;

  std::string query = "?";
  for (const auto& [key, value] : pairs) {
    if (query.size() > 1) query += '&';
    AppendPairText(query, key);
    query += '=';
    AppendPairText(query, value);
  }
  // The query has to stand before a fragment, or it would be read as part of it.
  const size_t hash = result.find('#');
  result.insert(hash == std::string::npos ? result.size() : hash, query);
  return result;
}

std::string URL_Join(std::string_view base, std::string_view reference) {
  std::string b = URL_Fix(base, false);
  std::string r = URL_FixPath(reference, false);
  if (reference.find("://") != std::string_view::npos) return r;

  // The queries are taken out before they are removed from `b` and `r`, which must be bare paths
  // when they are merged below.
  std::string query = QueryBody(b);
  CutAtHash(query);
  URL_RemoveQuery(b);
  CutAtHash(b);

  const std::string reference_query = QueryBody(r);
  if (!reference_query.empty() && reference_query.front() != '#') {
    if (!query.empty()) query += '&';
    // The base's query is kept and the reference's goes behind it, so that URL_JoinQuery lets the
    // reference win: "a=1&a=2" ends as "a=2".
    query += reference_query;
  }
  CutAtHash(query);
  URL_RemoveQuery(r);
  CutAtHash(r);

  const char* path = nullptr;
  const bool base_has_path = URL_ParsePathPtr(b.c_str(), &path);
  if (!r.empty() && (r.front() == '/' || r.front() == '\\')) {
    if (base_has_path) b.erase(static_cast<size_t>(path - b.c_str()));
    b += r;
  } else if (!r.empty()) {
    URL_RemoveFilename(b);
    if (!base_has_path) b += '/';
    b += r;
  }
  if (!query.empty()) b = URL_JoinQuery(b, query);

  const std::string reference_text(reference);
  const std::string base_text(base);
  // Read from the original texts, because the working copies were cut at '#'. The reference's
  // fragment goes before the base's.
  std::string_view fragment = URL_ParseFragment(reference_text.c_str());
  if (fragment.empty()) fragment = URL_ParseFragment(base_text.c_str());
  b += fragment;
  return URL_Fix(b, false);
}

std::string URL_Encode(std::string_view text, bool query_started, const char* safe) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string_view allowed = safe != nullptr ? safe : kDefaultSafe;
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // The range test comes first, so that bytes of UTF-8 sequences are escaped whatever the locale
    // calls a letter.
    const bool plain = (c < 0x80 && std::isalnum(c)) || (c != '\0' && allowed.find(static_cast<char>(c)) != std::string_view::npos);
    if (plain) {
      out += static_cast<char>(c);
    } else if (c == '?' && !query_started) {
      // Only the first '?' passes as the start of the query: "a?b?c" becomes "a?b%3Fc" when
      // neither the caller nor `safe` says otherwise.
      out += '?';
      query_started = true;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}
