// Scopes and readers shared by the launch, pipe and process tests: the
// elevation status, the console user, the temporary directory and the
// elevator replaced for one scope, and a child's output read until a marker.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/platform/platform-dirs.h"
#include "core/platform/platform-info.h"
#include "core/platform/platform-launch.h"
#include "tests/support/temp_dir.h"

namespace test {

// The user the downgrade road runs tests as.
constexpr uid_t kNobody = 65534;

// Replaces what the launcher asks of the system for one scope.
class LaunchScope {
 public:
  LaunchScope(bool elevated, bool has_console_user, uid_t console_user = kNobody) {
    elevated_ = elevated;
    has_console_user_ = has_console_user;
    console_user_ = console_user;
    temp_ = dir_.path();
    previous_elevated_ = Platform_SetElevatedOverride([] { return elevated_; });
    previous_console_ = Platform_SetConsoleUserOverride([](uid_t* uid) {
      *uid = console_user_;
      return has_console_user_;
    });
    previous_temp_ = Platform_SetTempDirectoryOverride([] { return temp_; });
    // The downgraded child must be able to enter the directory.
    chmod(dir_.path().c_str(), 0755);
  }
  ~LaunchScope() {
    Platform_SetElevatedOverride(previous_elevated_);
    Platform_SetConsoleUserOverride(previous_console_);
    Platform_SetTempDirectoryOverride(previous_temp_);
    Platform_SetElevator(nullptr);
  }
  LaunchScope(const LaunchScope&) = delete;
  LaunchScope& operator=(const LaunchScope&) = delete;

  const TempDir& dir() const { return dir_; }
  // An executable shell script in the scope's directory.
  std::string Script(const std::string& name, const std::string& body) const {
    const std::string path = dir_ / name;
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }

 private:
  static inline bool elevated_ = false;
  static inline bool has_console_user_ = false;
  static inline uid_t console_user_ = kNobody;
  static inline std::string temp_;
  TempDir dir_;
  PlatformElevatedHook previous_elevated_;
  PlatformConsoleUserHook previous_console_;
  PlatformDirectoryHook previous_temp_;
};

// Reads the descriptor until `marker` has arrived, end of data, or ten
// seconds without data.
inline std::string ReadUntil(int descriptor, const std::string& marker) {
  std::string text;
  while (text.find(marker) == std::string::npos) {
    struct pollfd ready = {descriptor, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1) break;
    char buffer[4096];
    const ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EAGAIN) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// Blocks until the child has ended, leaving it to be waited for.
inline void WaitForExit(pid_t pid) {
  siginfo_t info = {};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

}  // namespace test
