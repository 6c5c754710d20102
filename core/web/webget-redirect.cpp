// URL rewrite rules (PCRE2 substitutions) and their macros.
#include <cstring>
#include <optional>
#include <sstream>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/expand/str-expand.h"
#include "core/notify/notification.h"
#include "core/runtime/log.h"
#include "core/text/str.h"
#include "core/web/webget-internal.h"
#include "core/web/webget.h"

using core::webget::Get;
using core::webget::RedirectRule;

namespace {

// Rewrites URLs: WebGet_Redirect expands placeholders, runs the matching rules in list order, each
// on the result of the one before, and expands again when a rule changed the text. Rules and
// macros enter through AddRule and AddMacro, whether they come singly, from a dictionary or from
// the other process. The public add calls then send the complete set out through FireChanged, and
// OnRedirectChanged takes such a set in. One reader-writer lock guards both; FireChanged, AddRule,
// AddMacro and ExpandKey take it themselves, so their callers must not hold it. The option tables
// translate between names and PCRE2 bits.
constexpr StringTableItem kRedirectCompileOptions[] = {
    {0x1, "AllowEmptyClass"},     {0x2, "AltBSUX"},        {0x200000, "AltCircumflex"},
    {0x400000, "AltVerbNames"},   {0x80000000, "Anchored"}, {0x8, "Caseless"},
    {0x10, "DollarEndOnly"},      {0x20, "DotAll"},         {0x40, "DupNames"},
    {0x20000000, "EndAnchored"},  {0x80, "Extended"},       {0x100, "FirstLine"},
    {0x2000000, "Literal"},       {0x200, "MatchUnsetBackRef"}, {0x400, "MultiLine"},
    {0x100000, "NeverBackslashC"}, {0x2000, "NoAutoCapture"}, {0x4000, "NoAutoPossess"},
    {0x8000, "NoDotStarAnchor"},  {0x10000, "NoStartOptimize"}, {0x40000, "Ungreedy"},
};

constexpr StringTableItem kRedirectSubstituteOptions[] = {
    {0x80000000, "Anchored"}, {0x40, "DupNames"},   {0x20000000, "EndAnchored"}, {0x1, "NotBol"},
    {0x2, "NotEol"},          {0x4, "NotEmpty"},    {0x8, "NotEmptyAtStart"},    {0x200, "Extended"},
    {0x100, "Global"},        {0x8000, "Literal"},  {0x20000, "ReplacementOnly"}, {0x800, "UnknownUnset"},
    {0x400, "UnsetEmpty"},
};

// "DupNames" is a compile option; at substitution time its bit means a
// restart of a partial match, which the substitute call refuses. A rule
// that names it among its substitute options gets it where it works.
constexpr uint32_t kDupNames = PCRE2_DUPNAMES;

// The caller holds rules_mutex. The pointer goes into the vector, so it is valid only until a rule
// is added or removed.
RedirectRule* FindRuleLocked(const char* name) {
  for (RedirectRule& rule : Get().rules) {
    if (String_CompareWithoutCase(rule.name.c_str(), name)) return &rule;
  }
  return nullptr;
}

// The OR of the options named in a comma list (names ignoring case);
// unknown names add nothing.
uint32_t OptionsFromList(std::span<const StringTableItem> table, std::string_view list) {
  uint32_t options = 0;
  // "Caseless, DotAll" gives 0x8 | 0x20 = 0x28; the blank after the comma is trimmed before the
  // comparison.
  for (std::string_view member : StringSplit(list, ',')) {
    member = StringTrim(member);
    for (const StringTableItem& row : table) {
      if (core::StringCaseEqualTo{}(member, row.text)) options |= static_cast<uint32_t>(row.value);
    }
  }
  return options;
}

// Writes names in table order, in the form OptionsFromList reads back. A bit without a row in the
// table is dropped, so it does not reach the receiver of a notification.
std::string OptionsToList(std::span<const StringTableItem> table, uint32_t options) {
  std::string list;
  for (const StringTableItem& row : table) {
    if ((options & static_cast<uint32_t>(row.value)) == 0) continue;
    if (!list.empty()) list += ", ";
    list += row.text;
  }
  return list;
}

void FireChanged() {
  void* dictionary = Dictionary_Create();
  auto& state = Get();
  {
    // The lock covers only the building of the snapshot. It is released before the notification is
    // fired, so that an observer which adds a rule or macro does not wait for a lock its own
    // thread holds.
    std::shared_lock lock(state.rules_mutex);
    void* macros = Dictionary_AddDictionary(dictionary, "macros");
    if (state.macros != nullptr) Dictionary_Merge(macros, state.macros, kDictionaryMergeOverwrite);
    void* redirect = Dictionary_AddDictionary(dictionary, "redirect");
    for (const RedirectRule& rule : state.rules) {
      if (rule.code == nullptr) continue;
      void* entry = Dictionary_AddDictionary(redirect, rule.name.c_str());
      Dictionary_AddString(entry, "pattern", rule.pattern.c_str());
      Dictionary_AddString(entry, "replacement", rule.replacement.c_str());
      std::string flags;
      if ((rule.type & kWebGetRedirectExpand) != 0) flags = "Expand";
      if ((rule.type & kWebGetRedirectResource) != 0) flags += flags.empty() ? "Resource" : ", Resource";
      Dictionary_AddString(entry, "flags", flags.c_str());
      Dictionary_AddString(entry, "compileOptions", OptionsToList(kRedirectCompileOptions, rule.compile_options).c_str());
      Dictionary_AddString(entry, "substituteOptions",
                           OptionsToList(kRedirectSubstituteOptions, rule.substitute_options).c_str());
      Dictionary_AddBoolean(entry, "mutable", rule.is_mutable);
    }
  }
  NotificationCenter_Fire("WebGet", "RedirectChanged", nullptr, dictionary);
  Dictionary_Release(&dictionary);
}

bool AddRule(const char* name, int type, bool is_mutable, const char* pattern, const char* replacement,
             int64_t compile_options, uint32_t substitute_options) {
  auto& state = Get();
  if (!state.initialized) return false;
  CHECK_POINTER(name);
  CHECK_POINTER(pattern);
  CHECK_POINTER(replacement);
  // Scripts hand option sets over as signed 32-bit numbers, where "Anchored"
  // (the top bit) is negative: such a value is its 32-bit pattern.
  if (compile_options < 0 && compile_options >= INT32_MIN) compile_options &= UINT32_MAX;
  // By now -2147483648 has become 0x80000000; what still lies outside 32 bits is refused here,
  // before the cast below could cut it.
  CHECK_ASSERT(compile_options >= 0 && compile_options <= UINT32_MAX, "CompileOptions out of range");
  uint32_t compile = static_cast<uint32_t>(compile_options);
  if ((substitute_options & kDupNames) != 0) {
    substitute_options &= ~kDupNames;
    compile |= kDupNames;
  }
  std::unique_lock lock(state.rules_mutex);
  RedirectRule* rule = FindRuleLocked(name);
  // This also holds for rules sent by the other process: they cannot replace one that is immutable
  // here.
  if (rule != nullptr && !rule->is_mutable) {
    LOG_WARNING("Attempted to overwrite immutable redirect (%s)", name);
    return false;
  }
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Compiled before the rule is touched, so a bad pattern leaves an existing rule of that name
  // working as it was.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, compile, &error,
                                   &offset, nullptr);
  if (code == nullptr) {
    LOG_DEBUG("Failed to compile regex redirect (%.*s:%zu) (%d)", static_cast<int>(std::strlen(name)), name,
              static_cast<size_t>(offset), error);
    return false;
  }
  if (rule == nullptr) {
    // A rule gets its place only once its pattern compiled, so the list
    // holds no rule that matches nothing.
    state.rules.emplace_back();
    rule = &state.rules.back();
    rule->name = name;
  }
  // For a new rule the pointer is null, which pcre2_code_free accepts. For an existing one the
  // exclusive lock guarantees that no WebGet_Redirect is still matching with the old code. The
  // replaced rule keeps its place in the list, and with it its turn among the rules.
  pcre2_code_free(rule->code);
  rule->code = code;
  rule->pattern = pattern;
  rule->replacement = replacement;
  rule->type = type;
  rule->compile_options = compile;
  rule->substitute_options = substitute_options;
  rule->is_mutable = is_mutable;
  return true;
}

bool AddMacro(const char* name, const char* text) {
  auto& state = Get();
  if (!state.initialized || name == nullptr || text == nullptr) return false;
  std::unique_lock lock(state.rules_mutex);
  return Dictionary_SetStringByKey(state.macros, name, text);
}

// Each item is keyed by the rule name and holds a dictionary with at least "pattern" and
// "replacement". The lock is taken per rule inside AddRule, so a concurrent WebGet_Redirect may
// see part of the batch. A refused rule makes the result false but does not stop the ones after
// it.
bool AddRulesFromDictionary(void* dictionary) {
  bool any = false;
  bool all = true;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(dictionary, &item); more;
       more = Dictionary_ItemGetNext(dictionary, item, &item)) {
    any = true;
    const std::optional<std::string>& name = Dictionary_ItemGetKey(dictionary, item);
    void* entry = nullptr;
    if (!name || !Dictionary_ItemGetDictionaryHandle(dictionary, item, &entry) || entry == nullptr) continue;
    const std::optional<std::string>& pattern = Dictionary_GetStringByKey(entry, "pattern");
    const std::optional<std::string>& replacement = Dictionary_GetStringByKey(entry, "replacement");
    if (!pattern || !replacement) continue;
    // A rule that does not say "mutable" becomes immutable and can then be neither overwritten nor
    // removed by name.
    const bool is_mutable = Dictionary_GetBooleanByKey(entry, "mutable").value_or(false);
    int type = 0;
    // A copy of its own, because the pieces split from it are views into this text.
    const std::string flags = Dictionary_GetStringByKey(entry, "flags").value_or("");
    for (std::string_view member : StringSplit(flags, ',')) {
      member = StringTrim(member);
      if (core::StringCaseEqualTo{}(member, "Expand")) type |= kWebGetRedirectExpand;
      if (core::StringCaseEqualTo{}(member, "Resource")) type |= kWebGetRedirectResource;
    }
    const std::optional<std::string>& compile = Dictionary_GetStringByKey(entry, "compileOptions");
    const std::optional<std::string>& substitute = Dictionary_GetStringByKey(entry, "substituteOptions");
    const uint32_t compile_options = OptionsFromList(kRedirectCompileOptions, compile ? *compile : "");
    const uint32_t substitute_options = OptionsFromList(kRedirectSubstituteOptions, substitute ? *substitute : "");
    LOG_INFO("Add webget redirect (%s)", name->c_str());
    all &= AddRule(name->c_str(), type, is_mutable, pattern->c_str(), replacement->c_str(), compile_options,
                   substitute_options);
  }
  return any && all;
}

// True when at least one macro was stored; items without a key or a text are passed over.
bool AddMacrosFromDictionary(void* dictionary) {
  bool any = false;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(dictionary, &item); more;
       more = Dictionary_ItemGetNext(dictionary, item, &item)) {
    const std::optional<std::string>& name = Dictionary_ItemGetKey(dictionary, item);
    const std::optional<std::string>& text = Dictionary_ItemGetString(dictionary, item);
    if (name && text) any |= AddMacro(name->c_str(), text->c_str());
  }
  return any;
}

struct ExpandContext {
  // Stands for "{url}" in the second expansion: the URL before the rules
  // changed it (the changed text holds "{url}" itself); null in the first.
  const std::string* url;
};

// Looks a key up in a fixed order: "systemAgent" first, so a macro of that name is never reached,
// then "url" if the context carries one, then the macros. False means the key is unknown here.
bool ExpandKey(void* user, const char* key, const char* argument, std::ostream& out) {
  (void)argument;
  auto* context = static_cast<ExpandContext*>(user);
  auto& state = Get();
  if (String_CompareWithoutCase(key, "systemAgent")) {
    out << state.system_agent;
    return true;
  }
  if (context->url != nullptr && String_CompareWithoutCase(key, "url")) {
    out << *context->url;
    return true;
  }
  // std::shared_mutex must not be locked twice by one thread, so the expansion has to run while
  // the caller does not hold rules_mutex. The lock stays until the text is written out, since
  // `text` may refer into the dictionary.
  std::shared_lock lock(state.rules_mutex);
  const std::optional<std::string>& text = Dictionary_GetStringByKey(state.macros, key);
  if (!text) return false;
  out << *text;
  return true;
}

// One substitution; no value when the rule failed to apply.
std::optional<std::string> Substitute(const RedirectRule& rule, const std::string& url, int* result) {
  // A first guess that fits when the replacement is inserted once; a "Global" rule or repeated
  // groups can need more, which the second call below covers.
  std::string output(url.size() + rule.replacement.size() + 64, '\0');
  PCRE2_SIZE length = output.size();
  const auto subject = reinterpret_cast<PCRE2_SPTR>(url.data());
  const auto replacement = reinterpret_cast<PCRE2_SPTR>(rule.replacement.data());
  *result = pcre2_substitute(rule.code, subject, url.size(), 0, rule.substitute_options | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH,
                             nullptr, nullptr, replacement, rule.replacement.size(),
                             reinterpret_cast<PCRE2_UCHAR*>(output.data()), &length);
  if (*result == PCRE2_ERROR_NOMEMORY) {
    // With the overflow option the call reported the length it needs.
    output.assign(length + 1, '\0');
    length = output.size();
    *result = pcre2_substitute(rule.code, subject, url.size(), 0, rule.substitute_options, nullptr, nullptr,
                               replacement, rule.replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(output.data()),
                               &length);
  }
  // Zero means the pattern did not match, a negative number is a PCRE2 error. Both give no value;
  // the caller tells them apart by `result`.
  if (*result <= 0) return std::nullopt;
  // On success `length` no longer counts the terminating NUL, so this cuts the unused rest of the
  // buffer.
  output.resize(length);
  return output;
}

}  // namespace

namespace core::webget {

// Immutable rules go too. The macro dictionary is emptied but not released, so macros can be added
// again afterwards; WebGet_Remove releases it.
void ClearRulesLocked() {
  auto& state = Get();
  for (RedirectRule& rule : state.rules) pcre2_code_free(rule.code);
  state.rules.clear();
  if (state.macros != nullptr) {
    void* item = nullptr;
    while (Dictionary_ItemGetFirst(state.macros, &item)) Dictionary_Remove(state.macros, &item);
  }
}

bool OnRedirectChanged(void* user, const char* type, const char* notification, const char* sender,
                       void* dictionary) {
  (void)user;
  (void)type;
  (void)notification;
  (void)sender;
  // Notifications fired in this process come back to this observer as well; without this test
  // their rules and macros would be added a second time.
  if (dictionary == nullptr || !Dictionary_GetBooleanByKey(dictionary, "isRemote").value_or(false)) return true;
  void* macros = nullptr;
  // Macros and rules go in through the internal helpers, which fire nothing. Using the public add
  // calls here would announce the received set again and could keep two processes answering each
  // other.
  if (Dictionary_GetDictionaryByKey(dictionary, "macros", &macros)) AddMacrosFromDictionary(macros);
  void* redirect = nullptr;
  if (Dictionary_GetDictionaryByKey(dictionary, "redirect", &redirect)) AddRulesFromDictionary(redirect);
  return true;
}

}  // namespace core::webget

bool WebGet_RedirectAdd(const char* name, int type, bool is_mutable, const char* pattern, const char* replacement,
                        int64_t compile_options, uint32_t substitute_options) {
  if (!AddRule(name, type, is_mutable, pattern, replacement, compile_options, substitute_options)) return false;
  FireChanged();
  return true;
}

bool WebGet_RedirectAddFromDictionary(void* dictionary) {
  if (!Get().initialized || dictionary == nullptr) return false;
  const bool added = AddRulesFromDictionary(dictionary);
  // One notification for the whole batch, sent after the helper has released the lock.
  if (!Dictionary_IsEmpty(dictionary)) FireChanged();
  return added;
}

bool WebGet_RedirectRemove(const char* name) {
  auto& state = Get();
  if (!state.initialized || name == nullptr) return false;
  std::unique_lock lock(state.rules_mutex);
  for (auto it = state.rules.begin(); it != state.rules.end(); ++it) {
    if (!String_CompareWithoutCase(it->name.c_str(), name)) continue;
    if (!it->is_mutable) {
      LOG_WARNING("Attempted to remove immutable redirect (%s)", name);
      return false;
    }
    pcre2_code_free(it->code);
    // Erasing invalidates the iterator, so the loop must end here. The rules behind it move up and
    // keep their order.
    state.rules.erase(it);
    return true;
  }
  return false;
}

bool WebGet_RedirectAddMacro(const char* name, const char* text) {
  if (!AddMacro(name, text)) return false;
  FireChanged();
  return true;
}

bool WebGet_RedirectAddMacrosFromDictionary(void* dictionary) {
  if (!Get().initialized || dictionary == nullptr) return false;
  const bool added = AddMacrosFromDictionary(dictionary);
  if (!Dictionary_IsEmpty(dictionary)) FireChanged();
  return added;
}

bool WebGet_RedirectRemoveMacro(const char* name) {
  auto& state = Get();
  if (!state.initialized || name == nullptr) return false;
  std::unique_lock lock(state.rules_mutex);
  return Dictionary_RemoveByKey(state.macros, name);
}

void WebGet_RedirectClearAll() {
  auto& state = Get();
  if (!state.initialized) return;
  std::unique_lock lock(state.rules_mutex);
  core::webget::ClearRulesLocked();
}

// Announces the current rules and macros without changing them.
void WebGet_RaiseRedirectConfig() {
  if (Get().initialized) FireChanged();
}

// Take "a/x", a rule "^a/x$" with replacement "{m}?from={url}", and a macro m = "b". The first
// expansion finds nothing, the rule yields "{m}?from={url}", and the second expansion makes it
// "b?from=a/x". The result tells whether a rule changed the text: a URL altered only by the first
// expansion is still written back, but the answer is false.
bool WebGet_Redirect(int type, std::string& url) {
  auto& state = Get();
  if (!state.initialized) return false;
  const bool expand = (type & kWebGetRedirectExpand) != 0;
  ExpandContext context{nullptr};
  if (expand) url = String_Expand(url, &context, ExpandKey);
  // Kept after the first expansion, so "{url}" later stands for the expanded address, not for the
  // caller's raw text.
  const std::string before_rules = url;
  bool changed = false;
  {
    std::shared_lock lock(state.rules_mutex);
    for (const RedirectRule& rule : state.rules) {
      // Resource rules apply only to resource requests and the others only to the rest; the Expand
      // bit of a rule plays no part in the choice.
      if ((rule.type & kWebGetRedirectResource) != (type & kWebGetRedirectResource)) continue;
      int result = 0;
      std::optional<std::string> output = Substitute(rule, url, &result);
      if (output) {
        if (state.verbose) LOG_DEBUG("Regex substitution %s to %s", url.c_str(), output->c_str());
        // Must come before the move, which empties `output`. A rule that matches but reproduces
        // the same text does not count as a change.
        changed |= *output != url;
        url = std::move(*output);
      } else if (result < 0) {
        LOG_DEBUG("Regex substitution failed (%s) (%d)", rule.name.c_str(), result);
      }
    }
  }
  // Runs after the shared lock above is released, because ExpandKey locks again for macros.
  if (expand && changed) {
    context.url = &before_rules;
    url = String_Expand(url, &context, ExpandKey);
  }
  return changed;
}

std::string WebGet_Redirect(int type, const char* url) {
  std::string text = url != nullptr ? url : "";
  WebGet_Redirect(type, text);
  return text;
}
