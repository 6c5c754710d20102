/*
 * Runs one skin entry copy as a workflow task. The start callback checks the arguments, sets up
 * the handler's own copier and registers the pass callback, which steps the copier until it is
 * done, then unregisters itself and completes the task with or without an error.
 */
#include "skin/script/skin-file-extract-task.h"

#include <string>

#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "skin/script/skin-file-extract.h"
#include "workflow/tasks/handler.h"

namespace {

struct SkinFileExtractTask : TaskHandler {
  SkinFileExtract* extract = SkinFileExtract_Create();
  ~SkinFileExtractTask() { SkinFileExtract_Release(&extract); }
};

SkinFileExtractTask* AsExtractTask(void* handler) {
  return TaskHandler_Check<SkinFileExtractTask>(handler, kSkinFileExtractTaskClassTag);
}

std::string ResolvedArgument(Task* task, const char* name) {
  return Path_Resolve(std::string_view(Task_GetStringArgument(task, name).value_or("")));
}

bool OnPass(void* user, const char*, const char*, const char*, void*) {
  SkinFileExtractTask* handler = AsExtractTask(user);
  SkinFileExtract_Process(handler->extract);
  if (!SkinFileExtract_IsDone(handler->extract)) return true;
  // Comes off before the task completes: the copier stays done, so a further pass would complete
  // the task again.
  TaskHandler_Unobserve(handler, TaskObserverKind::kProcess, nullptr, nullptr, TaskHandler_TaskId(handler), OnPass);
  if (!SkinFileExtract_IsOk(handler->extract)) Task_AddError(handler->task, "Platform_Error_AccessInvalid");
  Task_Complete(handler->task, nullptr);
  return true;
}

bool OnStart(void* user, const char*, const char*, const char*, void*) {
  SkinFileExtractTask* handler = AsExtractTask(user);
  Task* task = handler->task;
  // With both missing just "path" is reported, as the second check is then skipped.
  if (!TaskHandler_Require(task, "path") || !TaskHandler_Require(task, "outputPath")) return true;
  const std::string path = ResolvedArgument(task, "path");
  std::string output = ResolvedArgument(task, "outputPath");
  // An existing folder "/tmp/out" with the entry "images/a.png" gives "/tmp/out/a.png".
  if (Path_DirectoryExists(output.c_str()))
    output = Path_FixSlash(output, true) + std::string(Path_ParseFilename(path, false));
  // Has to precede the setters, as it empties both names; it also clears a done flag from an
  // earlier run, which would end this one on its first pass.
  SkinFileExtract_Reset(handler->extract);
  SkinFileExtract_SetFilename(handler->extract, path.c_str());
  SkinFileExtract_SetOutputFilename(handler->extract, output.c_str());
  SkinFileExtract_Start(handler->extract);
  Task_SetStatusString(task, "path", path.c_str());
  Task_SetStatusString(task, "outputPath", output.c_str());
  TaskHandler_ObserveProcess(handler, TaskHandler_TaskId(handler), OnPass);
  return true;
}

}  // namespace

void* SkinFileExtractTask_Create(Task* task) {
  return TaskHandler_CreateStarting<SkinFileExtractTask, kSkinFileExtractTaskClassTag, OnStart>(task);
}

bool SkinFileExtractTask_AddRef(void* handler) { return TaskHandler_AddRef(handler); }

bool SkinFileExtractTask_Release(void** handler) { return TaskHandler_Release(handler); }
