// For a child process just forked to run the real tarnex: a home of its
// own, so that its settings, logs, caches and temporary files stay in the
// test's folder.
#pragma once

#include <cstdlib>
#include <string>

namespace test {

// Sets HOME, the XDG folders and TMPDIR below `home` (ending in '/').
inline void UseHomeFolders(const std::string& home) {
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_STATE_HOME", (home + "state").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "cache").c_str(), 1);
  setenv("TMPDIR", home.c_str(), 1);
}

}  // namespace test
