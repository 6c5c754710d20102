// The in-process half of crash reporting: installs the crash signal handlers
// and starts the crash handler process that writes minidumps.
//
// Init starts the handler program (the running executable unless replaced)
// with the internal switch "crashhandler", connected by a socket pair and a
// shared mapping, lets it trace this process (PR_SET_PTRACER), gives the
// main thread and every later core thread an alternate signal stack, and
// installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP
// and SIGSYS. On a crash the signal handler copies the signal's information,
// the registers and the faulting stack into the shared mapping, sends one
// record, waits up to 30 s for "done", restores the default action and
// raises the signal again: the process always ends by its signal. It never
// allocates, locks or logs; a fault on a second thread waits for the first.
//
// The handler process writes "<id>.dmp" and "<id>.json" (0600, never over an
// existing file or through a link) into the directory, then starts the
// sender: `sender_program` with "--debugfileid=crash", "--crashreport",
// "--crashid=<id>" and `sender_switches`, each one argument, in
// `sender_directory`.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host::Breakpad {

// False when the directory is empty or the handler cannot be started;
// replaces a handler installed before.
bool Init(const std::string& directory, const std::string& sender_program, const std::string& sender_directory,
          const std::vector<std::string>& sender_switches);
// Restores the previous signal actions and ends the handler process; true.
bool Remove();
bool IsInstalled();
// Hand the companion's parts to the handler, which keeps the latest of
// each: its companion is "[", the events, then the crash event (until one
// came, {"event":"CrashDump","format":"Native"). The queued events, each
// followed by a comma, go as the whole text or as an edit of the text held
// (`drop` bytes off its front, `text` at its end); the crash event goes up
// to (without) its closing brace. False when no handler runs or the
// handler is gone.
bool SetCompanionEvents(bool whole, size_t drop, std::string_view text);
bool SetCompanionCrashEvent(std::string_view text);

// The program started as handler (empty: the running executable). For
// tests; set before Init.
void SetHandlerProgram(const std::string& program);

}  // namespace host::Breakpad
