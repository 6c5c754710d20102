// What the crashing process and its crash handler share: the descriptors
// the handler is started with, the record the signal handler fills, and the
// messages of the two sockets. Private to host/linux/.
//
//   control (SOCK_SEQPACKET)  crashing side -> handler: one CrashMessage;
//                             handler -> crashing side: "done"
//   setup (SOCK_STREAM)       main thread -> handler: framed messages, the
//                             sender set-up first, then companion snapshots
//   record (memfd)            the CrashRecord, mapped shared by both sides
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/ucontext.h>

#include <cstddef>
#include <cstdint>

namespace host::crash {

// Descriptor numbers in the handler process.
constexpr int kControlFd = 3;
constexpr int kSetupFd = 4;
constexpr int kRecordFd = 5;

// The switch that makes an executable linking the host library a crash
// handler (internal: never given by users, never forwarded).
constexpr char kHandlerSwitch[] = "--crashhandler";

// Bytes of the faulting thread's stack copied by the signal handler (from
// just below its stack pointer up).
constexpr size_t kStackCopySize = 64 * 1024;
// Bytes the x86-64 ABI lets a function use below its stack pointer.
constexpr uint64_t kRedZone = 128;

constexpr uint32_t kRecordMagic = 0x43525348;  // "HSRC"

// Filled by the signal handler before it sends its CrashMessage; read by the
// handler only after that message arrived.
struct CrashRecord {
  uint32_t magic;
  int32_t pid;
  int32_t tid;
  int32_t signal;
  siginfo_t info;
  ucontext_t context;
  // The x87/SSE state the context's fpregs pointed at (it lives on the
  // signal stack, outside the context).
  uint8_t fpstate[512];
  bool has_fpstate;
  uint64_t stack_start;  // address of stack[0]
  uint32_t stack_size;   // bytes of stack that could be read
  uint8_t stack[kStackCopySize];
  // Set when crash reporting is armed: where the kernel keeps the command
  // line and the environment strings (the top of the main thread's stack),
  // as /proc/self/stat names them; a dump never holds these bytes. Both
  // ranges are empty when they could not be read.
  uint64_t arguments_start, arguments_end;
  uint64_t environment_start, environment_end;
};

struct CrashMessage {
  uint32_t magic;  // kRecordMagic
  int32_t tid;
};

constexpr char kDone[] = "done";

// Frames on the setup socket: a header, then `length` bytes.
enum class SetupKind : uint32_t {
  // NUL-terminated texts: the crash directory, the sender program, its
  // working directory, then the sender's switches (each one argv item).
  kSender = 1,
  // The companion is "[", the queued events, then the crash event; the
  // handler keeps the latest of each part and appends the "minidump" value
  // and the ends of the event and the list.
  // The queued events, each followed by a comma: the whole text.
  kEvents = 2,
  // An edit of the events text held: a uint64_t count of bytes to take
  // from its front, then the bytes to add at its end.
  kEventsEdit = 3,
  // The crash event's JSON up to its closing brace.
  kCrashEvent = 4,
};
struct SetupHeader {
  SetupKind kind;
  uint32_t length;
};

// posix_spawn of `program` with default signal actions, an empty signal
// mask, the environment of this process and `actions`; in a session of its
// own when asked. The child's pid, or 0 with errno set.
pid_t Spawn(const char* program, char* const argv[], const posix_spawn_file_actions_t* actions, bool new_session);

}  // namespace host::crash
