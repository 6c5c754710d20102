// The repository tasks "RepositoryCheck", "RepositorySync" and
// "RepositoryErase": one handler that owns a Repository and drives it from
// its worker thread (workflow/tasks/worker.h).
//
// The main thread configures the repository in the start step, before the
// thread runs its passes; from then on the repository belongs to the thread.
// The main thread reaches it only through atomic words the loop reads at
// every turn (pause and resume, the check mode's error mark), and the
// thread reaches the main thread through the task's thread-safe status and
// error calls, notifications and events on the global queue.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>

#include "base/repository/repository.h"
#include "base/storage/storage.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/expand/str-expand.h"
#include "core/formats/json.h"
#include "core/notify/notification.h"
#include "core/platform/platform-error.h"
#include "core/runtime/time.h"
#include "core/text/number-text.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/trust/cert-store-list.h"
#include "core/trust/cert-store.h"
#include "core/web/analytics.h"
#include "core/web/webget-errors.h"
#include "workflow/app/workflow-app.h"
#include "workflow/engine/workflow.h"
#include "workflow/tasks/tasks.h"
#include "workflow/tasks/worker.h"

namespace {

// Checks, synchronises or erases repository content from a worker loop. Start fills the repository
// from the task's arguments and the application configuration, Work turns the loop, and Result
// maps the last state flags to an outcome. While the loop processes the repository,
// StateFlagChange notes the end of a refresh, for AfterRefresh to choose between a sync and
// shutdown, or asks for shutdown itself. UpdateStatus weighs the phases into one progress value.
// Stalls are posted to OnStall on the main thread, whose error mark the loop reads back in check
// mode.
constexpr uint32_t kRepositoryTaskTag = 0x30e55a6a;
constexpr uint32_t kShutdownAction = REPOSITORY_ACTIONFLAG_SHUTDOWN;

struct Phase {
  std::string text;
  // A share relative to the other phases; the weights need not add up to 1, since UpdateStatus
  // divides by the total of those in use.
  double weight = 0;
};

struct RepositoryTask : WorkerHandler {
  Repository* repository = nullptr;
  void* config = nullptr;   // the application configuration's copy
  void* scratch = nullptr;  // rebuilt by every status pass
  void* status = nullptr;   // the published record
  std::string published;    // its JSON text, to publish changes only
  double stall_timeout = 0;
  // Passes before this time return without work, except the final one.
  double next_status = 0;
  Phase copy, apply, clean;
  bool check = false;
  bool erase = false;
  bool repair = false;
  bool allow_partial = true;
  // Set inside the state callback and consumed by the loop, so AfterRefresh does not run from
  // within the repository's own processing.
  bool refresh_ended = false;
  // Keeps a cancelled task from asking for shutdown again on every turn.
  bool shutdown_requested = false;
  std::atomic<bool> out_of_date{false};
  std::atomic<int> wanted_active{-1};  // -1 no change, 0 pause, 1 resume
  std::atomic<bool> has_errors{false};
  // Saved by UpdateStatus so that Result can decide after the loop without asking the repository
  // for its state.
  std::atomic<uint32_t> final_state_flags{0};
  ~RepositoryTask() {
    // The repository goes before the dictionaries: after a refused Start it has still been given
    // config, which only the end of Work takes back.
    if (repository != nullptr) {
      void* handle = repository;
      Class_Release(&handle);
    }
    for (void** dictionary : {&config, &scratch, &status}) {
      if (*dictionary != nullptr) Dictionary_Release(dictionary);
    }
  }
};

// Callbacks hand in self as a plain void pointer, so WorkerHandler has to stay at the very start
// of the object; another base placed before it would break this cast.
RepositoryTask* AsRepository(void* handler) {
  return static_cast<RepositoryTask*>(static_cast<WorkerHandler*>(handler));
}

double ConfigNumber(void* config, const char* path, double fallback) {
  if (config == nullptr) return fallback;
  double value = 0;
  if (Dictionary_GetFloatByPath(config, path, &value)) return value;
  // Weights may be written as text.
  const char* text = nullptr;
  if (Dictionary_GetStringPtrByPath(config, path, &text) && text != nullptr) {
    // Infinite and NaN texts are refused, because one such weight would spoil the whole progress
    // sum.
    if (String_ReadDouble(text, &value) > 0 && std::isfinite(value)) return value;
  }
  return fallback;
}

std::string JsonText(void* dictionary) {
  std::ostringstream text;
  text << core::JSON(dictionary);
  return text.str();
}

// The "check" flag lets listeners tell a mere check from a run that changes content.
bool FireCheck(RepositoryTask* self, const char* event, bool check) {
  void* arguments = Dictionary_Create();
  Dictionary_AddBoolean(arguments, "check", check);
  NotificationCenter_Fire("Repository", event, Repository_GetInstanceId(self->repository), arguments);
  Dictionary_Release(&arguments);
  return true;
}

// The repository's last error as task errors.
void AddErrorFromRepository(RepositoryTask* self) {
  int source = 0, index = 0, type = 0, code = 0, code_ex = 0;
  Repository_GetLastError(self->repository, &source, &index, &type, &code, &code_ex);
  Task_AddErrorFromTranslate(self->task, "Repository_ErrorSource", source, Repository_TranslateSource);
  Task_AddErrorFromTranslate(self->task, "Repository_ErrorType", type, WebGet_TranslateRequestType);
  if (code > 0) Task_AddErrorFromTranslate(self->task, "WebGet_Error", code, WebGet_TranslateError);
  // What code_ex means depends on the code, so it is translated as a platform error for this one
  // value only.
  if (code == 964) Task_AddErrorFromTranslate(self->task, "Platform_Error", code_ex, Platform_TranslateError);
}

// Main thread: the stall's errors on the task and, unless the task is
// private, the analytics event without private items.
// A stall as posted to the main thread: whether it began, and the cause
// (RepositoryPolicy_LocalCause) when a fault of this machine holds it.
struct StallEvent {
  // The struct holds plain bytes and no std::string, because it travels through the queue as a
  // pointer with a size and is read back with memcpy.
  bool stalled;
  char local_fault[32];
};

bool OnStall(void* user, void* data) {
  RepositoryTask* self = AsRepository(user);
  StallEvent event;
  // Copying avoids relying on the alignment of the queue's buffer.
  std::memcpy(&event, data, sizeof event);
  const bool stalled = event.stalled;
  if (stalled) {
    AddErrorFromRepository(self);
    // The cause a user can mend, so that a page can say it while the sync
    // waits ("Repository_LocalFault_NotEnoughSpace", ...).
    if (event.local_fault[0] != '\0')
      Task_AddError(self->task, (std::string("Repository_LocalFault_") + event.local_fault).c_str());
    if (!Task_IsPrivate(self->task)) {
      void* record = Dictionary_Create();
      void* arguments = Dictionary_AddDictionary(record, "arguments");
      Dictionary_Merge(arguments, Task_GetDictionaryHandle(self->task),
                       kDictionaryMergeOverwrite | kDictionaryMergeSkipPrivate);
      // Expansion comes after the merge that skips private items, so it works on the filtered copy
      // and leaves the task's own arguments as they are.
      Task_ExpandDictionary(self->task, arguments);
      Dictionary_Merge(Dictionary_AddDictionary(record, "status"), Task_GetStatusDictionaryHandle(self->task),
                       kDictionaryMergeOverwrite | kDictionaryMergeSkipPrivate);
      if (Workflow* workflow = Task_GetWorkflowHandle(self->task)) {
        Dictionary_Merge(Dictionary_AddDictionary(record, "analytics"), Workflow_GetAnalyticsDictionaryHandle(workflow),
                         kDictionaryMergeOverwrite | kDictionaryMergeSkipPrivate);
      }
      Analytics_SendEvent("RepositorySyncStalled", record);
      Dictionary_Release(&record);
    }
  } else {
    // The end of a stall clears the task's whole error list, not just the entries OnStall added.
    Task_ClearErrors(self->task);
  }
  // Recomputed after both branches, so a stall that ends before the loop looks no longer counts
  // against a check.
  self->has_errors = Task_GetErrorCount(self->task) > 0;
  // Gives back the reference PostStall took. This may be the last one, so self must not be used
  // afterwards.
  void* handle = self;
  TaskHandler_Release(&handle);
  return true;
}

void PostStall(RepositoryTask* self, bool stalled) {
  // The braces zero the text, so an empty local_fault means that no fault of this machine was
  // found.
  StallEvent event{stalled, {}};
  // Read here on the worker thread, which owns the repository, and passed on as text.
  const char* fault = stalled ? Repository_GetLocalFault(self->repository, nullptr) : nullptr;
  if (fault != nullptr) snprintf(event.local_fault, sizeof event.local_fault, "%s", fault);
  // Taken before the event is queued, since the main thread may run OnStall and release its
  // reference at once.
  TaskHandler_AddRef(self);
  EventQueue_Add(nullptr, self, &event, sizeof event, OnStall);
}

// Called with the flags before and after a change, and reacts to edges only: a bit set in both has
// neither risen nor fallen, so a lasting state is not reported again.
bool StateFlagChange(Repository* repository, void* user, uint32_t old_flags, uint32_t new_flags) {
  RepositoryTask* self = AsRepository(user);
  // Once shutdown has been asked for, later changes are ignored; otherwise the sync bit falling
  // during shutdown would ask for it again.
  if ((Repository_GetActionFlags(repository) & kShutdownAction) != 0) return true;
  auto rose = [&](uint32_t bit) { return (new_flags & bit) != 0 && (old_flags & bit) == 0; };
  auto fell = [&](uint32_t bit) { return (new_flags & bit) == 0 && (old_flags & bit) != 0; };
  if (fell(REPOSITORY_STATEFLAG_REFRESH)) {
    // A refresh that ends without the catalog flag gives AfterRefresh nothing to act on, so the
    // run ends here.
    if ((new_flags & REPOSITORY_STATEFLAG_CATALOG) == 0) {
      Repository_Shutdown(repository);
      return true;
    }
    self->refresh_ended = true;
  }
  // Both bits rising in one change still give a single "OutOfDate" event.
  if (rose(REPOSITORY_STATEFLAG_NOTINSTALLED) || rose(REPOSITORY_STATEFLAG_OUTOFDATE)) {
    self->out_of_date = true;
    FireCheck(self, "OutOfDate", self->check);
  }
  // The fall of either bit ends the run, whether the work succeeded or not.
  if (fell(REPOSITORY_STATEFLAG_SYNC) || fell(REPOSITORY_STATEFLAG_ERASE)) Repository_Shutdown(repository);
  if (rose(REPOSITORY_STATEFLAG_STALLED)) PostStall(self, true);
  if (fell(REPOSITORY_STATEFLAG_STALLED)) PostStall(self, false);
  return true;
}

// After a refresh: a check ends; a synchronisation runs when the content is
// missing or out of date, or always with "repair".
void AfterRefresh(RepositoryTask* self) {
  Repository* repository = self->repository;
  if (self->check) {
    Repository_Shutdown(repository);
    return;
  }
  const uint32_t flags = Repository_GetStateFlags(repository);
  // Tested before the state flags, so a repair synchronises even content that looks current, with
  // delta and mask off as in BeginWork.
  if (self->repair) {
    Repository_SetUseDelta(repository, false);
    Repository_SetUseMask(repository, false);
    Repository_SetSync(repository, true);
  } else if ((flags & (REPOSITORY_STATEFLAG_NOTINSTALLED | REPOSITORY_STATEFLAG_OUTOFDATE)) != 0) {
    Repository_SetUseDelta(repository, true);
    Repository_SetUseMask(repository, true);
    Repository_SetSync(repository, true);
  } else {
    Repository_Shutdown(repository);
  }
}

// One phase's share: complete adds its weight; while its state bit is set,
// its text and its record's progress (and byte counts when `bytes`).
void AddPhase(RepositoryTask* self, const Phase& phase, bool complete, bool running, void* record, bool bytes,
              double* done) {
  // A finished phase adds its full weight and no longer supplies text or times. A running one adds
  // its part: weight 0.8 at progress 0.5 adds 0.4.
  if (complete) {
    *done += phase.weight;
    return;
  }
  if (!running) return;
  // Phases are added in the order copy, apply, clean, so if two run at once the later one's text
  // and remaining time stand.
  if (!phase.text.empty()) Dictionary_SetStringByKey(self->scratch, "status", phase.text.c_str());
  double progress = 0;
  if (record != nullptr && Dictionary_GetFloatByKey(record, "progress", &progress)) *done += progress * phase.weight;
  if (record == nullptr) return;
  double remaining = -1;
  if (Dictionary_GetFloatByKey(record, "remainingTime", &remaining)) {
    Dictionary_SetFloatByKey(self->scratch, "remainingTime", remaining);
  }
  // Cleanup passes false here and so leaves the byte counts of copy or apply untouched.
  if (!bytes) return;
  // Pairs the key in the phase's record with the key in the published status.
  static constexpr const char* kBytes[][2] = {
      {"bytesTotal", "totalBytes"}, {"bytesComplete", "completeBytes"}, {"bytesRemaining", "remainingBytes"}};
  for (const auto& key : kBytes) {
    int64_t value = 0;
    if (Dictionary_GetInt64ByKey(record, key[0], &value)) Dictionary_SetIntByKey(self->scratch, key[1], value);
  }
}

void UpdateStatus(RepositoryTask* self, bool final) {
  Repository* repository = self->repository;
  const double now = Time_GetCurrent();
  // The loop calls this on nearly every turn; the time check keeps the dump and the JSON
  // comparison from running each time.
  if (!final && now < self->next_status) return;
  if (final) {
    Repository_RemoteGetMeterRW(repository)->UpdateFinal();
    Repository_LocalGetMeterRW(repository)->UpdateFinal();
  }
  void* scratch = self->scratch;
  // Starting empty drops keys that only an earlier phase wrote, such as its status text.
  Dictionary_Reset(scratch);
  Dictionary_AddString(scratch, "task", TaskHandler_TaskId(self));
  Repository_Dump(repository, scratch);
  // Defaults set before the phases, so these keys exist even when no phase is running.
  Dictionary_SetIntByKey(scratch, "totalBytes", 0);
  Dictionary_SetIntByKey(scratch, "completeBytes", 0);
  Dictionary_SetIntByKey(scratch, "remainingBytes", 0);
  Dictionary_SetFloatByKey(scratch, "remainingTime", -1);
  // An erase consists of cleanup alone, so its weight is the whole bar.
  double total = self->clean.weight;
  if (!self->erase) {
    // Phases switched off leave the total: with the default weights and no apply it is 0.88, so a
    // finished copy shows 0.8 / 0.88, about 0.91.
    total = self->copy.weight + (Repository_GetApply(repository) ? self->apply.weight : 0) +
            (Repository_GetCleanup(repository) ? self->clean.weight : 0);
  }
  const uint32_t states = Repository_GetStateFlags(repository);
  double done = 0;
  void* record = nullptr;
  if (!self->erase) {
    // Cleared before each lookup, so a missing section cannot leave the previous phase's record in
    // use.
    record = nullptr;
    Dictionary_GetDictionaryByKey(scratch, "copy", &record);
    AddPhase(self, self->copy, Repository_IsCopyComplete(repository), (states & REPOSITORY_STATEFLAG_COPY) != 0,
             record, true, &done);
    record = nullptr;
    Dictionary_GetDictionaryByKey(scratch, "apply", &record);
    if (Repository_GetApply(repository)) {
      AddPhase(self, self->apply, Repository_IsApplyComplete(repository), (states & REPOSITORY_STATEFLAG_APPLY) != 0,
               record, true, &done);
    }
  }
  record = nullptr;
  Dictionary_GetDictionaryByKey(scratch, "cleanup", &record);
  if (self->erase || Repository_GetCleanup(repository)) {
    AddPhase(self, self->clean, Repository_IsCleanupComplete(repository),
             (states & (REPOSITORY_STATEFLAG_CLEANLOCAL | REPOSITORY_STATEFLAG_CLEANPENDING)) != 0, record, false,
             &done);
  }
  // Nothing to weigh counts as nothing done until the end.
  double progress = total > 0 ? std::min(done / total, 0.99) : 0;
  // Progress is capped at 0.99 until this final pass, even with every phase complete. A cancelled
  // run keeps the value it had reached.
  if (final && !WorkerHandler_IsCancelled(self)) progress = 1;
  const uint32_t actions = Repository_GetActionFlags(repository);
  Dictionary_SetBooleanByKey(scratch, "paused", (states & REPOSITORY_STATEFLAG_PAUSED) != 0);
  Dictionary_SetBooleanByKey(scratch, "active", (actions & REPOSITORY_ACTIONFLAG_ACTIVE) != 0);
  Dictionary_SetBooleanByKey(scratch, "canPauseResume",
                             (states & (REPOSITORY_STATEFLAG_SYNC | REPOSITORY_STATEFLAG_PAUSED)) != 0);
  Dictionary_SetFloatByKey(scratch, "progress", progress);
  Dictionary_SetBooleanByKey(scratch, "supportResume", true);
  Dictionary_SetBooleanByKey(scratch, "supportPause", true);
  self->final_state_flags = states;
  Dictionary_Sync(self->status, scratch, nullptr, nullptr);
  // The text is compared with the last one published, so a pass that changed nothing sends neither
  // notification nor task status.
  std::string text = JsonText(self->status);
  if (text != self->published) {
    self->published = std::move(text);
    NotificationCenter_FireAfterDelay("Repository", "Status", Repository_GetInstanceId(repository), 0, self->status);
    Task_SetStatusWithDictionary(self->task, self->status);
  }
  // Advanced even when nothing was published, because the interval limits the work of a pass and
  // not just the messages.
  self->next_status = now + 1;
  Dictionary_Reset(scratch);
}

bool Authenticate(Repository*, void* user, const char* url) {
  return Task_ShouldAuthenticate(AsRepository(user)->task, url);
}

// Expands the catalog with the task's own keys, as Start does with the arguments.
bool CatalogBuild(Repository*, void* user, void* catalog) {
  return Task_ExpandDictionary(AsRepository(user)->task, catalog);
}

// Declared separately to carry the format attribute, which has the compiler check callers'
// arguments against the format.
bool RepositoryLog(void* user, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool RepositoryLog(void* user, const char* format, ...) {
  // Longer lines are cut to 2047 characters.
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Lines come from the repository thread and the storages' pools.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  // Passed through "%s" so that percent signs in the finished line are not read as a format again.
  return Task_Log(AsRepository(user)->task, "%s", text);
}

// Serves pause and resume for both the task and the repository. It only records the wish, since
// the repository belongs to the worker thread.
bool OnPause(void* user, const char*, const char* event, const char*, void*) {
  RepositoryTask* self = TaskHandler_Check<RepositoryTask>(user, kRepositoryTaskTag);
  // The last request wins: a pause followed by a resume before the next turn leaves just the
  // resume.
  self->wanted_active = std::string_view(event) == "Resume" ? 1 : 0;
  return true;
}

bool Start(WorkerHandler* handler) {
  RepositoryTask* self = AsRepository(handler);
  Task* task = self->task;
  void* app = WorkflowApp_GetConfigHandle();
  // The argument turns a task of another type into a check as well.
  self->check = Task_IsType(task, "RepositoryCheck") || Task_GetBooleanArgument(task, "check", false);
  self->erase = Task_IsType(task, "RepositoryErase");
  self->repair = Task_GetBooleanArgument(task, "repair", false);
  self->allow_partial = Task_GetBooleanArgument(task, "allowPartial", true);
  // The defaults add up to 1; the application configuration may replace each one.
  self->copy = {"", ConfigNumber(app, "repository.copyWeight", 0.8)};
  self->apply = {"", ConfigNumber(app, "repository.applyWeight", 0.12)};
  self->clean = {"", ConfigNumber(app, "repository.cleanWeight", 0.08)};
  void* phases = nullptr;
  if (Dictionary_GetDictionaryByKey(Task_GetDictionaryHandle(task), "phases", &phases)) {
    // The task's "phases" may override text and weight per phase. An entry without a usable weight
    // keeps the one set above.
    for (auto [name, phase] : {std::pair{"copy", &self->copy}, {"apply", &self->apply}, {"clean", &self->clean}}) {
      void* entry = nullptr;
      if (!Dictionary_GetDictionaryByKey(phases, name, &entry)) continue;
      const char* text = nullptr;
      phase->text = Dictionary_GetStringPtrByKey(entry, "status", &text) && text != nullptr ? text : "";
      phase->weight = ConfigNumber(entry, "weight", phase->weight);
    }
  }
  double number = 0;
  Repository_SetStallTime(self->repository,
                          Task_GetNumberArgument(task, "stallTime", &number) ? number : (self->check ? 60 : 30));
  // Zero, the default, means that a stall never times out.
  self->stall_timeout = Task_GetNumberArgument(task, "stallTimeout", &number) ? number : 0;
  Repository_SetAuthenticateCallback(self->repository, self, Authenticate);
  if (CertStoreList* list = Task_GetCertStoreListHandle(task)) {
    CertStoreInterface* store = CertStoreList_GetInterfaceHandle(list);
    Repository_SetCertStoreHandle(self->repository, store);
    // The handle obtained above is released here once the repository has been given it.
    CertStoreInterface_Release(&store);
  }
  // The configuration, before the thread owns the repository.
  Dictionary_Reset(self->config);
  // A private copy, so the worker thread does not read the application configuration while the
  // main thread may change it.
  if (app != nullptr) Dictionary_Merge(self->config, app, kDictionaryMergeOverwrite);
  Repository_SetConfigHandle(self->repository, self->config);
  Repository_LocalGetMeterRW(self->repository)->SetParent(WorkflowApp_GetLocalMeterRW());
  Repository_RemoteGetMeterRW(self->repository)->SetParent(WorkflowApp_GetRemoteMeterRW());
  // Keys are expanded in a copy, which leaves the task's own arguments unexpanded.
  void* arguments = TaskHandler_CopyDictionary(Task_GetDictionaryHandle(task));
  String_ExpandDictionary(arguments, task, Task_ExpandKey);
  const bool accepted = Repository_SetConfigDictionaryHandle(self->repository, arguments);
  Dictionary_Release(&arguments);
  // Lets the first turn of the loop publish a status without waiting.
  self->next_status = Time_GetCurrent();
  // A refused configuration ends the task at once, without a thread.
  if (!accepted) WorkerTask_SetError(self->worker, "Repository_ErrorSource_Config");
  return accepted;
}

void BeginWork(RepositoryTask* self) {
  Repository* repository = self->repository;
  // Comes first, so the settings below are made on a repository that has just been reset.
  Repository_Reset(repository);
  Repository_SetUseCatalog(repository, !self->check);
  Repository_SetActive(repository, true);
  // An erase needs no refresh and so bypasses AfterRefresh; its end arrives in StateFlagChange
  // when the erase bit falls.
  if (self->erase) {
    Repository_SetErase(repository, true);
    return;
  }
  Repository_SetUseDelta(repository, !self->repair);
  Repository_SetUseMask(repository, !self->repair);
  Repository_SetRefresh(repository, true);
}

void Work(WorkerHandler* handler) {
  RepositoryTask* self = AsRepository(handler);
  Repository* repository = self->repository;
  EventQueue* queue = EventQueue_Create();
  EventQueue_SetName(queue, "Repository");
  // The queue and the repository are both bound to this thread, which is the one that flushes and
  // processes them below.
  EventQueue_SetThreadId(queue, Thread_GetCurrentId());
  Repository_SetThreadId(repository, Thread_GetCurrentId());
  Repository_SetEventQueue(repository, queue);
  Repository_SetStateFlagChangeCallback(repository, self, StateFlagChange);
  // Called after the state callback is installed, so that changes raised by the first settings are
  // seen too.
  BeginWork(self);
  for (;;) {
    Thread_Wait(1);
    Thread_Tick();
    // Reads and clears the word in one step, so a request arriving meanwhile is kept for the next
    // turn.
    const int wanted = self->wanted_active.exchange(-1);
    if (wanted >= 0 && (Repository_GetActionFlags(repository) & kShutdownAction) == 0) {
      Repository_SetActive(repository, wanted == 1);
    }
    // With allowPartial off, cancelling does not cut the run short here; the loop goes on until
    // the repository shuts down for another reason.
    if (!self->shutdown_requested && self->allow_partial && WorkerHandler_IsCancelled(self)) {
      self->shutdown_requested = true;
      Repository_Shutdown(repository);
    }
    Repository_Process(repository);
    EventQueue_Flush(queue);
    if (self->refresh_ended) {
      // Cleared before the call, so that another refresh ending later is noticed again.
      self->refresh_ended = false;
      AfterRefresh(self);
    }
    // Leaves before the periodic status, because the final one follows the loop.
    if (Repository_IsShutdown(repository)) break;
    UpdateStatus(self, false);
    // While shutdown is under way the status is still published, but no time-out can ask for it a
    // second time.
    if ((Repository_GetActionFlags(repository) & kShutdownAction) != 0) continue;
    // OnStall sets this mark on the main thread, so a check ends some turns after the stall was
    // posted, and not at all if the stall ended first.
    if (self->check && self->has_errors) {
      Repository_Log(repository, "Maximum timeout reached for check");
      Repository_Shutdown(repository);
      continue;
    }
    double stalled = 0;
    // The stall time comes from the last published record and may lag by one status interval. With
    // a time-out of 300, a stall of 300 still waits and 301 ends the run.
    if (self->stall_timeout > 0 && Dictionary_GetFloatByKey(self->status, "stallTime", &stalled) && stalled > 0 &&
        stalled > self->stall_timeout) {
      // A stall held by this machine (a full disk, a read-only, missing or
      // forbidden folder) ends as a server stall does; the task already
      // holds its cause, the log names the folder too.
      std::string path;
      if (const char* fault = Repository_GetLocalFault(repository, &path))
        Repository_Log(repository, "Stall time-out: %s (%s)", fault, path.c_str());
      WorkerTask_SetError(self->worker, "RepositorySync_Error_StallTimeout");
      Repository_Shutdown(repository);
    }
  }
  // Brings the meters to their final state and saves the state flags that Result reads.
  UpdateStatus(self, true);
  int source = 0, code = 0, code_ex = 0;
  Repository_GetLastError(repository, &source, nullptr, nullptr, &code, &code_ex);
  if (source == kRepositorySourceConfig) WorkerTask_SetError(self->worker, "Repository_ErrorSource_Config");
  if (code == kWebGetErrorStorage && code_ex == kStorageSubMoved)
    WorkerTask_SetError(self->worker, "RepositorySync_Error_ContentMoved");
  // A file the content folder's file system cannot hold ended the run at
  // once: its cause ("Repository_LocalFault_NameTooLong", ...).
  if (const char* unfit = code == kWebGetErrorStorage ? Storage_UnfitName(code_ex) : nullptr)
    WorkerTask_SetError(self->worker, "Repository_LocalFault_%s", unfit);
  if (Repository_IsLockRefused(repository)) WorkerTask_SetError(self->worker, "RepositorySync_Error_ContentBusy");
  NotificationCenter_Fire("Repository", "Shutdown", Repository_GetInstanceId(repository), nullptr);
  // From here on the repository is detached from the task: first the callback that uses self, then
  // config, which the destructor frees.
  Repository_SetStateFlagChangeCallback(repository, nullptr, nullptr);
  Repository_SetConfigHandle(repository, nullptr);
  while (!EventQueue_Flush(queue)) Thread_Wait(1);
  // The repository lets go of the queue only after the loop above has drained it, so no queued
  // event is left behind when it is released.
  Repository_SetEventQueue(repository, nullptr);
  EventQueue_Release(&queue);
}

const char* Result(WorkerHandler* handler) {
  RepositoryTask* self = AsRepository(handler);
  const uint32_t flags = self->final_state_flags.load();
  if (self->check) {
    // Tested first, so "install" wins when both bits are set.
    if ((flags & REPOSITORY_STATEFLAG_NOTINSTALLED) != 0) return "install";
    if ((flags & REPOSITORY_STATEFLAG_OUTOFDATE) != 0) return "update";
    FireCheck(self, "UpToDate", true);
    return "upToDate";
  }
  // Sent only if this run had reported "OutOfDate", so the two events come as a pair.
  if (self->out_of_date) FireCheck(self, "UpToDate", false);
  return nullptr;
}

constexpr WorkerHandlerType kRepositoryType{Start, Work, Result};

}  // namespace

void* RepositoryTask_Create(Task* task) {
  RepositoryTask* self = WorkerHandler_New<RepositoryTask>(kRepositoryTaskTag, task, &kRepositoryType);
  self->config = Dictionary_Create();
  // Set before Start merges the application configuration, so its keys are found whatever their
  // case.
  Dictionary_SetCaseSensitive(self->config, false);
  self->scratch = Dictionary_Create();
  self->status = Dictionary_Create();
  self->repository = Repository_Create();
  // Installed at creation, so messages from the configuration step in Start already reach the
  // task's log.
  Repository_SetLogCallback(self->repository, self, RepositoryLog);
  Repository_SetCatalogBuildCallback(self->repository, self, CatalogBuild);
  const char* task_id = TaskHandler_TaskId(self);
  TaskHandler_Observe(self, "Task", "Pause", task_id, OnPause);
  TaskHandler_Observe(self, "Task", "Resume", task_id, OnPause);
  // The repository must exist by now, because its instance id is the address of these events.
  TaskHandler_Observe(self, "Repository", "Pause", Repository_GetInstanceId(self->repository), OnPause);
  TaskHandler_Observe(self, "Repository", "Resume", Repository_GetInstanceId(self->repository), OnPause);
  return self;
}
