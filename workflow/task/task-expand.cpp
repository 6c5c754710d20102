// Macro expansion in task context: keys that address the task, its
// ancestors, the workflow and their dictionaries, then the macro chain.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "core/data/dictionary.h"
#include "core/expand/key-provider.h"
#include "core/expand/str-expand.h"
#include "core/runtime/log.h"
#include "workflow/app/workflow-app.h"
#include "workflow/engine/workflow.h"
#include "workflow/task/task-internal.h"

using workflow::impl::CheckTask;

namespace {

// Characters of the rest of a key that are looked up.
constexpr size_t kTaskExpandMaxPath = 511;

// Where a key has led so far. WalkKey fills it segment by segment through Step, and the functions
// below turn the last object and the unread rest into text. The objects are borrowed: no reference
// is added or released here.
struct Walk {
  int kind = kTaskObjectNone;
  void* object = nullptr;
  // One step back. For a dictionary this is the task or workflow that holds it, in whose context
  // its values are expanded.
  int previous_kind = kTaskObjectNone;
  void* previous = nullptr;
  // Starts at the first segment that names no object, such as "url" in "this.args.url"; empty when
  // the whole key was used up.
  std::string_view rest;
};

// A null object still counts as a step: the kind drops to none, so a following "parent", "args" or
// "status" ends the walk instead of using a null pointer.
void Step(Walk& walk, int kind, void* object, Task* task, std::string_view key) {
  walk.previous_kind = walk.kind;
  walk.previous = walk.object;
  walk.kind = object != nullptr ? kind : kTaskObjectNone;
  walk.object = object;
  if (object == nullptr)
    Task_Log(task, "Path could not be evaluated to an object (%.*s)", static_cast<int>(key.size()), key.data());
}

// For "this.parent.args.url", "this" gives the task, "parent" its parent and "args" the parent's
// arguments. "url" matches nothing and stops the loop, which leaves it in the rest and the parent
// as the previous object.
Walk WalkKey(Task* task, std::string_view key) {
  while (!key.empty() && key.front() == '{') key.remove_prefix(1);
  Walk walk;
  std::string_view rest = key;
  bool first = true;
  while (!rest.empty()) {
    // A closing brace ends a segment just as a dot does, so a key passed with its braces walks the
    // same way.
    const size_t end = rest.find_first_of(".}");
    const std::string_view segment = rest.substr(0, end);
    const std::string_view next = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const bool on_task = walk.kind == kTaskObjectTask;
    Task* current = on_task ? static_cast<Task*>(walk.object) : nullptr;
    if (core::expand::KeyIs(segment, "this")) {
      if (first) {
        Step(walk, kTaskObjectTask, task, task, key);
      } else {
        // not valid here: skipped
      }
    } else if (core::expand::KeyIs(segment, "workflow")) {
      if (first) {
        Step(walk, kTaskObjectWorkflow, task->workflow, task, key);
      } else if (on_task) {
        Step(walk, kTaskObjectWorkflow, current->workflow, task, key);
      } else if (walk.kind == kTaskObjectNone) {
        break;
      } else {
        // not valid here: skipped
      }
    } else if (core::expand::KeyStartsWith(segment, "parent:")) {
      // Without a leading "this" there is no object to start from. The walk stops with the whole
      // key in the rest, and Task_ExpandKey goes on to the macros.
      if (walk.kind == kTaskObjectNone) break;
      if (on_task) {
        // The 7 skips "parent:". The name is copied because the lookup takes a terminated string,
        // which a segment is not.
        const std::string name(segment.substr(7));
        Step(walk, kTaskObjectTask, Workflow_GetParentTaskHandleByName(current->workflow, current, name.c_str()),
             task, key);
      } else {
        // not valid here: skipped
      }
    } else if (core::expand::KeyIs(segment, "parent")) {
      if (walk.kind == kTaskObjectNone) break;
      if (on_task) {
        Step(walk, kTaskObjectTask, current->parent, task, key);
      } else {
        // not valid here: skipped
      }
    } else if (core::expand::KeyIs(segment, "args")) {
      if (walk.kind == kTaskObjectNone) break;
      if (on_task) {
        Step(walk, kTaskObjectDictionary, current->arguments, task, key);
      } else {
        // not valid here: skipped
      }
    } else if (core::expand::KeyIs(segment, "status")) {
      if (walk.kind == kTaskObjectNone) break;
      if (on_task) {
        Step(walk, kTaskObjectDictionary, current->status, task, key);
      } else if (walk.kind == kTaskObjectWorkflow) {
        Step(walk, kTaskObjectDictionary,
             Workflow_GetStatusDictionaryHandle(static_cast<Workflow*>(walk.object)), task, key);
      } else {
        // not valid here: skipped
      }
    } else {
      break;
    }
    first = false;
    rest = next;
  }
  walk.rest = rest;
  return walk;
}

// Tries the path as written, then with its first letter in lower case, so "Url" also finds "url".
// Containers, missing items and items without text return false with nothing written.
bool WriteDictionaryValue(const Walk& walk, std::string path, std::ostream& out) {
  void* dictionary = walk.object;
  void* container = nullptr;
  void* item = nullptr;
  bool found = Dictionary_ItemFindByPath(dictionary, path.c_str(), &container, &item);
  if (!found && !path.empty()) {
    path[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    found = Dictionary_ItemFindByPath(dictionary, path.c_str(), &container, &item);
  }
  const char* text = nullptr;
  int length = 0;
  if (!found || Dictionary_ItemIsContainer(container, item) ||
      !Dictionary_ItemGetBufferPtr(container, item, &text, &length) || text == nullptr)
    return false;
  const std::string_view value(text, static_cast<size_t>(length));
  // The holder's context counts, not that of the task that asked: if a parent's argument "title"
  // is "{this.name}", then "this.parent.args.title" writes the parent's name.
  if (walk.previous_kind == kTaskObjectWorkflow) {
    out << Workflow_ExpandString(static_cast<Workflow*>(walk.previous), value);
  } else if (walk.previous_kind == kTaskObjectTask) {
    out << Task_ExpandString(static_cast<Task*>(walk.previous), value);
  } else {
    out << value;
  }
  return true;
}

// The nearest level wins, so a task's own macro hides one with the same key in its ancestors. The
// value is written as stored, by its length.
bool WriteMacro(Task* task, const char* key, std::ostream& out) {
  for (Task* level = task; level != nullptr; level = level->parent) {
    const char* value = nullptr;
    int length = 0;
    if (Dictionary_GetBufferPtrByKey(level->macros, key, &value, &length)) {
      out.write(value, length);
      return true;
    }
  }
  return false;
}

}  // namespace

namespace workflow::impl {

// Returned by reference, because Task_ExpandString and Task_ExpandDictionary must count on the
// same variable when they nest in each other.
int& TaskExpandDepth() {
  thread_local int depth = 0;
  return depth;
}

bool& TaskExpandExhausted() {
  thread_local bool exhausted = false;
  return exhausted;
}

}  // namespace workflow::impl

// The sources are asked in a fixed order: the object the key addresses, the macros of the task and
// its ancestors, then the workflow, or the application when there is no workflow. False means that
// no text was found.
bool Task_ExpandKey(void* user, const char* key, const char* argument, std::ostream& out) {
  Task* task = CheckTask(static_cast<Task*>(user));
  CHECK_POINTER(key);
  if (workflow::impl::TaskExpandExhausted()) return false;
  // The expander splits "{this.parent:install.name}" at its first ':'; the
  // walk needs the key as written.
  std::string written = key;
  if (argument != nullptr && *argument != '\0') written.append(":").append(argument);
  const Walk walk = WalkKey(task, written);
  // A key that stops at an object, such as "this.parent", has no text of its own, and macros are
  // not tried for it.
  if (walk.rest.empty()) return false;
  const std::string path(walk.rest.substr(0, kTaskExpandMaxPath));

  if (walk.kind == kTaskObjectDictionary) {
    if (WriteDictionaryValue(walk, path, out)) return static_cast<bool>(out);
  } else if (walk.kind == kTaskObjectTask) {
    Task* addressed = static_cast<Task*>(walk.object);
    // Answered before the callback is asked, so a handler cannot replace a task's name.
    if (core::expand::KeyIs(path, "name")) {
      out << addressed->name;
      return true;
    }
    void* callback_user = nullptr;
    TaskExpandStringCallback callback = nullptr;
    if (Task_GetExpandStringCallback(addressed, &callback_user, &callback) && callback != nullptr) {
      std::string buffer(kTaskExpandBufferSize, '\0');
      if (callback(addressed, callback_user, path.c_str(), buffer.data(), kTaskExpandBufferSize)) {
        // The callback fills a fixed buffer; the forced terminator bounds the read below even if
        // it used every byte.
        buffer[kTaskExpandBufferSize - 1] = '\0';
        out << buffer.c_str();
        return true;
      }
    }
  }
  if (WriteMacro(task, key, out)) return true;
  if (task->workflow != nullptr) return Workflow_ExpandKey(task->workflow, key, argument, out);
  return WorkflowApp_ExpandKey(nullptr, key, argument, out);
}

std::string Task_ExpandString(Task* task, std::string_view text) {
  CheckTask(task);
  int& depth = workflow::impl::TaskExpandDepth();
  bool& exhausted = workflow::impl::TaskExpandExhausted();
  // A value that names itself ("url: {this.args.url}") would expand again
  // and again: past the bound every nested expansion of this outermost one
  // leaves its text as written, so the work stays linear.
  if (exhausted) return std::string(text);
  // The flag is raised at the deepest level and seen by the levels above as they go on, so their
  // remaining keys are not resolved either.
  if (depth >= kStringExpandMaxDepth) {
    exhausted = true;
    Task_Log(task, "String expansion failed, too deep macro in macro expansion [%.*s]",
             static_cast<int>(std::min<size_t>(text.size(), 256)), text.data());
    return std::string(text);
  }
  ++depth;
  std::string expanded = String_Expand(text, task, Task_ExpandKey);
  // Only the outermost call brings the count back to 0, so the flag lasts for the whole expansion
  // and the next one on this thread starts afresh.
  if (--depth == 0) exhausted = false;
  return expanded;
}

bool Task_ExpandDictionary(Task* task, void* dictionary) {
  CheckTask(task);
  CHECK_POINTER(dictionary);
  int& depth = workflow::impl::TaskExpandDepth();
  // Counted as a level of its own, so the values expanded inside are nested calls and cannot clear
  // the flag before the whole dictionary is done.
  ++depth;
  String_ExpandDictionary(dictionary, task, Task_ExpandKey);
  if (--depth == 0) workflow::impl::TaskExpandExhausted() = false;
  return true;
}

// Returns true even when nothing was found; callers must look at the kind. Trailing segments that
// name no object are ignored, so "this.args.url" gives the arguments dictionary.
bool Task_EvaluatePathToObject(Task* task, const char* key, int* kind, void** object) {
  CheckTask(task);
  CHECK_POINTER(key);
  CHECK_POINTER(kind);
  CHECK_POINTER(object);
  const Walk walk = WalkKey(task, key);
  *kind = walk.kind;
  *object = walk.object;
  return true;
}
