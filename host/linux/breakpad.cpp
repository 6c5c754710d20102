// The crashing side of the crash handler: start-up of the handler process,
// the signal handlers and their alternate stacks.
#include "host/breakpad.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/platform/platform-dirs.h"
#include "core/platform/platform-thread.h"
#include "core/runtime/log.h"
#include "host/linux/crash-channel-internal.h"
#include "host/linux/crash-handler-internal.h"

namespace {

using host::crash::CrashMessage;
using host::crash::CrashRecord;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr int kDoneWaitMilliseconds = 30000;
// Room for the handler's frames and the kernel's signal frame with the
// largest register state.
constexpr size_t kAltStackSize = 64 * 1024;
constexpr uint64_t kPage = 4096;

struct Installed {
  int control = -1;
  int setup = -1;
  CrashRecord* record = nullptr;
  pid_t handler = 0;
  struct sigaction previous[kSignalCount];
};

// Read by the signal handler: set before the actions are installed and
// cleared only after they were restored.
Installed g_installed;
std::atomic<bool> g_armed{false};
std::atomic<int> g_crashing_tid{0};
std::string g_handler_program;
void* g_main_alt_stack = nullptr;

thread_local void* t_alt_stack = nullptr;

int CurrentTid() { return static_cast<int>(syscall(SYS_gettid)); }

// Copies the stack from just below `sp` into the record, page by page
// through the kernel, so an unmapped page ends the copy instead of faulting.
void CopyStack(CrashRecord* record, uint64_t sp) {
  const uint64_t start = sp > host::crash::kRedZone ? sp - host::crash::kRedZone : 0;
  record->stack_start = start;
  record->stack_size = 0;
  const pid_t pid = record->pid;
  uint64_t at = start;
  while (record->stack_size < host::crash::kStackCopySize) {
    const uint64_t chunk = std::min<uint64_t>(((at & ~(kPage - 1)) + kPage) - at,
                                              host::crash::kStackCopySize - record->stack_size);
    iovec local{record->stack + record->stack_size, chunk};
    iovec remote{reinterpret_cast<void*>(at), chunk};
    const ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (got <= 0) break;
    record->stack_size += static_cast<uint32_t>(got);
    at += static_cast<uint64_t>(got);
  }
}

// The command line and environment areas of this process: fields 48 to 51
// of /proc/self/stat, counted from the process name's closing parenthesis
// (the name may hold blanks and parentheses). Empty ranges when unreadable.
void ReadStringAreas(CrashRecord* record) {
  record->arguments_start = record->arguments_end = 0;
  record->environment_start = record->environment_end = 0;
  const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string text;
  char buffer[1024];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  const size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return;
  // Field 3 follows the parenthesis.
  const char* at = text.c_str() + name_end + 1;
  uint64_t fields[4] = {};
  for (int field = 3; field <= 51; ++field) {
    char* end = nullptr;
    while (*at == ' ') ++at;
    if (*at == '\0') return;
    const unsigned long long value = std::strtoull(at, &end, 10);
    if (field >= 48) fields[field - 48] = value;
    // The state (field 3) is a letter.
    if (end == at) end = const_cast<char*>(at) + std::strcspn(at, " ");
    at = end;
  }
  if (fields[0] > fields[1] || fields[2] > fields[3]) return;
  record->arguments_start = fields[0];
  record->arguments_end = fields[1];
  record->environment_start = fields[2];
  record->environment_end = fields[3];
}

void Reraise(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Blocked while this handler runs: it ends the process on return, also
  // when the signal was sent rather than raised by a fault.
  syscall(SYS_tgkill, getpid(), CurrentTid(), signal);
}

void OnCrashSignal(int signal, siginfo_t* info, void* context) {
  const int tid = CurrentTid();
  int expected = 0;
  if (!g_crashing_tid.compare_exchange_strong(expected, tid)) {
    // The same thread again (a fault inside this handler) ends at once;
    // another thread waits for the first one's report to end the process.
    if (expected == tid) {
      Reraise(signal);
      return;
    }
    for (;;) pause();
  }
  CrashRecord* record = g_installed.record;
  if (!g_armed.load() || record == nullptr) {
    Reraise(signal);
    return;
  }
  record->pid = getpid();
  record->tid = tid;
  record->signal = signal;
  std::memcpy(&record->info, info, sizeof record->info);
  const auto* user = static_cast<const ucontext_t*>(context);
  std::memcpy(&record->context, user, sizeof record->context);
  record->has_fpstate = user->uc_mcontext.fpregs != nullptr;
  if (record->has_fpstate) std::memcpy(record->fpstate, user->uc_mcontext.fpregs, sizeof record->fpstate);
  CopyStack(record, static_cast<uint64_t>(user->uc_mcontext.gregs[REG_RSP]));
  record->magic = host::crash::kRecordMagic;

  const CrashMessage message{host::crash::kRecordMagic, tid};
  if (send(g_installed.control, &message, sizeof message, MSG_NOSIGNAL) == sizeof message) {
    pollfd wait{g_installed.control, POLLIN, 0};
    int waited = 0;
    // EINTR restarts with what is left of the 30 s.
    while (waited < kDoneWaitMilliseconds) {
      const int ready = poll(&wait, 1, 1000);
      if (ready > 0) {
        char answer[sizeof host::crash::kDone];
        recv(g_installed.control, answer, sizeof answer, MSG_DONTWAIT);
        break;
      }
      if (ready == 0) waited += 1000;
    }
  }
  Reraise(signal);
}

void* NewAltStack() {
  void* stack = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return nullptr;
  stack_t alt{};
  alt.ss_sp = stack;
  alt.ss_size = kAltStackSize;
  if (sigaltstack(&alt, nullptr) != 0) {
    munmap(stack, kAltStackSize);
    return nullptr;
  }
  return stack;
}

void DropAltStack(void* stack) {
  if (stack == nullptr) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(stack, kAltStackSize);
}

// Core threads get their own alternate stack for their life.
void OnCoreThread(bool starting) {
  if (starting) {
    t_alt_stack = NewAltStack();
  } else {
    DropAltStack(t_alt_stack);
    t_alt_stack = nullptr;
  }
}

int HighDescriptor(int fd) {
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return high;
}

bool SendFrame(int fd, host::crash::SetupKind kind, std::string_view payload) {
  const host::crash::SetupHeader header{kind, static_cast<uint32_t>(payload.size())};
  iovec parts[2] = {{const_cast<host::crash::SetupHeader*>(&header), sizeof header},
                    {const_cast<char*>(payload.data()), payload.size()}};
  size_t left = sizeof header + payload.size();
  int first = 0;
  while (left > 0) {
    msghdr message{};
    message.msg_iov = parts + first;
    message.msg_iovlen = static_cast<size_t>(2 - first);
    // A handler that is gone answers EPIPE, not a signal.
    const ssize_t wrote = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    left -= static_cast<size_t>(wrote);
    size_t done = static_cast<size_t>(wrote);
    while (first < 2 && done >= parts[first].iov_len) done -= parts[first++].iov_len;
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + done;
      parts[first].iov_len -= done;
    }
  }
  return true;
}

pid_t StartHandler(int control, int setup, int record) {
  const std::string program = g_handler_program.empty() ? "/proc/self/exe" : g_handler_program;
  std::string name = program;
  std::string handler_switch = host::crash::HandlerSwitch();
  char* argv[] = {name.data(), handler_switch.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, control, host::crash::kControlFd);
  posix_spawn_file_actions_adddup2(&actions, setup, host::crash::kSetupFd);
  posix_spawn_file_actions_adddup2(&actions, record, host::crash::kRecordFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, host::crash::kRecordFd + 1);
  const pid_t pid = host::crash::Spawn(program.c_str(), argv, &actions, false);
  const int error = errno;
  posix_spawn_file_actions_destroy(&actions);
  errno = error;
  return pid;
}

void CloseChannel() {
  if (g_installed.control >= 0) close(g_installed.control);
  if (g_installed.setup >= 0) close(g_installed.setup);
  if (g_installed.record != nullptr) munmap(g_installed.record, sizeof(CrashRecord));
  if (g_installed.handler > 0) {
    // The handler ends when its sockets close.
    while (waitpid(g_installed.handler, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  g_installed.control = g_installed.setup = -1;
  g_installed.record = nullptr;
  g_installed.handler = 0;
}

}  // namespace

namespace host::Breakpad {

bool Init(const std::string& directory, const std::string& sender_program, const std::string& sender_directory,
          const std::vector<std::string>& sender_switches) {
  if (directory.empty()) return false;
  Remove();
  int control[2] = {-1, -1};
  int setup[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control) != 0) return false;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, setup) != 0) {
    close(control[0]);
    close(control[1]);
    return false;
  }
  // High numbers: a descriptor already at 3, 4 or 5 would be duplicated onto
  // itself and keep its close-on-exec flag.
  for (int* fd : {&control[0], &control[1], &setup[0], &setup[1]}) *fd = HighDescriptor(*fd);
  int record_fd = HighDescriptor(memfd_create("crash-record", MFD_CLOEXEC));
  void* mapping = MAP_FAILED;
  if (record_fd >= 0 && ftruncate(record_fd, sizeof(CrashRecord)) == 0)
    mapping = mmap(nullptr, sizeof(CrashRecord), PROT_READ | PROT_WRITE, MAP_SHARED, record_fd, 0);
  const pid_t handler = mapping != MAP_FAILED ? StartHandler(control[1], setup[1], record_fd) : 0;
  close(control[1]);
  close(setup[1]);
  if (record_fd >= 0) close(record_fd);
  if (handler == 0) {
    LOG_ERROR("Unable to start the crash handler (%s)", std::strerror(errno));
    if (mapping != MAP_FAILED) munmap(mapping, sizeof(CrashRecord));
    close(control[0]);
    close(setup[0]);
    return false;
  }
  g_installed.control = control[0];
  g_installed.setup = setup[0];
  g_installed.record = static_cast<CrashRecord*>(mapping);
  ReadStringAreas(g_installed.record);
  g_installed.handler = handler;
  // The handler is this process's child, which the kernel's ptrace scope
  // would not let trace its parent.
  prctl(PR_SET_PTRACER, handler, 0, 0, 0);

  std::string payload;
  const std::string program = sender_program.empty() ? Platform_GetModuleFilename(nullptr) : sender_program;
  for (const std::string& text : {directory, program, sender_directory}) payload.append(text).push_back('\0');
  for (const std::string& text : sender_switches) payload.append(text).push_back('\0');
  SendFrame(g_installed.setup, crash::SetupKind::kSender, payload);

  if (g_main_alt_stack == nullptr) g_main_alt_stack = NewAltStack();
  Platform_SetThreadHook(OnCoreThread);
  g_crashing_tid = 0;
  g_armed = true;
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction action {};
    action.sa_sigaction = OnCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kSignals[i], &action, &g_installed.previous[i]);
  }
  return true;
}

bool Remove() {
  if (g_installed.handler == 0) return true;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_installed.previous[i], nullptr);
  g_armed = false;
  Platform_SetThreadHook(nullptr);
  CloseChannel();
  DropAltStack(g_main_alt_stack);
  g_main_alt_stack = nullptr;
  return true;
}

bool IsInstalled() { return g_installed.handler != 0; }

bool SetCompanionEvents(bool whole, size_t drop, std::string_view text) {
  if (g_installed.setup < 0) return false;
  if (whole) return SendFrame(g_installed.setup, crash::SetupKind::kEvents, text);
  const uint64_t count = drop;
  std::string edit(reinterpret_cast<const char*>(&count), sizeof count);
  edit.append(text);
  return SendFrame(g_installed.setup, crash::SetupKind::kEventsEdit, edit);
}

bool SetCompanionCrashEvent(std::string_view text) {
  if (g_installed.setup < 0) return false;
  return SendFrame(g_installed.setup, crash::SetupKind::kCrashEvent, text);
}

void SetHandlerProgram(const std::string& program) { g_handler_program = program; }

}  // namespace host::Breakpad
