// Running real command-line tools as peers of a test.
#pragma once

#include <optional>
#include <string>

namespace test {

// Standard output of `command` run by /bin/sh (standard error discarded);
// nullopt when it could not run or exited with a non-zero status.
std::optional<std::string> RunShell(const std::string& command);
// Whether `name` is a command on PATH.
bool HasTool(const char* name);

}  // namespace test
