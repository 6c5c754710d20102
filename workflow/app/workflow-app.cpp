// The workflow application's life cycle, pass and plain accessors.
#include "workflow/app/workflow-app.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/desktop/system.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/platform/platform-file.h"
#include "core/platform/platform-info.h"
#include "core/platform/platform-library.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/process/process.h"
#include "core/text/str.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/trust/authenticate.h"
#include "core/trust/cert-store-plain.h"
#include "core/trust/cert-store.h"
#include "core/trust/challenge.h"
#include "core/web/analytics.h"
#include "core/web/network-log.h"
#include "core/web/webpool.h"
#include "quorvex/proxy-log.h"
#include "workflow/endpoint/endpoint.h"
#include "core/web/webcache.h"
#include "core/web/xcache-tracker.h"
#include "workflow/run/workflow-run.h"
#include "workflow/task/task-request.h"
#include "workflow/app/workflow-app-internal.h"

namespace workflow::impl {

namespace {

std::string DefaultModuleFile() { return Platform_GetRealPath("/proc/self/exe"); }

bool DefaultIsElevated() { return Platform_IsElevated(); }

// Declared ahead of its body because the hook table below needs its address.
bool DefaultLaunch(const char* path, const char* arguments, bool elevated, bool check_signature);

void DefaultCrash() { DEBUG_ABORT("WorkflowApp crash requested"); }

// The initialisers go by position and must follow the field order of WorkflowAppHooks.
const WorkflowAppHooks kDefaultHooks = {DefaultModuleFile, DefaultIsElevated, DefaultLaunch, DefaultCrash};
// Not null at any time: WorkflowApp_SetHooks puts the defaults in place of null, so Hooks() can
// dereference it untested.
const WorkflowAppHooks* g_hooks = &kDefaultHooks;

// Made once by App() and not deleted. WorkflowApp_RemoveMinimal rebuilds the object at the same
// address, so this pointer stays good across a new initialisation.
WorkflowApp* g_app = nullptr;

// Any change of the published status marks it for the next announcement.
bool StatusRemoved(void*, void*, void* user, const char*) {
  static_cast<WorkflowApp*>(user)->status_changed = true;
  return true;
}
bool StatusKeyChanged(void*, void*, void* user, const char*, const char*) {
  static_cast<WorkflowApp*>(user)->status_changed = true;
  return true;
}
bool StatusValueChanged(void*, void*, void* user, const char*, const char*, int) {
  static_cast<WorkflowApp*>(user)->status_changed = true;
  return true;
}

// Writes eight figures per meter, with read in `first` and write in `second` of each pair. The
// prefix keeps the two meters apart in one dictionary: "local" gives "localReadBytes", "remote"
// gives "remoteReadBytes".
void SetMeterFigures(void* scratch, const char* prefix, const core::MeterRW& meter) {
  const auto usage = meter.GetOverallUsage();
  const auto speed = meter.GetCurrentBandwidth();
  const auto max = meter.GetMaxBandwidth();
  const auto limit = meter.GetLimitBandwidth();
  const std::string p = prefix;
  Dictionary_SetIntByKey(scratch, (p + "ReadBytes").c_str(), usage.first);
  Dictionary_SetIntByKey(scratch, (p + "WriteBytes").c_str(), usage.second);
  Dictionary_SetIntByKey(scratch, (p + "ReadSpeed").c_str(), speed.first);
  Dictionary_SetIntByKey(scratch, (p + "WriteSpeed").c_str(), speed.second);
  Dictionary_SetIntByKey(scratch, (p + "MaxReadSpeed").c_str(), max.first);
  Dictionary_SetIntByKey(scratch, (p + "MaxWriteSpeed").c_str(), max.second);
  Dictionary_SetIntByKey(scratch, (p + "ReadBandwidth").c_str(), limit.first);
  Dictionary_SetIntByKey(scratch, (p + "WriteBandwidth").c_str(), limit.second);
}

// The proxy library's lines join the process log; its debug lines are
// dropped.
void QuorvexError(const char* format, va_list arguments) {
  // The place handed to the log is this wrapper's own, since the callback receives a format and
  // arguments but no file or line.
  Log_VPrintInt(kLogLevelError, __FILE__, __LINE__, 0, true, format, arguments);
}
void QuorvexWarning(const char* format, va_list arguments) {
  Log_VPrintInt(kLogLevelWarning, __FILE__, __LINE__, 0, true, format, arguments);
}
void QuorvexInfo(const char* format, va_list arguments) {
  Log_VPrintInt(kLogLevelInfo, __FILE__, __LINE__, 0, true, format, arguments);
}

// A store that trusts nothing, with one reference.
CertStoreInterface* NewNullStore() {
  CertStoreNull* store = CertStoreNull_Create();
  // The interface record has to be fetched before the creator's reference is released, as it is
  // what keeps the store in existence afterwards.
  CertStoreInterface* record = CertStoreNull_GetInterfaceHandle(store);
  CertStoreNull_Release(&store);
  return record;
}

// The store a load through WorkflowApp_InteropLoadLibrary judges with
// (borrowed for the load; null: the interop store).
CertStoreInterface* g_load_store = nullptr;

// The loader's own check of the interop library file it maps: the file
// checked before the load may have been replaced since.
bool CheckInteropModule(int descriptor, const char*) {
  // Both branches yield a reference that the scoped holder gives back. The borrowed store
  // therefore needs its own AddRef, or the holder would release the caller's reference.
  core::ScopedCertStore store(g_load_store != nullptr ? CertStoreInterface_AddRef(g_load_store)
                                                      : WorkflowApp_InteropGetCertStore());
  return store.is_valid() && Authenticate_ValidateDescriptor(store.get(), descriptor);
}

// The figures are written to the scratch dictionary first and then synchronised into the published
// one. The change callbacks hang on the published one, so they set `status_changed` during the
// sync when a figure really differs, and the mark is cleared once the announcement is queued. A
// pass at 10.0 sets the next time to 11.0, and WorkflowApp_Process skips this step until then.
void PublishStatus(WorkflowApp& app, double now) {
  SetMeterFigures(app.status_scratch, "local", app.local_meter);
  SetMeterFigures(app.status_scratch, "remote", app.remote_meter);
  Dictionary_Sync(app.status, app.status_scratch, nullptr, nullptr);
  if (app.status_changed) {
    NotificationCenter_FireAfterDelay("WorkflowApp", "Status", app.header.id, 0, app.status);
    app.status_changed = false;
  }
  app.next_status_time = now + 1.0;
}

}  // namespace

// Creates the object without a lock, which is one reason for the main-thread rule. Accessors may
// come here before WorkflowApp_InitMinimal, so an existing object says nothing about being
// initialised; `initialized` does.
WorkflowApp& App() {
  if (g_app == nullptr) g_app = new WorkflowApp;
  return *g_app;
}

const WorkflowAppHooks& Hooks() { return *g_hooks; }

// For callbacks that get the application as an untyped pointer: the class tag is checked before
// the cast.
WorkflowApp* CheckApp(void* user) {
  CHECK_CLASS(user, kWorkflowAppClassTag);
  return static_cast<WorkflowApp*>(user);
}

namespace {

bool DefaultLaunch(const char* path, const char* arguments, bool elevated, bool check_signature) {
  Process* process = Process_Create();
  Process_SetApplicationName(process, path);
  Process_SetArguments(process, arguments);
  Process_SetShowWindow(process, true);
  // Without elevation the program keeps our own rights: the plain user road
  // would hand a root process's program down to the console user.
  Process_SetElevationRights(process, elevated ? kProcessRightsElevated : kProcessRightsAsInvoker);
  // The target and the store must be set before the launch, because the signature gate runs as
  // part of starting the process.
  if (check_signature) {
    Process_SetAuthenticateTarget(process, path);
    Process_SetAuthenticateCertStore(process, "app");
  }
  const bool launched = Process_Launch(process);
  // Stepped until the signature gate (when asked) has let the program start
  // or refused it; the program itself keeps running after we exit.
  while (launched && Process_GetState(process) != kProcessStateRunning && Process_GetState(process) != kProcessStateIdle)
    Process_Process(process);
  // The loop above ends at running or idle, and idle counts as not started. A launch that failed
  // at once skips the loop and gives false as well.
  const bool running = launched && Process_GetState(process) == kProcessStateRunning;
  Process_Release(&process);
  return running;
}

}  // namespace

}  // namespace workflow::impl

// The loader calls CheckInteropModule with a descriptor and a name but no store, so the store
// travels through `g_load_store` for the length of the call. The previous value is put back rather
// than null, so that a load made from within another load returns the outer one its own store.
InteropLibrary* WorkflowApp_InteropLoadLibrary(const char* path, CertStoreInterface* store) {
  CHECK_POINTER(path);
  CertStoreInterface* previous = workflow::impl::g_load_store;
  workflow::impl::g_load_store = store;
  InteropLibrary* library = Interop_LoadLibrary(path);
  workflow::impl::g_load_store = previous;
  return library;
}

using workflow::impl::App;
using workflow::impl::Hooks;
using workflow::impl::WorkflowApp;

// Keeps the pointer and not a copy, so the table must outlive its use. The returned pointer can be
// passed back later to restore what was installed before.
const WorkflowAppHooks* WorkflowApp_SetHooks(const WorkflowAppHooks* hooks) {
  const WorkflowAppHooks* previous = workflow::impl::g_hooks;
  workflow::impl::g_hooks = hooks != nullptr ? hooks : &workflow::impl::kDefaultHooks;
  return previous;
}

// Builds the parts in the order in which they need each other and sets `initialized` last. Until
// then WorkflowApp_Process returns at once and WorkflowApp_GetNextProcessTime answers infinity, so
// neither touches a half-built application.
bool WorkflowApp_InitMinimal(const char* command_line) {
  WorkflowApp& app = App();
  CHECK_ASSERT(!app.initialized, "WorkflowApp already initialized");
  proxy_log_set_error_cb(workflow::impl::QuorvexError);
  proxy_log_set_warn_cb(workflow::impl::QuorvexWarning);
  proxy_log_set_info_cb(workflow::impl::QuorvexInfo);
  Class_TrackInstance(&app);
  // An empty argument counts as given and is not replaced by the process's line. With neither
  // present the text is empty, so the field lookups below get a string in each case.
  app.command_line = command_line != nullptr ? command_line : (CommandLine_Get() ? CommandLine_Get() : "");
  if (CommandLine_IsFieldSet(app.command_line.c_str(), "debuginterop")) Interop_SetVerbose(true);
  app.verbose_config = Log_IsVerboseLevel("Config", 1);
  app.verbose_workflow = Log_IsVerboseLevel("Workflow", 2);
  app.start_time = Time_GetCurrent();
  app.worker = CommandLine_IsFieldSet(app.command_line.c_str(), "wfworker");
  app.self_update = CommandLine_IsFieldSet(app.command_line.c_str(), "wfselfupdate");
  // The start time itself is already due, which makes the first pass publish the figures without
  // the one-second wait.
  app.next_status_time = app.start_time;
  app.prevent_system_shutdown = false;
  app.module_file = Hooks().module_file();
  // A restart runs this same program unless WorkflowApp_SetRestartPath names another.
  app.restart_path = app.module_file;
  workflow::impl::Config_Create(app);
  if (app.worker) Platform_EnablePrivilege(1);
  // Stores of their own: start-up does not depend on the trust table.
  app.interop_store = workflow::impl::NewNullStore();
  app.data_store_store = workflow::impl::NewNullStore();
  app.status_scratch = Dictionary_Create();
  app.status = Dictionary_Create();
  // The callbacks carry the application's address, so WorkflowApp_RemoveMinimal takes them off
  // before it releases the dictionary.
  Dictionary_SetItemRemoveCallback(app.status, &app, workflow::impl::StatusRemoved);
  Dictionary_SetItemKeyChangeCallback(app.status, &app, workflow::impl::StatusKeyChanged);
  Dictionary_SetItemValueChangeCallback(app.status, &app, workflow::impl::StatusValueChanged);
  app.macros = Dictionary_Create();
  // Together these two settings make "Name" and "name" one entry, so that adding a macro again
  // replaces it.
  Dictionary_SetCaseSensitive(app.macros, false);
  Dictionary_SetAllowDuplicates(app.macros, false);
  app.task_types = std::make_unique<workflow::TaskTypeList>(nullptr);
  TaskTypeList_AddDefaultTasks(app.task_types.get());
  app.local_meter.SetParent(&core::Meter::Root(), &core::Meter::Root());
  app.remote_meter.SetParent(&core::Meter::Root(), &core::Meter::Root());
  // The pool is handed the address of a meter inside the application. That is why the tear-down
  // shuts the pool down before it resets the meters.
  core::WebPool::Get().SetReadMeter(&app.remote_meter.read());
  core::XCacheTracker::Get().Create();
  core::Analytics::Get().Startup();
  core::Analytics::Get().meter().SetParent(&app.remote_meter);
  Challenge_Init(app.worker);
  // The check falls back on the interop store, which was created above and so exists before the
  // loader can ask.
  Interop_SetModuleCheck(workflow::impl::CheckInteropModule);
  // The end point is created even when it is not started, so the pass, the time query and the
  // tear-down can call it without a null test while the application is initialised.
  app.end_point = new workflow::NotificationEndPoint;
  if (CommandLine_IsFieldSet(app.command_line.c_str(), "wfendpoint")) app.end_point->Start();
  workflow::impl::Events_Observe(app);
  WorkflowRun_Init();
  WorkflowRun_SetNotificationEndPointHandle(app.end_point);
  app.initialized = true;
  return true;
}

// Delivers what is still queued first, then stops the sources of new work, and frees the shared
// state last. The flush loop ends when EventQueue_Flush answers true or after 100 passes, so
// events that keep posting further due events cannot hold the tear-down forever.
bool WorkflowApp_RemoveMinimal() {
  WorkflowApp& app = App();
  CHECK_ASSERT(app.initialized, "WorkflowApp already uninitialized");
  // Until nothing is due; events waiting for a later time do not hold up
  // the tear-down.
  for (int pass = 0; pass < 100 && !EventQueue_Flush(nullptr); ++pass) {
  }
  // Whatever the flushed events announced is delivered here, while the observers and the end point
  // still exist.
  NotificationCenter_Process();
  Interop_Process();
  core::XCacheTracker::Get().SendAnalyticsEvent();
  core::XCacheTracker::Get().Dump();
  if (app.interop_store != nullptr) CertStoreInterface_Release(&app.interop_store);
  if (app.data_store_store != nullptr) CertStoreInterface_Release(&app.data_store_store);
  // Requests of tasks still running (a quit while a run waits for a retry)
  // end here, with the pool and the notification center still up.
  workflow::impl::TaskRequestDropAll();
  // The pool stops reading through the remote meter before it goes.
  core::WebPool::Get().Shutdown();
  // The last entries of the network log are written before the process goes.
  core::NetworkLog::Get().Flush();
  core::WebCacheStore::Shutdown();
  // A second delivery, for what the ended requests and the pool's shutdown announced. It has to
  // come before Events_Unobserve, after which the application no longer hears notifications.
  NotificationCenter_Process();
  app.end_point->Stop();
  workflow::impl::Interop_DropPending(app);
  workflow::impl::Events_Unobserve(app);
  delete app.end_point;
  app.end_point = nullptr;
  app.peer_end_point_url.clear();
  WorkflowRun_Remove();
  // The analytics meter has the remote meter as its parent. The link is cut here, before that
  // parent is reset and destroyed below.
  core::Analytics::Get().meter().SetParent(nullptr);
  core::Analytics::Get().Shutdown();
  core::XCacheTracker::Get().Release();
  TaskTypeList_RemoveDefaultTasks(app.task_types.get());
  app.task_types.reset();
  // Without this, releasing the dictionary could still call back into the application that is
  // being taken down.
  Dictionary_SetItemRemoveCallback(app.status, nullptr, nullptr);
  Dictionary_SetItemKeyChangeCallback(app.status, nullptr, nullptr);
  Dictionary_SetItemValueChangeCallback(app.status, nullptr, nullptr);
  Dictionary_Release(&app.status);
  Dictionary_Release(&app.status_scratch);
  {
    // The hold is exclusive, so a thread that reads macros under this lock is finished before the
    // dictionary goes. The braces end the hold at once, before the remaining steps.
    std::unique_lock hold(workflow::impl::MacroLock());
    Dictionary_Release(&app.macros);
  }
  app.local_meter.Reset();
  app.remote_meter.Reset();
  app.local_meter.SetParent(nullptr);
  app.remote_meter.SetParent(nullptr);
  Interop_SetModuleCheck(nullptr);
  workflow::impl::Config_Release(app);
  Challenge_Remove();
  // Counterpart of Class_TrackInstance, done while the object still exists, since the destructor
  // call below ends its lifetime.
  Class_UntrackInstance(&app);
  // A fresh object in place, so that InitMinimal can run again.
  app.~WorkflowApp();
  // Rebuilt at the same address, so `g_app` and the reference held here keep pointing at a live
  // object.
  new (&app) WorkflowApp;
  return true;
}

bool WorkflowApp_IsInitialized() { return App().initialized; }

// The order lets work go out in the pass that produced it: status figures, interop loads and
// events come first, and the notification center then delivers what they fired without delay.
// Outside the initialised span the call does nothing and still answers true, so a host may keep
// ticking.
bool WorkflowApp_Process() {
  WorkflowApp& app = App();
  if (!app.initialized) return true;
  const double now = Time_GetCurrent();
  if (now >= app.next_status_time) workflow::impl::PublishStatus(app, now);
  workflow::impl::Interop_DrivePending(app);
  EventQueue_Flush(nullptr);
  core::Meter::Process();
  core::WebCacheStore::ExpireAll(false);
  NotificationCenter_Process();
  Interop_Process();
  app.end_point->Process();
  core::Analytics::Get().Process();
  // Tested after the work above, which may itself have ended the last run. With one run left the
  // request stays pending and is looked at again in the next pass.
  if (app.disconnect_pending && WorkflowRun_GetRunningCount() == 0) {
    app.disconnect_pending = false;
    app.disconnected = true;
  }
  return true;
}

// Takes the earliest of the due times, starting from infinity so that a source with nothing to do
// leaves the result alone. It has to cover the steps of WorkflowApp_Process: a new step there with
// no time here could wait until something else wakes the thread.
double WorkflowApp_GetNextProcessTime(double now) {
  const WorkflowApp& app = App();
  double next = std::numeric_limits<double>::infinity();
  if (!app.initialized) return next;
  // A workflow or task that polls asked for the passes as a process
  // observer of the notification center (asked below).
  if (!app.pending_interop.empty() || app.disconnect_pending || Interop_HasProcessWork())
    return now;
  const double meters = core::Meter::NextProcessTime();
  next = std::min(next, meters);
  // The status time counts only while a figure can have changed. With idle meters and no mark,
  // `next_status_time` soon lies in the past, and taking it regardless would wake the host on each
  // tick. With meters due at 20.2 and the status at 20.7 the result so far is 20.2; with a change
  // marked but idle meters it is 20.7.
  if (app.status_changed || meters < std::numeric_limits<double>::infinity())
    next = std::min(next, app.next_status_time);
  double due = 0;
  // `due` is used only when the queue reports an event; its initial 0 would otherwise win as the
  // earliest time.
  if (EventQueue_GetNextDueTime(nullptr, &due)) next = std::min(next, due);
  next = std::min(next, core::WebCacheStore::NextExpiryTime());
  next = std::min(next, NotificationCenter_GetNextProcessTime());
  next = std::min(next, app.end_point->NextProcessTime());
  next = std::min(next, core::Analytics::Get().NextProcessTime());
  return next;
}

bool WorkflowApp_IsActive() { return WorkflowRun_GetRunningCount() > 0; }

workflow::NotificationEndPoint* WorkflowApp_GetNotificationEndPoint() { return App().end_point; }

// Stored in the application object, so the tear-down clears it and a new initialisation needs it
// set again.
bool WorkflowApp_SetPeerEndPointURL(const char* url) {
  CHECK_POINTER(url);
  App().peer_end_point_url = url;
  return true;
}

std::string WorkflowApp_GetModuleFile() { return App().module_file; }

// Before initialisation the role comes from the process's own command line, since `app.worker` is
// not set yet. Afterwards the line given to WorkflowApp_InitMinimal decides, and the two can
// differ: a process started with `wfworker` but initialised with an empty line answers true before
// and false after.
bool WorkflowApp_IsWorker() {
  const WorkflowApp& app = App();
  if (app.initialized) return app.worker;
  const char* line = CommandLine_Get();
  return line != nullptr && CommandLine_IsFieldSet(line, "wfworker");
}

bool WorkflowApp_IsSelfUpdate() { return App().initialized && App().self_update; }
// Unlike its neighbours this answers true when not initialised: an application that is not up
// counts as disconnected.
bool WorkflowApp_IsDisconnected() { return !App().initialized || App().disconnected; }
bool WorkflowApp_IsShuttingDown() { return App().initialized && App().shutting_down; }

bool WorkflowApp_IsBusy() { return App().initialized && App().busy_tasks > 0; }

// Null before initialisation and again after the tear-down, which resets the list.
workflow::TaskTypeList* WorkflowApp_GetTaskTypeList() { return App().task_types.get(); }
const char* WorkflowApp_GetInstanceId() { return App().header.id; }
bool WorkflowApp_IsVerbose() { return App().verbose_workflow; }
void WorkflowApp_Crash() { Hooks().crash(); }

bool WorkflowApp_SetExitCode(int code) { return Debug_SetExitCode(code); }
int WorkflowApp_GetExitCode() { return Debug_ExitCode(); }
bool WorkflowApp_SetSecurityEnabled(bool enabled) { return Authenticate_SetEnabled(enabled); }
bool WorkflowApp_GetSecurityEnabled() { return Authenticate_Enabled(); }
bool WorkflowApp_IsElevated() { return Hooks().is_elevated(); }

bool WorkflowApp_SetPreventSystemShutdown(bool prevent) {
  App().prevent_system_shutdown = prevent;
  return true;
}
bool WorkflowApp_GetPreventSystemShutdown() { return App().prevent_system_shutdown; }
double WorkflowApp_GetStartTime() { return App().start_time; }
double WorkflowApp_GetRunningTime() { return Time_GetCurrent() - App().start_time; }
double WorkflowApp_GetCurrentTime() { return Time_GetCurrent(); }
// Points into the application's own string, so it must not be kept across
// WorkflowApp_RemoveMinimal.
const char* WorkflowApp_GetCommandLine() { return App().command_line.c_str(); }

bool WorkflowApp_IsCommandFieldSet(const char* name) {
  CHECK_POINTER(name);
  return CommandLine_IsFieldSet(App().command_line.c_str(), name);
}

// An absent switch and one with an empty value both give an empty text;
// WorkflowApp_IsCommandFieldSet tells whether the switch is there.
std::string WorkflowApp_GetCommandFieldByName(const char* name) {
  CHECK_POINTER(name);
  return CommandLine_GetFieldByName(App().command_line.c_str(), name, 0).value_or("");
}

int WorkflowApp_GetCommandFieldCount() { return CommandLine_GetFieldCount(App().command_line.c_str()); }

std::string WorkflowApp_GetCommandField(int index) {
  return CommandLine_GetField(App().command_line.c_str(), index).value_or("");
}

bool WorkflowApp_Wait(int milliseconds) { return Thread_Wait(milliseconds); }

// The two meters are members of the application. Their addresses are borrowed, and the tear-down
// resets the meters behind them.
core::MeterRW* WorkflowApp_GetLocalMeterRW() { return &App().local_meter; }
core::MeterRW* WorkflowApp_GetRemoteMeterRW() { return &App().remote_meter; }

namespace {

// The meter takes both directions in one call, so the other one is remembered in `limits`, with
// read at index 0 and write at index 1. After a read limit of 5000, setting write to 2000 passes
// (5000, 2000) and the read limit stays. The array comes by reference because the new value must
// last until the next call.
bool SetLimit(core::MeterRW& meter, int (&limits)[2], int index, int limit) {
  limits[index] = limit;
  meter.SetLimitBandwidth(limits[0], limits[1]);
  return true;
}

}  // namespace

bool WorkflowApp_SetLocalReadBandwidth(int limit) { return SetLimit(App().local_meter, App().local_limits, 0, limit); }
bool WorkflowApp_SetLocalWriteBandwidth(int limit) { return SetLimit(App().local_meter, App().local_limits, 1, limit); }
bool WorkflowApp_SetRemoteReadBandwidth(int limit) {
  return SetLimit(App().remote_meter, App().remote_limits, 0, limit);
}
bool WorkflowApp_SetRemoteWriteBandwidth(int limit) {
  return SetLimit(App().remote_meter, App().remote_limits, 1, limit);
}
