// Comparison tasks: StringContains, StringCompare, NumberCompare and
// VersionCompare. They keep no state; the result sub-actions do the rest.
#include <algorithm>
#include <string>
#include <string_view>

#include "core/text/str.h"
#include "workflow/tasks/handler.h"
#include "workflow/tasks/tasks.h"

namespace {

using CaseTraits = core::CharCaseTraits<char>;

// Both operands, expanded; false (the task completed) when one is missing.
bool ReadOperands(Task* task, const char* one, const char* two, std::string* first, std::string* second) {
  // The || stops at the first missing operand, so the second check never runs on a task that the
  // first one has already completed.
  if (!TaskHandler_Require(task, one) || !TaskHandler_Require(task, two)) return false;
  *first = Task_GetStringArgument(task, one).value_or("");
  *second = Task_GetStringArgument(task, two).value_or("");
  return true;
}

// Runs "found" or "notFound". An empty stringTwo counts as found in whatever stringOne holds,
// because find then returns position 0.
bool OnContainsStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<TaskHandler>(user, kCompareTaskTag)->task;
  std::string one, two;
  if (!ReadOperands(task, "stringOne", "stringTwo", &one, &two)) return true;
  bool found;
  if (Task_GetBooleanArgument(task, "ignoreCase", false)) {
    // The views only borrow the bytes of one and two, so both strings must stay unchanged during
    // the search. Case is ignored purely through the traits type; no folded copy of the text is
    // made.
    const std::basic_string_view<char, CaseTraits> haystack(one.data(), one.size());
    found = haystack.find(std::basic_string_view<char, CaseTraits>(two.data(), two.size())) != haystack.npos;
  } else {
    found = one.find(two) != std::string::npos;
  }
  Task_Log(task, "String %s contains %s = %d", one.c_str(), two.c_str(), found ? 1 : 0);
  return TaskHandler_RunResult(task, found ? "found" : "notFound");
}

// Unsigned bytes of the common length decide, then the length.
int CompareBytes(const std::string& a, const std::string& b, bool ignore_case) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    // The cast to unsigned char keeps a byte such as 0xC3 at 195. Where char is signed it would be
    // -61 and sort before plain letters.
    const int x = ignore_case ? CaseTraits::Upper(a[i]) : static_cast<unsigned char>(a[i]);
    const int y = ignore_case ? CaseTraits::Upper(b[i]) : static_cast<unsigned char>(b[i]);
    // The size of the result carries no meaning, only its sign: "abc" against "abd" gives 99 - 100
    // = -1, while "a" against "c" gives -2.
    if (x != y) return x - y;
  }
  // Reached when the common part is equal, so the shorter text comes first: "ab" against "abc"
  // gives -1, and two empty strings give 0.
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool OnStringCompareStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<TaskHandler>(user, kCompareTaskTag)->task;
  std::string one, two;
  if (!ReadOperands(task, "stringOne", "stringTwo", &one, &two)) return true;
  const int order = CompareBytes(one, two, Task_GetBooleanArgument(task, "ignoreCase", false));
  Task_Log(task, "Compare string %s to %s = %d", one.c_str(), two.c_str(), order);
  return TaskHandler_RunComparison(task, order);
}

bool OnNumberCompareStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<TaskHandler>(user, kCompareTaskTag)->task;
  if (!TaskHandler_Require(task, "numberOne") || !TaskHandler_Require(task, "numberTwo")) return true;
  double one = 0, two = 0;
  for (const char* name : {"numberOne", "numberTwo"}) {
    // Index 6 is the first letter after "number": 'O' in "numberOne", 'T' in "numberTwo". It picks
    // the variable to fill, so renaming either argument would break the choice.
    if (!Task_GetNumberArgument(task, name, name[6] == 'O' ? &one : &two)) {
      Task_Log(task, "%s argument is not numeric", name);
      return TaskHandler_FailWith(task, "Task_Error_InvalidArg");
    }
  }
  Task_Log(task, "Compare number %f to %f", one, two);
  // Equality is exact, with no tolerance: 1.0 against 1.0000001 gives -1, and 2 against 1 gives 1.
  return TaskHandler_RunComparison(task, one == two ? 0 : one > two ? 1 : -1);
}

bool OnVersionCompareStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<TaskHandler>(user, kCompareTaskTag)->task;
  std::string one, two;
  if (!ReadOperands(task, "versionOne", "versionTwo", &one, &two)) return true;
  int order = 0;
  // The return value tells whether the texts could be parsed, and order holds the comparison. A
  // format problem fails the task, so no comparison result is run for it.
  if (!String_CompareVersion(one.c_str(), two.c_str(), &order)) {
    Task_Log(task, "versionOne or versionTwo has incorrect format");
    return TaskHandler_FailWith(task, "Task_Error_InvalidArg");
  }
  Task_Log(task, "Compare version %s to %s = %d", one.c_str(), two.c_str(), order);
  return TaskHandler_RunComparison(task, order);
}

}  // namespace

// The four creators differ only in the start handler given as template argument. They share one
// tag, and each start handler checks its user pointer against that same tag.
void* StringContainsTask_Create(Task* task) {
  return TaskHandler_CreateStarting<TaskHandler, kCompareTaskTag, OnContainsStart>(task);
}
void* StringCompareTask_Create(Task* task) {
  return TaskHandler_CreateStarting<TaskHandler, kCompareTaskTag, OnStringCompareStart>(task);
}
void* NumberCompareTask_Create(Task* task) {
  return TaskHandler_CreateStarting<TaskHandler, kCompareTaskTag, OnNumberCompareStart>(task);
}
void* VersionCompareTask_Create(Task* task) {
  return TaskHandler_CreateStarting<TaskHandler, kCompareTaskTag, OnVersionCompareStart>(task);
}
