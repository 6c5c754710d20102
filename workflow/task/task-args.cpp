// Task arguments: typed reads with macro expansion, dictionary and JSON
// arguments, key/value pairs and the dump of the arguments.
#include <cstring>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/runtime/cmdline.h"
#include "core/text/number-text.h"
#include "core/text/str.h"
#include "core/web/webrequest.h"
#include "workflow/task/task-internal.h"

using workflow::impl::CheckTask;

namespace {

// The raw text of a String or number item.
bool RawText(Task* task, const char* key, const char** text) {
  CHECK_POINTER(key);
  int type = 0;
  if (!Dictionary_GetTypeByKey(task->arguments, key, &type) ||
      (type != kDictionaryTypeString && type != kDictionaryTypeInt64 && type != kDictionaryTypeFloat64))
    return false;
  return Dictionary_GetBufferPtrByKey(task->arguments, key, text, nullptr);
}

// One list item of a multi-string: in double quotes where that reads back
// as exactly this one field, both as a field and as a launched program's
// argument; else as CommandLine_Build writes it.
void AppendQuoted(std::string& out, const std::string& item) {
  const std::string quoted = '"' + item + '"';
  if (CommandLine_GetFieldCount(quoted.c_str()) == 1 && CommandLine_GetField(quoted.c_str(), 0) == item &&
      CommandLine_SplitArguments(quoted.c_str()) == std::vector<std::string>{item}) {
    out += quoted;
  } else {
    char* arguments[] = {const_cast<char*>(item.c_str())};
    out += CommandLine_Build(1, arguments);
  }
  out += ' ';
}

constexpr const char* kMaskedHeaders[] = {"Authorization", "Proxy-Authorization", "Cookie", "X-Api-Key"};
constexpr const char* kMask = "********";

bool IsMaskedHeader(std::string_view name) {
  for (const char* masked : kMaskedHeaders)
    if (core::StringCaseEqualTo{}(StringTrim(name), masked)) return true;
  return false;
}

// Masks credential headers, given as a dictionary of names or as a list of
// "Name: value" lines.
void MaskHeaders(void* headers) {
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(headers, &item); more; more = Dictionary_ItemGetNext(headers, item, &item)) {
    const char* key = nullptr;
    const char* text = nullptr;
    if (Dictionary_ItemGetKeyPtr(headers, item, &key) && key != nullptr) {
      if (IsMaskedHeader(key)) {
        Dictionary_ItemSetType(headers, item, kDictionaryTypeString);
        Dictionary_ItemSetString(headers, item, kMask);
      }
    } else if (Dictionary_ItemGetStringPtr(headers, item, &text)) {
      const std::string_view line(text);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos && IsMaskedHeader(line.substr(0, colon))) {
        const std::string masked = std::string(line.substr(0, colon)) + ": " + kMask;
        Dictionary_ItemSetString(headers, item, masked.c_str());
      }
    }
  }
}

}  // namespace

bool Task_HasArgument(Task* task, const char* key) {
  CHECK_POINTER(key);
  return Dictionary_ContainsKey(CheckTask(task)->arguments, key);
}

bool Task_GetArgumentPtr(Task* task, const char* key, const char** text) {
  CHECK_POINTER(text);
  *text = nullptr;
  return RawText(CheckTask(task), key, text);
}

bool Task_GetArgumentType(Task* task, const char* key, int* type) {
  CHECK_POINTER(key);
  CHECK_POINTER(type);
  return Dictionary_GetTypeByKey(CheckTask(task)->arguments, key, type);
}

std::optional<std::string> Task_GetStringArgument(Task* task, const char* key) {
  const char* text = nullptr;
  if (!RawText(CheckTask(task), key, &text)) return std::nullopt;
  return Task_ExpandString(task, text);
}

std::optional<std::string> Task_GetMultiStringArgument(Task* task, const char* key) {
  CheckTask(task);
  CHECK_POINTER(key);
  void* list = nullptr;
  if (!Dictionary_GetListByKey(task->arguments, key, &list)) return Task_GetStringArgument(task, key);
  std::string out;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(list, &item); more; more = Dictionary_ItemGetNext(list, item, &item)) {
    const int type = Dictionary_ItemGetType(list, item);
    if (type != kDictionaryTypeString && type != kDictionaryTypeInt64 && type != kDictionaryTypeFloat64) continue;
    const char* text = nullptr;
    Dictionary_ItemGetBufferPtr(list, item, &text, nullptr);
    AppendQuoted(out, Task_ExpandString(task, text));
  }
  return out;
}

bool Task_GetBooleanArgument(Task* task, const char* key, bool* value) {
  CHECK_POINTER(value);
  *value = false;
  CheckTask(task);
  CHECK_POINTER(key);
  const char* text = nullptr;
  int type = 0;
  if (!Dictionary_GetTypeByKey(task->arguments, key, &type) ||
      !Dictionary_GetBufferPtrByKey(task->arguments, key, &text, nullptr))
    return false;
  const std::optional<bool> decoded = String_DecodeBoolean(Task_ExpandString(task, text));
  if (!decoded) return false;
  *value = *decoded;
  return true;
}

bool Task_GetBooleanArgument(Task* task, const char* key, bool default_value) {
  bool value = false;
  return Task_GetBooleanArgument(task, key, &value) ? value : default_value;
}

bool Task_GetNumberArgument(Task* task, const char* key, double* value) {
  CHECK_POINTER(value);
  *value = 0;
  const std::optional<std::string> text = Task_GetStringArgument(task, key);
  if (!text || !String_IsNumeric(text->c_str())) return false;
  String_ReadDouble(*text, value);
  return true;
}

bool Task_GetDictionaryArgument(Task* task, const char* key, void* target) {
  CheckTask(task);
  CHECK_POINTER(key);
  CHECK_POINTER(target);
  int type = 0;
  if (!Dictionary_GetTypeByKey(task->arguments, key, &type)) return false;
  void* child = nullptr;
  switch (type) {
    case kDictionaryTypeDictionary:
      Dictionary_GetDictionaryByKey(task->arguments, key, &child);
      return Dictionary_Merge(target, child, kDictionaryMergeOverwrite);
    case kDictionaryTypeList: {
      Dictionary_GetListByKey(task->arguments, key, &child);
      void* list = nullptr;
      Dictionary_AddList(target, nullptr, &list);
      Dictionary_Merge(list, child, kDictionaryMergeOverwrite);
      Dictionary_Dump(target);
      return true;
    }
    case kDictionaryTypeString:
    case kDictionaryTypeInt64:
    case kDictionaryTypeFloat64: {
      const std::optional<std::string> text = Task_GetStringArgument(task, key);
      void* decoded = Dictionary_Create();
      const bool ok = Task_DecodeJSON(task, text->c_str(), static_cast<int>(text->size()), decoded);
      if (ok) Dictionary_Merge(target, decoded, kDictionaryMergeOverwrite);
      Dictionary_Release(&decoded);
      return ok;
    }
    default:
      return false;
  }
}

bool Task_HasKeyValuePairs(Task* task) {
  CheckTask(task);
  return Dictionary_ContainsKey(task->arguments, "keyValuePairs") ||
         (Dictionary_ContainsKey(task->arguments, "key") && Dictionary_ContainsKey(task->arguments, "value"));
}

bool Task_EnumerateKeyValuePairs(Task* task, void* user, TaskKeyValueCallback callback) {
  CheckTask(task);
  CHECK_POINTER(callback);
  void* pairs = nullptr;
  if (Dictionary_GetDictionaryByKey(task->arguments, "keyValuePairs", &pairs) && Dictionary_ItemGetCount(pairs) > 0) {
    bool any = false;
    void* item = nullptr;
    for (bool more = Dictionary_ItemGetFirst(pairs, &item); more; more = Dictionary_ItemGetNext(pairs, item, &item)) {
      const char* key = nullptr;
      if (!Dictionary_ItemGetKeyPtr(pairs, item, &key) || key == nullptr) break;
      const std::string expanded = Task_ExpandString(task, key);
      if (!callback(user, expanded.c_str(), pairs, item)) break;
      any = true;
    }
    return any;
  }
  const char* key = nullptr;
  void* value = nullptr;
  if (!Dictionary_GetStringPtrByKey(task->arguments, "key", &key) ||
      !Dictionary_ItemFindByKey(task->arguments, "value", nullptr, &value))
    return false;
  const std::string expanded = Task_ExpandString(task, key);
  return callback(user, expanded.c_str(), task->arguments, value);
}

bool Task_MaskSecrets(void* dictionary) {
  void* headers = nullptr;
  if (Dictionary_GetDictionaryByKey(dictionary, "headers", &headers) ||
      Dictionary_GetListByKey(dictionary, "headers", &headers))
    MaskHeaders(headers);
  if (Dictionary_ContainsKey(dictionary, "cookies")) {
    Dictionary_RemoveByKey(dictionary, "cookies");
    Dictionary_SetStringByKey(dictionary, "cookies", kMask);
  }
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(dictionary, &item); more;
       more = Dictionary_ItemGetNext(dictionary, item, &item)) {
    const char* key = nullptr;
    void* child = nullptr;
    if (Dictionary_ItemGetDictionaryHandle(dictionary, item, &child)) {
      if (!Dictionary_ItemGetKeyPtr(dictionary, item, &key) || key == nullptr || !core::StringCaseEqualTo{}(key, "headers"))
        Task_MaskSecrets(child);
    } else if (Dictionary_ItemGetKeyPtr(dictionary, item, &key) && key != nullptr && Task_IsSecretKey(key)) {
      Dictionary_ItemSetType(dictionary, item, kDictionaryTypeString);
      Dictionary_ItemSetString(dictionary, item, kMask);
    } else if (const char* text = nullptr; Dictionary_ItemGetStringPtr(dictionary, item, &text) &&
                                           std::strstr(text, "://") != nullptr && std::strchr(text, '@') != nullptr) {
      // An address may carry a password ("scheme://user:password@host").
      Dictionary_ItemSetString(dictionary, item, core::webget::MaskUrlPassword(text));
    }
  }
  return true;
}

bool Task_IsSecretKey(std::string_view key) {
  static constexpr std::string_view kSecretWords[] = {"key", "password", "token", "secret"};
  for (const std::string_view word : kSecretWords) {
    if (key.size() < word.size()) continue;
    if (core::StringCaseEqualTo{}(key.substr(key.size() - word.size()), word)) return true;
  }
  return false;
}

bool Task_Dump(Task* task) {
  CheckTask(task);
  void* copy = Dictionary_Create();
  Dictionary_SetLogCallback(copy, task, workflow::impl::TaskDictionaryLog);
  Dictionary_Merge(copy, task->arguments, kDictionaryMergeOverwrite);
  Task_MaskSecrets(copy);
  Dictionary_Dump(copy);
  Dictionary_Release(&copy);
  return true;
}
