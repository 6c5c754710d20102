// The debug flag word and log level built from the command-line switches.
#include <strings.h>

#include "core/runtime/cmdline.h"
#include "core/core.h"
#include "core/runtime/debug.h"
#include "core/runtime/log-internal.h"
#include "core/runtime/log.h"
#include "core/platform/platform-info.h"

namespace {

// The level whose name equals the text (any case); ERROR when none does.
int LevelNamed(const std::string& name) {
  // The level numbers double as indexes into kLogLevels, so the names there must stay in level
  // order.
  for (int level = kLogLevelError; level <= kLogLevelDebug; ++level)
    if (strcasecmp(name.c_str(), kLogLevels[level]) == 0) return level;
  return kLogLevelError;
}

}  // namespace

// The word starts with whatever bits Platform_GetDebugFlagsFromKey reports, and switches only add
// to it, so no switch can clear a bit. The log level is not part of the word: it is set on the log
// object straight away.
int Debug_BuildInitFlags(const char* command_line) {
  auto set = [command_line](const char* name) { return CommandLine_IsFieldSet(command_line, name); };
  int flags = 0;
  bool logging = Platform_GetDebugFlagsFromKey(&flags);

  const std::optional<std::string> level = CommandLine_GetFieldByName(command_line, "debug", 0);
  if (level && !level->empty()) {
    core::Log().SetLevel(LevelNamed(*level));
    logging = true;
  } else if (set("debug")) {
    logging = true;
  }
  if (set("debugfile")) {
    flags |= kDebugFlagDebugFile;
    logging = true;
  }
  if (set("debugthread")) {
    flags |= kDebugFlagThread;
    logging = true;
  }

  // Append goes with the per-process bit because Debug_SetFlags is fatal without it. As worked
  // values, "perday" alone adds 0x8A, "perprocess" alone 0x20A and both together 0x28A.
  const int per_process = kDebugFlagPerProcess | kDebugFlagAppend | kDebugFlagLog;
  if (set("perday")) {
    flags |= kDebugFlagPerDay | kDebugFlagAppend;
    flags |= set("perprocess") ? per_process : kDebugFlagLog;
  } else if (set("perprocess")) {
    flags |= per_process;
  } else if (logging) {
    flags |= kDebugFlagLog;
  }

  if (set("cmdline")) flags |= kDebugFlagCmdLine;
  if (set("window")) flags |= kDebugFlagConsole;
  if (set("commit")) flags |= kDebugFlagCommit;
  if (set("append")) flags |= kDebugFlagAppend;
  if (set("memorytracking")) flags |= kDebugFlagMemoryTracking;
  // Tracking wins over the C allocator, so this test must come after the "memorytracking" line.
  if (set("memorycrt") && !(flags & kDebugFlagMemoryTracking)) flags |= kDebugFlagMemoryCrt;
  if (set("memorytest")) flags |= kDebugFlagMemoryTest;
  if (set("memoryreport")) flags |= kDebugFlagMemoryReport;
  return flags;
}
