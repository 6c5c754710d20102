// Rewrites, removes and adds response headers for URLs that match configured wildcard patterns.
// Init reads the configuration into one static table and registers each distinct URL pattern in
// CEF's cross-origin whitelist; ShouldFilter and Filter then test URLs against that table. Regexes
// are compiled at first use and cached in their rules, so Filter writes to the table too. No lock
// is taken, so callers must not let Init overlap the other calls. The width macro has to precede
// pcre2.h, where it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "browser/cef/header-filter.h"

#include <pcre2.h>
#include <strings.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "browser/cef/cef-library.h"
#include "browser/cef/cef-string.h"
#include "core/data/dictionary.h"
#include "core/runtime/log.h"
#include "core/text/str.h"
#include "core/text/strw.h"
#include "skin/app/skin-app.h"
#include "workflow/app/workflow-app.h"

namespace browser::cef {
namespace {

// The longest header value a substitution may produce.
constexpr size_t kMaxSubstitutionBytes = 8192;
// Marks a rule that adds its header instead of substituting. It is not a valid regex, so it cannot
// clash with a working pattern.
constexpr char kAdditionPattern[] = "**";

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

struct Rule {
  std::string pattern;
  std::string replacement;
  // Null until Compiled first succeeds. The unique_ptr also makes Rule move-only.
  std::unique_ptr<pcre2_code, CodeFree> compiled;
};

struct CaselessLess {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

struct Entry {
  std::vector<std::u16string> patterns;
  // Header names keep their configured spelling; rules of one name in any
  // letter case share a list.
  std::vector<std::pair<std::string, std::vector<Rule>>> headers;
  // Not const, because Substitute stores the compiled regex in the rules it gets. The pointer goes
  // stale once headers grows.
  std::vector<Rule>* RulesOf(const std::string& name) {
    for (auto& [header, rules] : headers)
      if (strcasecmp(header.c_str(), name.c_str()) == 0) return &rules;
    return nullptr;
  }
  bool Matches(const std::u16string& url) const {
    for (const std::u16string& pattern : patterns)
      if (StringUtf16_CompareWildcardWithoutCase(url.c_str(), pattern.c_str())) return true;
    return false;
  }
};

std::vector<Entry>& Rules() {
  static std::vector<Entry> rules;
  return rules;
}

std::u16string Utf16(const std::string& utf8) {
  ScopedCefString text(utf8);
  // The constructor needs a valid pointer even for length zero, hence the u"" in place of a null
  // str.
  return std::u16string(text.get()->str != nullptr ? text.get()->str : u"", text.get()->length);
}

std::string Text(void* dictionary, const char* key) {
  const std::optional<std::string>& value = Dictionary_GetStringByKey(dictionary, key);
  return value.value_or("");
}

// Tells a missing key from an empty text, which Text cannot: an empty replacement is a legal rule.
bool HasText(void* dictionary, const char* key) { return Dictionary_GetStringByKey(dictionary, key).has_value(); }

Entry ReadEntry(void* entry) {
  Entry result;
  // "url" and "urls" add up; an entry may use either or both.
  if (HasText(entry, "url")) result.patterns.push_back(Utf16(Text(entry, "url")));
  void* list = nullptr;
  void* item = nullptr;
  if (Dictionary_GetListByKey(entry, "urls", &list)) {
    for (bool more = Dictionary_ItemGetFirst(list, &item); more; more = Dictionary_ItemGetNext(list, item, &item)) {
      const std::optional<std::string>& url = Dictionary_ItemGetString(list, item);
      if (url.has_value()) result.patterns.push_back(Utf16(*url));
    }
  }
  if (!Dictionary_GetListByKey(entry, "rules", &list)) return result;
  for (bool more = Dictionary_ItemGetFirst(list, &item); more; more = Dictionary_ItemGetNext(list, item, &item)) {
    void* rule = nullptr;
    if (!Dictionary_ItemGetDictionaryHandle(list, item, &rule)) continue;
    if (!HasText(rule, "header") || !HasText(rule, "pattern") || !HasText(rule, "replacement")) {
      LOG_ERROR("Unable to add response header rule (%s) (%s)", Text(rule, "header").c_str(),
                Text(rule, "pattern").c_str());
      continue;
    }
    const std::string header = Text(rule, "header");
    // Both texts are expanded once, at load time, so later changes to the expanded values do not
    // reach the rules.
    Rule read{WorkflowApp_ExpandString(Text(rule, "pattern")), WorkflowApp_ExpandString(Text(rule, "replacement")),
              nullptr};
    if (std::vector<Rule>* rules = result.RulesOf(header)) {
      rules->push_back(std::move(read));
    } else {
      // The list is created empty and filled by a move, because an initializer list would have to
      // copy the move-only Rule.
      result.headers.emplace_back(header, std::vector<Rule>{});
      result.headers.back().second.push_back(std::move(read));
    }
  }
  return result;
}

// "scheme://host..." taken apart as the whitelist needs it.
struct Target {
  std::string scheme;  // empty when the pattern has none
  std::string host;
  bool subdomains = false;
};

Target TargetOf(const std::string& pattern) {
  Target target;
  size_t host_start = 0;
  if (const size_t separator = pattern.find("://"); separator != std::string::npos && separator > 0) {
    target.scheme = pattern.substr(0, separator);
    host_start = separator + 3;
  }
  const size_t host_end = pattern.find_first_of("#/:?\\", host_start);
  std::string host = pattern.substr(host_start, host_end == std::string::npos ? std::string::npos : host_end - host_start);
  size_t stars = 0;
  while (stars < host.size() && host[stars] == '*') ++stars;
  host.erase(0, stars);
  if (stars > 0 && !host.empty() && host[0] == '.') {
    host.erase(0, 1);
    target.subdomains = true;
  }
  target.host = host;
  return target;
}

// The origin of a URL: everything before its path.
std::string OriginOf(const std::string& url) {
  const size_t separator = url.find("://");
  if (separator == std::string::npos) return {};
  const size_t path = url.find('/', separator + 3);
  return url.substr(0, path);
}

// Computed once, at the first call, so the content URL and the dev server must be set before Init
// whitelists a pattern. A URL without "://" contributes nothing.
const std::vector<std::string>& SourceOrigins() {
  static const std::vector<std::string> origins = [] {
    std::vector<std::string> list;
    if (std::string content = OriginOf(SkinApp_GetContentUrl()); !content.empty()) list.push_back(content);
    if (std::string dev = OriginOf(SkinApp_GetDevServer()); !dev.empty()) list.push_back(dev);
    return list;
  }();
  return origins;
}

void Whitelist(const std::string& pattern) {
  const Target target = TargetOf(pattern);
  std::vector<const char*> protocols;
  // The scheme is itself a wildcard pattern: "*" selects both protocols, "http" just one. A
  // missing scheme, or one longer than the five letters of "https", falls through to both.
  if (!target.scheme.empty() && target.scheme.size() <= 5) {
    for (const char* protocol : {"https", "http"})
      if (String_CompareWildcardWithoutCase(protocol, target.scheme.c_str())) protocols.push_back(protocol);
  } else {
    protocols = {"https", "http"};
  }
  bool added = !protocols.empty() && !SourceOrigins().empty();
  for (const char* protocol : protocols) {
    for (const std::string& origin : SourceOrigins()) {
      ScopedCefString source(origin);
      ScopedCefString protocol_text(protocol);
      ScopedCefString domain(target.host);
      // The call stands before && so that the remaining combinations are still registered after
      // one has failed; added stays true only if all succeed.
      added = CefLibrary_Api().add_cross_origin_whitelist_entry(source.get(), protocol_text.get(), domain.get(),
                                                                target.subdomains ? 1 : 0) != 0 &&
              added;
    }
  }
  if (added) {
    LOG_DEBUG("Added host to cross-origin whitelist (%s) (T:%s)", pattern.c_str(), target.host.c_str());
  } else if (target.host.find('*') != std::string::npos) {
    // A star left inside the host cannot be expressed as a domain plus a subdomain flag, so
    // failure is logged less severely here.
    LOG_INFO("Unable to add host to cross-origin whitelist (%s) (T:%s)", pattern.c_str(), target.host.c_str());
  } else {
    LOG_ERROR("Unable to add host to cross-origin whitelist (%s) (T:%s)", pattern.c_str(), target.host.c_str());
  }
}

pcre2_code* Compiled(Rule& rule) {
  if (rule.compiled) return rule.compiled.get();
  // An empty regex would match at every position and insert the replacement there; "^$" confines
  // the rule to an empty value.
  const std::string pattern = rule.pattern.empty() ? "^$" : rule.pattern;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), PCRE2_ZERO_TERMINATED,
                                   PCRE2_CASELESS, &error, &offset, nullptr);
  if (code == nullptr) {
    LOG_ERROR("Failed to compile regex pattern in response header rule  (%s) [%d:%d]", rule.pattern.c_str(), error,
              static_cast<int>(offset));
    // A failure is not cached: the next use compiles and logs again.
    return nullptr;
  }
  rule.compiled.reset(code);
  return code;
}

// Replaces every match in `value`; false when nothing matched or the
// substitution failed (the value is then unchanged).
bool Substitute(Rule& rule, std::string* value) {
  pcre2_code* code = Compiled(rule);
  if (code == nullptr) return false;
  // The extra byte holds the terminating zero that pcre2_substitute writes. A longer result makes
  // the call return a negative code, so the value stays as it was.
  std::string output(kMaxSubstitutionBytes + 1, '\0');
  PCRE2_SIZE length = output.size();
  const int result = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(value->data()), value->size(), 0,
                                      PCRE2_SUBSTITUTE_GLOBAL, nullptr, nullptr,
                                      reinterpret_cast<PCRE2_SPTR>(rule.replacement.data()), rule.replacement.size(),
                                      reinterpret_cast<PCRE2_UCHAR*>(output.data()), &length);
  if (result < 0) {
    LOG_DEBUG("Regex substitution failed in response header rule (%s) [%d]", rule.pattern.c_str(), result);
    return false;
  }
  // A positive result counts the replacements: pattern "A" with replacement "x" turns "a-b-a" into
  // "x-b-x" and gives 2, as matching ignores case. length then excludes the terminating zero.
  if (result == 0) return false;
  output.resize(length);
  *value = std::move(output);
  return true;
}

void Append(cef_string_multimap_t map, const std::string& key, const std::string& value) {
  ScopedCefString key_text(key);
  ScopedCefString value_text(value);
  CefLibrary_Api().string_multimap_append(map, key_text.get(), value_text.get());
}

}  // namespace

void RegexHeaderFilter::Init(void* response_headers) {
  std::vector<Entry>& rules = Rules();
  // Cleared before the null check, so calling Init with null switches filtering off.
  rules.clear();
  if (response_headers == nullptr) return;
  // The set removes duplicates, so a pattern shared by several entries is whitelisted once.
  std::set<std::u16string> patterns;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(response_headers, &item); more;
       more = Dictionary_ItemGetNext(response_headers, item, &item)) {
    void* entry = nullptr;
    if (!Dictionary_ItemGetDictionaryHandle(response_headers, item, &entry)) continue;
    Entry read = ReadEntry(entry);
    if (read.patterns.empty() || read.headers.empty()) continue;
    // Has to copy the patterns before the next line moves the entry away.
    patterns.insert(read.patterns.begin(), read.patterns.end());
    rules.push_back(std::move(read));
  }
  for (const std::u16string& pattern : patterns) {
    // Borrows the pattern's buffer: the null destructor means that nothing frees it through this
    // struct.
    cef_string_t text{const_cast<char16_t*>(pattern.data()), pattern.size(), nullptr};
    Whitelist(CefString_ToUtf8(&text));
  }
}

bool RegexHeaderFilter::ShouldFilter(const std::u16string& url) {
  for (const Entry& entry : Rules())
    if (entry.Matches(url)) return true;
  return false;
}

// Returns a new map if some substitution matched, otherwise null, which tells the caller to go on
// using `headers`; additions then go into that map in place. Matching entries apply in configured
// order.
cef_string_multimap_t RegexHeaderFilter::Filter(const std::u16string& url, cef_string_multimap_t headers) {
  std::vector<Entry*> matching;
  for (Entry& entry : Rules())
    if (entry.Matches(url)) matching.push_back(&entry);
  // Additions, in order of first appearance; a name keeps its first value.
  std::vector<std::pair<std::string, std::string>> additions;
  for (Entry* entry : matching) {
    for (auto& [header, rules] : entry->headers) {
      for (const Rule& rule : rules) {
        if (rule.pattern != kAdditionPattern || rule.replacement.empty()) continue;
        bool known = false;
        for (const auto& addition : additions) known = known || addition.first == header;
        if (!known) additions.emplace_back(header, rule.replacement);
        // Only the first usable addition in a header's list counts, even if an earlier entry
        // already supplied the name.
        break;
      }
    }
  }
  cef_string_multimap_t changed = nullptr;
  const size_t count = CefLibrary_Api().string_multimap_size(headers);
  for (size_t index = 0; index < count; ++index) {
    const std::string name = CefStringMultimap_Entry(headers, index, true);
    std::string value = CefStringMultimap_Entry(headers, index, false);
    for (Entry* entry : matching) {
      std::vector<Rule>* rules = entry->RulesOf(name);
      if (rules == nullptr) continue;
      bool any = false;
      for (Rule& rule : *rules) {
        if (rule.pattern == kAdditionPattern) continue;
        // Substitute stands first so that it runs for each rule; each one works on the previous
        // rule's output.
        any = Substitute(rule, &value) || any;
      }
      if (!any) continue;
      // A header that was just rewritten needs no addition of the same spelling beside it.
      std::erase_if(additions, [&name](const auto& addition) { return addition.first == name; });
      if (changed == nullptr) {
        // The headers before this one are kept unchanged, but as every
        // header of the new map, only with a value.
        changed = CefLibrary_Api().string_multimap_alloc();
        // The new map is created at the first change, so the headers already passed must be
        // copied. With A, B, C and a change to B at index 1, A is copied here, B is appended below
        // and C in the next round.
        for (size_t before = 0; before < index; ++before) {
          const std::string earlier = CefStringMultimap_Entry(headers, before, false);
          if (!earlier.empty()) Append(changed, CefStringMultimap_Entry(headers, before, true), earlier);
        }
      }
      // The first entry that changes a header settles it; later entries do not see this one.
      break;
    }
    // Substituting a value down to empty removes the header, as it is left out of the new map.
    if (changed != nullptr && !value.empty()) Append(changed, name, value);
  }
  // Runs after the loop, so added headers are not themselves run through the rules.
  for (const auto& [name, value] : additions) Append(changed != nullptr ? changed : headers, name, value);
  return changed;
}

}  // namespace browser::cef
