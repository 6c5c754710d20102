// What the files of the run task share: the run handler and the steps that
// prepare a fetched document. Main thread.
#pragma once

#include <string>

#include "core/runtime/core-class.h"
#include "workflow/task/task-abi.h"

namespace workflow::impl {

struct WorkflowRunStruct {
  ClassStruct header;
  Task* task = nullptr;          // the run task, not owned
  Workflow* workflow = nullptr;  // made at the first start, one reference
  std::string workflow_id;
  std::string url;               // the expanded "url" of the current attempt
  void* document = nullptr;      // the prepared document, owned
  bool fetching = false;
};

// Whether the run loads its workflow in this process: it does not ask for
// administrator rights, or the process has them.
bool RunMayProceedHere(WorkflowRunStruct* run);

// Lays the fetched document over the prepared one and gets it ready to load:
// progress identifiers, the "load" macro task with the collected macros,
// the analytics properties handed over, the document's location as macros,
// and the entries that take the roles "start", "load" and "unload".
void RunPrepareDocument(WorkflowRunStruct* run, void* fetched);

}  // namespace workflow::impl
