// URL redirect tasks: URLRedirect adds one web-client rewrite rule per URL
// prefix; URLRedirectMacro sets redirect macros.
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/text/str.h"
#include "core/web/webget.h"
#include "workflow/tasks/handler.h"
#include "workflow/tasks/tasks.h"

namespace {

// Turns task arguments into redirect settings of the web client when the task starts, then
// completes the task. OnRedirectStart collects the "beginsWith" prefixes and has AddRule build a
// caseless pattern and a replacement from each, stopping at the first that cannot be added.
// OnRedirectMacroStart instead passes expanded key/value pairs to the same client as macros.
constexpr int64_t kCaseless = 8;  // PCRE2_CASELESS

// Puts a backslash before characters with a meaning in a pattern, so the prefix matches literally:
// "a.b/?" becomes "a\.b/\?". Closing brackets need none once their openers are escaped.
std::string EscapePrefix(std::string_view prefix) {
  std::string out;
  for (const char c : prefix) {
    if (std::string_view(" #$()*+./?[\\^{|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// A single dollar would begin a group reference in the replacement, so "a$1" becomes "a$$1" and
// stays plain text.
std::string DoubleDollars(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

bool StartsWithoutCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && String_CompareWithoutCase(std::string(text.substr(0, start.size())).c_str(),
                                                                   std::string(start).c_str());
}

// Adds the rule of one prefix; false when the prefix fails.
bool AddRule(Task* task, const std::string& prefix) {
  const char* append = nullptr;
  const char* replace = nullptr;
  std::string replacement;
  if (Task_GetArgumentPtr(task, "append", &append)) {
    // Group 1 holds the whole matched URL. The braces keep leading digits of the appended text out
    // of the group number: "5" gives "${1}5", not "$15".
    replacement = "${1}" + DoubleDollars(append);
  } else if (Task_GetArgumentPtr(task, "replace", &replace)) {
    // A secure prefix is never sent to plain http.
    if (StartsWithoutCase(prefix, "https:") && !StartsWithoutCase(replace, "https:") &&
        StartsWithoutCase(replace, "http:"))
      return false;
    // The pattern matches to the end of the URL, so this text replaces the part after the prefix
    // too.
    replacement = DoubleDollars(replace);
  } else {
    return false;
  }
  // Hashing the prefix gives the same rule name for the same prefix, whatever characters it
  // contains.
  const std::string name = "URLRedirectTask_" + Hash_QuickString(Hash_InterfaceFromName("sha1"),
                                                                 reinterpret_cast<const uint8_t*>(prefix.data()),
                                                                 prefix.size());
  const std::string pattern = "^(" + EscapePrefix(prefix) + ".*)";
  return WebGet_RedirectAdd(name.c_str(), 0, true, pattern.c_str(), replacement.c_str(), kCaseless, 0);
}

bool OnRedirectStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<TaskHandler>(user, kRedirectTaskTag)->task;
  if (!Task_HasArgument(task, "beginsWith"))
    return TaskHandler_FailMissing(task, "beginsWith argument not defined");
  std::vector<std::string> prefixes;
  void* list = nullptr;
  const char* text = nullptr;
  if (Dictionary_GetListByKey(Task_GetDictionaryHandle(task), "beginsWith", &list)) {
    void* item = nullptr;
    for (bool more = Dictionary_ItemGetFirst(list, &item); more; more = Dictionary_ItemGetNext(list, item, &item))
      if (Dictionary_ItemGetStringPtr(list, item, &text)) prefixes.emplace_back(text);
  } else if (Task_GetArgumentPtr(task, "beginsWith", &text)) {
    prefixes.emplace_back(text);
  }
  int added = 0;
  for (const std::string& prefix : prefixes) {
    // Rules added before a failing prefix stay, and later prefixes are not tried: if the second of
    // three fails, one rule remains and the task gets no error.
    if (!AddRule(task, prefix)) break;
    ++added;
  }
  // An empty prefix list ends here as well.
  if (added == 0) {
    Task_Log(task, "append/replace argument invalid or not defined");
    Task_AddError(task, "Task_Error_InvalidArg");
  }
  return Task_Complete(task, nullptr);
}

bool AddRedirectMacro(void* user, const char* key, void* container, void* item) {
  Task* task = static_cast<Task*>(user);
  const char* raw = nullptr;
  // An item without a string value becomes an empty macro.
  const std::string value = Task_ExpandString(task, Dictionary_ItemGetStringPtr(container, item, &raw) ? raw : "");
  WebGet_RedirectAddMacro(key, value.c_str());
  Task_Log(task, "Adding url redirect macro %s = %s", key, TaskHandler_LogValue(task, key, value).c_str());
  return true;
}

bool OnRedirectMacroStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<TaskHandler>(user, kRedirectTaskTag)->task;
  if (!Task_HasKeyValuePairs(task)) return TaskHandler_FailMissing(task, "keyValuePairs/key argument not defined");
  // The task also serves as the user pointer, which AddRedirectMacro casts back.
  Task_EnumerateKeyValuePairs(task, task, AddRedirectMacro);
  return Task_Complete(task, nullptr);
}

}  // namespace

void* URLRedirectTask_Create(Task* task) {
  return TaskHandler_CreateStarting<TaskHandler, kRedirectTaskTag, OnRedirectStart>(task);
}
void* URLRedirectMacroTask_Create(Task* task) {
  return TaskHandler_CreateStarting<TaskHandler, kRedirectTaskTag, OnRedirectMacroStart>(task);
}
