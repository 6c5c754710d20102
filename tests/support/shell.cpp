#include "tests/support/shell.h"

#include <cstdio>

namespace test {

std::optional<std::string> RunShell(const std::string& command) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

bool HasTool(const char* name) { return RunShell(std::string("command -v ") + name).has_value(); }

}  // namespace test
