/*
 * Makes each fixture once under a per-name file lock and hands out its directory, either copied or
 * in place. Beside the directory lie a lock file and a ready marker; the marker, not the
 * directory, tells that the fixture is complete. It is removed before a rebuild starts and written
 * after `make` succeeds, so a run killed halfway leaves a fixture that the next caller builds
 * again.
 */
#include "tests/support/shared_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace test {
namespace {

namespace fs = std::filesystem;

// Holds an exclusive lock on a file for the scope.
class FileLock {
 public:
  explicit FileLock(const fs::path& path) : descriptor_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    // LOCK_EX blocks until the current holder is done; a failed lock counts as not held.
    if (descriptor_ >= 0 && flock(descriptor_, LOCK_EX) != 0) {
      close(descriptor_);
      descriptor_ = -1;
    }
  }
  // Closing the descriptor also gives up the lock.
  ~FileLock() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return descriptor_ >= 0; }

 private:
  int descriptor_;
};

// A missing marker sets `error` and so counts as not fresh, the same as one written 25 hours ago.
bool Fresh(const fs::path& ready) {
  std::error_code error;
  const auto written = fs::last_write_time(ready, error);
  return !error && fs::file_time_type::clock::now() - written < std::chrono::hours(24);
}

// The fixture's directory, made first under the lock when it is missing
// (or, when `expires`, a day old); empty when it could not be made.
std::string MadeFixture(const std::string& name, bool expires,
                        const std::function<bool(const std::string& dir)>& make) {
  const fs::path base = fs::path(TARNEX_BINARY_DIR) / "test-fixtures";
  std::error_code error;
  fs::create_directories(base, error);
  const fs::path dir = base / name;
  const fs::path ready = base / (name + ".ready");
  FileLock lock(base / (name + ".lock"));
  if (!lock.held()) return {};
  // Checked only with the lock held, so a process that waited here sees the marker its predecessor
  // wrote and skips `make`.
  if (expires ? !Fresh(ready) : !fs::exists(ready, error)) {
    fs::remove(ready, error);
    fs::remove_all(dir, error);
    if (!fs::create_directories(dir, error)) return {};
    if (!make(dir.string() + "/")) {
      fs::remove_all(dir, error);
      return {};
    }
    // Creating the marker also sets the write time from which Fresh counts the day.
    const int marker = open(ready.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (marker < 0) return {};
    close(marker);
  }
  return dir.string() + "/";
}

}  // namespace

bool UseSharedFixture(const std::string& name, const std::string& into,
                      const std::function<bool(const std::string& dir)>& make) {
  const std::string dir = MadeFixture(name, true, make);
  if (dir.empty()) return false;
  std::error_code error;
  fs::copy(dir, into, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
  return !error;
}

std::string SharedReadOnlyFixture(const std::string& name, const std::function<bool(const std::string& dir)>& make) {
  return MadeFixture(name, false, make);
}

}  // namespace test
