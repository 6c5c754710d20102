// The workflow application's state, shared by its source files.
#pragma once

namespace workflow {
class NotificationEndPoint;
}  // namespace workflow

#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/aio/meter.h"
#include "core/runtime/core-class.h"
#include "core/text/str.h"
#include "workflow/task/task-type-list.h"
#include "workflow/app/workflow-app.h"

struct AuthenticateAsync;
struct CertStoreInterface;

namespace workflow::impl {

using IdMap = std::unordered_map<std::string, std::string, core::StringCaseHash, core::StringCaseEqualTo>;
using IdListMap =
    std::unordered_map<std::string, std::vector<std::string>, core::StringCaseHash, core::StringCaseEqualTo>;

// A library whose signature is being checked before it is loaded.
struct InteropVerdict {
  bool done = false;
  bool trusted = false;
};

struct PendingInterop {
  AuthenticateAsync* check = nullptr;
  // The verdict, written by the check's completion (kept apart so that the
  // entry may move).
  std::unique_ptr<InteropVerdict> verdict;
  std::string name;  // at most 120 characters kept
  std::string path;
  bool completed = false;
};

struct WorkflowApp {
  ClassStruct header{kWorkflowAppClassTag, nullptr};
  workflow::NotificationEndPoint* end_point = nullptr;
  std::string peer_end_point_url;  // given apart from the command line ("-")
  core::MeterRW local_meter;
  core::MeterRW remote_meter;
  // Own limits, so that setting one keeps the other.
  int local_limits[2] = {core::kMeterNoLimit, core::kMeterNoLimit};
  int remote_limits[2] = {core::kMeterNoLimit, core::kMeterNoLimit};
  void* status_scratch = nullptr;
  void* status = nullptr;
  double next_status_time = 0;
  void* config = nullptr;
  void* macros = nullptr;
  // Task and workflow bookkeeping; ids compare without case and are keys as
  // written (they may hold "." or "#").
  IdMap running_tasks;  // task -> task name
  int busy_tasks = 0;   // running tasks named other than "global"
  IdMap task_workflows;    // task -> workflow it runs in
  IdMap workflow_runners;  // workflow -> task that runs it
  IdListMap workflow_tasks;  // workflow -> tasks started in it
  double start_time = 0;
  std::string command_line;
  std::string module_file;
  std::string restart_path;
  std::string restart_arguments;
  std::string implode_path;
  CertStoreInterface* interop_store = nullptr;
  CertStoreInterface* data_store_store = nullptr;
  std::vector<PendingInterop> pending_interop;
  std::unique_ptr<workflow::TaskTypeList> task_types;
  // Running tasks that came from the peer process.
  std::set<std::string, core::StringCaseLess> remote_tasks;
  // A non-forced shutdown waiting for the busy tasks: the copy to fire
  // again and the sender it came from.
  void* pending_shutdown = nullptr;
  std::string pending_shutdown_sender;
  bool verbose_config = false;
  bool verbose_workflow = false;
  bool status_changed = false;
  bool disconnect_pending = false;
  bool disconnected = false;
  bool worker = false;
  bool self_update = false;
  bool shutting_down = false;
  bool restart = false;
  bool restart_elevated = false;
  bool prevent_system_shutdown = false;
  bool initialized = false;
  bool allow_unsecure_workflows = false;
};

WorkflowApp& App();
// Worker threads expand application macros while a task body reads its
// arguments: the macros and the restart arguments are read under this lock
// shared and written under it exclusively.
std::shared_mutex& MacroLock();
const WorkflowAppHooks& Hooks();
// Fatal unless `user` is the application (notification handlers).
WorkflowApp* CheckApp(void* user);

// Parts of InitMinimal/RemoveMinimal kept beside the code they serve.
void Config_Create(WorkflowApp& app);
void Config_Release(WorkflowApp& app);
void Events_Observe(WorkflowApp& app);
void Events_Unobserve(WorkflowApp& app);
// Drives the pending interop loads once; drops them all.
void Interop_DrivePending(WorkflowApp& app);
void Interop_DropPending(WorkflowApp& app);

// The directory roots the implode path may lie in, canonical; empty ones
// left out.
bool Implode_IsAllowed(const WorkflowApp& app, const std::string& path);

}  // namespace workflow::impl
