// The manager's state, shared by its queue and its workflow/event halves.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/core-class.h"
#include "workflow/manager/dependency-chain.h"
#include "workflow/manager/manager.h"

struct InteropCallback;

namespace workflow::impl {

struct PendingAdd;

// Entries by workflow id, in the order they were made.
template <typename T>
class OrderedTable {
 public:
  T* Find(const std::string& key) {
    for (auto& entry : entries_)
      if (entry.first == key) return &entry.second;
    return nullptr;
  }
  T& At(const std::string& key) {
    if (T* found = Find(key)) return *found;
    return entries_.emplace_back(key, T{}).second;
  }
  bool Erase(const std::string& key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->first == key) {
        entries_.erase(it);
        return true;
      }
    return false;
  }
  void Clear() { entries_.clear(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }

 private:
  std::vector<std::pair<std::string, T>> entries_;
};

struct Wait {
  std::string action;
  void* macros = nullptr;  // owned Dictionary
};
using WaitList = std::vector<Wait>;
using WaitQueue = OrderedTable<WaitList>;
using NameList = std::optional<std::vector<std::string>>;

struct Manager {
  ClassStruct header;
  int max_active = -1;
  int max_state = 4;
  std::vector<std::string> workflows;
  WaitQueue queued;
  WaitQueue queued_dependencies;
  OrderedTable<std::string> active;
  OrderedTable<std::optional<double>> progress;
  OrderedTable<NameList> available;
  OrderedTable<NameList> previous_available;
  OrderedTable<std::string> failed;
  OrderedTable<std::string> workflow_id;
  std::string queue_names = "state,start,install,uninstall,update,repair";
  std::string progress_names = "start,install,uninstall,update,repair";
  std::string dependency_names = "install,!uninstall,update,~repair";
  DependencyChain* chain = nullptr;
  int state_interval = 0;
  double last_state_time = 0;
  double last_process_time = 0;
  double last_sleep_request = 0;
  int progress_percent = 0;
  WorkflowManagerSleepHook sleep = nullptr;
  bool (*elevated)() = nullptr;
  // Tasks' accumulated records by task id.
  void* tasks = nullptr;
  std::string unload_callback_id;
  // One reference per caller of the running unload.
  std::vector<InteropCallback*> unload_callbacks;
  void* will_load_user = nullptr;
  WorkflowManagerWillLoadCallback will_load = nullptr;
  // The add callbacks waiting for their run to start.
  std::vector<PendingAdd*> pending_adds;
  bool worker = false;
  bool flow_control = false;
  bool auto_start = true;
  bool verbose = false;
  bool changed = false;
  bool auto_prevent_sleep = true;
  bool unloading = false;
  bool activated = false;
  bool initialized = false;
};

Manager& TheManager();
// The Workflow the id names now, or null (also for ids of other objects).
Workflow* ResolveWorkflow(const std::string& id);
// Drops every entry of the workflow id from the queue tables.
void ForgetWorkflow(Manager& manager, const std::string& id);
// Drops the task records of the workflow id.
void ForgetTaskRecords(Manager& manager, const std::string& id);
// Publishes "WorkflowManager"/"Status".
void PublishStatus(Manager& manager);
// QueueTask with its switches; false when nothing was done.
bool ManagerQueueTask(Workflow* workflow, const char* names, void* macros, bool start, bool with_dependencies);
// The flow half: observers of runs, task events and flow control, and the
// release of what they hold.
void FlowInit(Manager& manager);
void FlowRemove(Manager& manager);

}  // namespace workflow::impl
