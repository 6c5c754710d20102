// Readers of HTTP header blocks.
#include "core/web/webget-headers.h"

#include <charconv>

#include "core/data/dictionary.h"
#include "core/text/str.h"

namespace {

// Line ends are left out on purpose of the blank set: skipping blanks never moves past the end of
// a header line.
constexpr std::string_view kBlanks = " \t";

bool EqualsWithoutCase(std::string_view a, std::string_view b) { return core::StringCaseEqualTo{}(a, b); }

std::string_view SkipBlanks(std::string_view text) {
  const size_t start = text.find_first_not_of(kBlanks);
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// `chars` is a set, not a suffix: any mix of its characters is cut from the end. Like the other
// readers here it returns a view into the caller's text, which must outlive the result.
std::string_view CutTrailing(std::string_view text, std::string_view chars) {
  const size_t end = text.find_last_not_of(chars);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// The next line of `block` without its line end (LF, optionally after CR);
// `rest` receives what follows the line end.
std::string_view NextLine(std::string_view block, std::string_view* rest) {
  // A last line without LF still counts as a line; `rest` is then empty, which ends the callers'
  // loops.
  const size_t lf = block.find('\n');
  std::string_view line = lf == std::string_view::npos ? block : block.substr(0, lf);
  *rest = lf == std::string_view::npos ? std::string_view() : block.substr(lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// A decimal number of digits only, read in full; false on overflow or when
// anything but digits is present.
bool ParseCount(std::string_view text, int64_t* value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // from_chars accepts a leading minus and stops at the first non-digit, so both are tested here:
  // "-5" and "12a" fail. The number may already be in *value by then (12 for "12a"), so a caller
  // must not rely on it after false.
  return error == std::errc() && end == text.data() + text.size() && text.front() != '-' && text.front() != '+';
}

}  // namespace

namespace core::webget {

// A plain scan: find_first_of with a set walks the set per character, and
// this runs on every header of every answer.
bool HasLineBreak(std::string_view text) {
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

// The first matching line wins and comes back without its line end. The scan does not stop at an
// empty line, so pass the header block alone, without a body.
std::string_view HeaderFind(std::string_view block, std::string_view name) {
  while (!block.empty()) {
    std::string_view rest;
    const std::string_view line = NextLine(block, &rest);
    // The size test keeps the index in range, and the colon must follow the name directly, so
    // "Content" does not match a "Content-Range" line.
    if (line.size() > name.size() && line[name.size()] == ':' && EqualsWithoutCase(line.substr(0, name.size()), name)) {
      return line;
    }
    block = rest;
  }
  return {};
}

bool HeaderGet(std::string_view line, std::string_view* name, std::string_view* value) {
  // The search starts at the second character, so a leading colon belongs to the name: ":path: /a"
  // splits into ":path" and "/a".
  const size_t colon = line.size() > 1 ? line.find(':', 1) : std::string_view::npos;
  if (colon == std::string_view::npos) return false;
  *name = line.substr(0, colon);
  *value = CutTrailing(SkipBlanks(line.substr(colon + 1)), " \t\r\n");
  return true;
}

std::optional<std::string_view> HeaderGetValue(std::string_view block, std::string_view name) {
  const std::string_view line = HeaderFind(block, name);
  std::string_view found_name;
  std::string_view value;
  // A header that is present but empty gives an empty view; only a missing one gives nullopt.
  if (line.empty() || !HeaderGet(line, &found_name, &value)) return std::nullopt;
  return value;
}

std::optional<HeaderParam> HeaderParamGet(std::string_view text, std::string_view* rest, char separator) {
  text = SkipBlanks(text);
  if (text.empty()) {
    if (rest != nullptr) *rest = {};
    return std::nullopt;
  }
  const char ends[] = {separator, '\r', '\n'};
  // A piece ends at the separator or at the line end. After a line end `rest` is empty, so the
  // parameters of one line never run into the next: "max-age=60, no-cache" gives max-age with 60,
  // then no-cache.
  const size_t end = text.find_first_of(std::string_view(ends, 3));
  const std::string_view piece = end == std::string_view::npos ? text : text.substr(0, end);
  if (rest != nullptr) {
    *rest = end == std::string_view::npos || text[end] != separator ? std::string_view() : text.substr(end + 1);
  }
  HeaderParam param;
  const size_t equals = piece.find('=');
  // Without an equals sign the whole piece is the key, because substr takes npos as "to the end".
  param.key = CutTrailing(piece.substr(0, equals), kBlanks);
  if (equals != std::string_view::npos) {
    std::string_view value = CutTrailing(SkipBlanks(piece.substr(equals + 1)), kBlanks);
    // Two characters are needed so that a lone quote is not taken for both ends of a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    param.value = value;
  }
  return param;
}

std::optional<std::string_view> HeaderParamGet(std::string_view text, std::string_view name, char separator) {
  while (!text.empty()) {
    std::string_view rest;
    const std::optional<HeaderParam> param = HeaderParamGet(text, &rest, separator);
    if (!param) break;
    // Keys compare exactly here, unlike header names in HeaderFind. An empty piece, as in
    // "a=1,,b=2", has an empty key and does not end the search.
    if (param->key == name) return param->value;
    text = rest;
  }
  return std::nullopt;
}

}  // namespace core::webget

std::string_view WebGet_HeaderEnum(std::string_view block) {
  const size_t end = block.find("\r\n");
  // The line is returned with its CRLF, so a caller can step forward by its size. The empty line
  // that closes a block gives an empty result, as does text without CRLF.
  if (end == std::string_view::npos || end == 0) return {};
  return block.substr(0, end + 2);
}

bool WebGet_HeaderGetHTTPCode(std::string_view status_line, int* code) {
  *code = 0;
  const size_t blank = status_line.find(' ');
  if (blank == std::string_view::npos) return false;
  const std::string_view after = SkipBlanks(status_line.substr(blank + 1));
  const auto [end, error] = std::from_chars(after.data(), after.data() + after.size(), *code);
  if (error != std::errc()) *code = 0;
  // "HTTP/1.1 200 OK" gives 200. A number below 100 returns false yet stays in *code; missing
  // digits or an overflow leave 0.
  return *code > 99;
}

std::string_view WebGet_HeaderGetHTTPStatus(std::string_view status_line) {
  status_line = CutTrailing(status_line, "\r\n");
  const size_t first = status_line.find(' ');
  if (first == std::string_view::npos) return {};
  const size_t second = status_line.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  // The text after the second blank: "Not Found" for "HTTP/1.1 404 Not Found", and empty when the
  // line ends after the code.
  return status_line.substr(second + 1);
}

bool WebGet_HeaderDecodeContentRange(std::string_view block, int64_t* first, int64_t* last, int64_t* total) {
  int64_t unused_total = -1;
  const std::optional<std::string_view> value = core::webget::HeaderGetValue(block, "Content-Range");
  if (!value) {
    *first = 0;
    *last = -1;
    if (total != nullptr) *total = -1;
    return false;
  }
  return WebGet_HeaderValueDecodeContentRange(*value, first, last, total != nullptr ? total : &unused_total);
}

bool WebGet_HeaderValueDecodeContentRange(std::string_view value, int64_t* first, int64_t* last, int64_t* total) {
  int64_t unused_total = -1;
  if (total == nullptr) total = &unused_total;
  *first = 0;
  *last = -1;
  *total = -1;
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() || !EqualsWithoutCase(value.substr(0, kUnit.size()), kUnit)) return false;
  const std::string_view spec = StringTrim(value.substr(kUnit.size()), kBlanks);
  const size_t slash = spec.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view range = StringTrim(spec.substr(0, slash), kBlanks);
  const std::string_view length = StringTrim(spec.substr(slash + 1), kBlanks);
  const bool any_length = length == "*";
  if (!any_length && !ParseCount(length, total)) return false;
  if (range == "*") return !any_length;
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return false;
  int64_t from = 0;
  int64_t to = -1;
  if (!ParseCount(StringTrim(range.substr(0, dash), kBlanks), &from) ||
      !ParseCount(StringTrim(range.substr(dash + 1), kBlanks), &to)) {
    return false;
  }
  *first = from;
  *last = to;
  return to >= from;
}

bool WebGet_HeaderValueDecodeRange(std::string_view value, int64_t* first, int64_t* last) {
  *first = 0;
  *last = -1;
  constexpr std::string_view kUnit = "bytes=";
  if (value.size() < kUnit.size() || !EqualsWithoutCase(value.substr(0, kUnit.size()), kUnit)) return false;
  std::string_view range = value.substr(kUnit.size());
  // Only the first range of a list is read: "bytes=0-99,200-299" gives 0 and 99.
  range = StringTrim(range.substr(0, range.find(',')), kBlanks);
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view from_text = StringTrim(range.substr(0, dash), kBlanks);
  const std::string_view to_text = StringTrim(range.substr(dash + 1), kBlanks);
  int64_t from = 0;
  int64_t to = -1;
  // "bytes=-200" gives first -200 and last -1; a negative first is what marks this form.
  if (from_text.empty()) {
    // The suffix form: the last N bytes.
    // The last zero bytes are no bytes: unsatisfiable.
    if (!ParseCount(to_text, &to) || to == 0) return false;
    *first = -to;
    *last = -1;
    return true;
  }
  if (!ParseCount(from_text, &from)) return false;
  // An open end keeps last at -1: "bytes=500-" gives 500 and -1.
  if (!to_text.empty() && !ParseCount(to_text, &to)) return false;
  if (!to_text.empty() && to < from) return false;
  *first = from;
  *last = to;
  return true;
}

bool WebGet_HeaderToDictionary(std::string_view block, void* dictionary, bool first_line_as_list) {
  if (dictionary == nullptr) return false;
  bool first = true;
  while (!block.empty()) {
    std::string_view rest;
    const std::string_view line = NextLine(block, &rest);
    block = rest;
    // The empty line closes the header block; anything after it is not read.
    if (line.empty()) break;
    if (first && first_line_as_list) {
      first = false;
      void* list = nullptr;
      // The list has no key, which is how WebGet_HeaderFromDictionary later writes it back as a
      // bare line, its words joined by blanks.
      if (!Dictionary_AddList(dictionary, nullptr, &list)) return false;
      for (std::string_view word : StringSplit(line, ' ', 2)) {
        Dictionary_AddString(list, nullptr, word);
      }
      continue;
    }
    first = false;
    std::string_view name;
    std::string_view value;
    if (!core::webget::HeaderGet(line, &name, &value)) {
      // A line without a colon is kept as a null item with the whole line as its key; the writer
      // puts out such a key without ": ".
      Dictionary_AddNull(dictionary, std::string(line).c_str());
      continue;
    }
    const std::string key(CutTrailing(name, kBlanks));
    if (EqualsWithoutCase(key, "Cookie")) {
      // "Cookie: a=1; b=2" becomes a nested dictionary with the members a and b. If it cannot be
      // added, this header is skipped and the others are still read.
      void* cookies = Dictionary_AddDictionary(dictionary, key.c_str());
      if (cookies == nullptr) continue;
      std::string_view pairs = value;
      while (!pairs.empty()) {
        std::string_view next;
        const std::optional<core::webget::HeaderParam> pair = core::webget::HeaderParamGet(pairs, &next, ';');
        if (!pair) break;
        if (!pair->key.empty()) Dictionary_AddString(cookies, std::string(pair->key).c_str(), pair->value);
        pairs = next;
      }
      continue;
    }
    Dictionary_AddString(dictionary, key.c_str(), value);
  }
  return true;
}

std::string WebGet_HeaderFromDictionary(void* dictionary) {
  std::string text;
  text.reserve(256);
  void* item = nullptr;
  // A null dictionary skips the loop, and the result is just the closing empty line.
  bool more = dictionary != nullptr && Dictionary_ItemGetFirst(dictionary, &item);
  for (; more; more = Dictionary_ItemGetNext(dictionary, item, &item)) {
    const std::optional<std::string>& key = Dictionary_ItemGetKey(dictionary, item);
    // A container's members are joined into `joined`; a plain value is read
    // in place.
    std::string joined;
    std::string_view value;
    const int type = Dictionary_ItemGetType(dictionary, item);
    if (type == kDictionaryTypeList || type == kDictionaryTypeDictionary) {
      void* child = nullptr;
      Dictionary_ItemGetDictionaryHandle(dictionary, item, &child);
      void* member = nullptr;
      bool next = child != nullptr && Dictionary_ItemGetFirst(child, &member);
      for (; next; next = Dictionary_ItemGetNext(child, member, &member)) {
        const std::optional<std::string>& member_value = Dictionary_ItemGetString(child, member);
        const std::string_view member_text = member_value ? std::string_view(*member_value) : std::string_view();
        if (type == kDictionaryTypeList) {
          if (!joined.empty()) joined += ' ';
          joined += member_text;
        } else {
          const std::optional<std::string>& member_key = Dictionary_ItemGetKey(child, member);
          // Dictionary members are joined as "a=1;b=2", the form the Cookie branch of
          // WebGet_HeaderToDictionary splits again.
          if (!joined.empty()) joined += ';';
          if (member_key) joined += *member_key;
          joined += '=';
          joined += member_text;
        }
      }
      // `joined` is declared outside this branch because the view must stay valid until the text
      // is appended below.
      value = joined;
    } else if (type != kDictionaryTypeNull) {
      const std::optional<std::string>& string = Dictionary_ItemGetString(dictionary, item);
      if (string) value = *string;
    }
    // One item must give exactly one line. A value such as "a\r\nX: 1" would write a second
    // header, so the whole item is left out, joined values included.
    if (core::webget::HasLineBreak(value) || (key && core::webget::HasLineBreak(*key))) continue;
    if (key) {
      text += *key;
      if (type != kDictionaryTypeNull) text += ": ";
    }
    text += value;
    text += "\r\n";
  }
  text += "\r\n";
  return text;
}
