// The Progress task: runs its actions through a manual queue and turns the
// progress of every task of its chain into one overall figure.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/data/dictionary.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "workflow/app/workflow-app.h"
#include "workflow/engine/workflow.h"
#include "workflow/tasks/progress-bounds.h"
#include "workflow/tasks/queue.h"
#include "workflow/tasks/tasks.h"

namespace {

// Works out which tasks a chain will reach before its queue runs, gives each a slice of the whole
// by weight, and maps later progress reports onto those slices. OnOwnStart walks the definitions,
// stamps them with fresh ids, builds and publishes the entries, and only then starts the queue.
// When a stamped task starts, `running` ties its instance id to its entry. Status messages, timer
// passes and the task's end find the entry through that tie and report through SetProgress;
// completion removes the tie.
constexpr int kMaxChainDepth = 1000;

// A bounds entry with what a delivery needs of it: its range among the
// weights (fixed once a start has built the bounds).
struct Bounds {
  // Points into the task's `bounds` dictionary, which owns the entry, so it is not released
  // separately.
  void* entry = nullptr;
  double start = 0;
  double end = 0;
};

struct ProgressTask : TaskHandler {
  QueueStruct* queue = nullptr;
  void* bounds = nullptr;      // progress id -> bounds entry
  ProgressBounds* published = nullptr;  // the bounds as "#progressBounds" shows them
  double total = 1;            // the sum of the weights (1 when it is 0)
  void* incomplete = nullptr;  // task name -> progress id
  double max_percentage = 100.0;
  // `interval`, `last_tick` and `paused` pace the estimates of timed tasks. There is one set per
  // Progress task, and the start of a timed task sets it anew.
  double interval = 1;
  double last_tick = 0;
  bool paused = false;
  // Names walked during the current start, and running chain tasks by id.
  std::unordered_set<std::string> walked;
  // The instance ids are lower-cased when stored, looked up and erased; a new use must do the same
  // or it will miss its entry.
  std::unordered_map<std::string, std::string> running;  // instance id -> progress id
  // Look-up indexes for one start: the document's definitions by name and
  // the bounds entries by id, so that long chains are not searched item by
  // item.
  std::unordered_map<std::string, void*> definitions;
  std::unordered_map<std::string, Bounds> entries;

  ~ProgressTask() {
    if (queue != nullptr) TaskHandler_Release(reinterpret_cast<void**>(&queue));
    Dictionary_Release(&bounds);
    ProgressBounds_Release(&published);
    Dictionary_Release(&incomplete);
  }
};

ProgressTask* Check(void* handler) { return TaskHandler_Check<ProgressTask>(handler, kProgressTaskTag); }

void* Document(ProgressTask* progress) {
  return Workflow_GetDictionaryHandle(Task_GetWorkflowHandle(progress->task));
}

// The definition of a task of the document, through the index when built.
void* Definition(ProgressTask* progress, const std::string& name) {
  auto found = progress->definitions.find(name);
  if (found != progress->definitions.end()) return found->second;
  void* definition = nullptr;
  // A name missing from the index is still looked up in the document itself, so this also works
  // before a start has built the index.
  return Dictionary_GetDictionaryByKey(Document(progress), name.c_str(), &definition) ? definition : nullptr;
}

void IndexDocument(ProgressTask* progress) {
  progress->definitions.clear();
  void* document = Document(progress);
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(document, &item); more; more = Dictionary_ItemGetNext(document, item, &item)) {
    const char* key = nullptr;
    void* definition = nullptr;
    if (Dictionary_ItemGetKeyPtr(document, item, &key) && key != nullptr &&
        Dictionary_ItemGetType(document, item) == kDictionaryTypeDictionary &&
        Dictionary_ItemGetDictionaryHandle(document, item, &definition))
      progress->definitions.emplace(key, definition);  // the first of a repeated key, as look-ups find
  }
}

// Gives the fallback both for an absent key and for a value that cannot be read as a number.
double NumberOr(void* dictionary, const char* key, double fallback) {
  double value = fallback;
  return Dictionary_GetFloatByKey(dictionary, key, &value) ? value : fallback;
}

// ---- Chain walk --------------------------------------------------------------

enum class Walk { kFail, kContinue, kEnd };

// The tasks to be weighted, in walk order, which later becomes the order of their ranges. `seen`
// keeps each name in the list once.
struct Chain {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
};

Walk WalkChain(ProgressTask* progress, const std::string& raw, Chain* chain, int depth);

// Follows each string item of a list and skips other types. An absent list is no error, but a
// failure or chain end stops the loop and is passed up.
Walk WalkList(ProgressTask* progress, void* definition, const char* key, Chain* chain, int depth) {
  void* list = nullptr;
  if (!Dictionary_GetListByKey(definition, key, &list)) return Walk::kContinue;
  void* item = nullptr;
  const char* text = nullptr;
  for (bool more = Dictionary_ItemGetFirst(list, &item); more; more = Dictionary_ItemGetNext(list, item, &item)) {
    if (Dictionary_ItemGetType(list, item) != kDictionaryTypeString || !Dictionary_ItemGetStringPtr(list, item, &text))
      continue;
    const Walk result = WalkChain(progress, text, chain, depth + 1);
    if (result != Walk::kContinue) return result;
  }
  return Walk::kContinue;
}

// Follows a key only when it holds a single string; an absent key or another type simply lets the
// walk go on.
Walk WalkString(ProgressTask* progress, void* definition, const char* key, Chain* chain, int depth) {
  const char* text = nullptr;
  int type = 0;
  if (!Dictionary_GetTypeByKey(definition, key, &type) || type != kDictionaryTypeString ||
      !Dictionary_GetStringPtrByKey(definition, key, &text))
    return Walk::kContinue;
  return WalkChain(progress, text, chain, depth + 1);
}

// Visits a task before the tasks it leads to: first its "actions", then the keys named by
// "taskChainParameter", then "complete". The ranges follow this order, so changing it would move
// the slices.
Walk WalkChain(ProgressTask* progress, const std::string& raw, Chain* chain, int depth) {
  Task* task = progress->task;
  // Cycles are cut by `walked` below; this limit bounds the recursion for long chains of different
  // names.
  if (depth > kMaxChainDepth) {
    Task_Log(task, "Task chain length exceeds maximum (%d)", kMaxChainDepth);
    Task_AddError(task, "Task_Error_InvalidArg");
    return Walk::kFail;
  }
  std::string name = Workflow_ExpandString(Task_GetWorkflowHandle(task), raw);
  // A trailing "?" marks a task that may be missing: "Build?" looks for "Build" and is skipped if
  // absent, while a missing "Build" fails the whole walk.
  const bool optional = !name.empty() && name.back() == '?';
  if (optional) name.pop_back();
  void* definition = Definition(progress, name);
  if (definition == nullptr) {
    if (optional) return Walk::kContinue;
    Task_Log(task, "Cannot find task %s", name.c_str());
    Task_AddError(task, "Task_Error_MissingArg");
    return Walk::kFail;
  }
  // A name shared by several branches is walked once per start.
  if (!progress->walked.insert(StringLower(name)).second) return Walk::kContinue;
  Dictionary_SetStringByKey(definition, "#progressId", String_Guid());
  Dictionary_SetStringByKey(definition, "#progressTaskName", name);
  const bool own = depth == 0;
  // The Progress task itself, at depth 0, gets no slice. An absent weight counts as 1 here, so
  // only an explicit weight of zero or less leaves a task out, and the tasks behind it are still
  // walked.
  if (!own && NumberOr(definition, "progressWeight", 1) > 0 && chain->seen.insert(name).second)
    chain->names.push_back(name);
  // Tested after the task was added, so the end task still has its slice. kEnd passes up through
  // every level and stops the whole walk, not just this branch.
  if (Dictionary_GetBooleanByKey(definition, "taskChainEnd").value_or(false)) return Walk::kEnd;
  Walk result = WalkList(progress, definition, "actions", chain, depth);
  if (result != Walk::kContinue) return result;
  void* keys = nullptr;
  if (Dictionary_GetListByKey(Task_GetDictionaryHandle(task), "taskChainParameter", &keys)) {
    void* item = nullptr;
    const char* key = nullptr;
    for (bool more = Dictionary_ItemGetFirst(keys, &item); more; more = Dictionary_ItemGetNext(keys, item, &item)) {
      if (!Dictionary_ItemGetStringPtr(keys, item, &key) || String_CompareWithoutCase(key, "actions")) continue;
      result = WalkString(progress, definition, key, chain, depth);
      if (result != Walk::kContinue) return result;
    }
  }
  return WalkString(progress, definition, "complete", chain, depth);
}

// ---- Overall progress -----------------------------------------------------------

bool Belongs(ProgressTask* progress, const char* sender) {
  // The Progress task's own id is refused, so its overall figure can never be taken for the
  // progress of a chain task.
  if (sender == nullptr || std::string_view(sender) == TaskHandler_TaskId(progress)) return false;
  return WorkflowApp_IsTaskInWorkflow(sender, reinterpret_cast<const char*>(Task_GetWorkflowHandle(progress->task)),
                                      true);
}

Bounds* Find(ProgressTask* progress, const std::string& id) {
  auto found = progress->entries.find(id);
  return found == progress->entries.end() ? nullptr : &found->second;
}

void* Entry(ProgressTask* progress, const std::string& id) {
  Bounds* bounds = Find(progress, id);
  return bounds != nullptr ? bounds->entry : nullptr;
}

// The progress id of a running chain task, or empty.
std::string IdOf(ProgressTask* progress, const char* sender) {
  auto found = progress->running.find(StringLower(std::string_view(sender)));
  return found == progress->running.end() ? std::string() : found->second;
}

// A published percent: scaled by the maximum percentage when not negative.
double Scaled(ProgressTask* progress, double percent) {
  return percent >= 0 ? percent * progress->max_percentage / 100.0 : percent;
}

// Once the bounds are built: every entry's range among the weights ≥ 0 in
// bounds order, the total, and the published copy.
void Publish(ProgressTask* progress) {
  // Ranges are cleared first and the entry pointers kept, so an entry skipped below has an empty
  // range rather than an old one.
  for (auto& entry : progress->entries) entry.second = Bounds{.entry = entry.second.entry};
  double start = 0;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(progress->bounds, &item); more;
       more = Dictionary_ItemGetNext(progress->bounds, item, &item)) {
    void* entry = nullptr;
    const char* key = nullptr;
    if (!Dictionary_ItemGetDictionaryHandle(progress->bounds, item, &entry)) continue;
    const double weight = NumberOr(entry, "progressWeight", -1);
    if (weight < 0) continue;
    Dictionary_ItemGetKeyPtr(progress->bounds, item, &key);
    // Keys are unique (fresh ids).
    if (Bounds* bounds = key != nullptr ? Find(progress, key) : nullptr; bounds != nullptr) {
      // Ranges lie end to end: weights 0.5, 0.25 and 0.25 give 0 to 0.5, 0.5 to 0.75 and 0.75 to
      // 1.
      bounds->start = start;
      bounds->end = start + weight;
    }
    start += weight;
  }
  // Weights need not add up to 1, since SetProgress divides by this sum; the 1 in place of 0 keeps
  // that division defined.
  progress->total = start == 0 ? 1 : start;
  ProgressBounds_Release(&progress->published);
  progress->published = ProgressBounds_Create(progress->bounds, progress->max_percentage);
}

// Stores a task's new value, works out the overall figure and sends it on. With `delivering`, the
// figure is added to that status message on its way through; without it, a status notification of
// its own is fired.
void SetProgress(ProgressTask* progress, const std::string& id, double value, void* delivering) {
  Bounds* bounds = Find(progress, id);
  if (bounds == nullptr) return;
  void* entry = bounds->entry;
  double stored = 0;
  // A repeated value ends here, so it causes no second delivery. The first report of 0 still
  // passes, because a new entry has no "percent" yet.
  if (Dictionary_GetFloatByKey(entry, "percent", &stored) && stored == value) return;
  Dictionary_SetFloatByKey(entry, "percent", value);
  // Scaled as stored (numbers are kept as text).
  if (progress->published != nullptr && Dictionary_GetFloatByKey(entry, "percent", &stored))
    ProgressBounds_SetFloat(progress->published, id, "percent", Scaled(progress, stored));
  const char* reporter_id = nullptr;
  // The notification goes out in the name of the chain task last started for this entry, or of the
  // Progress task when that instance is no longer valid.
  Task* reporter = progress->task;
  if (Dictionary_GetStringPtrByKey(entry, "progressTask", &reporter_id)) {
    void* object = Class_ConvertFromInstanceId(reporter_id);
    if (Task_ValidHandle(object)) reporter = static_cast<Task*>(object);
  }
  const double start = bounds->start;
  const double end = bounds->end;
  const double total = progress->total;
  if (Task_IsVerbose(progress->task)) {
    Dictionary_Dump(progress->bounds);
    Task_Log(progress->task, "%s - Range (%.2f - %.2f / %.02f)", id.c_str(), start, end, total);
  }
  // A task with an empty range keeps its stored percent but cannot move the overall figure, so
  // nothing is sent.
  if (end - start <= 0) return;
  // With the range 0.5 to 0.75, a total of 1 and a maximum of 100, a value of 0.5 gives 0.625; a
  // maximum of 50 would give 0.3125. A value outside 0 to 1 makes the overall figure -1.
  const double overall = value < 0 || value > 1
                             ? -1
                             : (start + value * (end - start)) / total * progress->max_percentage / 100.0;
  Task_Log(progress->task, "Overall progress - %.2f", overall);
  void* target = delivering != nullptr ? delivering : Dictionary_Create();
  if (delivering == nullptr &&
      Workflow_HasRemoteTask(Task_GetWorkflowHandle(progress->task), reinterpret_cast<const char*>(reporter)))
    Dictionary_SetBooleanByKey(target, "isRemote", true);
  Dictionary_SetFloatByKey(target, "overallProgress", overall);
  void* slot = nullptr;
  Dictionary_RemoveByKey(target, "progressBounds");
  Dictionary_AddDictionary(target, "#progressBounds", &slot, nullptr);
  // This records the present moment of the published bounds, so the new percent has to be stored
  // there beforehand, as done above.
  ProgressBounds_Deliver(progress->published, slot);
  // Only a dictionary created here is fired and released; a delivered one belongs to the
  // notification already under way.
  if (delivering == nullptr) {
    NotificationCenter_Fire("Task", "Status", reinterpret_cast<const char*>(reporter), target);
    Dictionary_Release(&target);
  }
  Task_SetStatusNumber(progress->task, "progress", overall);
}

// ---- Observers --------------------------------------------------------------------

bool OnTimer(void* user, const char*, const char*, const char* sender, void*) {
  ProgressTask* progress = Check(user);
  const double now = Time_GetCurrent();
  // `last_tick` stands still during a pause, so resuming after a long one gives a single step at
  // once and not one for each interval missed.
  if (progress->paused || now - progress->last_tick < progress->interval) return true;
  progress->last_tick = now;
  const std::string id = IdOf(progress, sender);
  void* entry = id.empty() ? nullptr : Entry(progress, id);
  if (entry == nullptr) return true;
  const double wait = NumberOr(entry, "progressWaitTime", 0);
  const double limit = NumberOr(entry, "progressWaitLimit", 1);
  double percent = NumberOr(entry, "percent", 0);
  if (percent < 0) percent = 0;
  // The estimate stops at its limit and waits there; the rest up to 1 is reported only when the
  // task ends successfully.
  if (percent >= limit) {
    TaskHandler_Unobserve(progress, TaskObserverKind::kProcess, nullptr, nullptr, sender, OnTimer);
    return true;
  }
  // Spreads the limit over the expected time: a wait of 10 with an interval of 1 and a limit of
  // 0.9 makes 10 steps of 0.09. If the wait is shorter than the interval, one step exceeds the
  // limit, and the cap at 1 below holds it.
  const double steps = wait / progress->interval;
  percent += steps > 0 ? limit / steps : 0;
  SetProgress(progress, id, percent < 1 ? percent : 1, nullptr);
  return true;
}

// Recognises a chain task by the "progressId" in the first item of its start message, the id the
// walk stamped on its definition. Tasks without one, or from another workflow, are ignored.
bool OnAnyStart(void* user, const char*, const char*, const char* sender, void* dictionary) {
  ProgressTask* progress = Check(user);
  void* first = nullptr;
  void* arguments = nullptr;
  const char* id = nullptr;
  if (dictionary == nullptr || !Dictionary_ItemGetFirst(dictionary, &first) ||
      !Dictionary_ItemGetDictionaryHandle(dictionary, first, &arguments) ||
      !Dictionary_GetStringPtrByKey(arguments, "progressId", &id) || *id == '\0')
    return true;
  void* entry = Entry(progress, id);
  if (entry == nullptr || !Belongs(progress, sender)) return true;
  Dictionary_SetStringByKey(entry, "progressTask", sender);
  if (progress->published != nullptr) ProgressBounds_SetString(progress->published, id, "progressTask", sender);
  progress->running[StringLower(std::string_view(sender))] = id;
  // The tie above is made even for a task without weight; only the timing and the first report are
  // skipped.
  if (NumberOr(entry, "progressWeight", -1) <= 0) return true;
  if (NumberOr(entry, "progressWaitTime", 0) > 0) {
    // Counting from now makes the first estimated step come a full interval after the start. An
    // interval of zero or less is replaced by 1.
    progress->last_tick = Time_GetCurrent();
    const double interval = NumberOr(entry, "progressWaitInterval", 0);
    progress->interval = interval > 0 ? interval : 1;
    progress->paused = Dictionary_GetBooleanByKey(entry, "progressWaitPaused").value_or(false);
    TaskHandler_ObserveProcess(progress, sender, OnTimer);
  }
  // Only the start of the first entry reports 0, which opens the overall figure at the beginning
  // of the range; later tasks start where the previous slice ended.
  void* head = nullptr;
  const char* head_key = nullptr;
  if (Dictionary_ItemGetFirst(progress->bounds, &head) && Dictionary_ItemGetKeyPtr(progress->bounds, head, &head_key) &&
      head_key != nullptr && std::string_view(head_key) == id)
    SetProgress(progress, id, 0, nullptr);
  return true;
}

// Sees notifications of every kind, so it filters by type and event before touching the handler.
bool OnAnyNotification(void* user, const char* type, const char* event, const char* sender, void* dictionary) {
  if (dictionary == nullptr || std::string_view(type) != "Task" || std::string_view(event) != "Status") return true;
  ProgressTask* progress = Check(user);
  double value = 0;
  int kind = 0;
  // A message that already carries "overallProgress" has been through SetProgress; taking it again
  // would feed the figure back into itself. "progress" must be stored as a number, so numeric text
  // is ignored.
  if (Dictionary_ContainsKey(dictionary, "overallProgress") || !Dictionary_GetTypeByKey(dictionary, "progress", &kind) ||
      (kind != kDictionaryTypeFloat64 && kind != kDictionaryTypeInt64) ||
      !Dictionary_GetFloatByKey(dictionary, "progress", &value))
    return true;
  const std::string id = IdOf(progress, sender);
  void* entry = id.empty() ? nullptr : Entry(progress, id);
  // A timed task moves by OnTimer alone, and its own reports are left out so that the two do not
  // compete.
  if (entry == nullptr || NumberOr(entry, "progressWaitTime", 0) != 0 || !Belongs(progress, sender)) return true;
  SetProgress(progress, id, value, dictionary);
  return true;
}

// Stops the estimate of a timed task, takes the task off the incomplete list, and fills its slice
// if it succeeded. The tie in `running` stays until the completion.
bool OnAnyEnd(void* user, const char*, const char*, const char* sender, void* dictionary) {
  ProgressTask* progress = Check(user);
  const std::string id = IdOf(progress, sender);
  void* entry = id.empty() ? nullptr : Entry(progress, id);
  if (entry == nullptr) return true;
  if (NumberOr(entry, "progressWaitTime", 0) > 0)
    TaskHandler_Unobserve(progress, TaskObserverKind::kProcess, nullptr, nullptr, sender, OnTimer);
  const char* name = nullptr;
  if (Dictionary_GetStringPtrByKey(entry, "progressTaskName", &name)) Dictionary_RemoveByKey(progress->incomplete, name);
  // Without success the slice stays at its last value, so the overall figure does not jump ahead
  // for a failed task.
  bool successful = false;
  if (dictionary != nullptr && Dictionary_GetBooleanByKey(dictionary, "successful", &successful) && successful)
    SetProgress(progress, id, 1, nullptr);
  return true;
}

// Undoes what the walk and the start left behind: the stamps on the definition and the tie from
// instance to entry. Reports arriving under this instance id afterwards find no entry.
bool OnAnyComplete(void* user, const char*, const char*, const char* sender, void*) {
  ProgressTask* progress = Check(user);
  const std::string id = IdOf(progress, sender);
  void* entry = id.empty() ? nullptr : Entry(progress, id);
  const char* name = nullptr;
  void* definition = nullptr;
  if (entry != nullptr && Dictionary_GetStringPtrByKey(entry, "progressTaskName", &name) &&
      (definition = Definition(progress, name)) != nullptr) {
    Dictionary_RemoveByKey(definition, "progressId");
    Dictionary_RemoveByKey(definition, "progressTaskName");
  }
  progress->running.erase(StringLower(std::string_view(sender)));
  return true;
}

// Holds or resumes only the timed estimates; reports made by the tasks themselves still get
// through.
bool OnTogglePause(void* user, const char*, const char*, const char*, void*) {
  ProgressTask* progress = Check(user);
  progress->paused = !progress->paused;
  return true;
}

void Dump(ProgressTask* progress, const char* title, void* dictionary) {
  if (!Task_IsVerbose(progress->task)) return;
  Task_Log(progress->task, "%s", title);
  Dictionary_Dump(dictionary);
}

bool OnOwnStart(void* user, const char*, const char*, const char*, void*) {
  ProgressTask* progress = Check(user);
  Task* task = progress->task;
  // Names and the incomplete list belong to one start, so both are emptied before the walk fills
  // them again.
  Dictionary_Reset(progress->incomplete);
  progress->walked.clear();
  IndexDocument(progress);
  Chain chain;
  // Only a failure completes the task without running its actions; a walk stopped by a chain end
  // is as good as a full one.
  if (WalkChain(progress, Task_GetName(task), &chain, 0) == Walk::kFail) return Task_Complete(task, nullptr);
  if (Task_IsVerbose(task)) {
    Task_Log(task, "Task name chain:");
    for (const std::string& name : chain.names) Task_Log(task, "    %s", name.c_str());
  }
  double remaining = 1;
  std::vector<std::string> unweighted;
  void* all = Task_IsVerbose(task) ? Dictionary_Create() : nullptr;
  for (const std::string& name : chain.names) {
    void* definition = Definition(progress, name);
    const char* id = nullptr;
    if (definition == nullptr || !Dictionary_GetStringPtrByKey(definition, "progressId", &id)) {
      Task_Log(task, "Unknown task in chain: %s", name.c_str());
      Task_AddError(task, "Task_Error_InvalidArg");
      continue;
    }
    const double weight = NumberOr(definition, "progressWeight", -1);
    const bool timed = Dictionary_ContainsKey(definition, "progressWaitTime");
    void* entry = Entry(progress, id);
    if (entry == nullptr) {
      // Ids are fresh GUIDs: appending keeps the keys unique.
      Dictionary_AddDictionary(progress->bounds, id, &entry, nullptr);
      progress->entries.emplace(id, Bounds{.entry = entry});
    }
    const char* task_name = nullptr;
    if (Dictionary_GetStringPtrByKey(definition, "progressTaskName", &task_name))
      Dictionary_SetStringByKey(entry, "progressTaskName", task_name);
    Dictionary_SetFloatByKey(entry, "progressWeight", weight);
    // The timing is copied from the definition, so the observers need only the entry. Without
    // "progressWaitTime" the other timing keys are ignored and get neutral values.
    Dictionary_SetFloatByKey(entry, "progressWaitTime", NumberOr(definition, "progressWaitTime", 0));
    Dictionary_SetFloatByKey(entry, "progressWaitInterval", timed ? NumberOr(definition, "progressWaitInterval", 0) : 0);
    Dictionary_SetFloatByKey(entry, "progressWaitLimit", timed ? NumberOr(definition, "progressWaitLimit", 1) : 1);
    Dictionary_SetBooleanByKey(entry, "progressWaitPaused",
                               timed && Dictionary_GetBooleanByKey(definition, "progressWaitPaused").value_or(false));
    // A weight from 0 to 1 is taken off the whole. An absent weight, read as -1, or one above 1
    // leaves the task to share what remains.
    if (weight >= 0 && weight <= 1)
      remaining -= weight;
    else
      unweighted.push_back(id);
    // Chain names are unique: appending keeps the keys unique.
    if (all != nullptr) Dictionary_AddString(all, name.c_str(), id);
    Dictionary_AddString(progress->incomplete, name.c_str(), id);
  }
  if (all != nullptr) {
    Dump(progress, "All tasks:", all);
    Dump(progress, "Incomplete tasks:", progress->incomplete);
    Dump(progress, "Bounds:", progress->bounds);
    Dictionary_Release(&all);
  }
  // Two unweighted tasks beside one of 0.5 get 0.25 each. If the given weights already reach 1,
  // the share is 0 and those tasks have empty ranges.
  const double share = remaining > 0 && !unweighted.empty() ? remaining / unweighted.size() : 0;
  for (const std::string& id : unweighted) Dictionary_SetFloatByKey(Entry(progress, id), "progressWeight", share);
  Dump(progress, "Bounds:", progress->bounds);
  // Has to follow the shares, as it fixes the ranges from the final weights, and precede the
  // queue, as the first report needs the published copy.
  Publish(progress);
  // The actions are loaded after the walk has stamped the definitions, because OnAnyStart knows
  // chain tasks only by that id.
  Queue_LoadActions(progress->queue);
  return Queue_Start(progress->queue);
}

// Keys stay unique by construction (fresh ids, chain names once), so
// appends skip the container's duplicate search.
void* NewLoggingDictionary() {
  void* dictionary = Dictionary_Create();
  Dictionary_SetAllowDuplicates(dictionary, true);
  Dictionary_SetLogIdentifier(dictionary, "Progress");
  return dictionary;
}

}  // namespace

// The queue is created as a manual one because nothing may run until OnOwnStart has built the
// bounds and started it.
void* ProgressTask_Create(Task* task) {
  auto* progress = TaskHandler_New<ProgressTask>(kProgressTaskTag, task);
  progress->queue = Queue_CreateManual(task);
  progress->bounds = NewLoggingDictionary();
  progress->incomplete = NewLoggingDictionary();
  double percentage = 0;
  // When no number can be read, the maximum stays at 100.
  if (Task_GetNumberArgument(task, "maxPercentage", &percentage)) progress->max_percentage = percentage;
  TaskHandler_ObserveStart(progress, OnOwnStart);
  TaskHandler_Observe(progress, "Task", "Start", nullptr, OnAnyStart);
  TaskHandler_Observe(progress, "Task", "End", nullptr, OnAnyEnd);
  TaskHandler_Observe(progress, "Task", "Complete", nullptr, OnAnyComplete);
  // Registered without a type or event, which is why OnAnyNotification does its own filtering.
  TaskHandler_ObserveFirst(progress, nullptr, nullptr, OnAnyNotification);
  TaskHandler_Observe(progress, "Progress", "TogglePause", TaskHandler_Id(progress), OnTogglePause);
  return progress;
}
