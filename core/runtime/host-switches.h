// The host's switch names and the two questions asked per switch: which
// switches a child process of each kind inherits, and which switches stay
// behind when a second instance hands its command line to the running one.
//
// Names compare exactly (case-sensitive). Both lookups are binary searches
// in small sorted tables; any thread may ask once start-up has read the
// command line.
//
// The host's, kept beside the command line in the core: the browser back ends
// and the helper executables, which the host links, hand the same switches to
// the browser's child processes.
#pragma once

#include <string_view>

namespace switches {

// Host roles and their parameters.
inline constexpr char kCrashReport[] = "crashreport";
inline constexpr char kCrashId[] = "crashid";
inline constexpr char kCrashAutoSend[] = "crashautosend";
inline constexpr char kSession[] = "session";
inline constexpr char kSkin[] = "skin";
inline constexpr char kElevated[] = "elevated";
inline constexpr char kDevTools[] = "devtools";
inline constexpr char kDisableSecurity[] = "disablesecurity";
inline constexpr char kProxy[] = "proxy";
inline constexpr char kProxyWpad[] = "proxy-wpad";
inline constexpr char kWfWorker[] = "wfworker";
inline constexpr char kWfEndpoint[] = "wfendpoint";
inline constexpr char kWfSelfUpdate[] = "wfselfupdate";
inline constexpr char kDebugFileId[] = "debugfileid";
inline constexpr char kOpen[] = "open";
inline constexpr char kType[] = "type";
inline constexpr char kHelp[] = "help";

// Logging and diagnostics inherited by children.
inline constexpr char kAppend[] = "append";
inline constexpr char kCmdLine[] = "cmdline";
inline constexpr char kCommit[] = "commit";
inline constexpr char kDebug[] = "debug";
inline constexpr char kDebugDir[] = "debugdir";
inline constexpr char kDebugFile[] = "debugfile";
inline constexpr char kDebugThread[] = "debugthread";
inline constexpr char kDevServer[] = "devserver";
inline constexpr char kMemoryReport[] = "memoryreport";
inline constexpr char kMemoryTest[] = "memorytest";
inline constexpr char kMemoryTracking[] = "memorytracking";
inline constexpr char kPerDay[] = "perday";
inline constexpr char kPerProcess[] = "perprocess";
inline constexpr char kVerbose[] = "verbose";

// Browser switches the host reads or hands on.
inline constexpr char kNoSandbox[] = "no-sandbox";
inline constexpr char kDisableSetuidSandbox[] = "disable-setuid-sandbox";

}  // namespace switches

namespace host {

// The kind of child process a switch may be handed to.
enum class ChildType {
  kBrowserNoSandbox = 0,  // browser child of a host started with "no-sandbox"
  kBrowserSandboxed = 1,  // sandboxed browser child
  kCrashReporter = 2,     // crash-report sender
  kRestart = 3,           // restarted application
};

// Whether a child of that kind inherits the switch. A switch set in the
// executable's own embedded command line (read once per process) is never
// passed: the child reads that command line itself. Browser children and
// the crash-report sender take only the switches of their table; a
// restarted application takes every switch but "debugfileid", "wfendpoint",
// "wfselfupdate" and "wfworker"; any other kind value takes everything.
bool ShouldPassSwitchToChild(std::string_view name, ChildType type);

// Whether the host drops the switch when handing the command line to the
// running instance: "crashautosend", "crashid", "crashreport", "devserver",
// "devtools", "disablesecurity", "elevated", "skin".
bool ShouldRemoveSwitch(std::string_view name);

}  // namespace host
