// Helpers shared by the POSIX and Linux sources of program launch, process
// handles and private folders.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/platform-launch.h"

struct PlatformProcess {
  uint32_t tag;
  PrivilegedTask* task;  // the elevated road owns its process through it
  int32_t pid;           // plain and downgrade roads, and handles by id
  int32_t wait_status;   // raw status of the first successful wait
  bool wait_status_known;
  bool is_child;  // started by this process, so it must be reaped
  int pidfd;      // handles by id: the process itself, so a reused id is never signalled; -1 none
};

namespace core::platform {

// A new handle of a child of this process (or of the task).
PlatformProcess* NewProcessRecord(pid_t pid, PrivilegedTask* task, bool is_child);

// Reaps, without waiting, the children of freed handles that have ended
// since. Every launch and every delete calls it.
void ReapOrphans();
// Leaves a child whose handle is freed before it ended to ReapOrphans.
void AdoptOrphan(pid_t pid);

// Whether /proc shows the process, not a zombie and not dead.
bool ProcessIsRunning(pid_t pid);

// The roads. `arguments` follow argv[0] (the path); the path is resolved.
// The plain road executes `image` instead of looking the path up when one
// is given.
bool ExecutePlain(const std::string& path, const std::vector<std::string>& arguments,
                  const char* working_directory, PlatformPipe* input, PlatformPipe* output, PlatformPipe* error,
                  PlatformProcess** process, const std::string* image = nullptr);
bool ExecuteElevated(const std::string& path, const std::vector<std::string>& arguments, PlatformPipe* input,
                     PlatformPipe* output, PlatformPipe* error, PlatformProcess** process);
bool ExecuteDowngrade(const std::string& path, const std::vector<std::string>& arguments,
                      const char* working_directory, PlatformPipe* input, PlatformPipe* output,
                      PlatformPipe* error, PlatformProcess** process);

// The text as one shell word in single quotes.
std::string ShellQuote(const std::string& text);

// Whether `path` (no trailing "/") is a directory, not a link, of the
// effective user with mode 0700.
bool IsPrivateDirectory(const std::string& path);
// "<base>tarnex-<euid>/" when it is such a directory (made so when missing);
// otherwise a fresh one from mkdtemp below `base` (which ends with "/"),
// kept for the process. Empty when neither can be made. Thread-safe.
std::string PrivateFolderBelow(const std::string& base);

}  // namespace core::platform
