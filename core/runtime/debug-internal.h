// Process-wide core state shared by the core's start-up, shut-down and
// fatal-check sources.
#pragma once

#include <string>

#include "core/core.h"
#include "core/runtime/debug.h"

namespace core::impl {

struct CoreState {
  int flags = 0;
  int exit_code = 0;
  int main_thread_id = 0;  // 0 while the core is down
  int process_id = 0;
  DebugAbortOverride abort_override = nullptr;
};

extern CoreState g_core;

// The command line as the log header shows it: the values of "wfendpoint"
// and the user and password of "proxy" values are masked.
std::string MaskCommandLineSecrets(const char* command_line);

// With the "credits" switch: logs the embedded credits text, prints it and
// writes it beside the log. Any failure skips the rest silently.
void ShowCredits();

}  // namespace core::impl
