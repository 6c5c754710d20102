// The worker shape: start, body, cancel and completion of the task library's
// long tasks, and the progress messages their bodies post.
#include "workflow/tasks/worker.h"

#include "core/core.h"
#include "core/platform/platform-atomic.h"
#include "core/platform/platform-error.h"
#include "core/threads/eventqueue.h"

namespace {

// The progress message a body posts to the main thread.
constexpr uint32_t kProgressMessageTag = 0xacd7b848;
struct ProgressMessage {
  uint32_t tag;
  double progress;
};

WorkerHandler* Handler(void* user) {
  CHECK_POINTER(user);
  return static_cast<WorkerHandler*>(user);
}

bool OnStart(WorkerTask*, void* user) {
  WorkerHandler* handler = Handler(user);
  // A task cancelled before its start arrived is complete already.
  if (Task_IsCompleted(handler->task) || !handler->type->start(handler)) return false;
  // The body's reference: the body keeps its handler even when the task lets
  // go of it meanwhile; the completion drops it.
  Class_AddRef(handler);
  handler->running = true;
  return true;
}

bool OnWork(WorkerTask*, void* user) {
  WorkerHandler* handler = Handler(user);
  handler->type->work(handler);
  return true;
}

bool OnCancel(WorkerTask*, void* user) {
  WorkerHandler* handler = Handler(user);
  // Without a body the worker cancels and completes the task itself.
  if (!handler->running) return false;
  Task_AddError(handler->task, "Task_Error_Cancelled");
  Platform_CAS(&handler->cancel, 1, 0);
  return true;
}

void Finish(WorkerHandler* handler) {
  Task* task = handler->task;
  if (Task_IsCancelled(task)) {
    Task_Complete(task, nullptr);
    return;
  }
  if (WorkerTask_HasError(handler->worker)) Task_AddError(task, WorkerTask_GetError(handler->worker));
  if (handler->type->result != nullptr && Task_GetErrorCount(task) == 0) {
    if (const char* name = handler->type->result(handler)) {
      TaskHandler_RunResult(task, name);
      return;
    }
  }
  Task_Complete(task, nullptr);
}

bool OnComplete(WorkerTask*, void* user) {
  WorkerHandler* handler = Handler(user);
  if (!handler->running) {
    if (!Task_IsCompleted(handler->task)) Finish(handler);
    return true;
  }
  handler->running = false;
  // Only the body's reference left: the task has let go, nobody waits.
  if (handler->header.count > 1) Finish(handler);
  Class_Release(reinterpret_cast<void**>(&handler));
  return true;
}

bool OnProgressEvent(void* user, void* data) {
  const auto* message = static_cast<const ProgressMessage*>(data);
  if (message == nullptr || message->tag != kProgressMessageTag) return true;
  Task_SetProgress(Handler(user)->task, message->progress);
  return true;
}

}  // namespace

namespace workflow::tasks_impl {

void InitWorker(WorkerHandler* handler, const WorkerHandlerType* type) {
  CHECK_POINTER(type);
  handler->type = type;
  handler->worker = WorkerTask_Create();
  WorkerTask_SetTaskHandle(handler->worker, handler->task);
  WorkerTask_SetStartCallback(handler->worker, handler, OnStart);
  WorkerTask_SetRunCallback(handler->worker, handler, OnWork);
  WorkerTask_SetCancelCallback(handler->worker, handler, OnCancel);
  WorkerTask_SetCompleteCallback(handler->worker, handler, OnComplete);
}

void DestroyWorker(WorkerHandler* handler) {
  if (handler->posts_progress) EventQueue_RemoveInstance(nullptr, handler);
  if (handler->worker != nullptr) WorkerTask_Delete(&handler->worker);
}

}  // namespace workflow::tasks_impl

bool WorkerHandler_IsCancelled(WorkerHandler* handler) {
  return Platform_CAS(&Handler(handler)->cancel, 1, 1) == 1;
}

bool WorkerHandler_OnProgress(void* user, int64_t done, int64_t total) {
  WorkerHandler* handler = Handler(user);
  if (total > 0) {
    const ProgressMessage message{kProgressMessageTag, static_cast<double>(done) / static_cast<double>(total)};
    Task_VerboseLog(handler->task, 1, "Progress %.02f", message.progress);
    handler->posts_progress = true;
    EventQueue_Add(nullptr, handler, &message, static_cast<int>(sizeof(message)), OnProgressEvent);
  }
  return !WorkerHandler_IsCancelled(handler);
}

void WorkerHandler_SetSystemError(WorkerHandler* handler, int code) {
  WorkerTask_SetErrorFromTranslate(Handler(handler)->worker, "Platform_Error", code, Platform_TranslateError);
}

std::string WorkerHandler_String(WorkerHandler* handler, const char* key) {
  return Task_GetStringArgument(Handler(handler)->task, key).value_or("");
}
