// The Workflow record and helpers shared by the workflow's source files.
#pragma once

#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/core.h"
#include "core/runtime/core-class.h"
#include "workflow/engine/task-scheduler.h"
#include "workflow/task/task-type-list.h"
#include "workflow/engine/workflow.h"

namespace workflow::impl {

// One task this workflow created; the record owns one task reference while
// live. The parent is the record of the parent task when that was created
// here too. Records are shared so that a walk over a snapshot survives
// changes of the list made by the tasks it cancels.
struct CreatedRecord {
  Task* task = nullptr;
  std::shared_ptr<CreatedRecord> parent;
  bool live = true;
};

// One scheduled item: who asked and whom to tell. Also kept in the
// workflow's list so that a reset frees those whose item it drops.
constexpr uint32_t kScheduleRecordTag = 0x37688b5d;
struct ScheduleRecord {
  uint32_t tag = kScheduleRecordTag;
  Workflow* workflow = nullptr;
  void* user = nullptr;
  WorkflowScheduleCallback callback = nullptr;
  bool holds_reference = false;  // the start reference on the workflow
};

// One scheduler item whose task was created and started.
struct RunningRecord {
  Workflow* workflow = nullptr;
  TaskSchedulerItem* item = nullptr;
  Task* task = nullptr;
  char id[kClassIdSize] = {};
};

// Tells the workflow that its own list removes a type.
class WorkflowHandler final : public TaskTypeList::Delegate {
 public:
  explicit WorkflowHandler(Workflow* workflow) : workflow_(workflow) {}
  void OnTaskTypeRemove(const ITask& type) override;

 private:
  Workflow* workflow_;
};

}  // namespace workflow::impl

struct CertStoreTable;

struct Workflow {
  ClassStruct header;
  const WorkflowVtbl* vtbl;  // at kWorkflowVtblOffset, read by separately built handlers
  ClassPrintStruct print;
  void* document = nullptr;
  workflow::impl::WorkflowHandler handler;
  workflow::TaskTypeList types;
  std::vector<std::shared_ptr<workflow::impl::CreatedRecord>> created;
  std::vector<workflow::impl::RunningRecord*> running;
  std::unordered_set<workflow::impl::ScheduleRecord*> schedules;
  TaskScheduler* scheduler = nullptr;
  double next_poll = 0;
  bool polling = false;
  void* status = nullptr;
  void* macros = nullptr;
  // Readers off the main thread expand arguments while main-thread writers
  // add macros: shared for reads, exclusive for writes.
  mutable std::shared_mutex macro_lock;
  void* analytics = nullptr;
  // Named stores of the certificate-store tasks, asked after the process
  // table by the tasks' store lists.
  CertStoreTable* cert_stores = nullptr;
  Task* owner = nullptr;
  bool application_types = true;
  bool global = false;
  void* expand_user = nullptr;
  WorkflowExpandKeyCallback expand = nullptr;
  // References added by script reference messages, so that no message can
  // release more than scripts added.
  int script_references = 0;
  bool verbose = false;  // all levels, fixed at creation
  bool deleting = false;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(Workflow, vtbl) == kWorkflowVtblOffset, "handlers find the table after the header");
#pragma GCC diagnostic pop

namespace workflow::impl {

inline Workflow* CheckWorkflow(Workflow* workflow) {
  CHECK_CLASS(workflow, kWorkflowClassTag);
  return workflow;
}

// The live record of a task, or null.
std::shared_ptr<CreatedRecord> FindRecord(Workflow* workflow, Task* task);
// Lets the record's task go: an unfinished one is cancelled after losing its
// completion callback, parent and workflow, and a running top-level one ends
// its item as cancelled; then the reference is dropped. The record leaves the
// list.
void LetGo(Workflow* workflow, const std::shared_ptr<CreatedRecord>& record);
// Whether `record` is `ancestor` or has it in its chain of recorded parents.
bool IsUnder(const CreatedRecord* record, const CreatedRecord* ancestor);

// Scheduling hooks of creation and deletion.
bool ScheduleInit(Workflow* workflow);
void ScheduleRemove(Workflow* workflow);
// Ends the running record of a task that is let go as cancelled.
void EndRunningAsCancelled(Workflow* workflow, Task* task);

// A task printer that writes through the workflow's log (user: workflow).
bool PrintThroughWorkflow(void* user, const char* format, ...);

}  // namespace workflow::impl
