// The table of injected file errors that tests of the file layers install.
#include <strings.h>

#include "core/core.h"
#include "core/runtime/file-errors.h"

namespace test::UnitTest {

// Looks up injected errors and records file calls through two global pointers; while a pointer is
// null, its half does nothing.
FileErrors* file_errors_ = nullptr;
FileCalls* file_calls_ = nullptr;

void FileCallRecord(const std::string& call) {
  if (file_calls_ == nullptr) return;
  std::lock_guard guard(file_calls_->lock);
  file_calls_->calls.push_back(call);
}

int FileErrors::Get(const char* path, bool write) {
  for (Entry& entry : entries) {
    if (entry.write != write || entry.remaining == 0 || strcasecmp(entry.path.c_str(), path) != 0) continue;
    // A count of 2 fails two matching operations and then stays at 0, which the test above skips,
    // so a later entry for the same path can take over.
    if (entry.remaining > 0) --entry.remaining;
    return entry.error;
  }
  return 0;
}

int FileErrorGet(const char* path, bool write, int default_code) {
  if (file_errors_ == nullptr) return default_code;
  const int code = file_errors_->Get(path, write);
  return code != 0 ? code : default_code;
}

}  // namespace test::UnitTest
