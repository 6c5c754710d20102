// The PKG task: installs a package through an embedded Launch run of the
// system's package installer (its status lines on standard output), turning
// the installer's progress lines into task status and progress, and writing
// the captured output to a log file when asked.
#include "workflow/tasks/package.h"

#include <string>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/files/file.h"
#include "core/runtime/cmdline.h"
#include "workflow/tasks/handler.h"
#include "workflow/tasks/installer-output.h"
#include "workflow/tasks/launch.h"
#include "workflow/tasks/tasks.h"

namespace {

constexpr uint32_t kPackageTag = 0x6dfcb32f;
constexpr const char* kDefaultInstaller = "/usr/bin/dpkg";
constexpr int kLogOpenMode = kFileOpenWrite | kFileOpenShareWrite | kFileOpenTruncate;

std::string g_installer = kDefaultInstaller;

struct Package : TaskHandler {
  void* launch = nullptr;  // the embedded Launch handler, owned
  std::string package;
  std::string target;
  std::string arguments;  // for the log
  InstallerOutput reader;
  ~Package() {
    if (launch != nullptr) TaskHandler_Release(&launch);
  }
};

Package* Check(void* user) { return TaskHandler_Check<Package>(user, kPackageTag); }

// The raw (not yet expanded) fields of a text or list argument: the launch
// expands each once, so a value stays one argument.
std::vector<std::string> RawFields(Task* task, const char* key) {
  std::vector<std::string> fields;
  void* arguments = Task_GetDictionaryHandle(task);
  void* list = nullptr;
  if (Dictionary_GetListByKey(arguments, key, &list)) {
    Dictionary_EnumerateListString(arguments, key, [&](const char* text) {
      fields.emplace_back(text);
      return true;
    });
  } else if (const char* raw = nullptr; Task_GetArgumentPtr(task, key, &raw) && raw != nullptr) {
    const int count = CommandLine_GetFieldCount(raw);
    for (int index = 0; index < count; ++index)
      if (std::optional<std::string> field = CommandLine_GetField(raw, index)) fields.push_back(*field);
  }
  return fields;
}

std::string RawText(Task* task, const char* key) {
  const char* raw = nullptr;
  return Task_GetArgumentPtr(task, key, &raw) && raw != nullptr ? raw : "";
}

void TakeLines(Package* package) {
  InstallerOutput_TakeLines(&package->reader, Launch_GetOutput(package->launch), [&](const InstallerLine& line) {
    if (line.has_status) Task_SetStatus(package->task, line.status.c_str());
    if (line.has_progress) Task_SetProgress(package->task, line.progress);
  });
}

bool OnOutput(void* user, const char*, const char*, const char*, void*) {
  TakeLines(Check(user));
  return true;
}

bool OnLaunchComplete(void* user, const char*, const char*, const char*, void*) {
  Package* package = Check(user);
  Task* task = package->task;
  TakeLines(package);
  Task_Log(task, "Installed (%d)", Task_GetErrorCount(task));
  const std::optional<std::string> log = Task_GetStringArgument(task, "logFilename");
  if (!log || (Task_GetBooleanArgument(task, "logOnlyErrors", false) && Task_GetErrorCount(task) == 0)) return true;
  // A log of an earlier run is replaced, never partly kept.
  File* file = File_Create();
  if (File_Open(file, log->c_str(), kLogOpenMode)) {
    const std::string& output = Launch_GetOutput(package->launch);
    int written = 0;
    File_Write(file, output.data(), static_cast<int>(output.size()), &written);
  }
  File_Delete(&file);
  return true;
}

// Rewrites the task's arguments for the embedded launch, which starts right
// after this in the same delivery of "Task"/"Start". Without "path" the
// launch's own start reports the missing argument.
bool OnStart(void* user, const char*, const char*, const char*, void*) {
  Package* package = Check(user);
  Task* task = package->task;
  if (!Task_HasArgument(task, "path")) return true;
  package->package = Task_GetStringArgument(task, "path").value_or("");
  package->target = Task_GetStringArgument(task, "target").value_or("");
  if (package->target.empty()) package->target.assign(1, '/');  // (a literal trips GCC 12's -Wrestrict)
  std::vector<std::string> fields = {"--install", "--status-fd", "1"};
  if (package->target != "/") {
    const std::string raw = RawText(task, "target");
    fields.push_back("--root=" + raw);
  }
  for (std::string& field : RawFields(task, "arguments")) fields.push_back(std::move(field));
  fields.push_back("--");
  fields.push_back(RawText(task, "path"));

  void* arguments = Task_GetDictionaryHandle(task);
  Dictionary_RemoveByKey(arguments, "arguments");
  Dictionary_AddStringList(arguments, "arguments", fields);
  Dictionary_RemoveByKey(arguments, "path");
  Dictionary_SetStringByKey(arguments, "path", g_installer.c_str());
  Dictionary_SetBooleanByKey(arguments, "waitForExit", true);
  Dictionary_SetBooleanByKey(arguments, "captureOutput", true);
  // Downgraded from root the installer fails: without a choice it runs with
  // this process's rights.
  if (!Task_HasArgument(task, "elevationRights")) Dictionary_SetStringByKey(arguments, "elevationRights", "AsInvoker");
  package->reader = InstallerOutput{};
  Task_Log(task, "Installer %s -> %s", package->package.c_str(), package->target.c_str());
  return true;
}

}  // namespace

void Package_SetInstaller(const char* path) { g_installer = path != nullptr ? path : kDefaultInstaller; }

void* PKGTask_Create(Task* task) {
  Package* package = TaskHandler_New<Package>(kPackageTag, task);
  // First the package's start, then (observing after it) the launch's.
  TaskHandler_ObserveStart(package, OnStart);
  package->launch = LaunchTask_Create(task);
  TaskHandler_Observe(package, "Launch", "Output", TaskHandler_Id(static_cast<TaskHandler*>(package->launch)), OnOutput);
  TaskHandler_Observe(package, "Launch", "Complete", TaskHandler_Id(static_cast<TaskHandler*>(package->launch)),
                      OnLaunchComplete);
  return package;
}
