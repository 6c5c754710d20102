/*
 * Forwards to the peer command helpers, adding a standard error redirect to shell commands.
 */
#include "tests/support/shell.h"

#include "tests/support/peer_command.h"

namespace test {

std::optional<std::string> RunShell(const std::string& command) { return RunCommand(command + " 2>/dev/null"); }

bool HasTool(const char* name) { return HaveProgram(name); }

}  // namespace test
