// Conversion between paths and "file:" URLs.
#include <strings.h>

#include <string>

#include "core/files/path.h"
#include "core/platform/platform-dirs.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Characters a URL path carries as they are: unreserved, sub-delimiters,
// ':', '@' and '/'. Everything else, '%', '?', '#' and blanks included, is
// escaped so that the path comes back unchanged.
bool KeepsInUrl(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '/':
      return true;
    default:
      return false;
  }
}

std::string Escape(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (KeepsInUrl(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; a '%' without two hex digits stays as it is. An
// escaped NUL cannot be part of a path: the answer is then empty.
std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      const char value = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      if (value == '\0') return {};
      out.push_back(value);
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

std::string Path_ConvertToURL(std::string_view path) {
  std::string url;
  if (path.size() >= 2 && IsSeparator(path[0]) && path[1] == path[0]) {
    url = "file:" + std::string(path);
  } else if (!path.empty() && IsSeparator(path[0])) {
    url = "file://" + std::string(path);
  } else {
    std::string absolute = Platform_GetCurrentDirectory() + std::string(path);
    url = "file://" + Path_Fix(absolute, 0);
  }
  for (char& c : url)
    if (c == '\\') c = '/';
  return "file:" + Escape(std::string_view(url).substr(5));
}

std::string Path_ConvertFromURL(std::string_view url) {
  if (url.substr(0, 5) != "file:") return {};
  std::string_view rest = url.substr(5);
  // A query or fragment is no part of the path (escaped '?' and '#' are).
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.substr(0, 1) == ".") return Unescape(rest);
  if (rest.substr(0, 2) != "//") return {};
  std::string_view after = rest.substr(2);
  if (after.substr(0, 1) == "/") {
    const size_t last = after.find_first_not_of('/');
    return Unescape(last == std::string_view::npos ? std::string_view("/") : after.substr(last - 1));
  }
  for (std::string_view host : {std::string_view("localhost/"), std::string_view("127.0.0.1/")})
    if (StartsWithNoCase(after, host)) return Unescape(after.substr(host.size() - 1));
  if (after.empty()) return {};
  return Unescape("//" + std::string(after));
}
