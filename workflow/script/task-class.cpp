// "QVR.Task": a script's view of one task.
#include <optional>
#include <string>

#include "core/interop/apigen.h"
#include "workflow/script/script-call.h"
#include "workflow/script/script-classes.h"
#include "workflow/task/task.h"

// The object must be a Task, because a void pointer carries no type and the cast cannot check it.
// Each case reads its arguments before it calls the task, so a failed read leaves the task
// unchanged. The task function's boolean becomes the script's answer, while this function's return
// only tells whether the call was served.
bool Task_Invoke(void* object, void* arguments, void* result) {
  Task* task = static_cast<Task*>(object);
  ScriptCall call(arguments, result, "Task");
  const char* text = nullptr;
  const char* value = nullptr;
  double number = 0;
  int index = 0;
  void* json = nullptr;
  switch (call.Hash()) {
    case ApiGen_MethodHash("isCompleted"): return call.Answer(Task_IsCompleted(task));
    case ApiGen_MethodHash("isCancelled"): return call.Answer(Task_IsCancelled(task));
    case ApiGen_MethodHash("start"): return call.Answer(Task_Start(task));
    case ApiGen_MethodHash("complete"):
      // The dictionary is required here too, so a "complete" without "json" does not complete the
      // task.
      return call.Dictionary("json", &json) && call.Answer(Task_Complete(task, json));
    case ApiGen_MethodHash("cancel"): return call.Answer(Task_Cancel(task));
    case ApiGen_MethodHash("getName"): return call.AnswerTextOrNull(Task_GetName(task));
    case ApiGen_MethodHash("getType"): return call.AnswerTextOrNull(Task_GetType(task));
    case ApiGen_MethodHash("getTimeElapsed"): return call.AnswerFloat(Task_GetTimeElapsed(task));
    case ApiGen_MethodHash("hasArgument"):
      return call.Text("name", &text) && call.Answer(Task_HasArgument(task, text));
    // The braces give the local string a scope of its own. Without them the later case labels
    // would jump past its initialization, which C++ does not allow.
    case ApiGen_MethodHash("getStringArgument"): {
      if (!call.Text("name", &text)) return false;
      // Kept in a named local because c_str() points into it and must stay valid until the answer
      // is written. An absent argument is answered as null, which a script can tell from an empty
      // text.
      const std::optional<std::string> argument = Task_GetStringArgument(task, text);
      return call.AnswerTextOrNull(argument ? argument->c_str() : nullptr);
    }
    case ApiGen_MethodHash("getNumberArgument"):
      if (!call.Text("name", &text)) return false;
      // A failed read is answered as 0, so a script cannot tell it from an argument that really is
      // 0. It can ask "hasArgument" first.
      if (!Task_GetNumberArgument(task, text, &number)) number = 0;
      return call.AnswerFloat(number);
    case ApiGen_MethodHash("getBooleanArgument"):
      // The false is the fallback handed to the task for an argument it cannot give a boolean for.
      return call.Text("name", &text) && call.Answer(Task_GetBooleanArgument(task, text, false));
    case ApiGen_MethodHash("setStatus"):
      return call.Text("status", &text) && call.Answer(Task_SetStatus(task, text));
    case ApiGen_MethodHash("setStatusString"):
      return call.Text("name", &text) && call.Text("value", &value) &&
             call.Answer(Task_SetStatusString(task, text, value));
    case ApiGen_MethodHash("setStatusNumber"):
      return call.Text("name", &text) && call.Number("value", &number) &&
             call.Answer(Task_SetStatusNumber(task, text, number));
    case ApiGen_MethodHash("setProgress"):
      return call.Number("progress", &number) && call.Answer(Task_SetProgress(task, number));
    case ApiGen_MethodHash("addError"):
      return call.Text("message", &text) && call.Answer(Task_AddError(task, text));
    case ApiGen_MethodHash("addWarning"):
      return call.Text("message", &text) && call.Answer(Task_AddWarning(task, text));
    case ApiGen_MethodHash("hasError"):
      return call.Text("errorId", &text) && call.Answer(Task_HasError(task, text));
    case ApiGen_MethodHash("hasWarning"):
      return call.Text("warningId", &text) && call.Answer(Task_HasWarning(task, text));
    case ApiGen_MethodHash("getErrorCount"): return call.AnswerInt(Task_GetErrorCount(task));
    case ApiGen_MethodHash("getWarningCount"): return call.AnswerInt(Task_GetWarningCount(task));
    case ApiGen_MethodHash("getError"):
      // A null pointer from the task becomes a null answer and not an empty text.
      return call.Int("index", &index) && call.AnswerTextOrNull(Task_GetError(task, index));
    case ApiGen_MethodHash("getWarning"):
      return call.Int("index", &index) && call.AnswerTextOrNull(Task_GetWarning(task, index));
    case ApiGen_MethodHash("runSubAction"):
      // The second text local carries the callback id here, not a value.
      return call.Text("name", &text) && call.Text("callbackId", &value) &&
             call.Answer(Task_RunSubActionInterop(task, text, value));
    case ApiGen_MethodHash("log"):
    // Two method names share one case, so "print" and "log" behave exactly alike.
    case ApiGen_MethodHash("print"):
      return call.Text("message", &text) && call.Answer(Task_LogInterop(task, text));
    default: return false;
  }
}
