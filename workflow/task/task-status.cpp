// Task status, errors and warnings: every change is a "Task"/"Status"
// notification that the task merges into its status while it runs.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/formats/xml.h"
#include "core/notify/notification.h"
#include "core/platform/platform-error.h"
#include "core/text/str.h"
#include "core/threads/eventqueue.h"
#include "core/web/webget-errors.h"
#include "workflow/task/task-internal.h"

using workflow::impl::CheckTask;

namespace {

// Keeps a task's status values, error list and warning list in its status dictionary. Setters do
// not write there: they fire a "Status" notification with a payload, and TaskStatusObserver merges
// it under the exclusive status_lock, while readers take the lock shared. Between
// TaskStopObserving and the next TaskStartObserving, changes are still fired but no longer stored.
// Adding and clearing list entries goes through OnMainThread, because a new list is built from the
// current one. Error ids that begin with the prefix below cannot be ignored by a task argument.
constexpr std::string_view kEngineErrorPrefix = "Task_Error_";

// Runs the work on the main thread: at once there, else through the global
// queue while the caller waits, so that read-modify-write steps on the
// status lists of two threads cannot lose one another's change.
bool OnMainThread(const std::function<bool()>& work) {
  if (core::impl::IsMainThread()) return work();
  struct Call {
    const std::function<bool()>* work;
    std::mutex lock;
    std::condition_variable done_signal;
    bool done = false;
    bool result = false;
  } call{&work};
  Call* pointer = &call;
  // The payload is the pointer's own bytes, not the Call, hence the double dereference in the
  // handler. The Call stays on the waiting thread's stack, which is valid because that thread does
  // not return before done is set.
  EventQueue_Add(nullptr, nullptr, &pointer, sizeof pointer, [](void*, void* data) {
    Call* call = *static_cast<Call**>(data);
    const bool result = (*call->work)();
    // Held across notify_all: the waiter cannot leave its wait, and so cannot destroy the
    // condition variable, while it is still being signalled.
    std::lock_guard<std::mutex> hold(call->lock);
    call->result = result;
    call->done = true;
    call->done_signal.notify_all();
    return true;
  });
  std::unique_lock<std::mutex> hold(call.lock);
  // The predicate covers work that finished before the wait began, as well as spurious wakeups.
  call.done_signal.wait(hold, [&] { return call.done; });
  return call.result;
}

bool Fire(Task* task, const char* notification, void* dictionary) {
  return NotificationCenter_Fire("Task", notification, task->header.id, dictionary);
}

// {key: the current list plus id when not yet in it}.
void* ListWith(Task* task, const char* key, const std::string& id) {
  void* payload = Dictionary_Create();
  void* list = nullptr;
  Dictionary_AddList(payload, key, &list);
  bool present = false;
  for (const std::string& item : workflow::impl::TaskStatusList(task, key)) {
    present = present || item == id;
    Dictionary_AddString(list, nullptr, item.c_str());
  }
  if (!present) Dictionary_AddString(list, nullptr, id.c_str());
  return payload;
}

// "ignoreError" may be a boolean, covering all ids, or a list of ids. The prefix is tested first,
// so an id starting with "Task_Error_" is reported even when the argument is true.
bool IsIgnored(Task* task, const std::string& id) {
  if (id.size() >= kEngineErrorPrefix.size() && id.compare(0, kEngineErrorPrefix.size(), kEngineErrorPrefix) == 0)
    return false;
  bool ignored = false;
  // A boolean settles the matter, also when it is false; the list form is tried only when there is
  // none.
  if (Task_GetBooleanArgument(task, "ignoreError", &ignored)) return ignored;
  void* list = nullptr;
  return Dictionary_GetListByKey(task->arguments, "ignoreError", &list) && Dictionary_ContainsString(list, id.c_str());
}

// Overwrites the stored list with an empty one. The second notification carries the same payload,
// so its observers must cope with an empty list and no "message" key.
bool Clear(Task* task, const char* key, const char* notification) {
  return OnMainThread([&] {
    void* payload = Dictionary_Create();
    void* list = nullptr;
    Dictionary_AddList(payload, key, &list);
    Fire(task, "Status", payload);
    Fire(task, notification, payload);
    Dictionary_Release(&payload);
    return true;
  });
}

// The caller must hold status_lock. The list belongs to the status dictionary; the result is null
// when the key has no list yet.
void* StatusList(Task* task, const char* key) {
  void* list = nullptr;
  Dictionary_GetListByKey(task->status, key, &list);
  return list;
}

// A null id asks whether the list holds anything at all.
bool HasInList(Task* task, const char* key, const char* id) {
  std::shared_lock<std::shared_mutex> hold(task->status_lock);
  void* list = StatusList(task, key);
  if (list == nullptr) return false;
  return id == nullptr ? Dictionary_ItemGetCount(list) > 0 : Dictionary_ContainsString(list, id);
}

int CountList(Task* task, const char* key) {
  std::shared_lock<std::shared_mutex> hold(task->status_lock);
  void* list = StatusList(task, key);
  return list != nullptr ? Dictionary_ItemGetCount(list) : 0;
}

// Null for a negative index, one past the end, a missing list or an item that is not a string.
const char* ListItem(Task* task, const char* key, int index) {
  std::shared_lock<std::shared_mutex> hold(task->status_lock);
  void* list = StatusList(task, key);
  void* item = nullptr;
  const char* text = nullptr;
  if (list == nullptr || index < 0 || !Dictionary_ItemFindByIndex(list, index, nullptr, &item) ||
      !Dictionary_ItemGetStringPtr(list, item, &text))
    return nullptr;
  return text;
}

// A null source means the task's own status, read under its lock; a given source is read without
// locking. A non-empty source list replaces the target's: [X] with source [A, B] becomes [A, B].
// An absent or empty one leaves the target list as it was, though the list is still created when
// missing.
bool CopyList(Task* task, const char* key, void* source, void* target) {
  CHECK_POINTER(target);
  void* target_list = nullptr;
  Dictionary_EnsureList(target, key, nullptr, &target_list);
  auto copy = [&](void* from) {
    void* list = nullptr;
    if (from == nullptr || !Dictionary_GetListByKey(from, key, &list) || Dictionary_ItemGetCount(list) == 0) return;
    Dictionary_Reset(target_list);
    Dictionary_Merge(target_list, list, kDictionaryMergeOverwrite | kDictionaryMergeAppendList);
  };
  if (source != nullptr) {
    copy(source);
  } else {
    std::shared_lock<std::shared_mutex> hold(task->status_lock);
    copy(task->status);
  }
  return true;
}

bool AddFromDictionary(Task* task, void* dictionary, const char* key, bool (*add)(Task*, const char*)) {
  CheckTask(task);
  CHECK_POINTER(dictionary);
  // Collected first, so that the adds, which fire notifications, do not run inside the enumeration
  // of the dictionary.
  std::vector<std::string> ids;
  Dictionary_EnumerateListString(dictionary, key, [&](const char* id) {
    ids.emplace_back(id);
    return true;
  });
  for (const std::string& id : ids) add(task, id.c_str());
  return true;
}

}  // namespace

namespace workflow::impl {

// Merges without the append flag, so a list in the payload replaces the stored list instead of
// growing it. It takes the lock exclusively, so code that fires "Status" must not hold
// status_lock, not even shared.
bool TaskStatusObserver(void* user, const char*, const char*, const char*, void* dictionary) {
  Task* task = static_cast<Task*>(user);
  if (dictionary == nullptr) return true;
  std::unique_lock<std::shared_mutex> hold(task->status_lock);
  Dictionary_Merge(task->status, dictionary, kDictionaryMergeOverwrite);
  return true;
}

// The flag makes repeated calls harmless: a second registration would merge each payload twice.
bool TaskStartObserving(Task* task) {
  if (task->observing_status) return true;
  task->observing_status = true;
  return NotificationCenter_AddInstanceObserver("Task", "Status", task->header.id, task, TaskStatusObserver);
}

// The status dictionary is left alone, so errors and values stay readable afterwards.
bool TaskStopObserving(Task* task) {
  if (!task->observing_status) return true;
  task->observing_status = false;
  return NotificationCenter_RemoveInstanceObserver("Task", "Status", task->header.id, task, TaskStatusObserver);
}

// Returns copies, so the lock is free again when ListWith's caller fires the new list.
std::vector<std::string> TaskStatusList(Task* task, const char* key) {
  std::vector<std::string> items;
  std::shared_lock<std::shared_mutex> hold(task->status_lock);
  void* list = StatusList(task, key);
  if (list != nullptr) {
    Dictionary_EnumerateString(list, [&](const char* text) {
      items.emplace_back(text);
      return true;
    });
  }
  return items;
}

}  // namespace workflow::impl

bool Task_SetStatus(Task* task, const char* text) { return Task_SetStatusString(task, "status", text); }

// Stays on the calling thread: one key is replaced without reading its old value, so the
// observer's lock is enough.
bool Task_SetStatusString(Task* task, const char* key, const char* text) {
  CheckTask(task);
  CHECK_POINTER(key);
  CHECK_POINTER(text);
  void* payload = Dictionary_Create();
  Dictionary_SetStringByKey(payload, key, text);
  Fire(task, "Status", payload);
  Dictionary_Release(&payload);
  return true;
}

bool Task_SetStatusNumber(Task* task, const char* key, double value) {
  CheckTask(task);
  CHECK_POINTER(key);
  void* payload = Dictionary_Create();
  Dictionary_SetFloatByKey(payload, key, value);
  Fire(task, "Status", payload);
  Dictionary_Release(&payload);
  return true;
}

bool Task_SetProgress(Task* task, double value) { return Task_SetStatusNumber(task, "progress", value); }

// The dictionary remains the caller's to release. An "errors" or "warnings" list in it replaces
// the stored list as a whole.
bool Task_SetStatusWithDictionary(Task* task, void* dictionary) {
  CheckTask(task);
  CHECK_POINTER(dictionary);
  return Fire(task, "Status", dictionary);
}

bool Task_AddError(Task* task, const char* id) {
  CheckTask(task);
  CHECK_POINTER(id);
  return OnMainThread([&] {
    // Expanded once, so the ignore test, the log and the stored id all use the same text.
    const std::string expanded = Task_ExpandString(task, id);
    const bool ignored = IsIgnored(task, expanded);
    Task_Log(task, "Error - %s%s", expanded.c_str(), ignored ? " (Ignored)" : "");
    // An ignored error leaves only its log line: no list entry and no notification.
    if (ignored) return true;
    void* payload = ListWith(task, "errors", expanded);
    Fire(task, "Status", payload);
    // Added after "Status" was fired, so the message reaches the "Error" observers next to the
    // full list but is not merged into the task's status. A repeated id fires both again although
    // the list does not grow.
    Dictionary_SetStringByKey(payload, "message", expanded.c_str());
    Fire(task, "Error", payload);
    Dictionary_Release(&payload);
    return true;
  });
}

bool Task_AddWarning(Task* task, const char* id) {
  CheckTask(task);
  CHECK_POINTER(id);
  return OnMainThread([&] {
    const std::string expanded = Task_ExpandString(task, id);
    Task_Log(task, "Warning - %s", expanded.c_str());
    void* payload = ListWith(task, "warnings", expanded);
    Fire(task, "Status", payload);
    Dictionary_Release(&payload);
    // Unlike "Error", the "Warning" notification gets a fresh dictionary with the message alone,
    // without the list.
    void* message = Dictionary_Create();
    Dictionary_SetStringByKey(message, "message", expanded.c_str());
    Fire(task, "Warning", message);
    Dictionary_Release(&message);
    return true;
  });
}

// An "errorMap" argument decides alone. With {"404": "NotFound"}, code 404 adds "NotFound", while
// code 500 adds nothing and returns false even when default_id is given. The default serves only
// tasks without a map.
bool Task_AddErrorFromMap(Task* task, int code, const char* default_id) {
  CheckTask(task);
  void* map = nullptr;
  if (Dictionary_GetDictionaryByKey(task->arguments, "errorMap", &map)) {
    const std::string key = std::to_string(code);
    const char* id = nullptr;
    if (!Dictionary_GetStringPtrByKey(map, key.c_str(), &id)) return false;
    return Task_AddError(task, id);
  }
  return default_id != nullptr ? Task_AddError(task, default_id) : false;
}

// Joins prefix and name, so 956 under "WebGet_Error" gives "WebGet_Error_UserAbort". A code
// translated to "Unknown" or "None" keeps its number instead, which tells such codes apart. The
// translator must not return null.
bool Task_AddErrorFromTranslate(Task* task, const char* prefix, int code, const char* (*translate)(int code)) {
  CHECK_POINTER(prefix);
  CHECK_POINTER(translate);
  const std::string name = translate(code);
  const std::string id =
      std::string(prefix) + "_" + (name == "Unknown" || name == "None" ? std::to_string(code) : name);
  return Task_AddError(task, id.c_str());
}

// A parse failure adds two errors, first the parser's detail from the subcode, then the general
// web error. A platform failure adds only the platform error.
bool Task_AddErrorFromCode(Task* task, int code, int subcode) {
  switch (code) {
    case kWebGetErrorXML:
      Task_AddErrorFromTranslate(task, "Xml_Error", subcode, core::XML::TranslateError);
      break;
    case kWebGetErrorJSON:
      Task_AddErrorFromTranslate(task, "Json_Error", subcode, core::JSON::TranslateError);
      break;
    case kWebGetErrorOS:
      return Task_AddErrorFromTranslate(task, "Platform_Error", subcode, Platform_TranslateError);
    default:
      break;
  }
  return Task_AddErrorFromTranslate(task, "WebGet_Error", code, WebGet_TranslateError);
}

bool Task_AddErrorFromDictionary(Task* task, void* dictionary) {
  return AddFromDictionary(task, dictionary, "errors", Task_AddError);
}

bool Task_AddWarningFromDictionary(Task* task, void* dictionary) {
  return AddFromDictionary(task, dictionary, "warnings", Task_AddWarning);
}

bool Task_HasError(Task* task, const char* id) { return HasInList(CheckTask(task), "errors", id); }
bool Task_HasWarning(Task* task, const char* id) { return HasInList(CheckTask(task), "warnings", id); }
int Task_GetErrorCount(Task* task) { return CountList(CheckTask(task), "errors"); }
int Task_GetWarningCount(Task* task) { return CountList(CheckTask(task), "warnings"); }
const char* Task_GetError(Task* task, int index) { return ListItem(CheckTask(task), "errors", index); }
const char* Task_GetWarning(Task* task, int index) { return ListItem(CheckTask(task), "warnings", index); }
bool Task_ClearErrors(Task* task) { return Clear(CheckTask(task), "errors", "Error"); }
bool Task_ClearWarnings(Task* task) { return Clear(CheckTask(task), "warnings", "Warning"); }

bool Task_CopyErrors(Task* task, void* source, void* target) {
  return CopyList(CheckTask(task), "errors", source, target);
}

bool Task_CopyWarnings(Task* task, void* source, void* target) {
  return CopyList(CheckTask(task), "warnings", source, target);
}
