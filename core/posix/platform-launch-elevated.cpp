// The elevated road: the elevator runs /bin/sh as root, which reports its
// process id on the first line and replaces itself with the program. The
// elevator executes in place, so the id it reports is the child we spawned
// and waitpid gives the program's exit code.
#include <shared_mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/expand/str-expand.h"
#include "core/platform/platform-info.h"
#include "core/platform/platform-launch.h"
#include "core/posix/platform-posix.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"

extern char** environ;

constexpr uint32_t kPrivilegedTaskTag = 0x9e5f7c03;

// One elevated launch: set the path and arguments, launch, then ask for the state. The exit code
// has a meaning only once ended is set, and spawned, not pid, is the id that is waited for.
struct PrivilegedTask {
  ClassStruct header;
  std::vector<std::string> arguments;
  int communications = -1;  // this side of the socket pair
  std::string launch_path;
  std::string script;
  pid_t pid = 0;
  pid_t spawned = 0;  // the elevator's id; equal to pid once it has executed in place
  int exit_code = 0;
  bool ended = false;
  int error_code = 0;
};

namespace {

// A bare name, which posix_spawnp looks up in PATH.
constexpr const char* kDefaultElevator = "pkexec";
// Exit codes by which the elevator reports a cancel and a refusal.
constexpr int kElevatorCancelled = 126;
constexpr int kElevatorRefused = 127;
// A line of 1023 characters is still accepted; one more before the newline makes the read fail.
constexpr int kMaxPidLine = 1023;
constexpr int kFifoTries = 10;

std::mutex g_elevator_lock;
std::string g_elevator = kDefaultElevator;

PrivilegedTask* Task(PrivilegedTask* task) {
  CHECK_CLASS(task, kPrivilegedTaskTag);
  return task;
}

// The cleanup given to the class header. A child that has not been waited for is handed to
// AdoptOrphan, so deleting a task does not block until the program ends.
bool DeleteTask(void** location) {
  PrivilegedTask* task = Task(static_cast<PrivilegedTask*>(*location));
  if (task->communications != -1) close(task->communications);
  if (task->spawned > 0 && !task->ended) core::platform::AdoptOrphan(task->spawned);
  // The object was built by placement new in memory from MEMORY_ALLOC, so the destructor is called
  // by hand before the memory is freed.
  task->~PrivilegedTask();
  MEMORY_FREE(task);
  *location = nullptr;
  return true;
}

// Death by a signal becomes a negative code: SIGKILL, number 9, gives -9, while a plain exit with
// 3 gives 3.
void RecordStatus(PrivilegedTask* task, int status) {
  task->ended = true;
  task->exit_code = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

// Runs the elevator with one end of the socket pair on its standard input
// and output; the spawned id, or 0 with errno set.
pid_t SpawnElevator(const std::vector<std::string>& argv_text, int child_end) {
  // The pointers borrow the strings of argv_text, which must stay unchanged until the spawn
  // returns.
  std::vector<char*> argv;
  for (const std::string& item : argv_text) argv.push_back(const_cast<char*>(item.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  int result = posix_spawn_file_actions_adddup2(&actions, child_end, 0);
  if (result == 0) result = posix_spawn_file_actions_adddup2(&actions, child_end, 1);
  // File actions run in the order they were added, so this must follow the duplications or it
  // would close their source first. Descriptor 2 is not touched, so the elevator inherits our
  // standard error.
  if (result == 0) result = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Ignored signals and the signal mask survive an exec, so both are reset for the child.
  if (result == 0) result = posix_spawnattr_setsigdefault(&attributes, &all);
  if (result == 0) result = posix_spawnattr_setsigmask(&attributes, &none);
  if (result == 0) result = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  {
    // Held while the spawn reads environ, so that a writer taking the same lock cannot change it
    // midway.
    std::shared_lock environment(Platform_EnvironmentLock());
    if (result == 0) result = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The posix_spawn family returns its error instead of setting errno; it is stored last so that
  // the two destroy calls cannot overwrite it.
  errno = result;
  return result == 0 ? child : 0;
}

// The first line, read a byte at a time so that nothing after it is taken
// from the program's output.
bool ReadPidLine(int descriptor, std::string* line) {
  for (;;) {
    char c;
    const ssize_t got = read(descriptor, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the other side is closed: nobody is left who could finish the line.
    if (got <= 0) return false;
    if (c == '\n') return true;
    if (line->size() >= kMaxPidLine) return false;
    line->push_back(c);
  }
}

}  // namespace

void Platform_SetElevator(const char* program) {
  const std::lock_guard<std::mutex> guard(g_elevator_lock);
  g_elevator = program != nullptr && *program != '\0' ? program : kDefaultElevator;
}

std::string Platform_GetElevator() {
  // The result is a copy, so the caller can use it after the lock is gone while another thread
  // sets a new elevator.
  const std::lock_guard<std::mutex> guard(g_elevator_lock);
  return g_elevator;
}

PrivilegedTask* PrivilegedTask_Create() {
  auto* task = new (MEMORY_ALLOC(sizeof(PrivilegedTask), kMemoryZeroFill)) PrivilegedTask;
  task->header = ClassStruct(kPrivilegedTaskTag, DeleteTask);
  return task;
}

bool PrivilegedTask_SetLaunchPath(PrivilegedTask* task, const char* path, const char* redirections) {
  Task(task);
  CHECK_POINTER(path);
  task->launch_path = path;
  // The exec keeps the shell's process id, so the id printed by echo is also the program's. "$@"
  // passes each argument on as it is, without the shell parsing it again.
  task->script = "echo $$; exec \"$@\"";
  // Redirections follow the exec, so they apply to the program and not to the echo. The shell does
  // parse this text, so names in it must arrive quoted, as Platform_ExecuteGetPipes delivers them.
  if (redirections != nullptr && *redirections != '\0') task->script += std::string(" ") + redirections;
  return true;
}

bool PrivilegedTask_SetArguments(PrivilegedTask* task, const std::vector<std::string>& arguments) {
  Task(task)->arguments = arguments;
  return true;
}

bool PrivilegedTask_Launch(PrivilegedTask* task) {
  Task(task);
  task->error_code = 0;
  if (task->launch_path.empty()) {
    task->error_code = kPlatformLaunchNoPath;
    return false;
  }
  if (task->communications != -1) {
    close(task->communications);
    task->communications = -1;
  }
  int ends[2];
  // Close-on-exec keeps both ends out of other programs started meanwhile; a stray copy of the
  // child's end would hold back the end of file.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    // System errors are stored with an offset: EMFILE, 24 on Linux, becomes 100024.
    task->error_code = errno + 100000;
    return false;
  }
  // With sh -c, the word after the script becomes $0 and the rest become "$@". The empty string
  // fills $0, so the launch path is $1, the program that exec runs.
  std::vector<std::string> argv = {Platform_GetElevator(), "/bin/sh", "-c", task->script, "", task->launch_path};
  argv.insert(argv.end(), task->arguments.begin(), task->arguments.end());
  task->spawned = SpawnElevator(argv, ends[1]);
  const int spawn_error = errno;
  // Our copy of the child's end must go before the read below, or an elevator that dies early
  // would never show up as end of file.
  close(ends[1]);
  if (task->spawned == 0) {
    close(ends[0]);
    task->error_code = spawn_error + 100000;
    return false;
  }
  task->communications = ends[0];
  task->ended = false;
  std::string line;
  if (ReadPidLine(task->communications, &line)) {
    task->pid = atoi(line.c_str());
    return true;
  }
  // No id: the elevator ended before the shell ran; its code says why.
  int status = 0;
  while (waitpid(task->spawned, &status, 0) < 0 && errno == EINTR) {
  }
  RecordStatus(task, status);
  const bool exited = WIFEXITED(status);
  // Exit code 126 is reported as cancelled and 127 as refused; other codes, and death by a signal,
  // mean only that no id arrived.
  task->error_code = exited && task->exit_code == kElevatorCancelled ? kPlatformLaunchCancelled
                     : exited && task->exit_code == kElevatorRefused ? kPlatformLaunchRefused
                                                                     : kPlatformLaunchNoPid;
  return false;
}

int PrivilegedTask_GetPID(PrivilegedTask* task) { return Task(task)->pid; }
int PrivilegedTask_GetExitCode(PrivilegedTask* task) { return Task(task)->exit_code; }
int PrivilegedTask_GetErrorCode(PrivilegedTask* task) { return Task(task)->error_code; }
int PrivilegedTask_GetFile(PrivilegedTask* task) { return Task(task)->communications; }

bool PrivilegedTask_IsRunning(PrivilegedTask* task) {
  Task(task);
  // Once the child has been waited for, its id may be given to another process, so it is not
  // waited for again.
  if (task->ended || task->spawned <= 0) return false;
  int status = 0;
  pid_t result;
  do result = waitpid(task->spawned, &status, WNOHANG);
  while (result < 0 && errno == EINTR);
  if (result == 0) return true;
  if (result == task->spawned) {
    RecordStatus(task, status);
  } else {
    // The wait failed, for instance because the child was already collected elsewhere; no status
    // is known, so exit_code keeps its value.
    task->ended = true;
  }
  return false;
}

bool PrivilegedTask_Delete(PrivilegedTask** task) {
  CHECK_POINTER(task);
  Task(*task);
  return Class_Release(reinterpret_cast<void**>(task)) == 0;
}

// Gives the pipes names in the file system and returns the shell text that redirects to them.
// Output and error named "/p/x-1" and "/p/x-2" yield >'/p/x-1' 2>'/p/x-2'. The text is empty when
// no pipe is given or the setup fails.
std::string Platform_ExecuteGetPipes(PlatformPipe* input, PlatformPipe* output, PlatformPipe* error, int uid) {
  PlatformPipe* const streams[3] = {input, output, error};
  static const char* const kPrefixes[3] = {"<", ">", "2>"};
  int first = -1;
  for (int number = 0; number < 3 && first == -1; ++number) {
    if (streams[number] != nullptr) first = number;
  }
  if (first == -1) return {};
  bool ready = false;
  for (int attempt = 0; attempt < kFifoTries && !ready; ++attempt) {
    std::string name = String_Expand("{pipePath}{moduleFileName}-{guid}-0", nullptr, nullptr);
    if (name.empty() || name[0] != '/') break;
    ready = true;
    bool made[3] = {};
    for (int number = 2; number >= 0 && ready; --number) {
      if (streams[number] == nullptr) continue;
      // The template ends in a one-digit placeholder, so replacing the last character gives each
      // stream its own name within one try.
      name.back() = static_cast<char>('0' + number);
      // A pipe that had a name before this call is not undone after a failed try.
      const bool was_named = streams[number]->name[0] != '\0';
      ready = Platform_PipeEnsureIsFifo(streams[number], name.c_str(), uid);
      made[number] = ready && !was_named;
    }
    if (ready) break;
    // Back to anonymous pipes for the next try: the FIFOs of this one go.
    for (int number = 0; number < 3; ++number) {
      if (!made[number]) continue;
      PlatformPipe* replacement = nullptr;
      if (Platform_PipeOpen(&replacement, "", streams[number]->buffer_size, streams[number]->flags)) {
        // The contents are swapped, not the pointers: the caller's pointer stays valid, and
        // closing the replacement disposes of the failed FIFO.
        std::swap(*replacement, *streams[number]);
        Platform_PipeClose(&replacement);
      }
    }
  }
  if (!ready) {
    LOG_ERROR("Unable to set up process pipes");
    return {};
  }
  std::string text = kPrefixes[first] + core::platform::ShellQuote(streams[first]->name);
  for (int number = first + 1; number < 3; ++number) {
    if (streams[number] != nullptr) {
      text += std::string(" ") + kPrefixes[number] + core::platform::ShellQuote(streams[number]->name);
    }
  }
  return text;
}

namespace core::platform {

bool ExecuteElevated(const std::string& path, const std::vector<std::string>& arguments, PlatformPipe* input,
                     PlatformPipe* output, PlatformPipe* error, PlatformProcess** process) {
  std::string redirections;
  if (error != nullptr) {
    // Only the error stream needs a FIFO, because the socket pair already carries standard input
    // and output.
    redirections = Platform_ExecuteGetPipes(nullptr, nullptr, error, -1);
    if (redirections.empty()) return false;
  }
  PrivilegedTask* task = PrivilegedTask_Create();
  PrivilegedTask_SetLaunchPath(task, path.c_str(), redirections.c_str());
  PrivilegedTask_SetArguments(task, arguments);
  if (!PrivilegedTask_Launch(task)) {
    LOG_ERROR("%s failed to execute (%s) [LE: %d]", "ExecuteElevated", path.c_str(),
              PrivilegedTask_GetErrorCode(task));
    PrivilegedTask_Delete(&task);
    return false;
  }
  // A socket is two-way, so both pipes are given the same descriptor.
  if (input != nullptr) Platform_PipeDup(input, PrivilegedTask_GetFile(task));
  if (output != nullptr) Platform_PipeDup(output, PrivilegedTask_GetFile(task));
  *process = NewProcessRecord(0, task, false);
  return true;
}

}  // namespace core::platform
