// Starting programs: plainly, with administrator rights, or (from a root
// process) as the user at the console, with the caller's platform pipes as
// their standard streams; and opening documents and URLs.
//
// One call picks one of three roads:
//   plain      posix_spawnp in this process's environment, the working
//              directory honoured;
//   elevated   the elevator program (a setting, "pkexec" by default) runs
//              /bin/sh as root, which prints its process id on its first
//              line and then replaces itself with the program. Standard input
//              and output travel over one socket pair, the communications
//              stream; standard error over a FIFO in the pipe directory. The
//              elevator drops the environment and the working directory;
//   downgrade  a root process forks a child that takes on the console user's
//              ids, groups and session environment and executes the program
//              directly (no shell). The pipes' descriptors are inherited.
//
// Every child starts with default signal dispositions, an empty signal mask
// and only descriptors 0 to 2 open. Launches may run on any thread; they keep
// no shared state except the list of ended children still to be reaped.
// Failures answer false with the reason logged; the plain road leaves it in
// errno (Platform_GetLastError).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/platform-pipe.h"

// Launch flags.
constexpr int kPlatformLaunchHidden = 0x01;     // accepted and ignored on this platform
constexpr int kPlatformLaunchElevated = 0x08;   // the program must run as root
constexpr int kPlatformLaunchAsInvoker = 0x10;  // always the plain road, with the caller's rights

// Status codes of the elevated road (the task's error code).
constexpr int kPlatformLaunchRefused = -60005;    // the elevator refused the right
constexpr int kPlatformLaunchCancelled = -60006;  // the user cancelled the authorisation
constexpr int kPlatformLaunchNoPid = -60008;      // the first line (the process id) never arrived
constexpr int kPlatformLaunchNoPath = -3221;      // no launch path set

// Opaque: the record behind a process handle (queried and freed through
// core/platform/platform-process.h).
struct PlatformProcess;
// Opaque reference-counted handle of one elevated launch.
struct PrivilegedTask;

// Starts `path` with the fields of the command-line text `arguments` (split by
// the command-line grammar: blanks separate, quotes group) after the path as
// argv[0]. The pipes may be null; the caller keeps them. `*process` is null
// first and a new handle on success. Roads, in this order: kAsInvoker plain;
// kElevated plain when already root, else elevated; root without kElevated
// downgrade; otherwise plain. Fatal for a null path, argument line,
// working directory or output.
bool Platform_Execute(const char* path, const char* arguments, const char* working_directory, int flags,
                      PlatformPipe* input, PlatformPipe* output, PlatformPipe* error, PlatformProcess** process);
// The same with the argument vector given as is (no splitting); `path` is
// resolved ("~") and is argv[0].
bool Platform_ExecuteArgv(const char* path, const std::vector<std::string>& arguments,
                          const char* working_directory, int flags, PlatformPipe* input, PlatformPipe* output,
                          PlatformPipe* error, PlatformProcess** process);
// The same for a program file the caller opened and checked: what runs is
// the file open on `descriptor` (the caller keeps it open until the program
// has ended, so an interpreter can still read a script), with `path` as
// argv[0]. The plain road executes the descriptor itself, through this
// process's /proc/<pid>/fd entry, so a name swapped after the check is never
// run. The elevated and downgrade roads start the program as another user by
// its path: they run it only while the path still names the descriptor's
// file (device, inode, size, modification and change times), else answer
// false with errno ESTALE ("File changed after its check").
bool Platform_ExecuteDescriptor(int descriptor, const char* path, const char* arguments,
                                const char* working_directory, int flags, PlatformPipe* input,
                                PlatformPipe* output, PlatformPipe* error, PlatformProcess** process);
// The plain road alone; the flags are not looked at.
bool Platform_ExecuteNormal(const char* path, const char* arguments, const char* working_directory, int flags,
                            PlatformPipe* input, PlatformPipe* output, PlatformPipe* error,
                            PlatformProcess** process);

// Turns each given pipe into a FIFO in the pipe directory (named after the
// module, a GUID and the stream number, up to 10 tries) owned by `uid` (-1:
// unchanged), and answers the shell redirections of the streams in the order
// input, output, error, each target one quoted shell word ("<'...' >'...'
// 2>'...'"; the first without a leading blank). Empty when no pipe is given
// or the FIFOs cannot be set up ("Unable to set up process pipes").
std::string Platform_ExecuteGetPipes(PlatformPipe* input, PlatformPipe* output, PlatformPipe* error, int uid);

// The program that elevates (found on PATH when it has no "/"). It is run as
// ELEVATOR /bin/sh -c SCRIPT '' PATH ARGS... and must execute its arguments in
// place, as root, after authorising, exiting 126 when the user cancels and 127
// when the right is refused. Null or empty restores "pkexec". Not thread-safe
// against launches: set it at start-up or in tests.
void Platform_SetElevator(const char* program);
std::string Platform_GetElevator();

// Opens a document, folder or URL with the desktop's opener (xdg-open), the
// target one argument; with a non-empty argument text the target itself is
// started with those fields. Through the roads of Platform_Execute with flags
// 0, so a root process opens as the console user. The process handle is
// freed at once (its child is reaped later). Fatal for a null target.
//
// Without arguments the opener only gets what names something to show (see
// Platform_ClassifyOpenTarget); an executable file is started itself,
// anything else answers false without starting anything.
bool Platform_ShellOpen(const char* target, const char* arguments);

// What an argument-less open does with a target.
enum PlatformOpenKind {
  kPlatformOpenRefused,     // nothing is started
  kPlatformOpenWithOpener,  // handed to the opener
  kPlatformOpenExecute,     // an executable file, started itself
};
// URLs of the schemes http, https, mailto and those of
// Platform_SetOpenSchemes go to the opener as written. Paths ("~" resolved)
// and local "file:" URLs are resolved through their links: a directory and a
// regular file without execute bits that is no ".desktop" entry go to the
// opener (a path as it resolves, a URL as written); an executable file named
// by a path is started, one named by a URL refused; anything else, a missing
// path and a text starting with '-' are refused.
PlatformOpenKind Platform_ClassifyOpenTarget(const char* target, std::string* resolved);
// Further schemes the opener may get, ','-separated (replacing the earlier
// list; null or empty: none). True.
bool Platform_SetOpenSchemes(const char* schemes);

// Elevated launches. Every function checks the tag ("Pointer is NULL" for
// null, fatal on a mismatch). A task is used by one thread at a time.
PrivilegedTask* PrivilegedTask_Create();
// Sets the program and the redirection text appended to the script; true.
bool PrivilegedTask_SetLaunchPath(PrivilegedTask* task, const char* path, const char* redirections);
bool PrivilegedTask_SetArguments(PrivilegedTask* task, const std::vector<std::string>& arguments);
// Runs the elevator, blocking until the first line (the process id) arrives
// or the elevator ends without one; false with the error code set.
bool PrivilegedTask_Launch(PrivilegedTask* task);
int PrivilegedTask_GetPID(PrivilegedTask* task);
// The program's exit code (a negative signal number when a signal ended it),
// known once IsRunning answered false.
int PrivilegedTask_GetExitCode(PrivilegedTask* task);
int PrivilegedTask_GetErrorCode(PrivilegedTask* task);
// The communications stream: this side of the socket pair connected to the
// program's standard input and output; -1 before a launch.
int PrivilegedTask_GetFile(PrivilegedTask* task);
bool PrivilegedTask_IsRunning(PrivilegedTask* task);
// Drops one reference and clears `*task`; true when this release freed it.
bool PrivilegedTask_Delete(PrivilegedTask** task);
