// Switch tables of the host: inheritance per child kind and the hand-off
// filter.
#include "core/runtime/host-switches.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/runtime/cmdline.h"
#include "core/trust/executable.h"
#include "core/runtime/host-switches-internal.h"

namespace {

using Table = std::span<const std::string_view>;

// The names must stay in sorted order because Contains searches by halves; the static_asserts
// below check this at compile time. The array size must match too: one that is too large pads the
// end with empty names, which breaks the order and fails the same check.
constexpr std::array<std::string_view, 16> kBrowserNoSandbox = {
    switches::kAppend,        switches::kCmdLine,     switches::kCommit,         switches::kDebug,
    switches::kDebugDir,      switches::kDebugFile,   switches::kDebugFileId,    switches::kDebugThread,
    switches::kDevServer,     switches::kMemoryReport, switches::kMemoryTest,    switches::kMemoryTracking,
    switches::kPerDay,        switches::kPerProcess,  switches::kSkin,           switches::kVerbose,
};

// Compared with the table above, this one leaves out "debugdir" and "debugfile" and adds
// "disable-setuid-sandbox".
constexpr std::array<std::string_view, 15> kBrowserSandboxed = {
    switches::kAppend,        switches::kCmdLine,     switches::kCommit,
    switches::kDebug,         switches::kDebugFileId, switches::kDebugThread,
    switches::kDevServer,     switches::kDisableSetuidSandbox, switches::kMemoryReport,
    switches::kMemoryTest,    switches::kMemoryTracking, switches::kPerDay,
    switches::kPerProcess,    switches::kSkin,        switches::kVerbose,
};

// The same names as kBrowserNoSandbox except "debugfileid".
constexpr std::array<std::string_view, 15> kCrashReporter = {
    switches::kAppend,       switches::kCmdLine,    switches::kCommit,         switches::kDebug,
    switches::kDebugDir,     switches::kDebugFile,  switches::kDebugThread,    switches::kDevServer,
    switches::kMemoryReport, switches::kMemoryTest, switches::kMemoryTracking, switches::kPerDay,
    switches::kPerProcess,   switches::kSkin,       switches::kVerbose,
};

// Every other switch reaches a restarted application.
constexpr std::array<std::string_view, 4> kRestartWithheld = {
    switches::kDebugFileId, switches::kWfEndpoint, switches::kWfSelfUpdate, switches::kWfWorker,
};

constexpr std::array<std::string_view, 8> kHandOffRemoved = {
    switches::kCrashAutoSend, switches::kCrashId,  switches::kCrashReport,     switches::kDevServer,
    switches::kDevTools,      switches::kDisableSecurity, switches::kElevated, switches::kSkin,
};

bool Contains(Table table, std::string_view name) { return std::binary_search(table.begin(), table.end(), name); }

// The separate read flag tells "not read yet" from "read and found empty", so an executable
// without an embedded command line is examined only once.
struct Embedded {
  std::mutex lock;
  bool read = false;
  std::string command_line;
};

// The state is allocated once and not deleted, so it stays usable while static objects are being
// destroyed.
Embedded& EmbeddedState() {
  static Embedded* state = new Embedded;
  return *state;
}

// The lock is held through the lookup as well as the first read, since a reset on another thread
// could otherwise clear the string while its c_str() is in use. A failed read is stored as an
// empty command line and not retried.
bool SetInEmbeddedCommandLine(std::string_view name) {
  Embedded& state = EmbeddedState();
  std::lock_guard hold(state.lock);
  if (!state.read) {
    state.command_line = Executable_GetCommandLine("").value_or("");
    state.read = true;
  }
  return !state.command_line.empty() && CommandLine_IsFieldSet(state.command_line.c_str(), name);
}

}  // namespace

namespace host {

bool ShouldPassSwitchToChild(std::string_view name, ChildType type) {
  static_assert(std::is_sorted(kBrowserNoSandbox.begin(), kBrowserNoSandbox.end()));
  static_assert(std::is_sorted(kBrowserSandboxed.begin(), kBrowserSandboxed.end()));
  static_assert(std::is_sorted(kCrashReporter.begin(), kCrashReporter.end()));
  static_assert(std::is_sorted(kRestartWithheld.begin(), kRestartWithheld.end()));
  // This comes before the tables and so applies to a restart too: "open" passes to a restarted
  // application, but not when it is also embedded.
  if (SetInEmbeddedCommandLine(name)) return false;
  switch (type) {
    case ChildType::kBrowserNoSandbox: return Contains(kBrowserNoSandbox, name);
    case ChildType::kBrowserSandboxed: return Contains(kBrowserSandboxed, name);
    case ChildType::kCrashReporter: return Contains(kCrashReporter, name);
    case ChildType::kRestart: return !Contains(kRestartWithheld, name);
  }
  // Reached only by a value outside the enumeration, since each named kind returns above.
  return true;
}

bool ShouldRemoveSwitch(std::string_view name) {
  static_assert(std::is_sorted(kHandOffRemoved.begin(), kHandOffRemoved.end()));
  return Contains(kHandOffRemoved, name);
}

namespace impl {

void Switches_ResetEmbeddedCommandLine() {
  Embedded& state = EmbeddedState();
  std::lock_guard hold(state.lock);
  state.read = false;
  state.command_line.clear();
}

}  // namespace impl

}  // namespace host
