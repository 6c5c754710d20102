// Stand-in for crash reporting, until the crash handler exists: no handler
// is ever installed, so nothing is written when the process crashes (and
// nothing reads the workflow application while crashing). There are no
// dumps: HasUnsentDumps is false, SendDump and DeleteDump find nothing.
// Init and Remove are recorded so that the host's order can be checked.
#pragma once

namespace host {

class CrashReport {
 public:
  // Records the call; true (reporting stays off).
  static bool Init(const char* directory, bool force);
  // Records the call; true.
  static bool Remove();
  // Whether the process has the switch "crashreport".
  static bool IsReporting();
  // False: there is no crash directory with dumps.
  static bool HasUnsentDumps();
  // ERROR "Unable to open crash json [<id>]" (there is none); false.
  static bool SendDump(const char* id);
  // DEBUG lines for the two files; false (there was nothing to delete).
  static bool DeleteDump(const char* id);
  // Whether Init ran more recently than Remove.
  static bool IsInitialised();
};

}  // namespace host
