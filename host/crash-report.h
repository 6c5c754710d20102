// Crash reporting: the crash handler's set-up, the JSON companion it writes
// beside each minidump, and the crash-report sender's side.
//
// Files in the crash directory, named by a lowercase GUID:
//   <id>.dmp   the minidump (host/breakpad.h)
//   <id>.json  a JSON list: a copy of every event queued in analytics, then
//              the crash event (the application macros, "event" "CrashDump",
//              "format" "Native", "session", "appVersion", "os",
//              "osVersion", "analytics" when there are global properties) with
//              "minidump", the dump as Base64.
// The crashed process prepares the list on its main thread ahead of any
// crash (Process brings it up to date when the analytics queue or the
// macros changed, at most once a second) and the handler holds the latest
// copy, so the companion is at most about a second stale and nothing of it
// is built in the crashed process. Each queued event is written as JSON
// once, and the handler is sent only what changed: the events that left
// the queue's front, the events added and the crash event.
//
// The crash directory is the one given to Init, else the log file's folder,
// else the per-user temporary directory. Main thread only.
#pragma once

#include <string>

namespace host {

class CrashReport {
 public:
  // Enables reporting unless a debugger is attached (`force` overrides that:
  // DEBUG "Crash reporting disabled to attached debugger") or the analytics
  // filter refuses "CrashDump" (DEBUG "Crash reporting disabled due to
  // configuration"); both answer true. Otherwise the handler's result, with
  // DEBUG "Crash reporting enabled" on success. An empty or null directory
  // means the default.
  static bool Init(const char* directory, bool force);
  // Removes the handler when installed and clears the state; true.
  static bool Remove();
  // The main thread's pass: remakes the companion when due. Cheap when
  // nothing changed.
  static void Process();
  // When Process next has work: while the analytics queue or the macros
  // changed since the last snapshot, a second after it; else infinity.
  static double NextProcessTime();
  // Whether the process has the switch "crashreport".
  static bool IsReporting();
  // Whether the crash directory holds a ".dmp" whose ".json" exists.
  static bool HasUnsentDumps();
  // Whether `id` may name a report: 1 to 64 of [0-9a-f-].
  static bool IsValidId(const std::string& id);
  // Queues the id's JSON list through analytics and sends it at once; the
  // dump and its JSON are deleted only when the send succeeded, and kept for
  // a later start when it failed. A JSON that cannot be loaded deletes both
  // (a broken report is never retried). False for an invalid id (ERROR
  // "Crash report id is not valid", nothing touched), a JSON that cannot be
  // loaded or a failed send.
  static bool SendDump(const char* id);
  // Deletes the id's ".dmp" and ".json"; true when both were deleted. An
  // invalid id touches nothing (false).
  static bool DeleteDump(const char* id);
  // The crash directory, with its trailing separator.
  static std::string GetCrashDirectory();

  // Replaces the debugger check (tests); null restores it.
  static void SetDebuggerOverride(bool (*present)());
};

}  // namespace host
