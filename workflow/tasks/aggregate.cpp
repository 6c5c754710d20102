// The Aggregate task: one queued task per entry of a document given inline
// or fetched.
#include <string>

#include "core/data/dictionary.h"
#include "workflow/engine/workflow.h"
#include "workflow/task/task-request.h"
#include "workflow/tasks/queue.h"
#include "workflow/tasks/tasks.h"

namespace {

// Caps the path part of "target" in AddAction; characters beyond it are cut off.
constexpr size_t kMaxTargetPath = 4095;

struct AggregateTask : TaskHandler {
  QueueStruct* queue = nullptr;
  bool aggregate_progress = false;

  ~AggregateTask() {
    // The aggregate owns the queue, which is itself a task handler and is therefore released as
    // one.
    if (queue != nullptr) TaskHandler_Release(reinterpret_cast<void**>(&queue));
  }
};

AggregateTask* Check(void* handler) { return TaskHandler_Check<AggregateTask>(handler, kAggregateTaskTag); }

// One action for `name` (the key in keyed mode) with the entry placed into
// a copy of the target task's definition.
void AddAction(AggregateTask* aggregate, std::string name, void* entry) {
  Task* task = aggregate->task;
  std::string path;
  // The target "Install.args.item" gives the task "Install" and the path "args.item", replacing
  // the passed name. A target without a point changes nothing here, so in keyed mode the key
  // remains the task name.
  if (const auto target = Task_GetStringArgument(task, "target")) {
    const size_t point = target->find('.');
    if (point != std::string::npos) {
      name = target->substr(0, point);
      path = target->substr(point + 1, kMaxTargetPath);
    }
  }
  void* arguments = nullptr;
  void* definition = nullptr;
  if (Dictionary_GetDictionaryByKey(Workflow_GetDictionaryHandle(Task_GetWorkflowHandle(task)), name.c_str(),
                                    &definition)) {
    // A copy keeps the workflow's definition unchanged, so the next entry for the same task starts
    // from it afresh.
    arguments = TaskHandler_CopyDictionary(definition);
  } else {
    Task_Log(task, "Cannot find task in workflow - %s", name.c_str());
    // An unknown name is still queued, with the entry as its arguments.
    arguments = Dictionary_Create();
  }
  void* place = arguments;
  // When the path cannot be made, `place` is set back so the entry is merged at the top level.
  if (!path.empty() && !Dictionary_EnsureDictionaryByPath(arguments, path.c_str(), &place)) place = arguments;
  Dictionary_Merge(place, entry, kDictionaryMergeOverwrite);
  if (Task_IsVerbose(task)) Dictionary_Dump(arguments);
  Queue_ActionAdd(aggregate->queue, name.c_str(), arguments);
  Dictionary_Release(&arguments);
}

// Every dictionary element of a list, or the dictionary itself.
void AddEntries(AggregateTask* aggregate, const std::string& name, void* document, void* item) {
  void* child = nullptr;
  // Lists and dictionaries both yield a handle here, and the type check below tells them apart. An
  // item that yields none adds no action.
  if (!Dictionary_ItemGetDictionaryHandle(document, item, &child)) return;
  if (Dictionary_ItemGetType(document, item) == kDictionaryTypeDictionary) return AddAction(aggregate, name, child);
  void* element = nullptr;
  for (bool more = Dictionary_ItemGetFirst(child, &element); more;
       more = Dictionary_ItemGetNext(child, element, &element)) {
    void* entry = nullptr;
    // Elements of other types are passed over without a log line.
    if (Dictionary_ItemGetType(child, element) == kDictionaryTypeDictionary &&
        Dictionary_ItemGetDictionaryHandle(child, element, &entry))
      AddAction(aggregate, name, entry);
  }
}

// Tries keyed mode first, where each key names a task, and falls back to "target" when the very
// first item does not fit. An empty document adds no actions.
void Load(AggregateTask* aggregate, void* document) {
  Queue_ActionRemoveAll(aggregate->queue);
  void* item = nullptr;
  bool first = true;
  bool stopped_at_first = false;
  // For {"A": {..}, "B": [{..}, {..}], "n": 1, "C": {..}} this adds one action for A and two for
  // B, then stops at "n" and never reaches C. As `first` is false by then, the fallback below
  // stays off.
  for (bool more = Dictionary_ItemGetFirst(document, &item); more;
       more = Dictionary_ItemGetNext(document, item, &item), first = false) {
    const char* key = nullptr;
    if (!Dictionary_ItemGetKeyPtr(document, item, &key) || key == nullptr || !Dictionary_ItemIsContainer(document, item)) {
      stopped_at_first = first;
      break;
    }
    AddEntries(aggregate, key, document, item);
  }
  const auto target = Task_GetStringArgument(aggregate->task, "target");
  if (stopped_at_first && target) {
    // Without a point, find returns npos and substr takes the whole target.
    const std::string name = target->substr(0, target->find('.'));
    bool any_container = false;
    // Starting over cannot add an entry twice, because the keyed loop stopped at the first item,
    // before adding anything.
    for (bool more = Dictionary_ItemGetFirst(document, &item); more;
         more = Dictionary_ItemGetNext(document, item, &item)) {
      if (!Dictionary_ItemIsContainer(document, item)) continue;  // plain items among containers are skipped
      any_container = true;
      AddEntries(aggregate, name, document, item);
    }
    // A flat record (keyed plain values only) is one action.
    const char* key = nullptr;
    // With the target "Install.item", {"id": 1, "name": "x"} becomes one Install action with the
    // record merged under "item". A list of plain values has no key and adds nothing.
    if (!any_container && Dictionary_ItemGetFirst(document, &item) &&
        Dictionary_ItemGetKeyPtr(document, item, &key) && key != nullptr)
      AddAction(aggregate, name, document);
  }
  Queue_Start(aggregate->queue);
}

void ProgressCallback(QueueStruct*, void* user, void* status, int done, int total) {
  AggregateTask* aggregate = Check(user);
  if (!aggregate->aggregate_progress) return;
  void* progress = nullptr;
  // The counts go into the status being reported: two of five actions done gives completeActions 2
  // and totalActions 5.
  Dictionary_EnsureDictionary(status, "aggregateProgress", nullptr, &progress);
  Dictionary_SetIntByKey(progress, "completeActions", done);
  Dictionary_SetIntByKey(progress, "totalActions", total);
}

void OnDocument(Task* task, void* user, void* document, int code, int) {
  AggregateTask* aggregate = Check(user);
  if (code == 0 && document != nullptr) {
    if (const auto source = Task_GetStringArgument(task, "source")) {
      void* container = nullptr;
      void* item = nullptr;
      void* part = nullptr;
      // A source such as "data.items" selects a nested container, which is then loaded as if it
      // were the whole document.
      if (Dictionary_ItemFindByPath(document, source->c_str(), &container, &item) &&
          Dictionary_ItemIsContainer(container, item) && Dictionary_ItemGetDictionaryHandle(container, item, &part)) {
        Load(aggregate, part);
      } else {
        Task_Log(task, "Failed to find source path - %s", source->c_str());
        Task_AddError(task, "Aggregate_Error_Merge");
      }
    } else {
      Load(aggregate, document);
    }
  }
  // Counts all errors on the task, not just the one added above. If the task has already
  // completed, the call does nothing.
  if (Task_GetErrorCount(task) > 0) Task_Complete(task, nullptr);
}

bool OnAggregateStart(void* user, const char*, const char*, const char*, void*) {
  AggregateTask* aggregate = Check(user);
  Task* task = aggregate->task;
  bool progress = false;
  // "progressAggregate" is read only when "progress" gives no boolean, so "progress" false wins
  // over "progressAggregate" true.
  aggregate->aggregate_progress = Task_GetBooleanArgument(task, "progress", &progress)
                                      ? progress
                                      : Task_GetBooleanArgument(task, "progressAggregate", false);
  // A "url" takes precedence, and "content" is then not read. Loading continues in OnDocument,
  // which gets the aggregate back as its user.
  if (Task_HasArgument(task, "url")) {
    const std::string url = Task_GetStringArgument(task, "url").value_or("");
    return Task_RequestAuto(task, url.c_str(), aggregate, OnDocument);
  }
  void* content = Dictionary_Create();
  const bool merged = Task_GetDictionaryArgument(task, "content", content);
  // A list arrives as one unkeyed item holding it.
  void* document = content;
  void* first = nullptr;
  const char* key = nullptr;
  // Only a lone list without a key is unwrapped. {"Install": [..]} keeps its key and so reaches
  // Load in keyed mode.
  if (merged && Dictionary_ItemGetCount(content) == 1 && Dictionary_ItemGetFirst(content, &first) &&
      Dictionary_ItemGetType(content, first) == kDictionaryTypeList &&
      (!Dictionary_ItemGetKeyPtr(content, first, &key) || key == nullptr))
    Dictionary_ItemGetDictionaryHandle(content, first, &document);
  if (merged)
    Load(aggregate, document);
  else
    TaskHandler_FailMissing(task, "url/content argument not defined");
  // Released after Load because `document` may be a list held inside `content`.
  Dictionary_Release(&content);
  return true;
}

}  // namespace

void* AggregateTask_Create(Task* task) {
  auto* aggregate = TaskHandler_New<AggregateTask>(kAggregateTaskTag, task);
  aggregate->queue = Queue_CreateManual(task);
  Queue_SetProgressCallback(aggregate->queue, aggregate, ProgressCallback);
  // Nothing is loaded while the task is being bound, so arguments changed before Task_Start still
  // count. The queue already exists when the start arrives, as Load needs it.
  TaskHandler_ObserveStart(aggregate, OnAggregateStart);
  return aggregate;
}
