// Shortcut tasks: ShortcutCreate and ShortcutDelete, through the platform's
// shortcut calls.
#include <cmath>
#include <string>

#include "core/desktop/system.h"
#include "core/platform/platform-dirs.h"
#include "workflow/tasks/handler.h"
#include "workflow/tasks/tasks.h"

namespace {

// Creates or deletes a desktop shortcut as soon as its task starts. Each Create function at the
// end binds one start callback, which reads the task's arguments, logs, makes one platform call
// and completes the task in the same call. Both callbacks take the folder from here, so a shortcut
// created without a "location" is also looked for on the user's desktop when deleted without one.
std::string Location(Task* task) {
  return Task_GetStringArgument(task, "location").value_or(Platform_GetSpecialPath(kSpecialPathUserDesktop));
}

bool OnCreateStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<TaskHandler>(user, kShortcutTaskTag)->task;
  // Leaves before the platform call when an argument is absent; Task_Complete is not reached on
  // this path.
  if (!TaskHandler_Require(task, "path") || !TaskHandler_Require(task, "name")) return true;
  const std::string path = Task_GetStringArgument(task, "path").value_or("");
  const std::string name = Task_GetStringArgument(task, "name").value_or("");
  const std::string arguments = Task_GetMultiStringArgument(task, "arguments").value_or("");
  const std::string folder = Location(task);
  double index = 0;
  Task_GetNumberArgument(task, "iconIndex", &index);
  const std::string icon = Task_GetStringArgument(task, "iconLocation").value_or("");
  const bool admin = Task_GetBooleanArgument(task, "runAsAdmin", false);
  Task_Log(task, "Creating shortcut - %s - %s%s", name.c_str(), folder.c_str(), admin ? " (admin)" : "");
  // Converting NaN, an infinity or a double beyond int's range to int is undefined, so such values
  // become 0 first. The cast drops the fraction: 2.9 gives icon 2.
  const int icon_index = std::isfinite(index) && std::fabs(index) < 2147483647.0 ? static_cast<int>(index) : 0;
  // An empty icon location goes down as null. A failed call adds an error and still falls through
  // to Task_Complete, so both outcomes end the task here.
  if (!Platform_CreateShortcut(path.c_str(), arguments.c_str(), icon_index, folder.c_str(), name.c_str(),
                               icon.empty() ? nullptr : icon.c_str(), admin))
    Task_AddError(task, "Shortcut_Error_Create");
  return Task_Complete(task, nullptr);
}

bool OnDeleteStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = TaskHandler_Check<TaskHandler>(user, kShortcutTaskTag)->task;
  // Only the name is needed to delete, since the shortcut is found by folder and name, not by its
  // target.
  if (!TaskHandler_Require(task, "name")) return true;
  const std::string name = Task_GetStringArgument(task, "name").value_or("");
  const std::string folder = Location(task);
  Task_Log(task, "Deleting shortcut - %s - %s", name.c_str(), folder.c_str());
  if (!Platform_RemoveShortcut(folder.c_str(), name.c_str())) Task_AddError(task, "Shortcut_Error_Delete");
  return Task_Complete(task, nullptr);
}

}  // namespace

void* ShortcutCreateTask_Create(Task* task) {
  return TaskHandler_CreateStarting<TaskHandler, kShortcutTaskTag, OnCreateStart>(task);
}
void* ShortcutDeleteTask_Create(Task* task) {
  return TaskHandler_CreateStarting<TaskHandler, kShortcutTaskTag, OnDeleteStart>(task);
}
