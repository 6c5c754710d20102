// Bringing the core up and down.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/runtime/cmdline.h"
#include "core/runtime/core-class.h"
#include "core/core.h"
#include "core/runtime/debug-internal.h"
#include "core/runtime/debug.h"
#include "core/runtime/log-internal.h"
#include "core/trust/executable.h"
#include "core/runtime/log.h"
#include "core/runtime/memory-internal.h"
#include "core/files/path.h"
#include "core/platform/platform-dirs.h"
#include "core/platform/platform-thread.h"
#include "core/expand/str-expand.h"
#include "core/text/str-printf.h"

using core::impl::g_core;

namespace {

// Brings the core up in a fixed order and takes it down again, with g_core.main_thread_id serving
// as the mark that it is up. Debug_Init expands the log path, splits it into a directory and a
// file name that are worked out separately, and hands the joined result to the log. The header is
// written next, so it is the first thing Debug_Init logs after the log has its place. Debug_Remove
// undoes the set-up and settles the exit code.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAbsolute(const std::string& path) {
  return (!path.empty() && IsSeparator(path[0])) || (path.size() > 1 && path[1] == ':');
}

// Drops a leading long-path prefix ("\\?\", optionally followed by "UNC\").
void DropLongPathPrefix(std::string& directory) {
  if (!directory.starts_with("\\\\?\\")) return;
  directory.erase(0, 4);
  if (directory.starts_with("UNC\\")) directory.erase(0, 4);
}

// An absolute path decides the directory itself. Otherwise the debug-file flag selects the
// desktop, and only without that flag is "debugdir" consulted. The module log directory is the
// fallback for both relative cases.
std::string LogDirectory(const std::string& expanded, int flags) {
  std::string directory;
  if (IsAbsolute(expanded)) {
    const size_t last = expanded.find_last_of("/\\");
    directory = expanded.substr(0, last);
  } else if (flags & kDebugFlagDebugFile) {
    directory = Platform_GetSpecialPath(kSpecialPathUserDesktop);
    if (directory.empty()) directory = Platform_GetModuleLogDirectory(nullptr);
  } else {
    const std::optional<std::string> debug_dir = CommandLine_GetFieldByName(nullptr, "debugdir", 0);
    if (debug_dir) directory = String_Expand(*debug_dir, nullptr, nullptr);
    if (directory.empty()) directory = Platform_GetModuleLogDirectory(nullptr);
  }
  if (directory.empty()) return directory;
  DropLongPathPrefix(directory);
  // Debug_Init appends the file name with no separator of its own, so a non-empty directory has to
  // end in one.
  Path_FixSlash(directory, true);
  return directory;
}

// Only the last path component is kept: "logs/app.log" gives "app.log", while "logs/" or an empty
// path gives "debug.log".
std::string LogFileName(const std::string& expanded) {
  const size_t last = expanded.find_last_of("/\\");
  std::string name = last == std::string::npos ? expanded : expanded.substr(last + 1);
  return name.empty() ? "debug.log" : name;
}

// Reads the flags, level and file name back from the core, so it must run after Debug_SetFlags and
// the log's Init.
void WriteHeader(const char* version) {
  core::impl::Log& log = core::Log();
  log.Write(String_Print("Log Level: %s", Log_TranslateLevel(log.GetLevel())));
  if (Debug_Flags() & kDebugFlagLog) log.Write(String_Print("Log Filename: %s", log.GetFilename().c_str()));
  if (version != nullptr) log.Write(String_Print("Version: %s", version));
  if (const auto file_version = Executable_GetFileVersion(nullptr))
    log.Write(String_Print("File Version: %s", file_version->c_str()));
  const auto product_name = Executable_GetProductName(nullptr);
  const auto product_version = Executable_GetProductVersion(nullptr);
  if (product_name && product_version)
    log.Write(String_Print("Product Version: %s %s", product_name->c_str(), product_version->c_str()));
  if (const auto company = Executable_GetCompanyName(nullptr))
    log.Write(String_Print("Company: %s", company->c_str()));
  log.Write(String_Print("Command Line: %s", core::impl::MaskCommandLineSecrets(CommandLine_Get()).c_str()));
}

}  // namespace

bool Debug_Init(const char* log_path, const char* version, int flags) {
  CHECK_ASSERT(g_core.main_thread_id == 0, "Core already initialized");
  // The allocator is chosen before the strings for the log path are built.
  core::memory::Init(flags);
  g_core.main_thread_id = Platform_ThreadGetCurrentId();
  g_core.process_id = getpid();
  Debug_SetFlags(flags);

  const std::string expanded = String_Expand(log_path ? log_path : "", nullptr, nullptr);
  core::Log().Init(nullptr, LogDirectory(expanded, flags) + LogFileName(expanded));
  WriteHeader(version);
  if (CommandLine_IsFieldSet(nullptr, "credits")) core::impl::ShowCredits();

  Class_Init();
  srand(static_cast<unsigned>(time(nullptr)));
  return true;
}

int Debug_Remove() {
  CHECK_ASSERT(g_core.main_thread_id != 0, "Debug already uninitialized");
  Class_Remove();
  // ReportLeaks stands first in the condition so that it runs whatever the exit code is. A
  // non-zero code set earlier is kept; only 0 becomes 137.
  if (core::memory::ReportLeaks() && g_core.exit_code == 0) g_core.exit_code = 137;
  core::memory::Remove();
  // Clearing the id lets Debug_Init run again in the same process.
  g_core.main_thread_id = 0;
  return g_core.exit_code;
}
