/*
 * Routes CEF's execute call on a posted task to Execute.
 */
#include "browser/cef/handler/task-handler.h"

namespace browser::cef::handler {

TaskHandler::TaskHandler() { GetStruct()->execute = [](cef_task_t* self) { Self(self)->Execute(); }; }

}  // namespace browser::cef::handler
