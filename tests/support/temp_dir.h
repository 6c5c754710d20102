// A fresh directory below the system's temporary directory for one test,
// removed with everything in it at the end of the scope.
#pragma once

#include <sys/stat.h>

#include <string>

namespace test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, with a trailing "/".
  const std::string& path() const { return path_; }
  // path() + name.
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// Removes the temporary directories of test processes that have ended
// without removing them (death-test children, killed runs): each directory
// is named after the process that made it, and one whose process still
// runs (or cannot be asked) stays. The test main sweeps at its start and,
// for its death-test children, at its end.
void SweepAbandonedTempDirs();

// Writes `content` to the file at `path` (created or truncated); true on
// success.
bool WriteFile(const std::string& path, const std::string& content);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Sets an environment variable (null unsets it) for one scope and restores
// the earlier value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_value_;
  bool had_value_;
};

// Sets the creation mask for one scope and restores the earlier one.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace test
