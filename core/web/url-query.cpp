// Query strings: splitting, decoding, reading one parameter and joining parameters into a URL.
#include <curl/curl.h>
#include <strings.h>

#include <cstring>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/web/url.h"

namespace {

// Cuts a query string into pairs, percent-decodes key and value and hands them to a callback one
// at a time. URL_SplitQuery holds the loop; the parameter lookup and the dictionary filler are
// callbacks over it that get their state through the untyped user pointer. The strings exist only
// during the call, so a callback must copy what it keeps.
bool IsQueryBlank(char c) { return c == ' ' || c == '\t'; }

size_t SkipSeparators(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == '?' || text[at] == '&' || IsQueryBlank(text[at]))) ++at;
  return at;
}

size_t FindAny(std::string_view text, size_t from, std::string_view set) {
  const size_t found = text.find_first_of(set, from);
  return found == std::string_view::npos ? text.size() : found;
}

}  // namespace

std::string URL_DecodeString(std::string_view text) {
  // curl takes a length of 0 as a request to measure the text with strlen, which would read beyond
  // an empty view.
  if (text.empty()) return {};
  int length = 0;
  char* decoded = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
  if (decoded == nullptr) return {};
  // The explicit length keeps bytes after a decoded "%00".
  std::string result(decoded, static_cast<size_t>(length));
  curl_free(decoded);
  return result;
}

bool URL_SplitQuery(std::string_view query, void* user, URLQueryCallback callback) {
  CHECK_POINTER(callback);
  size_t at = SkipSeparators(query, 0);
  for (int index = 0; at < query.size(); ++index) {
    const size_t key_end = FindAny(query, at, "=&#");
    if (key_end == at) return true;  // an empty key ends the split
    std::string_view value;
    size_t next = key_end;
    if (key_end < query.size() && query[key_end] == '=') {
      // Repeated '=' and blanks before the value are skipped, so "a==b" gives the value "b".
      size_t value_start = key_end;
      while (value_start < query.size() && (query[value_start] == '=' || IsQueryBlank(query[value_start]))) ++value_start;
      next = FindAny(query, value_start, "&#");
      value = query.substr(value_start, next - value_start);
    }
    const std::string key = URL_DecodeString(query.substr(at, key_end - at));
    if (!callback(user, index, key, URL_DecodeString(value))) return false;
    // A '#' is no separator, so after "a=1#x" the next key is empty and the split ends there.
    at = SkipSeparators(query, next);
  }
  return true;
}

std::optional<std::string> URL_ParseQueryParam(const char* text, std::string_view name) {
  const std::string_view query = URL_ParseQuery(text);
  if (query.data() == nullptr) return std::nullopt;
  struct Search {
    std::string_view name;
    std::optional<std::string> value;
  } search{name, std::nullopt};
  URL_SplitQuery(query, &search, [](void* user, int, const std::string& key, const std::string& value) {
    auto* s = static_cast<Search*>(user);
    // Sizes are compared first because strncasecmp looks at key.size() characters only, and the
    // name need not end in a NUL.
    if (key.size() != s->name.size() || strncasecmp(key.data(), s->name.data(), key.size()) != 0) return true;
    s->value = value;
    // False stops the split at the first match, so a later duplicate cannot replace the value.
    return false;
  });
  return search.value;
}

bool URL_SplitQueryToDictionary(std::string_view query, void* dictionary) {
  CHECK_POINTER(dictionary);
  return URL_SplitQuery(query, dictionary, [](void* user, int, const std::string& key, const std::string& value) {
    Dictionary_AddString(user, key.c_str(), std::string_view(value));
    return true;
  });
}
