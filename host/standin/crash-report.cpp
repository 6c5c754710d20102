// Crash reporting stand-in: nothing installed, nothing stored.
#include "host/standin/crash-report.h"

#include <string>

#include "core/runtime/cmdline.h"
#include "core/runtime/log.h"
#include "host/switches.h"

namespace {

// Records only that Init was called more recently than Remove; no other function here acts on it.
bool g_initialised = false;

std::string JsonName(const char* id) { return std::string(id != nullptr ? id : "") + ".json"; }

}  // namespace

namespace host {

// Ignores both arguments and reports success, so start-up carries on.
bool CrashReport::Init(const char* directory, bool force) {
  g_initialised = true;
  LOG_DEBUG("Crash reporting is not available on this build");
  return true;
}

bool CrashReport::Remove() {
  g_initialised = false;
  return true;
}

// Depends on the command line switch alone, whatever Init did.
bool CrashReport::IsReporting() { return CommandLine_IsFieldSet(nullptr, switches::kCrashReport); }

bool CrashReport::HasUnsentDumps() { return false; }

bool CrashReport::SendDump(const char* id) {
  LOG_ERROR("Unable to open crash json [%s]", JsonName(id).c_str());
  // The result is dropped, and SendDump returns false either way.
  DeleteDump(id);
  return false;
}

// Logs the two file names and touches no file. A null id is logged as an empty name.
bool CrashReport::DeleteDump(const char* id) {
  const std::string name = id != nullptr ? id : "";
  LOG_DEBUG("Deleting crash dump [%s.dmp]", name.c_str());
  LOG_DEBUG("Deleting crash json [%s.json]", name.c_str());
  return false;
}

bool CrashReport::IsInitialised() { return g_initialised; }

}  // namespace host
