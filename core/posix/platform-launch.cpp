// The front door of program launch: splits the argument line and picks the
// road.
#include "core/platform/platform-launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/files/path.h"
#include "core/platform/platform-info.h"
#include "core/platform/platform-process.h"
#include "core/posix/platform-posix.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/log.h"

namespace {

void CheckArguments(const char* path, const char* working_directory, PlatformProcess** process) {
  CHECK_POINTER(path);
  CHECK_POINTER(working_directory);
  CHECK_POINTER(process);
}

}  // namespace

namespace core::platform {

// Inside single quotes the shell treats nothing as special except the closing quote. An embedded
// quote therefore ends the string, adds an escaped quote and opens a new string: it's becomes
// 'it'\''s'. Empty text becomes '', which still counts as one word.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace core::platform

namespace {

// Whether the path still names the file open on the descriptor.
bool SameFile(int descriptor, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  // If either side cannot be examined, the file counts as changed.
  if (fstat(descriptor, &opened) != 0 || stat(path.c_str(), &named) != 0) return false;
  // Device and inode tell whether it is the same file; size and times also catch a file rewritten
  // in place, which keeps its inode.
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino && opened.st_size == named.st_size &&
         opened.st_mtim.tv_sec == named.st_mtim.tv_sec && opened.st_mtim.tv_nsec == named.st_mtim.tv_nsec &&
         opened.st_ctim.tv_sec == named.st_ctim.tv_sec && opened.st_ctim.tv_nsec == named.st_ctim.tv_nsec;
}

bool StillTheCheckedFile(int descriptor, const std::string& path) {
  // A negative descriptor means that no checked file was given, so there is nothing to compare.
  if (descriptor < 0 || SameFile(descriptor, path)) return true;
  LOG_ERROR("File changed after its check (%s)", path.c_str());
  errno = ESTALE;
  return false;
}

// The road choice of Platform_ExecuteArgv; a descriptor (or -1) is the
// checked file to run.
bool Execute(int descriptor, const char* path, const std::vector<std::string>& arguments,
             const char* working_directory, int flags, PlatformPipe* input, PlatformPipe* output,
             PlatformPipe* error, PlatformProcess** process) {
  CheckArguments(path, working_directory, process);
  *process = nullptr;
  core::platform::ReapOrphans();
  const std::string resolved = Path_Resolve(std::string_view(path));
  // The path carries our own process id because /proc/self would mean the child, where descriptors
  // from 3 up are closed before the exec. Process 812 with descriptor 7 gives "/proc/812/fd/7".
  // With -1 the text is built but not used.
  const std::string image = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(descriptor);
  const std::string* plain_image = descriptor >= 0 ? &image : nullptr;
  const bool elevated = Platform_IsElevated();
  // Plain covers a request to run as the invoker and the cases where our rights already fit. Two
  // cases are left: not elevated but asked to elevate, which goes to the elevator, and elevated
  // with neither flag, which goes to the downgrade.
  const bool plain = (flags & kPlatformLaunchAsInvoker) || (elevated && (flags & kPlatformLaunchElevated)) ||
                     (!elevated && !(flags & kPlatformLaunchElevated));
  if (plain) {
    return core::platform::ExecutePlain(resolved, arguments, working_directory, input, output, error, process,
                                        plain_image);
  }
  // The two roads below start the program by its path and not from the descriptor, so the name
  // must still lead to the checked file at this point.
  if (!StillTheCheckedFile(descriptor, resolved)) return false;
  if (flags & kPlatformLaunchElevated) {
    // The elevator starts the program in its own clean environment.
    if (*working_directory != '\0') LOG_DEBUG("Working path is not respected for this platform");
    return core::platform::ExecuteElevated(resolved, arguments, input, output, error, process);
  }
  return core::platform::ExecuteDowngrade(resolved, arguments, working_directory, input, output, error, process);
}

}  // namespace

bool Platform_ExecuteArgv(const char* path, const std::vector<std::string>& arguments,
                          const char* working_directory, int flags, PlatformPipe* input, PlatformPipe* output,
                          PlatformPipe* error, PlatformProcess** process) {
  // -1 says that there is no checked file: the program is started by path and the comparison is
  // skipped.
  return Execute(-1, path, arguments, working_directory, flags, input, output, error, process);
}

bool Platform_ExecuteDescriptor(int descriptor, const char* path, const char* arguments,
                                const char* working_directory, int flags, PlatformPipe* input,
                                PlatformPipe* output, PlatformPipe* error, PlatformProcess** process) {
  // A negative value would read as "no checked file" further on and silently skip the comparison,
  // so it is stopped here.
  CHECK_ASSERT(descriptor >= 0, "Invalid descriptor (%d)", descriptor);
  CHECK_POINTER(arguments);
  return Execute(descriptor, path, CommandLine_SplitArguments(arguments), working_directory, flags, input, output,
                 error, process);
}

bool Platform_Execute(const char* path, const char* arguments, const char* working_directory, int flags,
                      PlatformPipe* input, PlatformPipe* output, PlatformPipe* error, PlatformProcess** process) {
  CheckArguments(path, working_directory, process);
  CHECK_POINTER(arguments);
  // The argument line is split here once; from then on each argument travels as a separate string,
  // and no shell splits it again.
  return Platform_ExecuteArgv(path, CommandLine_SplitArguments(arguments), working_directory, flags, input, output,
                              error, process);
}

bool Platform_ExecuteNormal(const char* path, const char* arguments, const char* working_directory, int flags,
                            PlatformPipe* input, PlatformPipe* output, PlatformPipe* error,
                            PlatformProcess** process) {
  (void)flags;
  // Takes the plain road whatever the flags or our own rights, so the program runs with the rights
  // of this process.
  CheckArguments(path, working_directory, process);
  CHECK_POINTER(arguments);
  *process = nullptr;
  core::platform::ReapOrphans();
  return core::platform::ExecutePlain(Path_Resolve(std::string_view(path)), CommandLine_SplitArguments(arguments),
                                      working_directory, input, output, error, process);
}

bool Platform_ShellOpen(const char* target, const char* arguments) {
  CHECK_POINTER(target);
  PlatformProcess* process = nullptr;
  bool started;
  // With arguments the target can only be a program, so it is run directly, without being
  // classified.
  if (arguments != nullptr && *arguments != '\0') {
    // Flags of 0 never ask for elevation; from an elevated process they lead to the downgrade
    // road.
    started = Platform_Execute(target, arguments, "", 0, nullptr, nullptr, nullptr, &process);
  } else {
    std::string resolved;
    switch (Platform_ClassifyOpenTarget(target, &resolved)) {
      case kPlatformOpenWithOpener:
        // The opener takes the target as one argument, whatever it contains.
        started = Platform_ExecuteArgv("xdg-open", {resolved}, "", 0, nullptr, nullptr, nullptr, &process);
        break;
      case kPlatformOpenExecute:
        // Runs the resolved path found during classification, not the target as it was written.
        started = Platform_ExecuteArgv(resolved.c_str(), {}, "", 0, nullptr, nullptr, nullptr, &process);
        break;
      // Whatever is not one of the two kinds above counts as refused, and nothing is started.
      default:
        LOG_DEBUG("Refused to open (%s)", target);
        return false;
    }
  }
  // The caller learns only whether the start worked, so the process record is given up here.
  if (started) Platform_ProcessDelete(&process);
  return started;
}
