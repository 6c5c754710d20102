// The built-in task types. Their handlers belong to the task library; until
// it lands, each type's handler is a stand-in that fails its task with
// "Task_Error_NotImplemented" when the task starts, so a document that uses
// one fails instead of waiting forever. Each handler has its own functions,
// so aliases share a record's functions and other types do not.
#include <new>

#include "core/core.h"
#include "core/notify/notification.h"
#include "workflow/run/workflow-run.h"
#include "workflow/task/task-type-list.h"
#include "workflow/task/task.h"

namespace {

enum Handler {
  kInteropLoad,
  kInteropUnload,
  kCertStoreLoad,
  kQueue,
  kAggregate,
  kEnd,
  kImplode,
  kSleep,
  kLog,
  kNotification,
  kStatus,
  kStringContains,
  kStringCompare,
  kNumberCompare,
  kVersionCompare,
  kSingleton,
  kEnvironment,
  kMacro,
  kPlistWrite,
  kPlistRead,
  kFileCompare,
  kFileCopy,
  kFileMove,
  kFileDelete,
  kFileExists,
  kFileTruncate,
  kFileHash,
  kFileAuthenticate,
  kDirectoryCreate,
  kDirectoryCopy,
  kDirectoryMove,
  kDirectoryDelete,
  kDirectoryExists,
  kDirectoryList,
  kDirectoryIsEmpty,
  kDirectoryIsWritable,
  kDiskSpaceCheck,
  kLaunch,
  kRepositoryCheck,
  kRepositoryFileCheck,
  kOpen,
  kProgramIsOpen,
  kProgramClose,
  kProcessList,
  kDMGMount,
  kDMGUnmount,
  kPKG,
  kShortcutCreate,
  kShortcutDelete,
  kURLRedirect,
  kURLRedirectMacro,
  kUnzip,
  kDownload,
  kIniRead,
  kIniWrite,
  kXMLRead,
  kXMLWrite,
  kJSONRead,
  kJSONWrite,
  kAnalytics,
  kProgress,
};

struct StandIn {
  Task* task;
};

bool OnStart(void* user, const char*, const char*, const char*, void*) {
  Task* task = static_cast<StandIn*>(user)->task;
  Task_Log(task, "Task type not implemented (%s)", Task_GetType(task));
  Task_AddError(task, "Task_Error_NotImplemented");
  Task_Complete(task, nullptr);
  return true;
}

template <Handler>
void* StandInCreate(Task* task) {
  auto* handler = new StandIn{task};
  NotificationCenter_AddInstanceObserver("Task", "Start", reinterpret_cast<const char*>(task), handler, OnStart);
  return handler;
}

template <Handler>
bool StandInRelease(void** handler) {
  CHECK_POINTER(handler);
  auto* stand_in = static_cast<StandIn*>(*handler);
  if (stand_in != nullptr) {
    NotificationCenter_RemoveInstanceObserver("Task", "Start", reinterpret_cast<const char*>(stand_in->task),
                                              stand_in, OnStart);
    delete stand_in;
  }
  *handler = nullptr;
  return true;
}

}  // namespace

const ITask kDefaultTaskInterfaces[73] = {
    {"InteropLoad", StandInCreate<kInteropLoad>, nullptr, StandInRelease<kInteropLoad>},
    {"InteropUnload", StandInCreate<kInteropUnload>, nullptr, StandInRelease<kInteropUnload>},
    {"CertStoreLoad", StandInCreate<kCertStoreLoad>, nullptr, StandInRelease<kCertStoreLoad>},
    {"Queue", StandInCreate<kQueue>, nullptr, StandInRelease<kQueue>},
    {"Aggregate", StandInCreate<kAggregate>, nullptr, StandInRelease<kAggregate>},
    {"End", StandInCreate<kEnd>, nullptr, StandInRelease<kEnd>},
    {"Error", StandInCreate<kEnd>, nullptr, StandInRelease<kEnd>},
    {"Shutdown", StandInCreate<kEnd>, nullptr, StandInRelease<kEnd>},
    {"Implode", StandInCreate<kImplode>, nullptr, StandInRelease<kImplode>},
    {"Sleep", StandInCreate<kSleep>, nullptr, StandInRelease<kSleep>},
    {"Log", StandInCreate<kLog>, nullptr, StandInRelease<kLog>},
    {"Notification", StandInCreate<kNotification>, nullptr, StandInRelease<kNotification>},
    {"Status", StandInCreate<kStatus>, nullptr, StandInRelease<kStatus>},
    {"StringContains", StandInCreate<kStringContains>, nullptr, StandInRelease<kStringContains>},
    {"StringCompare", StandInCreate<kStringCompare>, nullptr, StandInRelease<kStringCompare>},
    {"NumberCompare", StandInCreate<kNumberCompare>, nullptr, StandInRelease<kNumberCompare>},
    {"VersionCompare", StandInCreate<kVersionCompare>, nullptr, StandInRelease<kVersionCompare>},
    {"Singleton", StandInCreate<kSingleton>, nullptr, StandInRelease<kSingleton>},
    {"Environment", StandInCreate<kEnvironment>, nullptr, StandInRelease<kEnvironment>},
    {"EnvironmentGet", StandInCreate<kEnvironment>, nullptr, StandInRelease<kEnvironment>},
    {"EnvironmentSet", StandInCreate<kEnvironment>, nullptr, StandInRelease<kEnvironment>},
    {"EnvironmentUnset", StandInCreate<kEnvironment>, nullptr, StandInRelease<kEnvironment>},
    {"Macro", StandInCreate<kMacro>, nullptr, StandInRelease<kMacro>},
    {"PlistWrite", StandInCreate<kPlistWrite>, nullptr, StandInRelease<kPlistWrite>},
    {"PlistRead", StandInCreate<kPlistRead>, nullptr, StandInRelease<kPlistRead>},
    {"FileCompare", StandInCreate<kFileCompare>, nullptr, StandInRelease<kFileCompare>},
    {"FileCopy", StandInCreate<kFileCopy>, nullptr, StandInRelease<kFileCopy>},
    {"FileMove", StandInCreate<kFileMove>, nullptr, StandInRelease<kFileMove>},
    {"FileDelete", StandInCreate<kFileDelete>, nullptr, StandInRelease<kFileDelete>},
    {"FileExists", StandInCreate<kFileExists>, nullptr, StandInRelease<kFileExists>},
    {"FileTruncate", StandInCreate<kFileTruncate>, nullptr, StandInRelease<kFileTruncate>},
    {"FileHash", StandInCreate<kFileHash>, nullptr, StandInRelease<kFileHash>},
    {"FileAuthenticate", StandInCreate<kFileAuthenticate>, nullptr, StandInRelease<kFileAuthenticate>},
    {"DirectoryCreate", StandInCreate<kDirectoryCreate>, nullptr, StandInRelease<kDirectoryCreate>},
    {"DirectoryCopy", StandInCreate<kDirectoryCopy>, nullptr, StandInRelease<kDirectoryCopy>},
    {"DirectoryMove", StandInCreate<kDirectoryMove>, nullptr, StandInRelease<kDirectoryMove>},
    {"DirectoryDelete", StandInCreate<kDirectoryDelete>, nullptr, StandInRelease<kDirectoryDelete>},
    {"DirectoryExists", StandInCreate<kDirectoryExists>, nullptr, StandInRelease<kDirectoryExists>},
    {"DirectoryList", StandInCreate<kDirectoryList>, nullptr, StandInRelease<kDirectoryList>},
    {"DirectoryIsEmpty", StandInCreate<kDirectoryIsEmpty>, nullptr, StandInRelease<kDirectoryIsEmpty>},
    {"DirectoryIsWritable", StandInCreate<kDirectoryIsWritable>, nullptr, StandInRelease<kDirectoryIsWritable>},
    {"DiskSpaceCheck", StandInCreate<kDiskSpaceCheck>, nullptr, StandInRelease<kDiskSpaceCheck>},
    {"Launch", StandInCreate<kLaunch>, nullptr, StandInRelease<kLaunch>},
    {"RepositoryCheck", StandInCreate<kRepositoryCheck>, nullptr, StandInRelease<kRepositoryCheck>},
    {"RepositoryFileCheck", StandInCreate<kRepositoryFileCheck>, nullptr, StandInRelease<kRepositoryFileCheck>},
    {"RepositorySync", StandInCreate<kRepositoryCheck>, nullptr, StandInRelease<kRepositoryCheck>},
    {"RepositoryErase", StandInCreate<kRepositoryCheck>, nullptr, StandInRelease<kRepositoryCheck>},
    {"Open", StandInCreate<kOpen>, nullptr, StandInRelease<kOpen>},
    {"ProgramOpen", StandInCreate<kOpen>, nullptr, StandInRelease<kOpen>},
    {"ProcessOpen", StandInCreate<kOpen>, nullptr, StandInRelease<kOpen>},
    {"ProgramIsOpen", StandInCreate<kProgramIsOpen>, nullptr, StandInRelease<kProgramIsOpen>},
    {"ProcessIsOpen", StandInCreate<kProgramIsOpen>, nullptr, StandInRelease<kProgramIsOpen>},
    {"ProgramClose", StandInCreate<kProgramClose>, nullptr, StandInRelease<kProgramClose>},
    {"ProcessClose", StandInCreate<kProgramClose>, nullptr, StandInRelease<kProgramClose>},
    {"ProcessList", StandInCreate<kProcessList>, nullptr, StandInRelease<kProcessList>},
    {"DMGMount", StandInCreate<kDMGMount>, nullptr, StandInRelease<kDMGMount>},
    {"DMGUnmount", StandInCreate<kDMGUnmount>, nullptr, StandInRelease<kDMGUnmount>},
    {"PKG", StandInCreate<kPKG>, nullptr, StandInRelease<kPKG>},
    {"ShortcutCreate", StandInCreate<kShortcutCreate>, nullptr, StandInRelease<kShortcutCreate>},
    {"ShortcutDelete", StandInCreate<kShortcutDelete>, nullptr, StandInRelease<kShortcutDelete>},
    {"URLRedirect", StandInCreate<kURLRedirect>, nullptr, StandInRelease<kURLRedirect>},
    {"URLRedirectMacro", StandInCreate<kURLRedirectMacro>, nullptr, StandInRelease<kURLRedirectMacro>},
    {"Unzip", StandInCreate<kUnzip>, nullptr, StandInRelease<kUnzip>},
    {"Download", StandInCreate<kDownload>, nullptr, StandInRelease<kDownload>},
    {"IniRead", StandInCreate<kIniRead>, nullptr, StandInRelease<kIniRead>},
    {"IniWrite", StandInCreate<kIniWrite>, nullptr, StandInRelease<kIniWrite>},
    {"XMLRead", StandInCreate<kXMLRead>, nullptr, StandInRelease<kXMLRead>},
    {"XMLWrite", StandInCreate<kXMLWrite>, nullptr, StandInRelease<kXMLWrite>},
    {"JSONRead", StandInCreate<kJSONRead>, nullptr, StandInRelease<kJSONRead>},
    {"JSONWrite", StandInCreate<kJSONWrite>, nullptr, StandInRelease<kJSONWrite>},
    {"Analytics", StandInCreate<kAnalytics>, nullptr, StandInRelease<kAnalytics>},
    {"Progress", StandInCreate<kProgress>, nullptr, StandInRelease<kProgress>},
    kWorkflowRunType,
};
