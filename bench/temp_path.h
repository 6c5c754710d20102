// Where benchmark programs put their scratch files: the absolute TMPDIR,
// else /tmp.
#pragma once

#include <cstdlib>
#include <string>

inline std::string BenchTempBase() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && base[0] == '/' ? base : "/tmp";
}

// A fresh directory below BenchTempBase() named after `stem`; empty when it
// cannot be made.
inline std::string BenchMakeTempDirectory(const char* stem) {
  std::string pattern = BenchTempBase() + "/" + stem + "-XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}
