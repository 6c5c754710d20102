// Disk image tasks: DMGMount attaches an image read-only at a mount point of
// our own below the volumes folder (and with "mounted" runs that sub-action,
// then ejects and removes the mount point); DMGUnmount ejects. The tools are
// started directly (no shell) with their output and errors captured through
// a private FIFO read on every main-loop pass.
#include "workflow/tasks/disk-image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/platform/platform-info.h"
#include "core/process/pipe.h"
#include "core/process/process.h"
#include "core/runtime/cmdline.h"
#include "core/text/str.h"
#include "workflow/tasks/handler.h"
#include "workflow/tasks/tasks.h"

namespace {

// TaskHandler_New stores this tag and Check compares against it, so both must use the same value.
constexpr uint32_t kDiskImageTag = 0x5abfa9db;
constexpr int kPipeBufferSize = 1024;
constexpr int kReadBlock = 4028;

// Read each time a tool is run, so a change made through DiskImage_SetTools applies from the next
// run on, even for a task created earlier.
std::string g_mount_tool = "/usr/bin/mount";
std::string g_umount_tool = "/usr/bin/umount";
std::string g_mount_root;

// Holds at most one running tool with its pipe. The action is set by Create, where it tells
// OnStart which task this is, and set again by RunTool, where it tells OnProcessComplete which run
// has ended.
struct DiskImage : TaskHandler {
  Process* process = nullptr;
  Pipe* pipe = nullptr;
  std::string pipe_name;
  std::string output;
  std::string action;  // "attach" or "eject"
  std::string image;
  std::string mount_point;
  // Set by OnMountedDone, and by OnStart when the target of an eject lies below the mount root. It
  // also makes RunTool keep the errors and warnings already on the task.
  bool remove_mount_point = false;  // the eject ends with removing our mount point
  ~DiskImage() { Drop(); }
  void Drop();
};

// Declared ahead because Drop has to name the callback it stops observing.
bool OnProcessComplete(void* user, const char*, const char*, const char*, void* arguments);
bool OnPass(void* user, const char*, const char*, const char*, void*);

// Called by the destructor and before each tool run, so either pointer may be null. The observer
// is removed first, because its registration is found by the process's instance id, which must be
// read before the release.
void DiskImage::Drop() {
  if (process != nullptr) {
    TaskHandler_Unobserve(this, TaskObserverKind::kInstance, "Process", "Complete", Process_GetInstanceId(process),
                          OnProcessComplete);
    Process_Release(&process);
  }
  if (pipe != nullptr) Pipe_Release(&pipe);
  // Emptied so that an eject after an attach does not carry the first tool's text.
  output.clear();
}

DiskImage* Check(void* user) { return TaskHandler_Check<DiskImage>(user, kDiskImageTag); }

// With until_empty false it takes at most one block, which keeps a main-loop pass short. With true
// it reads until the pipe gives nothing more, as needed once the tool has ended.
void ReadPipe(DiskImage* image, bool until_empty) {
  if (image->pipe == nullptr) return;
  char buffer[kReadBlock + 1];
  for (;;) {
    const int count = Pipe_Read(image->pipe, buffer, kReadBlock);
    // Zero and negative counts both end the reading, so the cast to size_t below only sees
    // positive values.
    if (count <= 0) return;
    image->output.append(buffer, static_cast<size_t>(count));
    if (!until_empty) return;
  }
}

// The text of an argument vector, each item one field.
std::string Join(const std::vector<std::string>& items) {
  // CommandLine_Build takes an argv-style array of char pointers. They point into items, so they
  // hold only while that vector is unchanged.
  std::vector<char*> pointers;
  for (const std::string& item : items) pointers.push_back(const_cast<char*>(item.c_str()));
  return CommandLine_Build(static_cast<int>(pointers.size()), pointers.data());
}

// One run of the attach or eject tool; false when it could not be started
// (the task is then completed).
bool RunTool(DiskImage* image, const std::string& action, const std::string& target) {
  Task* task = image->task;
  // The eject after "mounted" keeps what the sub-action reported.
  if (!image->remove_mount_point || action == "attach") {
    Task_ClearWarnings(task);
    Task_ClearErrors(task);
  }
  // The handler has room for one process and one pipe, so those of a finished attach are released
  // before the eject creates its own.
  image->Drop();
  image->action = action;
  const bool attach = action == "attach";
  // The "--" ends the options, so a path that begins with "-" is still taken as a path. With
  // --lazy, umount detaches the file system at once and cleans up when it is no longer in use.
  const std::vector<std::string> arguments =
      attach ? std::vector<std::string>{"-t", "iso9660,udf,squashfs", "-o", "loop,ro,nosuid,nodev", "--", image->image,
                                        image->mount_point}
             : std::vector<std::string>{"--lazy", "--", target};
  const std::string text = Join(arguments);
  Task_Log(task, "Disk image %s - %s", attach ? "mounting" : "ejecting", attach ? image->mount_point.c_str() : target.c_str());
  Task_Log(task, "Tool args - %s", text.c_str());

  // A new name for each run keeps the FIFO of an eject apart from that of the attach before it.
  image->pipe_name = String_Guid(false);
  image->pipe = Pipe_Create();
  Pipe_SetName(image->pipe, image->pipe_name.c_str());
  Pipe_SetBufferSize(image->pipe, kPipeBufferSize);
  Pipe_SetOpenExisting(image->pipe, false);
  Pipe_SetIsIn(image->pipe, true);
  // The pipe is started before the process is launched, so the reading side is set up by the time
  // the tool writes.
  Pipe_Start(image->pipe);

  image->process = Process_Create();
  Process_SetApplicationName(image->process, (attach ? g_mount_tool : g_umount_tool).c_str());
  Process_SetArguments(image->process, text.c_str());
  void* handles = Dictionary_Create();
  // Both streams are given the same dictionary, which names the pipe by its instance id. Output
  // and error text therefore end up mixed in one string.
  Dictionary_SetStringByKey(handles, "instanceId", Pipe_GetInstanceId(image->pipe));
  Process_SetStdout(image->process, handles);
  Process_SetStderr(image->process, handles);
  Dictionary_Release(&handles);
  Process_SetShowWindow(image->process, false);
  // Downgraded from root the tools cannot mount: without a choice they run
  // with the rights of this process.
  const std::optional<std::string> rights = Task_GetStringArgument(task, "elevationRights");
  Process_SetElevationRights(image->process, rights ? Process_TranslateRightsString(rights->c_str())
                                                    : kProcessRightsAsInvoker);
  // Registered before the launch so that a tool that ends quickly is not missed. The instance id
  // limits the callback to this process.
  TaskHandler_Observe(image, "Process", "Complete", Process_GetInstanceId(image->process), OnProcessComplete);
  Task_Log(task, "Running %s process", attach ? "mount" : "umount");
  Process_Dump(image->process);
  Process_Launch(image->process);
  return true;
}

bool Eject(DiskImage* image, const std::string& target) { return RunTool(image, "eject", target); }

// Called when the "mounted" sub-action has ended. It starts a second tool run and does not
// complete the task; that happens in OnProcessComplete once the eject is over.
bool OnMountedDone(Task* task, void* user, void* result) {
  DiskImage* image = Check(user);
  // What the sub-action reported is the task's, and survives the eject.
  if (result != nullptr) {
    Task_AddErrorFromDictionary(task, result);
    Task_AddWarningFromDictionary(task, result);
  }
  // Must be set before Eject, because RunTool reads it to decide whether the errors and warnings
  // added above are kept.
  image->remove_mount_point = true;
  std::string target = image->mount_point;
  // The stored mount point ends in "/"; the eject target is passed without it.
  Path_Fix(target, kPathFixRemoveTrailing);
  return Eject(image, target);
}

// Ends both runs, told apart by the action. After an attach with a "mounted" sub-action it is
// called again for the eject.
bool OnProcessComplete(void* user, const char*, const char*, const char*, void* arguments) {
  DiskImage* image = Check(user);
  Task* task = image->task;
  // Takes what the tool wrote since the last pass. OnPass reads one block at a time, so text can
  // still be waiting, and the log of a failed mount below needs all of it.
  ReadPipe(image, true);
  bool successful = false;
  int code = 0;
  // Without arguments the starting values stand, so the run counts as not launched and the launch
  // error is added.
  if (arguments != nullptr) {
    Dictionary_GetBooleanByKey(arguments, "successful", &successful);
    Dictionary_GetInt32ByKey(arguments, "exitCode", &code);
  }
  Task_Log(task, "Successful %d ExitCode %d", successful ? 1 : 0, code);
  if (!successful) Task_AddErrorFromMap(task, code, "DiskImage_Error_Launch");
  Task_Log(task, "Tool exitcode %d", code);
  if (image->action == "attach") {
    // A tool that ran but returned a non-zero code gets the mount error. One that did not run
    // already has the launch error, so an attach adds one of the two, not both.
    if (successful && code != 0) {
      Task_Log(task, "Tool output: %s", image->output.c_str());
      Task_AddErrorFromMap(task, code, "DiskImage_Error_Mount");
    }
    const bool mounted = successful && code == 0;
    if (mounted) Task_SetStatusString(task, "mountPoint", image->mount_point.c_str());
    // The sub-action only sees a mounted image.
    if (mounted && Task_HasArgument(task, "mounted")) return Task_RunSubAction(task, "mounted", image, OnMountedDone);
    // Removes the directory that PrepareMountPoint made or accepted. After a successful attach
    // without "mounted" it stays, and the image remains mounted when the task completes; the
    // "mountPoint" status tells where.
    if (!mounted) rmdir(image->mount_point.c_str());
    return Task_Complete(task, nullptr);
  }
  // rmdir removes only an empty directory, so a mount point that is still busy or holds files is
  // left in place.
  if (image->remove_mount_point) rmdir(image->mount_point.c_str());
  return Task_Complete(task, nullptr);
}

// Registered in Create, before a tool exists, and so has to cope with a null process and a null
// pipe.
bool OnPass(void* user, const char*, const char*, const char*, void*) {
  DiskImage* image = Check(user);
  if (image->process != nullptr) Process_Process(image->process);
  ReadPipe(image, false);
  return true;
}

// Whether `path` (no trailing separator) is a mount point in this process's
// mount table.
bool IsMounted(const std::string& path) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string skip, point;
    // The first four fields are the mount id, the parent id, the device numbers and the root; the
    // fifth is the mount point.
    fields >> skip >> skip >> skip >> skip >> point;
    // The table writes blanks, tabs, newlines and backslashes as octal escapes.
    std::string decoded;
    for (size_t i = 0; i < point.size(); ++i) {
      // An escape is a backslash and three octal digits: "\040" is 4 * 8 = 32, a blank. The length
      // test makes sure three characters follow, and the step of 3 plus the loop's own skips all
      // four.
      if (point[i] == '\\' && i + 3 < point.size()) {
        decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        decoded += point[i];
      }
    }
    // The whole text is compared, so a caller's path with a trailing "/" would not match;
    // PrepareMountPoint strips it first.
    if (decoded == path) return true;
  }
  return false;
}

// Makes or checks our mount point: a directory of this user's, mode 0700,
// not a link, empty and not mounted on.
bool PrepareMountPoint(Task* task, const std::string& mount_point) {
  std::string path = mount_point;
  // Needed for the link check too: given a trailing "/", lstat would follow a link and look at the
  // directory behind it.
  Path_Fix(path, kPathFixRemoveTrailing);
  int error = 0;
  if (!Path_CreateDirectory(path.c_str(), true, &error)) return false;
  // An existing entry is accepted for now; the checks below decide whether it can be used.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat status {};
  // lstat looks at a link itself, so a link to a directory is refused as not a directory. The mask
  // 077 covers group and others: mode 0700 passes, while 0750 leaves 050 and is refused.
  if (lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
      (status.st_mode & 077) != 0) {
    Task_Log(task, "Mount point is not ours (%s)", path.c_str());
    return false;
  }
  // Both tests are needed, since a mounted file system with nothing in it also looks like an empty
  // directory.
  if (!Path_IsDirectoryEmpty(path.c_str(), false) || IsMounted(path)) {
    Task_Log(task, "Mount point is in use (%s)", path.c_str());
    return false;
  }
  return true;
}

bool OnStart(void* user, const char*, const char*, const char*, void*) {
  DiskImage* image = Check(user);
  Task* task = image->task;
  if (!TaskHandler_Require(task, "path")) return true;
  image->image = Path_Resolve(Task_GetStringArgument(task, "path").value_or(""));
  // Create stored the action, so one start handler serves both tasks. An eject takes "path" as the
  // place to unmount, an attach takes it as the image file.
  if (image->action == "eject") {
    const std::string root = DiskImage_GetMountRoot();
    std::string target = image->image;
    Path_Fix(target, kPathFixRemoveTrailing);
    image->mount_point = target;
    // The root ends in "/", so a sibling folder whose name merely begins like the root's does not
    // match. A target elsewhere, such as "/mnt/disc", is ejected but its directory is kept.
    image->remove_mount_point = target.compare(0, root.size(), root) == 0;
    return Eject(image, target);
  }
  std::string name;
  if (const std::optional<std::string> target = Task_GetStringArgument(task, "target")) {
    name = *target;
    // One file-name component, never a way out of the volumes folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      Task_Log(task, "target is not one file name (%s)", name.c_str());
      return TaskHandler_FailWith(task, "Task_Error_InvalidArg");
    }
  } else {
    // The name is a hash of the resolved path, not of the image's contents. The same path
    // therefore gives the same mount point each time, and a second attach while the first is
    // mounted is refused by PrepareMountPoint.
    name = Hash_QuickString(Hash_InterfaceFromName("SHA1"), reinterpret_cast<const uint8_t*>(image->image.data()),
                            image->image.size());
  }
  image->mount_point = DiskImage_GetMountRoot() + name + "/";
  if (!PrepareMountPoint(task, image->mount_point)) return TaskHandler_FailWith(task, "DiskImage_Error_Mount");
  // For an attach, RunTool takes its paths from the image and mount_point fields, so both have to
  // be set by now.
  return RunTool(image, "attach", image->image);
}

void* Create(Task* task, const char* action) {
  DiskImage* image = TaskHandler_New<DiskImage>(kDiskImageTag, task);
  image->action = action;
  TaskHandler_ObserveStart(image, OnStart);
  TaskHandler_ObserveProcess(image, TaskHandler_TaskId(image), OnPass);
  return image;
}

}  // namespace

void DiskImage_SetTools(const char* mount, const char* umount) {
  g_mount_tool = mount != nullptr ? mount : "/usr/bin/mount";
  g_umount_tool = umount != nullptr ? umount : "/usr/bin/umount";
}

void DiskImage_SetMountRoot(const char* root) { g_mount_root = root != nullptr ? root : ""; }

std::string DiskImage_GetMountRoot() {
  // Callers append a name directly and compare prefixes, so the result has to end in "/" whichever
  // way it is chosen.
  if (!g_mount_root.empty()) return Path_FixSlash(g_mount_root, true);
  if (geteuid() == 0) return "/run/tarnex/volumes/";
  std::string runtime = Platform_GetEnvironmentVariable("XDG_RUNTIME_DIR");
  // Used when the environment gives no runtime folder: for user id 1000 it is "/run/user/1000".
  if (runtime.empty()) runtime = "/run/user/" + std::to_string(geteuid());
  return Path_FixSlash(runtime, true) + "tarnex/volumes/";
}

void* DMGMountTask_Create(Task* task) { return Create(task, "attach"); }
void* DMGUnmountTask_Create(Task* task) { return Create(task, "eject"); }
