// Start-up helpers of the host: role, build environment, restart arguments,
// the hand-off text and the list of known switches.
#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "core/formats/json-escape.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/log.h"
#include "core/text/str.h"
#include "core/web/url.h"
#include "host/host-internal.h"
#include "core/runtime/host-switches.h"
#include "skin/app/switches.h"
#include "workflow/app/switches.h"

namespace host::impl {

namespace {

// Every switch some part of the program reads, sorted.
constexpr std::array<std::string_view, 46> kKnownSwitches = {
    "append", "cef", "cmdline", "commit", "crashautosend", "crashid", "crashreport", "credits", "debug",
    "debuganalytics", "debugdir", "debugfile", "debugfileid", "debuginterop", "debugthread", "devserver",
    "devtools", "disable-setuid-sandbox", "disablesecurity", "elevated", "har", "help", "http1", "ie",
    "maxdays", "memorycrt", "memoryreport", "memorytest", "memorytracking", "native", "no-sandbox", "open",
    "ozone-platform", "perday", "perprocess", "proxy", "proxy-wpad", "session", "skin", "type", "verbose",
    "wfendpoint", "wfselfupdate", "wfworker", "window", "xcache",
};
// IsKnownSwitch does a binary search, which would miss entries in an unsorted table. The order is
// by character, so '-' comes before letters: "disable-setuid-sandbox" precedes "disablesecurity".
// An array size larger than the list fails here too, as the spare entries are empty and sort
// first.
static_assert(std::is_sorted(kKnownSwitches.begin(), kKnownSwitches.end()));

}  // namespace

// Only the presence of each switch counts, not its value, and the flags are independent. Worker
// and self-update can therefore both be set; start-up rejects that pair later.
Role RoleFromCommandLine() {
  Role role;
  role.browser_child = CommandLine_IsFieldSet(nullptr, switches::kType);
  role.crash_reporter = CommandLine_IsFieldSet(nullptr, switches::kCrashReport);
  role.worker = CommandLine_IsFieldSet(nullptr, switches::kWfWorker);
  role.self_update = CommandLine_IsFieldSet(nullptr, switches::kWfSelfUpdate);
  return role;
}

HostState& State() {
  // Allocated once and never deleted, so the state stays usable while other static objects are
  // destroyed at exit.
  static HostState* state = new HostState;
  return *state;
}

void Step(const char* step) { LOG_DEBUG("Host: %s", step); }

// The given spelling is kept and only the comparison ignores case: "Prod" yields BuildEnv "Prod"
// and an empty StageEnv, while "Test" yields "Test" for both. Without an environment no macro is
// defined at all.
std::vector<std::pair<std::string, std::string>> BuildEnvironmentMacros(const std::optional<std::string>& environment) {
  if (!environment) return {};
  const std::string lower = StringLower(*environment);
  const bool production = lower == "production" || lower == "prod" || lower == "live";
  return {{"BuildEnv", *environment}, {"StageEnv", production ? std::string() : *environment}};
}

// Keeps the arguments that may pass to a restarted process, separated by single blanks. The result
// is empty when none qualifies, and Host_Init then appends nothing.
std::string RestartArguments(std::span<char* const> arguments) {
  std::string joined;
  for (char* argument : arguments) {
    if (!host::ShouldPassSwitchToChild(CommandLine_GetFieldName(argument), host::ChildType::kRestart)) continue;
    if (!joined.empty()) joined += ' ';
    // Written so that it reads back as this one argument: a value with
    // blanks or quotes never becomes further switches of the new process.
    joined += CommandLine_Build(1, &argument);
  }
  return joined;
}

std::optional<std::string> OpenUrlSwitch(std::string_view url) {
  // The explicit length 3 is needed because the set begins with NUL; measured as a C string it
  // would be empty and match nothing.
  if (url.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return std::nullopt;
  const std::string text = "--open=" + std::string(url);
  char* item = const_cast<char*>(text.c_str());
  return CommandLine_Build(1, &item);
}

std::vector<std::string> UrlsToOpen(std::span<char* const> arguments, const std::vector<std::string>& schemes) {
  std::vector<std::string> urls;
  for (const char* argument : arguments) {
    const std::string_view text = argument;
    const size_t colon = text.find(':');
    // A scheme needs at least one character before the first colon, so ":x" is skipped, as are
    // switches whose values contain a colon.
    if (text.starts_with("--") || colon == std::string_view::npos || colon == 0) continue;
    // The length test demands the whole scheme: for "abc:1" the colon is at 3, so a registered
    // "abcd" does not match although its first three letters do. Decoding can bring in line
    // breaks, which OpenUrlSwitch then refuses.
    for (const std::string& scheme : schemes)
      if (String_CompareLengthWithoutCase(argument, scheme.c_str(), colon) && scheme.size() == colon)
        urls.push_back(URL_DecodeString(text));
  }
  return urls;
}

std::string ElevatedRestartArguments(const std::string& arguments) {
  // Adding the switch is idempotent: arguments that already hold it come back unchanged, and
  // "--debug" becomes "--debug --elevated".
  if (CommandLine_IsFieldSet(arguments.c_str(), switches::kElevated)) return arguments;
  return arguments.empty() ? std::string("--elevated") : arguments + " --elevated";
}

// Builds an object whose "args" array holds the arguments that none of the four filters removes.
// The limit covers the whole text including the closing brackets, but no terminating NUL.
std::string HandOffJson(std::span<char* const> arguments, size_t limit) {
  std::string json = "{\"args\":[";
  const std::string_view close = "]}";
  bool any = false;
  for (char* argument : arguments) {
    const std::string_view name = CommandLine_GetFieldName(argument);
    if (core::ShouldRemoveSwitch(name) || host::ShouldRemoveSwitch(name) ||
        skin::ShouldRemoveSwitch(std::string(name).c_str()) || workflow::ShouldRemoveSwitch(name))
      continue;
    // Built before the size check so that the comma, quotes and escapes are counted. A first
    // argument "a" needs 9 + 3 + 2 = 14 bytes: a limit of 14 accepts it, 13 does not.
    const std::string item = fmt::format("{}\"{}\"", any ? "," : "", core::JsonEscape(argument));
    // An argument that does not fit is left out whole, and so is every one
    // after it: the first instance gets a shorter list, never a cut one.
    if (json.size() + item.size() + close.size() > limit) {
      LOG_WARNING("Command line hand-off too long: %zu trailing arguments left out",
                  static_cast<size_t>(arguments.end() - std::find(arguments.begin(), arguments.end(), argument)));
      break;
    }
    json += item;
    any = true;
  }
  // Empty means there is nothing to send, either because every argument was filtered out or
  // because the first one kept did not fit; PostCommandLineParams then skips sending.
  if (!any) return {};
  json += close;
  return json;
}

bool IsKnownSwitch(std::string_view name) {
  return std::binary_search(kKnownSwitches.begin(), kKnownSwitches.end(), name);
}

}  // namespace host::impl
