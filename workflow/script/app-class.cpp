// "QVR.WorkflowApp" (also "QVR.App"): the workflow application singleton.
#include "core/interop/apigen.h"
#include "core/text/strw.h"
#include "workflow/app/workflow-app.h"
#include "workflow/script/script-call.h"
#include "workflow/script/script-classes.h"

namespace {

// Instance ids are 36 characters; the buffer holds any whole.
constexpr int kIdBufferSize = 64;

}  // namespace

// Each case joins its argument reads and its answer with &&, so the first read that fails ends the
// chain with false before the application function is reached. For "setExitCode" with an exitCode
// of 3, Int puts 3 into number, WorkflowApp_SetExitCode(3) runs and its boolean is stored for the
// script. The returned true means only that the call was served: if the application function says
// false, that false goes to the script and this function still returns true. The object parameter
// is unnamed because the application is a singleton.
bool WorkflowApp_Invoke(void*, void* arguments, void* result) {
  ScriptCall call(arguments, result, "WorkflowApp");
  const char* text = nullptr;
  const char* other = nullptr;
  void* info = nullptr;
  bool flag = false;
  int number = 0;
  // Must start out empty, because getWorkflowByTaskId answers whatever the buffer holds after its
  // lookup.
  char id[kIdBufferSize] = "";
  // The labels are hashes computed at compile time, so a new method whose hash equals that of an
  // existing one is refused by the compiler as a duplicate case. The locals above are shared by
  // the cases and mean something different in each.
  switch (call.Hash()) {
    case ApiGen_MethodHash("log"): return call.Text("message", &text) && call.Answer(WorkflowApp_Log(text));
    case ApiGen_MethodHash("debugPrint"):
      return call.Text("message", &text) && call.Answer(WorkflowApp_DebugPrint(text));
    case ApiGen_MethodHash("expandString"):
      return call.Text("expand", &text) && call.AnswerText(WorkflowApp_ExpandString(text));
    case ApiGen_MethodHash("addMacro"):
      return call.Text("key", &text) && call.Text("value", &other) && call.Answer(WorkflowApp_AddMacro(text, other));
    case ApiGen_MethodHash("getConfig"):
      // The default is read before the lookup, so a call without "defaultValue" is not served even
      // if the key has a value.
      return call.Text("key", &text) && call.Text("defaultValue", &other) &&
             call.AnswerText(WorkflowApp_GetConfig(text, other));
    // A null pointer is answered as null here. AnswerText would not do, because it takes a
    // string_view, which must not be built from a null pointer.
    case ApiGen_MethodHash("getCommandLine"): return call.AnswerTextOrNull(WorkflowApp_GetCommandLine());
    case ApiGen_MethodHash("getCommandFieldCount"): return call.AnswerInt(WorkflowApp_GetCommandFieldCount());
    case ApiGen_MethodHash("getCommandField"):
      return call.Int("index", &number) && call.AnswerText(WorkflowApp_GetCommandField(number));
    case ApiGen_MethodHash("getCommandFieldByName"):
      return call.Text("commandField", &text) && call.AnswerText(WorkflowApp_GetCommandFieldByName(text));
    case ApiGen_MethodHash("isCommandFieldSet"):
      return call.Text("commandField", &text) && call.Answer(WorkflowApp_IsCommandFieldSet(text));
    case ApiGen_MethodHash("getStartTime"): return call.AnswerFloat(WorkflowApp_GetStartTime());
    case ApiGen_MethodHash("getCurrentTime"): return call.AnswerFloat(WorkflowApp_GetCurrentTime());
    case ApiGen_MethodHash("getRunningTime"): return call.AnswerFloat(WorkflowApp_GetRunningTime());
    case ApiGen_MethodHash("getDebugFlags"): return call.AnswerInt(WorkflowApp_GetDebugFlags());
    case ApiGen_MethodHash("getDebugFilename"): return call.AnswerText(WorkflowApp_GetDebugFilename());
    case ApiGen_MethodHash("getExitCode"): return call.AnswerInt(WorkflowApp_GetExitCode());
    case ApiGen_MethodHash("setExitCode"):
      return call.Int("exitCode", &number) && call.Answer(WorkflowApp_SetExitCode(number));
    case ApiGen_MethodHash("getRestart"): return call.Answer(WorkflowApp_GetRestart());
    case ApiGen_MethodHash("setRestart"):
      return call.Boolean("restart", &flag) && call.Answer(WorkflowApp_SetRestart(flag));
    case ApiGen_MethodHash("getRestartElevated"): return call.Answer(WorkflowApp_GetRestartElevated());
    case ApiGen_MethodHash("setRestartElevated"):
      return call.Boolean("restartElevated", &flag) && call.Answer(WorkflowApp_SetRestartElevated(flag));
    case ApiGen_MethodHash("getRestartPath"): return call.AnswerText(WorkflowApp_GetRestartPath());
    case ApiGen_MethodHash("setRestartPath"):
      return call.Text("restartPath", &text) && call.Answer(WorkflowApp_SetRestartPath(text));
    case ApiGen_MethodHash("getRestartArguments"): return call.AnswerText(WorkflowApp_GetRestartArguments());
    case ApiGen_MethodHash("setRestartArguments"):
      return call.Text("restartArguments", &text) && call.Answer(WorkflowApp_SetRestartArguments(text));
    case ApiGen_MethodHash("getPreventSystemShutdown"): return call.Answer(WorkflowApp_GetPreventSystemShutdown());
    case ApiGen_MethodHash("setPreventSystemShutdown"):
      return call.Boolean("preventSystemShutdown", &flag) && call.Answer(WorkflowApp_SetPreventSystemShutdown(flag));
    case ApiGen_MethodHash("isElevated"): return call.Answer(WorkflowApp_IsElevated());
    case ApiGen_MethodHash("getSecurityEnabled"): return call.Answer(WorkflowApp_GetSecurityEnabled());
    case ApiGen_MethodHash("getWorkflowByTaskId"):
      // The lookup delivers its text through a buffer and not as a return value, so this case
      // cannot be one && chain. Either failed read leaves before the buffer is used.
      if (!call.Text("task", &text) || !call.Boolean("traverse", &flag)) return false;
      // The return value is not looked at. If nothing is written to the buffer, the script gets an
      // empty text in a served call, not a failed call. An id of 36 characters and its terminator
      // take 37 of the 64 bytes.
      WorkflowApp_GetWorkflowByTaskId(text, flag, id, kIdBufferSize);
      return call.AnswerText(id);
    case ApiGen_MethodHash("isTaskInWorkflow"):
      // The task's id goes first and the workflow's second. Both are plain texts to the compiler,
      // so swapping them would still build.
      return call.Text("task", &text) && call.Text("workflow", &other) && call.Boolean("traverse", &flag) &&
             call.Answer(WorkflowApp_IsTaskInWorkflow(text, other, flag));
    case ApiGen_MethodHash("loadInterop"):
      return call.Text("name", &text) && call.Text("path", &other) && call.Answer(WorkflowApp_LoadInterop(text, other));
    case ApiGen_MethodHash("unloadInterop"):
      return call.Text("name", &text) && call.Text("path", &other) &&
             call.Answer(WorkflowApp_UnloadInterop(text, other));
    case ApiGen_MethodHash("jwsVerifyKey"):
      // The outcome of the check is the boolean stored for the script. The true returned by this
      // function says nothing about the signature, and the same holds for the two store variants
      // below.
      return call.Text("signature", &text) && call.Text("key", &other) &&
             call.Answer(WorkflowApp_JwsVerifyKey(text, other));
    case ApiGen_MethodHash("jwsVerifyKeyStore"):
      return call.Text("signature", &text) && call.Text("store", &other) &&
             call.Answer(WorkflowApp_JwsVerifyKeyStore(text, other));
    case ApiGen_MethodHash("jwsVerifyCertStore"):
      return call.Text("signature", &text) && call.Text("store", &other) &&
             call.Answer(WorkflowApp_JwsVerifyCertStore(text, other));
    case ApiGen_MethodHash("convertToEntitizedString"):
      // The application's copy into a buffer would cut a long text; the
      // encoding itself gives it whole.
      return call.Text("utf8String", &text) && call.AnswerText(StringUtf8_EncodeString(text));
    case ApiGen_MethodHash("convertFromEntitizedString"):
      return call.Text("entitizedString", &text) && call.AnswerText(WorkflowApp_ConvertFromEntitizedString(text));
    case ApiGen_MethodHash("sendCrashEvent"):
      // The info dictionary belongs to the call's arguments, which is why it is not released after
      // the event is sent.
      return call.Text("format", &text) && call.Dictionary("info", &info) &&
             call.Answer(WorkflowApp_SendCrashEvent(text, info));
    case ApiGen_MethodHash("implode"): return call.Answer(WorkflowApp_Implode());
    case ApiGen_MethodHash("crash"):
      // No answer is written here. Should the call return, the script sees a served call without a
      // "returnValue".
      WorkflowApp_Crash();
      return true;
    // The result dictionary is left untouched, so a caller has to check the returned boolean
    // before it looks for an answer.
    default: return false;
  }
}
