// A fetched workflow document made ready to load: progress identifiers, the
// "load" macro task, its macros, the handed-over analytics properties, the
// document's location and the renamed roles.
#include <string>

#include "core/data/dictionary.h"
#include "core/files/path.h"
#include "core/text/str.h"
#include "core/web/analytics.h"
#include "workflow/engine/workflow.h"
#include "workflow/run/workflow-run-internal.h"
#include "workflow/task/task.h"

namespace workflow::impl {
namespace {

void* FindItem(void* dictionary, const char* key) {
  void* item = nullptr;
  return Dictionary_ItemFindByKey(dictionary, key, nullptr, &item) ? item : nullptr;
}

// Copies the progress keys that `source` holds into `target`.
void CopyProgressKeys(void* source, void* target) {
  // A key that `source` lacks leaves the value in `target` untouched.
  for (const char* key : kProgressKeys) {
    const char* value = nullptr;
    if (Dictionary_GetStringPtrByKey(source, key, &value)) Dictionary_SetStringByKey(target, key, value);
  }
}

// Takes identifiers from two places: first the task's "_progress", then the parent's document if
// the run loads in this process. The second is applied later, so its identifiers win where both
// name the same entry.
void ApplyProgress(WorkflowRunStruct* run, Workflow* parent, bool here) {
  void* handed = Dictionary_Create();
  if (Task_GetDictionaryArgument(run->task, "_progress", handed)) {
    // Only the identifiers travel: nothing else of an entry is taken over.
    ForEach(handed, [&](void* item) {
      void* entry = nullptr;
      if (!ChildDictionary(handed, item, &entry)) return;
      // The identifiers are set aside, the entry is emptied and they are put back, which keeps the
      // entry in its place: {"progressId": "p1", "type": "copy"} becomes {"progressId": "p1"}.
      void* kept = Dictionary_Create();
      CopyProgressKeys(entry, kept);
      Dictionary_Reset(entry);
      Dictionary_Merge(entry, kept, kDictionaryMergeOverwrite);
      Dictionary_Release(&kept);
    });
    Dictionary_Merge(run->document, handed, kDictionaryMergeOverwrite);
  }
  Dictionary_Release(&handed);
  if (!here || parent == nullptr) return;
  void* source = Workflow_GetDictionaryHandle(parent);
  ForEach(source, [&](void* item) {
    void* entry = nullptr;
    const char* key = nullptr;
    void* target = nullptr;
    // Entries are matched by key and both sides must be dictionaries. A parent entry without a
    // counterpart in the document is skipped, not added.
    if (!ChildDictionary(source, item, &entry) || !Dictionary_ItemGetKeyPtr(source, item, &key) ||
        !Dictionary_GetDictionaryByKey(run->document, key, &target))
      return;
    CopyProgressKeys(entry, target);
  });
}

// The document's "load" becomes the macro task that sets the run's macros
// and then runs what "load" was (its "complete").
void* MakeLoadMacro(void* document, const std::string& suffix) {
  // The returned "keyValuePairs" belongs to the document, so the caller fills it but must not
  // release it.
  void* item = FindItem(document, "load");
  void* load = nullptr;
  if (item != nullptr && ChildDictionary(document, item, &load)) {
    const char* type = nullptr;
    // A "load" that is already a macro task is reused, not wrapped. Its single form is folded into
    // the pairs: "key" = "A" with "value" = "1" becomes the pair A = 1, and a missing "value"
    // gives an empty text.
    if (Dictionary_GetStringPtrByKey(load, "type", &type) && String_CompareWithoutCase(type, "macro")) {
      void* pairs = nullptr;
      Dictionary_EnsureDictionary(load, "keyValuePairs", nullptr, &pairs);
      const char* key = nullptr;
      if (Dictionary_GetStringPtrByKey(load, "key", &key)) {
        // Copied, because the pointer refers to text inside `load`, which is edited below.
        const std::string name = key;
        const char* value = nullptr;
        const std::string text = Dictionary_GetStringPtrByKey(load, "value", &value) ? value : "";
        Dictionary_SetStringByKey(pairs, name.c_str(), text);
        Dictionary_RemoveByKey(load, "key");
        Dictionary_RemoveByKey(load, "value");
      }
      return pairs;
    }
  }
  const std::string renamed = "load." + suffix;
  const bool existed = item != nullptr;
  // The new "load" is as private as the one it replaces, and private when there was none.
  const bool hidden = !existed || Dictionary_ItemIsPrivate(document, item);
  if (existed) {
    // The old entry gives up the key before the new one is added, so the two never share "load".
    Dictionary_ItemSetKey(document, item, renamed.c_str());
    Dictionary_ItemSetPrivate(document, item, hidden);
  }
  void* added = nullptr;
  load = Dictionary_AddDictionary(document, "load", &added);
  Dictionary_ItemSetPrivate(document, added, hidden);
  Dictionary_SetStringByKey(load, "type", "macro");
  void* pairs = Dictionary_AddDictionary(load, "keyValuePairs");
  // Links the macro task to the old entry under its new name. Without an old "load" there is
  // nothing to run afterwards.
  if (existed) Dictionary_SetStringByKey(load, "complete", renamed);
  return pairs;
}

// The run's own macros: "_macros" as handed over, else "macros" expanded
// in the task's context, in the order of their keys.
void AddTaskMacros(Task* task, void* pairs) {
  void* arguments = Task_GetDictionaryHandle(task);
  void* macros = nullptr;
  const bool handed = Dictionary_GetDictionaryByKey(arguments, "_macros", &macros);
  // "_macros" hides "macros" completely; the two are not combined.
  if (!handed && !Dictionary_GetDictionaryByKey(arguments, "macros", &macros)) return;
  ForEach(macros, [&](void* item) {
    const char* key = nullptr;
    const char* value = nullptr;
    if (!Dictionary_ItemGetKeyPtr(macros, item, &key) || !Dictionary_ItemGetStringPtr(macros, item, &value)) return;
    // Handed-over values are stored as they stand, while those of "macros" are expanded first.
    Dictionary_SetStringByKey(pairs, key, handed ? std::string(value) : Task_ExpandString(task, value));
  });
}

void AddLocationMacros(const std::string& url, void* pairs) {
  // An inline document has no address, so it gets none of the three macros. An address without a
  // path form gets "workflowUrl" alone.
  if (url.empty()) return;
  Dictionary_SetStringByKey(pairs, "workflowUrl", url);
  const std::string path = Path_ConvertFromURL(url);
  if (path.empty()) return;
  Dictionary_SetStringByKey(pairs, "workflowPath", path);
  Dictionary_SetStringByKey(pairs, "workflowDirectory", std::string(Path_RemoveFilename(std::string_view(path))));
}

// The entry the task names for `role` takes the role; the entry that had it
// stays under a name of its own and is not run.
void RenameRole(Task* task, void* document, const char* role, const std::string& suffix) {
  const std::optional<std::string> chosen = Task_GetStringArgument(task, role);
  if (!chosen || String_CompareWithoutCase(chosen->c_str(), role)) return;
  // With "start" naming "install", the present "start" moves to "start." plus the suffix,
  // "install" becomes "start", and its "_name" records "install". The old holder moves first to
  // free the key.
  if (void* current = FindItem(document, role); current != nullptr) {
    const bool hidden = Dictionary_ItemIsPrivate(document, current);
    Dictionary_ItemSetKey(document, current, (std::string(role) + "." + suffix).c_str());
    Dictionary_ItemSetPrivate(document, current, hidden);
  }
  void* item = FindItem(document, chosen->c_str());
  if (item == nullptr) return;
  const bool hidden = Dictionary_ItemIsPrivate(document, item);
  Dictionary_ItemSetKey(document, item, role);
  Dictionary_ItemSetPrivate(document, item, hidden);
  void* entry = nullptr;
  if (ChildDictionary(document, item, &entry)) Dictionary_SetStringByKey(entry, "_name", *chosen);
}

}  // namespace

// Works on the document the run keeps across attempts, so a retry merges the newly fetched one
// over what is already there. The order of the macro merges below decides which value wins.
void RunPrepareDocument(WorkflowRunStruct* run, void* fetched) {
  if (fetched != nullptr) Dictionary_Merge(run->document, fetched, kDictionaryMergeOverwrite);
  const std::string suffix = String_Guid();
  Workflow* parent = Task_GetWorkflowHandle(run->task);
  const bool here = RunMayProceedHere(run);
  ApplyProgress(run, parent, here);

  void* pairs = MakeLoadMacro(run->document, suffix);
  // A base that the task's own macros may override.
  if (parent != nullptr) Dictionary_Merge(pairs, Workflow_GetMacroDictionaryHandle(parent), kDictionaryMergeOverwrite);
  AddTaskMacros(run->task, pairs);
  // Merged again so that in this process the parent wins over the task, and the root task over
  // both. With A = 1 in the parent, A = 2 in the task and no A in the root task, a run here gets 1
  // and an elevated one gets 2.
  if (here && parent != nullptr) {
    Dictionary_Merge(pairs, Workflow_GetMacroDictionaryHandle(parent), kDictionaryMergeOverwrite);
    if (Task* root = Workflow_GetRootTaskHandle(parent, run->task); root != nullptr)
      Dictionary_Merge(pairs, Task_GetMacroDictionaryHandle(root), kDictionaryMergeOverwrite);
  }

  void* analytics = Dictionary_Create();
  if (Task_GetDictionaryArgument(run->task, "_analytics", analytics)) Analytics_Extend(analytics);
  Dictionary_Release(&analytics);

  // Comes after the merges, so a "workflowUrl" inherited from the parent gives way to this run's
  // own address.
  AddLocationMacros(run->url, pairs);
  for (const char* role : {"start", "load", "unload"}) RenameRole(run->task, run->document, role, suffix);
}

}  // namespace workflow::impl
