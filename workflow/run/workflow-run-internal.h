// What the files of the run task share: the run handler and the steps that
// prepare a fetched document. Main thread.
#pragma once

#include <string>
#include <vector>

#include "core/data/dictionary.h"

#include "core/runtime/core-class.h"
#include "workflow/task/task-abi.h"

struct Process;

namespace workflow::impl {

struct WorkflowRunStruct {
  ClassStruct header;
  Task* task = nullptr;          // the run task, not owned
  Workflow* workflow = nullptr;  // made at the first start, one reference
  std::string workflow_id;
  std::string url;               // the expanded "url" of the current attempt
  void* document = nullptr;      // the prepared document, owned
  bool fetching = false;
  // The elevated road: the worker process (owned) and what the run waits for.
  ::Process* worker = nullptr;
  bool awaiting_running = false;
  bool awaiting_connected = false;
  bool handed_over = false;
  double connect_deadline = 0;  // the launched worker must connect by then
};

// The keys by which a document's entries name their progress.
inline constexpr const char* kProgressKeys[] = {"progressId", "progressTaskName"};

// The child of a Dictionary item (not of a List).
inline bool ChildDictionary(void* dictionary, void* item, void** child) {
  return Dictionary_ItemCompareType(dictionary, item, kDictionaryTypeDictionary) &&
         Dictionary_ItemGetDictionaryHandle(dictionary, item, child);
}

// Calls `visit` with each item of a container.
template <typename Visit>
void ForEach(void* dictionary, Visit visit) {
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(dictionary, &item); more;
       more = Dictionary_ItemGetNext(dictionary, item, &item))
    visit(item);
}

// Whether the run loads its workflow in this process: it does not ask for
// administrator rights, or the process has them.
bool RunMayProceedHere(WorkflowRunStruct* run);

// Lays the fetched document over the prepared one and gets it ready to load:
// progress identifiers, the "load" macro task with the collected macros,
// the analytics properties handed over, the document's location as macros,
// and the entries that take the roles "start", "load" and "unload".
void RunPrepareDocument(WorkflowRunStruct* run, void* fetched);

// Hands a prepared run to the elevated worker: at once when the end point is
// connected, else once it is (launching the worker when the end point
// runs). Failures add "Launch_Error_RunElevated" and complete the task.
void RunElevated(WorkflowRunStruct* run);
// Stops waiting for the end point; the worker keeps running. For the
// completion and the deletion of the run.
void RunElevatedStop(WorkflowRunStruct* run);
// Releases the worker's handle. A worker that has ended gives the process
// its exit code (logged); one still running is left to run.
void RunElevatedForgetWorker(WorkflowRunStruct* run);
// The run task's "arguments" for its worker: a list's items (expanded), a
// text's fields as they stand.
std::vector<std::string> WorkerItems(Task* task);
// The elevated worker's argument text: the given items, the worker switches,
// and this process's "skin", "debug", "debugfile" and "verbose" where the
// items lack them. False when some item would not reach the worker as
// itself (a value that would add switches to a process with rights).
bool RunElevatedArguments(const std::vector<std::string>& given, std::string* text);

}  // namespace workflow::impl
