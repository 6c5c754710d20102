// The task function table handed to separately built handlers, with the
// three buffer forms that exist only there.
#include <optional>
#include <string>

#include <cstring>

#include "core/core.h"
#include "core/text/str.h"
#include "workflow/task/task.h"

namespace {

// Fills the function table through which handlers call the task functions, and adapts those that
// return strings to caller-supplied buffers. The buffer forms fetch or expand a text as a
// std::string and pass it here to be copied. A missing text or a size of zero or less returns
// false and leaves the buffer untouched. Longer texts are cut to fit, and true is returned all the
// same, so a caller cannot tell a cut text from the result.
bool CopyOut(const std::optional<std::string>& text, char* buffer, int size) {
  if (!text || size <= 0) return false;
  CHECK_POINTER(buffer);
  String_CopyLength(buffer, *text, static_cast<size_t>(size));
  return true;
}

bool GetStringArgumentBuffer(Task* task, const char* key, char* buffer, int size) {
  return CopyOut(Task_GetStringArgument(task, key), buffer, size);
}

bool GetMultiStringArgumentBuffer(Task* task, const char* key, char* buffer, int size) {
  return CopyOut(Task_GetMultiStringArgument(task, key), buffer, size);
}

// Expands in place: the buffer is both the input and the output. Its read is bounded by size, so a
// text without a NUL is still accepted. The expansion is a separate string, so overwriting the
// input is fine.
bool ExpandStringBuffer(Task* task, char* buffer, int size) {
  if (size <= 0) return false;
  CHECK_POINTER(buffer);
  return CopyOut(Task_ExpandString(task, std::string_view(buffer, strnlen(buffer, static_cast<size_t>(size)))),
                 buffer, size);
}

bool GetBooleanArgumentOut(Task* task, const char* key, bool* value) { return Task_GetBooleanArgument(task, key, value); }

}  // namespace

// Designated initializers must follow the order in which TaskVtbl declares its slots. A slot left
// out here would compile and be null. The extern gives this const table external linkage, so other
// files can refer to it.
extern const TaskVtbl g_task_vtbl = {
    .SubAction_Null = Task_SubAction_Null,
    .SubAction_Complete = Task_SubAction_Complete,
    .IsCompleted = Task_IsCompleted,
    .IsCancelled = Task_IsCancelled,
    .GetType = Task_GetType,
    .GetTimeElapsed = Task_GetTimeElapsed,
    .GetName = Task_GetName,
    .HasArgument = Task_HasArgument,
    .GetArgumentPtr = Task_GetArgumentPtr,
    .GetArgumentType = Task_GetArgumentType,
    .GetStringArgument = GetStringArgumentBuffer,
    .GetMultiStringArgument = GetMultiStringArgumentBuffer,
    .GetBooleanArgument = GetBooleanArgumentOut,
    .GetNumberArgument = Task_GetNumberArgument,
    .SetStatus = Task_SetStatus,
    .SetStatusString = Task_SetStatusString,
    .SetStatusNumber = Task_SetStatusNumber,
    .SetStatusWithDictionary = Task_SetStatusWithDictionary,
    .SetProgress = Task_SetProgress,
    .RunSubAction = Task_RunSubAction,
    .RunSubTask = Task_RunSubTask,
    .Start = Task_Start,
    .Complete = Task_Complete,
    .Cancel = Task_Cancel,
    .Dump = Task_Dump,
    .Log = Task_Log,
    .VerboseLog = Task_VerboseLog,
    .ExpandString = ExpandStringBuffer,
    .LoadFromDictionary = Task_LoadFromDictionary,
    .HasError = Task_HasError,
    .HasWarning = Task_HasWarning,
    .GetErrorCount = Task_GetErrorCount,
    .GetWarningCount = Task_GetWarningCount,
    .AddError = Task_AddError,
    .AddErrorFromMap = Task_AddErrorFromMap,
    .GetError = Task_GetError,
    .AddWarning = Task_AddWarning,
    .GetWarning = Task_GetWarning,
    .ClearErrors = Task_ClearErrors,
    .ClearWarnings = Task_ClearWarnings,
    .SetDelayedCancel = Task_SetDelayedCancel,
    .GetDelayedCancel = Task_GetDelayedCancel,
    .GetWorkflowHandle = Task_GetWorkflowHandle,
    .GetDictionaryHandle = Task_GetDictionaryHandle,
    .GetStatusDictionaryHandle = Task_GetStatusDictionaryHandle,
    .SetExpandStringCallback = Task_SetExpandStringCallback,
    .GetExpandStringCallback = Task_GetExpandStringCallback,
};

// Checks the struct's size only, for example 47 * 8 = 376 bytes with 8-byte pointers; it does not
// notice a slot left null above. A new slot needs kTaskVtblEntries raised with it.
static_assert(sizeof(TaskVtbl) == kTaskVtblEntries * sizeof(void*), "47 slots, no padding");
