/*
 * Creates and removes per-test directories whose names carry the process id, and holds small file
 * and environment helpers. The constructor's name pattern and the one the sweep parses must stay
 * in step, or abandoned directories are no longer recognised.
 */
#include "tests/support/temp_dir.h"

#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test {
namespace {

constexpr char kPrefix[] = "tarnex-test-";

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// FTW_DEPTH visits a directory after its contents, since remove needs it empty; FTW_PHYS keeps the
// walk from following symbolic links out of the tree.
void RemoveTree(const std::string& path) { nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

std::string TempBase() {
  // A relative or empty TMPDIR is ignored in favour of /tmp.
  const char* base = getenv("TMPDIR");
  return base != nullptr && base[0] == '/' ? base : "/tmp";
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = TempBase() + "/" + kPrefix + std::to_string(getpid()) + "-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern + "/";
}

TempDir::~TempDir() { RemoveTree(path_); }

void SweepAbandonedTempDirs() {
  const std::string base = TempBase();
  DIR* directory = opendir(base.c_str());
  if (directory == nullptr) return;
  while (const struct dirent* entry = readdir(directory)) {
    long pid = 0;
    // Stays 0 unless the dash after the number matched too: "tarnex-test-12" yields a pid but is
    // skipped.
    int used = 0;
    // "tarnex-test-<pid>-XXXXXX"; anything else is not ours to judge.
    if (sscanf(entry->d_name, "tarnex-test-%ld-%n", &pid, &used) != 1 || used == 0 || pid <= 0) continue;
    // Signal 0 only probes. EPERM means the process exists under another user, so only ESRCH lets
    // the directory go.
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    RemoveTree(base + "/" + entry->d_name);
  }
  closedir(directory);
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = getenv(name);
  had_value_ = old != nullptr;
  // Copied now because setenv may invalidate the pointer getenv gave.
  if (had_value_) old_value_ = old;
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_value_)
    setenv(name_.c_str(), old_value_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace test
