// Document read tasks: IniRead, JSONRead, XMLRead and PlistRead copy keys of
// a document into their task's status and run "read" or "notRead".
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/files/path.h"
#include "core/formats/ini.h"
#include "core/formats/json.h"
#include "core/formats/plist.h"
#include "workflow/task/task-request.h"
#include "workflow/tasks/handler.h"
#include "workflow/tasks/tasks.h"

namespace {

// The document is a member because JSON from a URL arrives after OnJSONReadStart has returned. In
// the other three tasks it stays null and they work on a local document or a borrowed one.
struct ReadTask : TaskHandler {
  void* document = nullptr;  // JSONRead's loaded document
  ~ReadTask() {
    if (document != nullptr) Dictionary_Release(&document);
  }
};

ReadTask* Check(void* handler) { return TaskHandler_Check<ReadTask>(handler, kDocumentTaskTag); }

// The raw key texts: "keys" (a list) or "key", in the order the type asks.
std::vector<std::string> RawKeys(Task* task, bool list_first) {
  // Gives the texts before expansion. IniRead needs them in that form, as it names its status
  // entries by the raw key.
  std::vector<std::string> keys;
  void* list = nullptr;
  const char* text = nullptr;
  // Succeeds as soon as "keys" is a list, even an empty one, so "key" is then not consulted. Items
  // that give no string are skipped.
  auto from_list = [&] {
    if (!Dictionary_GetListByKey(Task_GetDictionaryHandle(task), "keys", &list)) return false;
    void* item = nullptr;
    for (bool more = Dictionary_ItemGetFirst(list, &item); more; more = Dictionary_ItemGetNext(list, item, &item))
      if (Dictionary_ItemGetStringPtr(list, item, &text)) keys.emplace_back(text);
    return true;
  };
  auto from_key = [&] {
    if (!Task_GetArgumentPtr(task, "key", &text)) return false;
    keys.emplace_back(text);
    return true;
  };
  // Only one source is used. If a task has both, IniRead (list_first) takes the list and the other
  // tasks take the single key; || and && make sure the second source is tried only when the first
  // is absent.
  if (list_first ? !from_list() && !from_key() : !from_key() && !from_list()) keys.clear();
  return keys;
}

bool HasKeys(Task* task) { return Task_HasArgument(task, "key") || Task_HasArgument(task, "keys"); }

// Common end of the read tasks. An error on the task outranks the result: the task completes
// without a sub-action. Otherwise one missing key out of several is enough for "notRead".
bool Finish(Task* task, bool all_read) {
  if (Task_GetErrorCount(task) > 0) return Task_Complete(task, nullptr);
  return TaskHandler_RunResult(task, all_read ? "read" : "notRead");
}

// JSON and XML: each key is a path; a found item is copied whole into the
// status under its own key.
bool ReadPaths(Task* task, void* document) {
  bool all = true;
  for (const std::string& raw : RawKeys(task, false)) {
    const std::string path = Task_ExpandString(task, raw);
    void* container = nullptr;
    void* item = nullptr;
    if (!Dictionary_ItemFindByPath(document, path.c_str(), &container, &item)) {
      Task_Log(task, "Key not found - %s", path.c_str());
      all = false;
      // A missing key does not end the loop: the keys after it are still read into the status, and
      // only the final result changes.
      continue;
    }
    Task_Log(task, "Key found - %s", path.c_str());
    void* found = Dictionary_Create();
    void* state = nullptr;
    // The item is copied into a dictionary of its own, because Task_SetStatusWithDictionary takes
    // a dictionary and the document itself must stay unchanged for the keys that follow.
    Dictionary_MergeItem(found, &state, container, item, kDictionaryMergeOverwrite);
    const char* key = nullptr;
    // An item may have no key of its own, as with an element of a list. It then gets the key taken
    // from the path, so that the status has a name to keep it under.
    if (Dictionary_ItemGetFirst(found, &state) &&
        (!Dictionary_ItemGetKeyPtr(found, state, &key) || key == nullptr))
      Dictionary_ItemSetKey(found, state, Dictionary_PathGetKey(path.c_str()).c_str());
    if (Task_IsVerbose(task)) Dictionary_Dump(found);
    Task_SetStatusWithDictionary(task, found);
    Dictionary_Release(&found);
  }
  return all;
}

// ---- IniRead --------------------------------------------------------------------

bool OnIniReadStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = Check(user)->task;
  if (!TaskHandler_Require(task, "path")) return true;
  if (!HasKeys(task)) return TaskHandler_FailMissing(task, "keys/key argument not defined");
  const std::string path = Task_GetStringArgument(task, "path").value_or("");
  void* document = Dictionary_Create();
  // The Ini object loads into the dictionary it is given, which stays ours to release on both the
  // failing and the normal way out.
  core::Ini ini(document, Task_GetBooleanArgument(task, "escape", true));
  if (!ini.LoadFile(path.c_str())) {
    Dictionary_Release(&document);
    return TaskHandler_FailWith(task, "Ini_Error_Open");
  }
  // Without a "section" argument the keys are looked up at the top level of the document. A named
  // section that does not exist makes this null, and each key then counts as not found.
  void* section = document;
  bool all = true;
  if (const auto name = Task_GetStringArgument(task, "section"))
    if (!Dictionary_GetDictionaryByKey(document, name->c_str(), &section)) section = nullptr;
  for (const std::string& raw : RawKeys(task, true)) {
    const std::string key = Task_ExpandString(task, raw);
    const char* value = nullptr;
    const bool found = section != nullptr && Dictionary_GetStringPtrByKey(section, key.c_str(), &value);
    all = all && found;
    // A key that is not found still writes an empty text, so the status has an entry for each key
    // asked for and does not keep a value from before.
    const std::string text = found ? value : "";
    // The lookup uses the expanded key, but the status entry is named by the raw text, so whoever
    // reads the status uses the key just as the task spelled it.
    Task_SetStatusString(task, raw.c_str(), text.c_str());
    Task_Log(task, "Read value %s = %s", raw.c_str(), TaskHandler_LogValue(task, key.c_str(), text).c_str());
  }
  // Released only after the loop, since section and value point into the document.
  Dictionary_Release(&document);
  return Finish(task, all);
}

// ---- JSONRead ---------------------------------------------------------------------

bool ReadJSON(ReadTask* reader, bool loaded) {
  // Common end for all three JSON sources: file, content and URL. The caller must have filled
  // reader->document before passing loaded as true.
  Task* task = reader->task;
  if (!loaded) {
    // The general open error is added only when the loading step has not already put a more exact
    // one on the task.
    if (Task_GetErrorCount(task) == 0) Task_AddError(task, "Json_Error_Open");
    return Task_Complete(task, nullptr);
  }
  return Finish(task, ReadPaths(task, reader->document));
}

void OnJSONDocument(Task*, void* user, void* document, int code, int) {
  ReadTask* reader = Check(user);
  const bool loaded = code == 0 && document != nullptr;
  // The received document is merged into the handler's own and not released here. ReadJSON can
  // then read from the same place whichever source was used.
  if (loaded) Dictionary_Merge(reader->document, document, kDictionaryMergeOverwrite);
  ReadJSON(reader, loaded);
}

bool OnJSONReadStart(void* user, const char*, const char*, const char*, void*) {
  ReadTask* reader = Check(user);
  Task* task = reader->task;
  // When several sources are given, "url" comes before "path" and "path" before "content"; the
  // others are ignored.
  const bool url = Task_HasArgument(task, "url");
  if (!url && !Task_HasArgument(task, "path") && !Task_HasArgument(task, "content"))
    return TaskHandler_FailMissing(task, "path/content argument not defined");
  if (!HasKeys(task)) return TaskHandler_FailMissing(task, "key/keys argument not defined");
  if (url) {
    const std::string address = Task_GetStringArgument(task, "url").value_or("");
    // Returns while the request is still open; OnJSONDocument continues with reader as its user
    // pointer and ends the task.
    return Task_RequestJSON(task, address.c_str(), reader, OnJSONDocument);
  }
  if (Task_HasArgument(task, "path")) {
    const std::string path = Task_GetStringArgument(task, "path").value_or("");
    core::JSON json(reader->document);
    return ReadJSON(reader, json.LoadFile(path.c_str()));
  }
  return ReadJSON(reader, Task_GetDictionaryArgument(task, "content", reader->document));
}

// ---- XMLRead ------------------------------------------------------------------------

void OnXMLDocument(Task* task, void*, void* document, int code, int) {
  // The document is read during this callback and neither kept nor released, which is why the
  // handler's own document field is not used for XML.
  if (code != 0 || document == nullptr) {
    TaskHandler_FailWith(task, "Xml_Error_Open");
    return;
  }
  Finish(task, ReadPaths(task, document));
}

bool OnXMLReadStart(void* user, const char*, const char*, const char*, void*) {
  ReadTask* reader = Check(user);
  Task* task = reader->task;
  std::string url;
  // "url" comes before "path". A path is turned into a URL, so files and addresses go through the
  // same request and end in OnXMLDocument.
  if (const auto address = Task_GetStringArgument(task, "url"))
    url = *address;
  else if (const auto path = Task_GetStringArgument(task, "path"))
    url = Path_ConvertToURL(*path);
  else {
    Task_Log(task, "path/url argument not defined");
    // Two errors are reported on this way out: the missing argument here, then the open error from
    // TaskHandler_FailWith, which also ends the task.
    Task_AddError(task, "Task_Error_MissingArg");
    return TaskHandler_FailWith(task, "Xml_Error_Open");
  }
  if (!HasKeys(task)) return TaskHandler_FailMissing(task, "key/keys argument not defined");
  return Task_RequestXML(task, url.c_str(), reader, OnXMLDocument);
}

// ---- PlistRead -----------------------------------------------------------------------

bool ReadPlistKey(Task* task, void* document, const std::string& path) {
  // Reads one simple value. Unlike ReadPaths, it names the status entry by the whole expanded path
  // and not by the item's own key.
  void* container = nullptr;
  void* item = nullptr;
  if (!Dictionary_ItemFindByPath(document, path.c_str(), &container, &item)) {
    Task_Log(task, "Key not found - %s", path.c_str());
    return false;
  }
  const char* text = nullptr;
  double number = 0;
  bool flag = false;
  switch (Dictionary_ItemGetType(container, item)) {
    case kDictionaryTypeBoolean: {
      Dictionary_ItemGetBoolean(container, item, &flag);
      // A boolean goes through a small temporary dictionary so that the status keeps it as a
      // boolean and not as a number or text.
      void* status = Dictionary_Create();
      Dictionary_SetBooleanByKey(status, path.c_str(), flag);
      Task_SetStatusWithDictionary(task, status);
      Dictionary_Release(&status);
      Task_Log(task, "Key found - %s (%s)", path.c_str(), flag ? "true" : "false");
      return true;
    }
    case kDictionaryTypeInt64: {
      int64_t integer = 0;
      Dictionary_ItemGetInt64(container, item, &integer);
      // Status numbers are doubles, which hold integers exactly up to 2^53. The log line prints
      // the 64-bit integer itself.
      Task_SetStatusNumber(task, path.c_str(), static_cast<double>(integer));
      Task_Log(task, "Key found - %s=%lli", path.c_str(), static_cast<long long>(integer));
      return true;
    }
    case kDictionaryTypeFloat64:
      Dictionary_ItemGetFloat(container, item, &number);
      Task_SetStatusNumber(task, path.c_str(), number);
      Task_Log(task, "Key found - %s=%f", path.c_str(), number);
      return true;
    case kDictionaryTypeString:
      Dictionary_ItemGetStringPtr(container, item, &text);
      Task_SetStatusString(task, path.c_str(), text);
      // The text is passed through TaskHandler_LogValue for the log only; the status above gets it
      // as read.
      Task_Log(task, "Key found - %s=%s", path.c_str(), TaskHandler_LogValue(task, path.c_str(), text).c_str());
      return true;
    // Dictionaries, lists and other types are not copied. The key then counts as not read, even
    // though the path exists.
    default:
      return false;
  }
}

bool OnPlistReadStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = Check(user)->task;
  if (!TaskHandler_Require(task, "path")) return true;
  if (!HasKeys(task)) return TaskHandler_FailMissing(task, "key/keys argument not defined");
  const std::string path = Task_GetStringArgument(task, "path").value_or("");
  void* document = Dictionary_Create();
  core::Plist plist(document);
  bool all = false;
  // If loading fails, all stays false, but the error added below is what decides: Finish sees it
  // and completes the task without running "notRead".
  if (plist.Load(path.c_str())) {
    all = true;
    // The read stands to the left of "&& all", so each key is read even after one has failed; the
    // other way round, the first miss would skip the rest.
    for (const std::string& raw : RawKeys(task, false))
      all = ReadPlistKey(task, document, Task_ExpandString(task, raw)) && all;
  } else {
    Task_AddError(task, "Plist_Error_Open");
  }
  // The status has been filled by now, so the document can go before Finish runs a sub-action.
  Dictionary_Release(&document);
  return Finish(task, all);
}

}  // namespace

void* IniReadTask_Create(Task* task) {
  return TaskHandler_CreateStarting<ReadTask, kDocumentTaskTag, OnIniReadStart>(task);
}
void* XMLReadTask_Create(Task* task) {
  return TaskHandler_CreateStarting<ReadTask, kDocumentTaskTag, OnXMLReadStart>(task);
}
void* PlistReadTask_Create(Task* task) {
  return TaskHandler_CreateStarting<ReadTask, kDocumentTaskTag, OnPlistReadStart>(task);
}
void* JSONReadTask_Create(Task* task) {
  auto* reader = static_cast<ReadTask*>(TaskHandler_CreateStarting<ReadTask, kDocumentTaskTag, OnJSONReadStart>(task));
  // Only JSONRead needs this. It has to be in place before OnJSONReadStart runs, because each of
  // the three sources loads into it; the ReadTask destructor releases it.
  reader->document = Dictionary_Create();
  return reader;
}
