// The workflow manager's action queue: its state, the two wait queues and
// their limits, availability, dependencies and the processing pass.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/desktop/power.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "workflow/manager/manager-internal.h"
#include "workflow/app/workflow-app.h"
#include "workflow/engine/workflow.h"

namespace workflow::impl {

namespace {

// Sleep prevention lasts 300 s from each request; a pass renews it well
// before that while tracked actions run.
constexpr double kSleepRenewSeconds = 60;

// The single instance. WorkflowManager_Init builds it and WorkflowManager_Remove destroys it;
// between those two calls TheManager hands it out.
Manager* g_manager = nullptr;

// String_CompareWithoutCase yields true on a match, unlike strcmp, so its result is used directly
// as "equal".
bool SameName(const std::string& a, const char* b) { return String_CompareWithoutCase(a.c_str(), b); }

// A prefix such as '!' is part of the list member, so a caller looking for a prefixed rule has to
// put the prefix on the name itself.
bool Member(const std::string& list, const char* name) {
  return String_ListContainsMember(list.c_str(), ',', name);
}

// Skips empty members, so a list like "install,,update" gives two names and callers may read the
// first character of each without a length test.
std::vector<std::string> Members(const std::string& list) {
  std::vector<std::string> members;
  for (std::string_view member : StringSplit(list, ','))
    if (!member.empty()) members.emplace_back(member);
  return members;
}

// Splits the running actions into two classes with separate limits: `state` true counts the
// "state" entries, false counts everything else. With A running "state", B "install" and C
// "update", the results are 1 and 2.
int CountActive(Manager& manager, bool state) {
  int count = 0;
  for (auto& [id, action] : manager.active)
    if (SameName(action, "state") == state) count++;
  return count;
}

// A limit below 1 is no limit.
bool Below(int count, int limit) { return limit < 1 || count < limit; }

// An unset list means the availability is unknown and an empty one means nothing is offered; both
// answer false here.
bool Listed(const NameList& list, const char* name) {
  if (!list) return false;
  return std::any_of(list->begin(), list->end(), [&](const std::string& item) { return SameName(item, name); });
}

// Adds or removes one name and raises `changed` only when something really changed. Turning an
// unset list into an empty one counts as a change too, even when `offered` is false, because the
// workflow's availability goes from unknown to known.
void SetAvailability(Manager& manager, const std::string& id, const char* name, bool offered) {
  NameList& list = manager.available.At(id);
  if (!list) {
    list.emplace();
    manager.changed = true;
  }
  auto it = std::find_if(list->begin(), list->end(), [&](const std::string& item) { return SameName(item, name); });
  if (offered && it == list->end()) {
    list->emplace_back(name);
    manager.changed = true;
  } else if (!offered && it != list->end()) {
    list->erase(it);
    manager.changed = true;
  }
}

// Puts the list back to unknown but keeps the row, creating it if needed.
// WorkflowManager_GetTaskAvailability then returns false, while
// WorkflowManager_QueueAvailableTasksByWorkflow still finds the row and returns true.
void ClearAvailability(Manager& manager, const std::string& id) {
  NameList& list = manager.available.At(id);
  if (list) manager.changed = true;
  list.reset();
}

// The instance id of the first workflow declared as `declared`.
const std::string* InstanceOf(Manager& manager, const std::string& declared) {
  // Rows are in the order they were made, so the oldest instance wins when two share a declared
  // id. The result points into the table's own key and goes stale once a row is added or erased,
  // so callers that go on to change state copy it first.
  for (auto& [id, value] : manager.workflow_id)
    if (String_CompareWithoutCase(value.c_str(), declared.c_str())) return &id;
  return nullptr;
}

// The instance ids of the loaded workflows that this one depends on directly.
std::vector<std::string> Dependencies(Manager& manager, const std::string& id) {
  // The chain knows declared ids while the queues are keyed by instance id, so this translates
  // both ways: instance to declared id, matching chain items, then each item's value back to an
  // instance. A workflow with no declared id has no dependencies here.
  std::vector<std::string> found;
  const std::string* declared = manager.workflow_id.Find(id);
  if (declared == nullptr) return found;
  void* table = DependencyChain_GetLookupDictionaryHandle(manager.chain);
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(table, &item); more; more = Dictionary_ItemGetNext(table, item, &item)) {
    const char* key = nullptr;
    const char* value = nullptr;
    if (!Dictionary_ItemGetKeyPtr(table, item, &key) || !Dictionary_ItemGetStringPtr(table, item, &value)) continue;
    // The scan goes on after a match, since one workflow can own several items, one for each
    // dependency.
    if (!String_CompareWithoutCase(key, declared->c_str())) continue;
    // A dependency that has no loaded instance is left out, so it can never hold back a queued
    // action.
    if (const std::string* instance = InstanceOf(manager, value)) found.push_back(*instance);
  }
  return found;
}

// A null `dependencies` leaves the "queuedDependencies" key out of the payload altogether, which
// differs from sending false.
void FireWorkflowStatus(const std::string& id, bool queued, const bool* dependencies) {
  void* payload = Dictionary_Create();
  Dictionary_SetBooleanByKey(payload, "queued", queued);
  if (dependencies != nullptr) Dictionary_SetBooleanByKey(payload, "queuedDependencies", *dependencies);
  NotificationCenter_FireAfterDelay("Workflow", "Status", id.c_str(), 0, payload);
  Dictionary_Release(&payload);
}

// Makes an action wait. A workflow holds each action at most once per queue: a repeat returns
// before any side effect, and its macros are dropped in favour of those already stored. A row is
// created only together with its first wait, which keeps rows from being empty; TestDeactivate
// relies on that when it tests the queues with empty().
void PushToQueue(Manager& manager, const std::string& id, const std::string& action, void* macros,
                 WaitQueue& queue) {
  WaitList* list = queue.Find(id);
  if (list != nullptr &&
      std::any_of(list->begin(), list->end(), [&](const Wait& wait) { return wait.action == action; }))
    return;
  // A waiting action is no longer offered, so QueueAvailableDependency will not pick it again
  // while it waits.
  SetAvailability(manager, id, action.c_str(), false);
  LOG_DEBUG("WorkflowManager - Task Queue - %s - Wait - %s", id.c_str(), action.c_str());
  bool dependencies = false;
  for (const std::string& dependency : Dependencies(manager, id))
    if (manager.queued_dependencies.Find(dependency) != nullptr) dependencies = true;
  FireWorkflowStatus(id, true, &dependencies);
  // The wait gets a dictionary of its own, filled by merging, so the caller keeps ownership of
  // `macros` and may release them straight after the call.
  Wait wait{.action = action, .macros = Dictionary_Create()};
  if (macros != nullptr) Dictionary_Merge(wait.macros, macros, kDictionaryMergeOverwrite);
  queue.At(id).push_back(wait);
  manager.changed = true;
}

// Wait holds a raw handle and has no destructor, so the dictionaries must be released here before
// the list lets go of the entries.
void FreeWaits(WaitList& list) {
  for (Wait& wait : list) Dictionary_Release(&wait.macros);
  list.clear();
}

// Frees the waits before erasing the row, since erasing alone would leak their dictionaries.
// Returns false when the workflow had no row in this queue.
bool EraseWaits(Manager& manager, WaitQueue& queue, const std::string& id) {
  WaitList* list = queue.Find(id);
  if (list == nullptr) return false;
  FreeWaits(*list);
  queue.Erase(id);
  manager.changed = true;
  return true;
}

// Uses the hook when one is set and the platform call otherwise. The time is stored so that
// Process can tell when the request is due for renewal; with automatic prevention off, neither the
// request nor the time changes.
void RequestSleep(Manager& manager, bool prevent) {
  if (!manager.auto_prevent_sleep) return;
  (manager.sleep != nullptr ? manager.sleep : Platform_PreventSystemSleep)(prevent);
  manager.last_sleep_request = Time_GetCurrent();
}

// Ends the activation once no tracked action other than "state" runs and
// nothing waits in either queue (an action waiting for a dependent starts at
// the next pass; ending the activation in between would let go of sleep
// prevention mid-run). Called after every removal, so that no path leaves
// sleep held with nothing to do.
void TestDeactivate(Manager& manager, int before) {
  if (!manager.activated || CountActive(manager, false) != 0 || !manager.queued.empty() ||
      !manager.queued_dependencies.empty())
    return;
  NotificationCenter_FireAfterDelay("WorkflowManager", "Deactivate", manager.header.id, 0, nullptr);
  LOG_INFO("WorkflowManager - Deactivate - %d->%d (queued %d)", before, 0, 0);
  manager.activated = false;
  RequestSleep(manager, false);
}

// Context handed through the chain walk as a void pointer. `action` is borrowed and has to outlive
// the walk, which holds because the strings behind it are locals of QueueTask.
struct DependencyStep {
  Manager* manager;
  const char* action;
};

// Queues the step's action for one dependency, but only if that workflow is loaded and currently
// offers the action. The return value tells the walk whether something was queued, and QueueTask
// checks for a walk result above 0.
bool QueueAvailableDependency(void* context, const char* declared) {
  auto* step = static_cast<DependencyStep*>(context);
  Manager& manager = *step->manager;
  const std::string* instance = InstanceOf(manager, declared);
  if (instance == nullptr) return false;
  NameList* list = manager.available.Find(*instance);
  if (list == nullptr || !Listed(*list, step->action)) return false;
  LOG_DEBUG("WorkflowManager - Dependency - Queue - %s -  %s (%s)", declared, instance->c_str(), step->action);
  const std::string id = *instance;
  PushToQueue(manager, id, step->action, nullptr, manager.queued_dependencies);
  return true;
}

// Declared ahead because QueueTask and PopFromQueue call each other. The recursion ends after one
// round: a popped action is started with `from_queue` true, and such a call neither waits nor pops
// again.
bool PopFromQueue(Manager& manager, WaitQueue& queue, bool check_dependency, bool state_only);

// How a queued action was handled.
enum class Queued { kRefused, kWaits, kStarted };

// Decides whether an action starts now, waits or is refused. `start` false always parks it,
// `from_queue` true skips the limits because the caller has already checked them, and
// `with_dependencies` lets it draw in actions of the workflows it depends on.
Queued QueueTask(Manager& manager, Workflow* workflow, const char* names, void* macros, bool start,
                 bool with_dependencies, bool from_queue) {
  CHECK_POINTER(names);
  if (manager.unloading) return Queued::kRefused;
  const std::string id = reinterpret_cast<ClassStruct*>(workflow)->id;
  // `names` is a preference list: the first task the workflow can create is used, so
  // "state,update" may end up as either. "unload" is taken as given, without asking the workflow.
  // An empty result means that nothing in the list can be created.
  const std::string action =
      String_CompareWithoutCase(names, "unload") ? std::string(names) : Workflow_GetFirstCreatableTask(workflow, names);
  if (action.empty()) return Queued::kRefused;
  // Asking again for the action that is already running is refused rather than queued behind
  // itself.
  std::string* running = manager.active.Find(id);
  if (running != nullptr && SameName(*running, action.c_str())) return Queued::kRefused;
  // Only tracked actions get a row in `active`, count against the limits and make other actions
  // wait; the rest start at once.
  const bool tracked = Member(manager.queue_names, action.c_str());

  bool dependencies_queued = false;
  const std::string* declared = manager.workflow_id.Find(id);
  if (with_dependencies && declared != nullptr && Member(manager.dependency_names, action.c_str())) {
    const std::string from = *declared;
    // Each plain rule is tried, not just the one that matches the action. With the default names,
    // queueing "install" walks the dependencies once for an offered "install" and once for an
    // offered "update", so either kind of pending work on them goes first.
    for (const std::string& member : Members(manager.dependency_names)) {
      std::string rule = member;
      if (rule[0] == '~') {
        rule.erase(0, 1);
        if (rule != action) continue;
      }
      DependencyStep step{&manager, rule.c_str()};
      // Post-order reaches the deepest dependencies first, so they enter the dependency queue
      // ahead of the workflows that build on them.
      if (DependencyChain_Walk(manager.chain, from.c_str(), kDependencyChainTowardDependencies,
                               kDependencyChainPostOrder, &step, QueueAvailableDependency) > 0)
        dependencies_queued = true;
    }
  }

  // The counting class follows the chosen action, so that "state,update"
  // choosing "update" is counted with the other actions.
  const bool state = SameName(action, "state");
  const int count = CountActive(manager, state);
  const int limit = state ? manager.max_state : manager.max_active;
  // A workflow runs one tracked action at a time: another waits for it.
  const bool busy = tracked && running != nullptr;
  // For example, with a maximum of 2 and two installs running, a third workflow's "update" waits,
  // while its "state" is measured against the separate state limit. Queued dependencies make a
  // tracked action wait even when there is room.
  const bool waits =
      !from_queue && (!start || (tracked && (dependencies_queued || !Below(count, limit) || busy)));

  Queued result = Queued::kStarted;
  if (waits) {
    PushToQueue(manager, id, action, macros, manager.queued);
    // The action now waits for its dependencies, so if there is room one of them starts
    // immediately instead of at the next pass.
    if (dependencies_queued && Below(count, limit)) PopFromQueue(manager, manager.queued_dependencies, false, false);
    result = Queued::kWaits;
  } else {
    // Taken before the action is entered in `active`, so that the activation test below can see
    // the step from 0 to 1.
    const int before = CountActive(manager, false);
    // A new attempt clears the earlier failure mark; while it stood, the workflow did not block
    // those that depend on it.
    if (manager.failed.Erase(id)) manager.changed = true;
    int after = before;
    if (tracked) {
      manager.active.At(id) = action;
      manager.changed = true;
      if (state) {
        LOG_DEBUG("WorkflowManager - Task Queue - %s - Ready - %s (%d/%d)", id.c_str(), action.c_str(),
                  CountActive(manager, true), manager.max_state);
      } else {
        after = before + 1;
        LOG_DEBUG("WorkflowManager - Task Queue - %s - Ready - %s (%d/%d)", id.c_str(), action.c_str(), after,
                  manager.max_active);
      }
      // Nothing is offered while a tracked action runs; UpdateAvailability fills the list again
      // when the action completes.
      ClearAvailability(manager, id);
    } else {
      if (state || SameName(action, "unload")) ClearAvailability(manager, id);
      LOG_DEBUG("WorkflowManager - Task Queue - %s - Ready - %s", id.c_str(), action.c_str());
    }
    // `after` grows only for tracked actions other than "state", so state checks alone never
    // activate the manager. Sleep prevention is requested before the task is handed to the
    // workflow, so it is in place when the work begins.
    if (!manager.activated && before == 0 && after >= 1) {
      LOG_INFO("WorkflowManager - Activate - %d->%d", 0, after);
      RequestSleep(manager, true);
      manager.activated = true;
      NotificationCenter_Fire("WorkflowManager", "Activate", manager.header.id, nullptr);
    }
    // Progress rows are made only for actions that also have an `active` row, because
    // OnEventComplete removes the progress row while handling that one.
    if (Member(manager.progress_names, action.c_str()) && manager.active.Find(id) != nullptr)
      manager.progress.At(id) = 0.0;
    Workflow_QueueTaskWithMacros(workflow, action.c_str(), macros, nullptr, nullptr, nullptr);
  }

  // Looked up again because the steps above may have changed the table: PopFromQueue forgets dead
  // workflows, which shifts the rows and would leave the old pointer wrong.
  declared = manager.workflow_id.Find(id);
  // A '!' rule draws in dependencies after the action rather than before it. With "!uninstall",
  // uninstalling a workflow also queues "uninstall" for the dependencies that offer it, and
  // pre-order puts the nearer ones ahead of those they depend on.
  if (with_dependencies && declared != nullptr &&
      Member(manager.dependency_names, ("!" + action.substr(0, 118)).c_str())) {
    const std::string from = *declared;
    DependencyStep step{&manager, action.c_str()};
    DependencyChain_Walk(manager.chain, from.c_str(), kDependencyChainTowardDependencies, kDependencyChainPreOrder,
                         &step, QueueAvailableDependency);
  }
  return result;
}

// Takes at most one wait from the queue and hands it to QueueTask. Rows are tried in the order
// they were made, and only the front wait of each is looked at, so one workflow's actions keep
// their order. `state_only` selects rows whose front is "state" or, when false, the others, so
// each class can be tried against its own limit.
bool PopFromQueue(Manager& manager, WaitQueue& queue, bool check_dependency, bool state_only) {
  std::vector<std::string> dead;
  bool started = false;
  for (auto& [id, list] : queue) {
    if (list.empty() || SameName(list.front().action, "state") != state_only) continue;
    if (check_dependency) {
      // A dependency blocks while it has a row in `queued` or runs a tracked action. One marked as
      // failed is passed over first, since waiting for it could hold this workflow back forever.
      bool blocked = false;
      for (const std::string& dependency : Dependencies(manager, id)) {
        if (manager.failed.Find(dependency) != nullptr) continue;
        if (manager.queued.Find(dependency) != nullptr || manager.active.Find(dependency) != nullptr) blocked = true;
      }
      if (blocked) continue;
    }
    Workflow* workflow = ResolveWorkflow(id);
    if (workflow == nullptr) {
      // Only noted here: ForgetWorkflow erases rows from the very queue this loop walks, so it has
      // to run after the loop.
      dead.push_back(id);
      continue;
    }
    // A workflow runs one tracked action at a time, so its wait stays in place and the next row
    // gets its chance.
    if (Member(manager.queue_names, list.front().action.c_str()) && manager.active.Find(id) != nullptr) continue;
    // Copying the struct and erasing the original moves ownership of the macros to this local,
    // which is released after QueueTask returns.
    Wait wait = list.front();
    list.erase(list.begin());
    // `id` refers to the key inside the row that Erase destroys, so the key is copied first. After
    // the erase both `id` and `list` may be stale, and the loop must end with the break below.
    const std::string key = id;
    if (list.empty()) queue.Erase(key);
    manager.changed = true;
    // If QueueTask refuses, for example because the task can no longer be created, the wait is
    // gone all the same and still counts as the one taken.
    QueueTask(manager, workflow, wait.action.c_str(), wait.macros, true, false, true);
    Dictionary_Release(&wait.macros);
    started = true;
    break;
  }
  for (const std::string& id : dead) ForgetWorkflow(manager, id);
  return started;
}

}  // namespace

// Stops on a missing or wrongly tagged instance, so callers need WorkflowManager_Init to have run.
// Init and Remove read g_manager directly because they must cope with null.
Manager& TheManager() {
  CHECK_POINTER(g_manager);
  CHECK_CLASS(g_manager, kWorkflowManagerClassTag);
  return *g_manager;
}

Workflow* ResolveWorkflow(const std::string& id) {
  void* object = Class_ConvertFromInstanceId(id.c_str());
  return Workflow_ValidHandle(object) ? static_cast<Workflow*>(object) : nullptr;
}

// `id` must not refer to a key inside one of these tables, since the first erase would destroy it
// while the later ones still need it; callers pass their own copies. TestDeactivate comes last
// because the rows removed here may have been the only reason to stay activated.
void ForgetWorkflow(Manager& manager, const std::string& id) {
  const int before = CountActive(manager, false);
  EraseWaits(manager, manager.queued, id);
  EraseWaits(manager, manager.queued_dependencies, id);
  if (manager.active.Erase(id)) manager.changed = true;
  manager.progress.Erase(id);
  if (manager.available.Erase(id)) manager.changed = true;
  manager.previous_available.Erase(id);
  manager.failed.Erase(id);
  if (manager.workflow_id.Erase(id)) manager.changed = true;
  ForgetTaskRecords(manager, id);
  TestDeactivate(manager, before);
}

bool ManagerQueueTask(Workflow* workflow, const char* names, void* macros, bool start, bool with_dependencies) {
  return QueueTask(TheManager(), workflow, names, macros, start, with_dependencies, false) != Queued::kRefused;
}

namespace {

// Works out what a workflow offers after an action has ended. Each apply() call is one row of a
// table whose columns follow kNames: {kCan, kNo, kNo, kNo, kNo} after a successful uninstall
// leaves only "install". An action that none of the tests matches leaves the availability as it
// is.
void UpdateAvailability(Manager& manager, Workflow* workflow, void* arguments, const std::string& action,
                        bool successful) {
  const std::string id = reinterpret_cast<ClassStruct*>(workflow)->id;
  enum Offer { kNo, kCan, kPreviousUpdate };
  static const char* const kNames[] = {"install", "uninstall", "update", "repair", "launch"};
  auto apply = [&](std::initializer_list<Offer> offers) {
    int i = 0;
    for (Offer offer : offers) {
      const char* name = kNames[i++];
      bool offered = false;
      // kCan is a condition, not a promise: the name is offered only if the workflow can create
      // that task now.
      if (offer == kCan) offered = Workflow_CanCreateTask(workflow, name);
      // kPreviousUpdate offers "update" only if the list that OnEventStart saved contained it.
      if (offer == kPreviousUpdate) {
        NameList* previous = manager.previous_available.Find(id);
        offered = previous != nullptr && Listed(*previous, "update");
      }
      SetAvailability(manager, id, name, offered);
    }
    SetAvailability(manager, id, "state", false);
  };
  if (SameName(action, "state")) {
    if (successful) return apply({kNo, kCan, kNo, kCan, kCan});
    // A failed state check says through its errors what to do next. Without an error list, as when
    // FailDependent passes null arguments, the availability stays as it is.
    void* errors = nullptr;
    if (arguments == nullptr || !Dictionary_GetListByKey(arguments, "errors", &errors)) return;
    auto holds = [&](const char* error) {
      void* item = nullptr;
      for (bool more = Dictionary_ItemGetFirst(errors, &item); more; more = Dictionary_ItemGetNext(errors, item, &item)) {
        const char* text = nullptr;
        if (Dictionary_ItemGetStringPtr(errors, item, &text) && std::string(text) == error) return true;
      }
      return false;
    };
    // The first match decides, so a workflow reported as both not installed and in need of an
    // update is offered "install" only.
    if (holds("Application_NotInstalled")) return apply({kCan, kNo, kNo, kNo, kNo});
    if (holds("Application_RepairRequired")) return apply({kNo, kCan, kNo, kCan, kNo});
    if (holds("Application_UpdateRequired")) return apply({kNo, kCan, kCan, kCan, kNo});
    // No known error explains the failure, so the state check itself is offered again and the
    // other names stay untouched.
    return SetAvailability(manager, id, "state", true);
  }
  if (SameName(action, "uninstall"))
    return successful ? apply({kCan, kNo, kNo, kNo, kNo}) : apply({kNo, kCan, kNo, kCan, kNo});
  if (SameName(action, "install"))
    return successful ? apply({kNo, kCan, kNo, kCan, kCan}) : apply({kCan, kNo, kNo, kNo, kNo});
  if (SameName(action, "update"))
    return successful ? apply({kNo, kCan, kNo, kCan, kCan}) : apply({kNo, kCan, kCan, kNo, kNo});
  if (SameName(action, "repair"))
    return successful ? apply({kNo, kCan, kPreviousUpdate, kCan, kCan})
                      : apply({kNo, kCan, kPreviousUpdate, kCan, kNo});
  if (SameName(action, "start"))
    return successful ? apply({kNo, kNo, kNo, kCan, kCan}) : apply({kNo, kNo, kNo, kCan, kNo});
  if (SameName(action, "launch")) return apply({kNo, kCan, kNo, kCan, kCan});
  if (SameName(action, "unload")) return apply({kNo, kNo, kNo, kNo, kNo});
}

struct FailStep {
  Manager* manager;
  const char* action;
};

// Runs for each workflow that depends on the failed one: drops its waits in both queues, marks it
// failed with the same action, adds an error and recomputes its offers. After a failed "install",
// for example, a loaded dependent offers at most "install".
bool FailDependent(void* context, const char* declared) {
  auto* step = static_cast<FailStep*>(context);
  Manager& manager = *step->manager;
  const std::string* instance = InstanceOf(manager, declared);
  if (instance == nullptr) return false;
  const std::string id = *instance;
  LOG_DEBUG("WorkflowManager - Failed Dependent - Queue - %s -  %s (%s)", declared, id.c_str(), step->action);
  EraseWaits(manager, manager.queued, id);
  EraseWaits(manager, manager.queued_dependencies, id);
  manager.failed.At(id) = step->action;
  manager.changed = true;
  if (Workflow* workflow = ResolveWorkflow(id)) {
    Workflow_AddError(workflow, "Task_Error_DependencyFailure");
    UpdateAvailability(manager, workflow, nullptr, step->action, false);
  }
  // The waits dropped above may have been the last thing keeping the manager activated.
  TestDeactivate(manager, 0);
  return true;
}

// Handles the moment an action really begins, which can be later than QueueTask's hand-over. A
// payload without a name or workflow is ignored.
bool OnEventStart(void* user, const char*, const char*, const char*, void* payload) {
  CHECK_CLASS(user, kWorkflowManagerClassTag);
  Manager& manager = *static_cast<Manager*>(user);
  const char* name = nullptr;
  const char* workflow = nullptr;
  if (payload == nullptr || !Dictionary_GetStringPtrByKey(payload, "name", &name) ||
      !Dictionary_GetStringPtrByKey(payload, "workflow", &workflow))
    return true;
  const std::string id = workflow;
  // Announces the end of waiting only for the tracked action; another action starting on the same
  // workflow sends no status.
  if (std::string* running = manager.active.Find(id); running != nullptr && SameName(*running, name))
    FireWorkflowStatus(id, false, nullptr);
  NameList* available = manager.available.Find(id);
  // Saved before the list is cleared on the next line, for kPreviousUpdate to consult on
  // completion. An unknown list is saved as an empty one.
  manager.previous_available.At(id) = available != nullptr && *available ? **available : std::vector<std::string>{};
  ClearAvailability(manager, id);
  return true;
}

// Ends an action in a fixed order: free its slot, test for deactivation, update the offers, then
// record success or failure and pass a failure on to the dependents.
bool OnEventComplete(void* user, const char*, const char*, const char*, void* payload) {
  CHECK_CLASS(user, kWorkflowManagerClassTag);
  Manager& manager = *static_cast<Manager*>(user);
  const char* name = nullptr;
  const char* workflow_text = nullptr;
  if (payload == nullptr || !Dictionary_GetStringPtrByKey(payload, "name", &name) ||
      !Dictionary_GetStringPtrByKey(payload, "workflow", &workflow_text))
    return true;
  const std::string id = workflow_text;
  const std::string action = name;
  // A payload without "successful" counts as a failure.
  const bool successful = Dictionary_GetBooleanByKey(payload, "successful").value_or(false);
  if (std::string* running = manager.active.Find(id)) {
    const int before = CountActive(manager, false);
    // Only the completion of the tracked action frees the slot. If an untracked action ends while
    // "install" runs, the install keeps its row.
    if (SameName(*running, action.c_str())) {
      manager.active.Erase(id);
      manager.changed = true;
      if (Member(manager.progress_names, action.c_str())) manager.progress.Erase(id);
      LOG_DEBUG("WorkflowManager - Task Queue - %s - Complete - %s (%d/%d)", id.c_str(), action.c_str(), before,
                manager.max_active);
    }
    TestDeactivate(manager, before);
    LOG_DEBUG("WorkflowManager - Task Queue - %s - Ready - %s (%d/%d)", id.c_str(), action.c_str(),
              CountActive(manager, false), manager.max_active);
  }
  Workflow* workflow = ResolveWorkflow(id);
  // An unloaded workflow that left the list keeps no entries.
  const bool gone = SameName(action, "unload") &&
                    std::find(manager.workflows.begin(), manager.workflows.end(), id) == manager.workflows.end();
  // Setting availability creates rows on demand, so the test on `gone` prevents an unloaded
  // workflow from getting a fresh one.
  if (workflow != nullptr && !gone) UpdateAvailability(manager, workflow, payload, action, successful);
  // Untracked actions leave no failure mark and do not affect dependents.
  if (!Member(manager.queue_names, action.c_str())) return true;
  if (successful) {
    if (manager.failed.Erase(id)) manager.changed = true;
    return true;
  }
  manager.failed.At(id) = action;
  manager.changed = true;
  const std::string* declared = manager.workflow_id.Find(id);
  if (declared == nullptr) return true;
  // Here a rule counts with or without its prefix, so a failed "uninstall" matches "!uninstall"
  // and a failed "repair" matches "~repair". The walk then goes the other way, toward the
  // workflows that depend on this one.
  if (Member(manager.dependency_names, action.c_str()) || Member(manager.dependency_names, ("!" + action).c_str()) ||
      Member(manager.dependency_names, ("~" + action).c_str())) {
    const std::string from = *declared;
    FailStep step{&manager, action.c_str()};
    DependencyChain_Walk(manager.chain, from.c_str(), kDependencyChainTowardDependents, kDependencyChainPostOrder,
                         &step, FailDependent);
  }
  return true;
}

// Folds the progress rows into one percentage. Rows without a value still count in the divisor:
// 0.5, 1.0 and an unset one give 1.5 / 3, so 50. A negative value replaces the average entirely,
// and having no rows gives -2.
void Progress(Manager& manager) {
  double fraction = -2;
  const int n = static_cast<int>(manager.progress.size());
  if (n > 0) {
    double sum = 0;
    bool negative = false;
    for (auto& [id, value] : manager.progress) {
      if (!value) continue;
      if (*value < 0) {
        fraction = *value;
        negative = true;
        break;
      }
      sum += *value;
    }
    if (!negative) fraction = sum > 0 ? sum / n : sum;
  }
  // Truncates instead of rounding, so 0.999 shows as 99 and 100 appears only when the average
  // reaches 1.
  const int percent = fraction < 0 ? static_cast<int>(fraction) : static_cast<int>(std::trunc(fraction * 100));
  // Only a change of a whole percent raises `changed`, which keeps small steps from publishing a
  // status each time.
  if (percent == manager.progress_percent) return;
  if (percent < 0)
    LOG_DEBUG("WorkflowManager - Overall Progress - Unknown - %.02f (%d)", fraction, n);
  else
    LOG_DEBUG("WorkflowManager - Overall Progress - %.02f (%d)", fraction, n);
  manager.progress_percent = percent;
  manager.changed = true;
}

// Entries of workflows that went away without an unload (released by their
// last holder, or never listed by a run).
void SweepDead(Manager& manager) {
  // The ids are copied into a set before anything is forgotten, because ForgetWorkflow erases from
  // the tables being walked. The set also merges ids that occur in several tables.
  std::set<std::string> ids;
  auto collect = [&ids](auto& table) {
    for (auto& entry : table) ids.insert(entry.first);
  };
  collect(manager.active);
  collect(manager.queued);
  collect(manager.queued_dependencies);
  collect(manager.available);
  collect(manager.previous_available);
  collect(manager.progress);
  collect(manager.failed);
  collect(manager.workflow_id);
  for (const std::string& id : ids)
    if (ResolveWorkflow(id) == nullptr) ForgetWorkflow(manager, id);
}

}  // namespace

// Removal passes the same manager and functions as registration, so keep the two branches in step
// when adding an event.
bool ManagerObserveEvents(Manager& manager, bool observe) {
  if (observe) {
    NotificationCenter_AddObserver("WorkflowEvent", "Start", &manager, OnEventStart);
    NotificationCenter_AddObserver("WorkflowEvent", "Complete", &manager, OnEventComplete);
  } else {
    NotificationCenter_RemoveObserver("WorkflowEvent", "Start", &manager, OnEventStart);
    NotificationCenter_RemoveObserver("WorkflowEvent", "Complete", &manager, OnEventComplete);
  }
  return true;
}

// Meant for teardown: the dictionaries are released but the rows stay behind with empty lists,
// which the queue code does not otherwise allow. Sleep prevention is let go without sending
// "Deactivate".
void ManagerReleaseQueues(Manager& manager) {
  for (auto& [id, list] : manager.queued) FreeWaits(list);
  for (auto& [id, list] : manager.queued_dependencies) FreeWaits(list);
  if (manager.activated) {
    manager.activated = false;
    RequestSleep(manager, false);
  }
}

}  // namespace workflow::impl

using workflow::impl::Manager;
using workflow::impl::TheManager;

// Calling it again does nothing and returns true. In a worker only the flow half is set up: there
// is no dependency chain and no event observer, and Process returns at once.
bool WorkflowManager_Init() {
  using namespace workflow::impl;
  if (g_manager != nullptr) return true;
  void* block = MEMORY_ALLOC(sizeof(Manager), kMemoryZeroFill);
  // Built in place inside a raw block, so WorkflowManager_Remove has to call the destructor itself
  // before freeing the memory.
  g_manager = new (block) Manager{.header = ClassStruct(kWorkflowManagerClassTag, nullptr)};
  Class_TrackInstance(g_manager);
  g_manager->verbose = Log_IsVerboseLevel("WorkflowManager", 2);
  g_manager->worker = WorkflowApp_IsWorker();
  g_manager->initialized = true;
  FlowInit(*g_manager);
  if (g_manager->worker) return true;
  g_manager->chain = DependencyChain_Create();
  ManagerObserveEvents(*g_manager, true);
  return true;
}

// Undoes WorkflowManager_Init and mirrors its worker test. Observers go first so that no event
// reaches a manager whose queues and chain are already released; the destructor would not free the
// wait dictionaries, so the queues are emptied explicitly.
bool WorkflowManager_Remove() {
  using namespace workflow::impl;
  if (g_manager == nullptr) return true;
  Manager* manager = g_manager;
  FlowRemove(*manager);
  if (!manager->worker) {
    ManagerObserveEvents(*manager, false);
    ManagerReleaseQueues(*manager);
    DependencyChain_Delete(&manager->chain);
  }
  Class_UntrackInstance(manager);
  manager->~Manager();
  MEMORY_FREE(manager);
  g_manager = nullptr;
  return true;
}

const char* WorkflowManager_GetInstanceId() { return TheManager().header.id; }

bool WorkflowManager_QueueTask(Workflow* workflow, const char* names) {
  return workflow::impl::ManagerQueueTask(workflow, names, nullptr, true, true);
}

bool WorkflowManager_QueueTaskWithMacros(Workflow* workflow, const char* names, void* macros) {
  return workflow::impl::ManagerQueueTask(workflow, names, macros, true, true);
}

// Goes straight to the workflow: no limit, wait or dependency applies, and no `active` row is made
// here.
bool WorkflowManager_RunTask(Workflow* workflow, const char* name) {
  return Workflow_RunTask(workflow, name, nullptr, nullptr, nullptr);
}

bool WorkflowManager_RunTaskWithMacros(Workflow* workflow, const char* name, void* macros) {
  return Workflow_RunTaskWithMacros(workflow, name, macros, nullptr, nullptr, nullptr);
}

// The id is not checked against existing workflows; a row for an unknown one lasts until the next
// SweepDead.
bool WorkflowManager_SetTaskAvailability(const char* workflow_id, const char* name, bool offered) {
  CHECK_POINTER(workflow_id);
  CHECK_POINTER(name);
  workflow::impl::SetAvailability(TheManager(), workflow_id, name, offered);
  return true;
}

bool WorkflowManager_SetTaskAvailabilityInterop(const char* workflow_id, const char* name, bool offered) {
  return WorkflowManager_SetTaskAvailability(workflow_id, name, offered);
}

bool WorkflowManager_ClearTaskAvailability(const char* workflow_id) {
  CHECK_POINTER(workflow_id);
  workflow::impl::ClearAvailability(TheManager(), workflow_id);
  return true;
}

// False means the availability is unknown and leaves `*names` untouched. True with an empty string
// means it is known and nothing is offered.
bool WorkflowManager_GetTaskAvailability(const char* workflow_id, std::string* names) {
  CHECK_POINTER(workflow_id);
  CHECK_POINTER(names);
  workflow::impl::NameList* list = TheManager().available.Find(workflow_id);
  if (list == nullptr || !*list) return false;
  names->clear();
  for (const std::string& name : **list) names->append(names->empty() ? "" : ",").append(name);
  return true;
}

bool WorkflowManager_QueueAvailableTasks(const char* name) {
  CHECK_POINTER(name);
  // Ids are collected first because queueing changes the availability table and may erase rows
  // from it.
  std::vector<std::string> ids;
  for (auto& [id, list] : TheManager().available) ids.push_back(id);
  for (const std::string& id : ids) WorkflowManager_QueueAvailableTasksByWorkflow(name, id.c_str());
  return true;
}

// Returns false only when the workflow has no availability row. An action that is not offered, a
// dead workflow and a refused task all return true.
bool WorkflowManager_QueueAvailableTasksByWorkflow(const char* name, const char* workflow_id) {
  CHECK_POINTER(name);
  CHECK_POINTER(workflow_id);
  Manager& manager = TheManager();
  workflow::impl::NameList* list = manager.available.Find(workflow_id);
  if (list == nullptr) return false;
  if (!workflow::impl::Listed(*list, name)) return true;
  Workflow* workflow = workflow::impl::ResolveWorkflow(workflow_id);
  if (workflow == nullptr) {
    workflow::impl::ForgetWorkflow(manager, workflow_id);
    return true;
  }
  workflow::impl::ManagerQueueTask(workflow, name, nullptr, true, true);
  return true;
}

bool WorkflowManager_AddDependency(const char* id, const char* dependency_id) {
  return DependencyChain_Add(TheManager().chain, id, dependency_id);
}

// Ties an instance id to the declared id used in the dependency chain. Until this is set, the
// workflow neither finds its dependencies nor is found as one.
bool WorkflowManager_SetWorkflowId(const char* workflow_id, const char* declared_id) {
  CHECK_POINTER(workflow_id);
  CHECK_POINTER(declared_id);
  Manager& manager = TheManager();
  manager.workflow_id.At(workflow_id) = declared_id;
  manager.changed = true;
  return true;
}

// A value below 1 lifts the limit. Actions already running are not affected; the new value counts
// from the next start decision.
bool WorkflowManager_SetMaximumActiveTasks(int maximum) {
  TheManager().max_active = maximum;
  LOG_DEBUG("WorkflowManager - Maximum Active Tasks - %d", maximum);
  return true;
}

bool WorkflowManager_SetMaximumActiveStateTasks(int maximum) {
  TheManager().max_state = maximum;
  LOG_DEBUG("WorkflowManager - Maximum Active State Tasks - %d", maximum);
  return true;
}

int WorkflowManager_GetMaximumActiveTasks() { return TheManager().max_active; }
int WorkflowManager_GetMaximumActiveStateTasks() { return TheManager().max_state; }

bool WorkflowManager_SetQueueTaskNames(const char* list) {
  CHECK_POINTER(list);
  TheManager().queue_names = list;
  return true;
}

// Best set before actions run: QueueTask uses this list to create a progress row and
// OnEventComplete uses it to remove that row.
bool WorkflowManager_SetProgressTaskNames(const char* list) {
  CHECK_POINTER(list);
  TheManager().progress_names = list;
  return true;
}

bool WorkflowManager_SetDependencyTaskNames(const char* list) {
  CHECK_POINTER(list);
  TheManager().dependency_names = list;
  return true;
}

bool WorkflowManager_SetStateInterval(int seconds) {
  Manager& manager = TheManager();
  // -1 turns the periodic check off; any other value is raised to at least 30, so 10, 0 and -5 all
  // become 30 while 31 stays 31.
  manager.state_interval = seconds == -1 ? -1 : (seconds < 31 ? 30 : seconds);
  // Restarts the clock, so the first periodic check comes a full interval after this call.
  manager.last_state_time = Time_GetCurrent();
  LOG_DEBUG("WorkflowManager - State Interval - %d", manager.state_interval);
  return true;
}

int WorkflowManager_GetStateInterval() { return TheManager().state_interval; }

bool WorkflowManager_SetAutoPreventSystemSleep(bool value) {
  TheManager().auto_prevent_sleep = value;
  return true;
}

bool WorkflowManager_GetAutoPreventSystemSleep() { return TheManager().auto_prevent_sleep; }

// Passing null goes back to the platform call.
bool WorkflowManager_SetSleepHook(WorkflowManagerSleepHook hook) {
  TheManager().sleep = hook;
  return true;
}

bool WorkflowManager_IsActivated() { return TheManager().activated; }
int WorkflowManager_GetProgressPercent() { return TheManager().progress_percent; }

// Tells the host when Process next has something to do, so its conditions must follow those in
// Process. Infinity means no call is needed, and `now` means a change is waiting to be published.
double WorkflowManager_GetNextProcessTime(double now) {
  using namespace workflow::impl;
  const Manager& manager = TheManager();
  double next = std::numeric_limits<double>::infinity();
  if (!manager.initialized || manager.worker) return next;
  if (manager.changed) return now;
  if (!manager.queued.empty() || !manager.queued_dependencies.empty() || !manager.active.empty() ||
      !manager.progress.empty() || !manager.pending_adds.empty())
    next = manager.last_process_time + 1.0;
  // Process runs the state pass once the interval has passed, not at it.
  if (manager.state_interval >= 1 && !manager.workflows.empty())
    next = std::min(next, std::max(manager.last_process_time + 1.0, manager.last_state_time + manager.state_interval + 0.001));
  // The one-second floor matches the throttle in Process, which would return without renewing if
  // called sooner.
  if (manager.activated) next = std::min(next, std::max(manager.last_process_time + 1.0, manager.last_sleep_request + kSleepRenewSeconds));
  return next;
}

// One pass: forget dead workflows, start waiting actions, refresh progress, queue periodic state
// checks, renew sleep prevention, then publish once for all changes together.
bool WorkflowManager_Process() {
  using namespace workflow::impl;
  Manager& manager = TheManager();
  if (manager.worker) return true;
  const double now = Time_GetCurrent();
  // Limits passes to one per second unless something has changed.
  if (now - manager.last_process_time < 1.0 && !manager.changed) return true;
  manager.last_process_time = now;
  // Runs first so that workflows that no longer exist do not take up slots in the counts below.
  SweepDead(manager);
  if (Below(CountActive(manager, true), manager.max_state) && PopFromQueue(manager, manager.queued, false, true))
    manager.changed = true;
  if (Below(CountActive(manager, false), manager.max_active)) {
    // Dependency waits have priority: the main queue is tried only when none of them was taken,
    // and there the dependency check applies. A pass therefore takes at most one "state" and one
    // other action.
    if (PopFromQueue(manager, manager.queued_dependencies, false, false) ||
        PopFromQueue(manager, manager.queued, true, false))
      manager.changed = true;
  }
  Progress(manager);
  if (manager.state_interval >= 1 && now - manager.last_state_time > manager.state_interval) {
    // Works on a copy, so the loop does not rely on the list staying the same while tasks are
    // being queued.
    const std::vector<std::string> ids = manager.workflows;
    for (const std::string& id : ids)
      if (Workflow* workflow = ResolveWorkflow(id)) QueueTask(manager, workflow, "state,update", nullptr, true, true, false);
    manager.last_state_time = now;
  }
  if (manager.activated && now - manager.last_sleep_request >= kSleepRenewSeconds) RequestSleep(manager, true);
  if (manager.changed) {
    PublishStatus(manager);
    manager.changed = false;
  }
  return true;
}
