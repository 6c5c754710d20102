// Process handles over /proc and waitpid. Only this process's own children
// are ever waited for, each by its id: a global wait would steal the exit
// status of children that other modules watch.
#include "core/platform/platform-process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/linux/platform-linux.h"
#include "core/platform/platform-thread.h"
#include "core/posix/platform-posix.h"

namespace {

// Bound of the exit-code loop: /proc may hide a child for which waitpid
// still answers "running" for a moment.
constexpr int kExitWaitAttempts = 1000;

// Guards the ids of children whose handles were deleted before they ended. They stay listed until
// ReapOrphans collects them, since an ended child remains a zombie until it is waited for.
std::mutex g_orphans_lock;
std::vector<pid_t> g_orphans;

// The state letter of /proc/<pid>/stat, after the parenthesised name (which
// may itself hold blanks and parentheses); 0 when unreadable.
char ProcessState(pid_t pid, int* parent) {
  const std::string stat = core::platform::ReadFirstLine(("/proc/" + std::to_string(pid) + "/stat").c_str());
  // For "42 (a) b) S 7 ..." the last parenthesis is the one closing the name: the state is two
  // characters after it, and the parent id starts four after it.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  if (parent != nullptr) *parent = atoi(stat.c_str() + close + 4);
  return stat[close + 2];
}

// One wait without blocking that counts only when it names the child.
bool WaitOnce(PlatformProcess* process, pid_t* answer) {
  int status = 0;
  pid_t result;
  do result = waitpid(process->pid, &status, WNOHANG);
  while (result < 0 && errno == EINTR);
  *answer = result;
  // An answer of 0 means the child has not ended and a negative one that it cannot be waited for.
  // Callers need the difference, so it is handed out beside the false result.
  if (result != process->pid) return false;
  process->wait_status = status;
  process->wait_status_known = true;
  return true;
}

}  // namespace

namespace core::platform {

// Zero filling leaves the wait status unknown, but the pidfd must be set to -1 because 0 is a
// valid descriptor.
PlatformProcess* NewProcessRecord(pid_t pid, PrivilegedTask* task, bool is_child) {
  auto* record = static_cast<PlatformProcess*>(MEMORY_ALLOC(sizeof(PlatformProcess), kMemoryZeroFill));
  record->tag = kPlatformProcessTag;
  record->task = task;
  record->pid = pid;
  record->is_child = is_child;
  record->pidfd = -1;
  return record;
}

bool ProcessIsRunning(pid_t pid) {
  if (pid <= 0) return false;
  const char state = ProcessState(pid, nullptr);
  // A zombie (Z) still has its /proc entry but has ended, so it counts as not running, like a dead
  // process (X, x) or an unreadable one.
  return state != 0 && state != 'Z' && state != 'X' && state != 'x';
}

void ReapOrphans() {
  const std::lock_guard<std::mutex> guard(g_orphans_lock);
  std::erase_if(g_orphans, [](pid_t pid) {
    int status;
    const pid_t result = waitpid(pid, &status, WNOHANG);
    // An id leaves the list when its status was collected now or when ECHILD says there is no such
    // child to wait for; a child still running answers 0 and stays.
    return result == pid || (result < 0 && errno == ECHILD);
  });
}

void AdoptOrphan(pid_t pid) {
  const std::lock_guard<std::mutex> guard(g_orphans_lock);
  g_orphans.push_back(pid);
}

}  // namespace core::platform

int Platform_ProcessPendingReaps() {
  // ReapOrphans takes the same lock, which is not recursive, so it has to return before the guard
  // below is made.
  core::platform::ReapOrphans();
  const std::lock_guard<std::mutex> guard(g_orphans_lock);
  return static_cast<int>(g_orphans.size());
}

int Platform_ProcessGetId(PlatformProcess* process) {
  CHECK_RECORD(process, kPlatformProcessTag);
  return process->task != nullptr ? PrivilegedTask_GetPID(process->task) : process->pid;
}

bool Platform_ProcessIsRunning(PlatformProcess* process) {
  CHECK_RECORD(process, kPlatformProcessTag);
  if (process->task != nullptr) return PrivilegedTask_IsRunning(process->task);
  // Once the child has been collected its id may belong to another process, so /proc must not be
  // asked about it.
  if (process->wait_status_known) return false;
  // The descriptor turns readable when the process it names has ended, even
  // when another process has taken its id since.
  if (process->pidfd >= 0) {
    pollfd entry{process->pidfd, POLLIN, 0};
    if (poll(&entry, 1, 0) != 0) return false;
  }
  return core::platform::ProcessIsRunning(process->pid);
}

// False means still running or not knowable, as for a process that is not our child. A known
// status is kept in the record, so later calls answer without waiting again.
bool Platform_ProcessGetExitCode(PlatformProcess* process, int* code) {
  CHECK_RECORD(process, kPlatformProcessTag);
  CHECK_POINTER(code);
  *code = 0;
  errno = 0;
  if (process->task != nullptr) {
    if (PrivilegedTask_IsRunning(process->task)) return false;
    *code = PrivilegedTask_GetExitCode(process->task);
    return true;
  }
  if (process->pid == 0) return true;
  if (!process->wait_status_known) {
    if (!process->is_child) return false;
    pid_t answer = 0;
    if (!WaitOnce(process, &answer)) {
      // Reached with answer 0 when waitpid does not report an end yet. If /proc shows the process
      // running, the call gives up at once; otherwise it retries every millisecond, about a second
      // in all. A negative answer skips the loop.
      for (int attempt = 0; answer == 0 && attempt < kExitWaitAttempts; ++attempt) {
        if (core::platform::ProcessIsRunning(process->pid)) return false;
        Platform_SleepMS(1);
        if (WaitOnce(process, &answer)) break;
      }
      if (!process->wait_status_known) return false;
    }
  }
  // An exit with 3 gives 3, and a death by SIGKILL gives -9, so a negative code always names a
  // signal.
  const int status = process->wait_status;
  if (WIFSTOPPED(status)) return false;
  *code = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
  return true;
}

bool Platform_ProcessDelete(PlatformProcess** process) {
  CHECK_POINTER(process);
  PlatformProcess* record = *process;
  CHECK_RECORD(record, kPlatformProcessTag);
  if (record->task != nullptr) PrivilegedTask_Delete(&record->task);
  if (record->pidfd >= 0) close(record->pidfd);
  // A last try to collect the child, because after this no handle will. If it is still running,
  // its id goes to the orphan list, which each later delete goes through again.
  if (record->is_child && !record->wait_status_known && record->pid > 0) {
    pid_t answer = 0;
    if (!WaitOnce(record, &answer) && answer == 0) core::platform::AdoptOrphan(record->pid);
  }
  core::platform::ReapOrphans();
  record->tag = 0;
  MEMORY_FREE(record);
  *process = nullptr;
  return true;
}

// The record is not marked as a child, so it is never waited for and gives no exit code. If the
// kernel refuses a pidfd the field is -1: the running test then relies on /proc alone, and signals
// through this handle fail.
bool Platform_ProcessGetById(int pid, PlatformProcess** process) {
  CHECK_POINTER(process);
  *process = nullptr;
  if (!core::platform::ProcessIsRunning(pid)) return false;
  *process = core::platform::NewProcessRecord(pid, nullptr, false);
  (*process)->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return true;
}

namespace {

bool SignalHeld(PlatformProcess* process, int signal_number) {
  CHECK_RECORD(process, kPlatformProcessTag);
  // The pidfd names the process itself, so the signal cannot reach another one that has taken over
  // the id.
  if (process->pidfd >= 0) return syscall(SYS_pidfd_send_signal, process->pidfd, signal_number, nullptr, 0) == 0;
  if (process->task != nullptr || process->pid <= 0) return false;
  // A child of ours keeps its id until it is reaped, so its id is safe.
  return process->is_child && !process->wait_status_known && kill(process->pid, signal_number) == 0;
}

}  // namespace

bool Platform_ProcessTerminate(PlatformProcess* process) { return SignalHeld(process, SIGTERM); }

bool Platform_ProcessForceTerminate(PlatformProcess* process, int exit_code) {
  (void)exit_code;
  return SignalHeld(process, SIGKILL);
}

// The test matters because kill gives other meanings to such ids: 0 signals our own process group
// and -1 every process we may signal.
bool Platform_ProcessTerminateById(int pid) { return pid > 0 && kill(pid, SIGTERM) == 0; }

bool Platform_ProcessForceTerminateById(int pid, int exit_code) {
  (void)exit_code;
  return pid > 0 && kill(pid, SIGKILL) == 0;
}

std::string Platform_ProcessGetPathById(int pid) {
  if (pid <= 0) return {};
  return core::platform::ReadLinkText(("/proc/" + std::to_string(pid) + "/exe").c_str());
}

int Platform_GetCurrentProcessId() { return getpid(); }

int Platform_GetParentProcessId(int pid) {
  int parent = 0;
  const bool known = pid > 0 && ProcessState(pid, &parent) != 0;
  // A parent of 1 may only mean that the real parent ended, so the responsible process is asked
  // for as well. As that function returns its argument here, the result stays 1, or 0 when the
  // state could not be read.
  if (known && parent != 1) return parent;
  const int responsible = Platform_GetResponsibleProcessId(pid);
  if (responsible != pid) return responsible;
  return known ? 1 : 0;
}

// Getting the same id back is what Platform_GetParentProcessId takes as no other process being
// responsible.
int Platform_GetResponsibleProcessId(int pid) { return pid; }
