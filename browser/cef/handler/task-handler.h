// Adapter of cef_task_t (48 bytes): work posted to a CEF thread with
// cef_post_task. Fills execute.
#pragma once

#include "browser/cef/capi/cef-task.h"
#include "browser/cef/handler/handler.h"

namespace browser::cef::handler {

class TaskHandler : public Handler<cef_task_t> {
 public:
  // On the thread the task was posted to.
  virtual void Execute() = 0;

 protected:
  TaskHandler();

 private:
  static TaskHandler* Self(cef_task_t* c) { return static_cast<TaskHandler*>(FromStruct(c)); }
};

}  // namespace browser::cef::handler
