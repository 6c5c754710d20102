// The host's file-level pieces, shared between its source files and open to
// the tests: the process's role, the start-up helpers and the tear-down.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skin/content/skin-handler.h"

namespace host::impl {

// The role of this process, fixed from the switches at start-up.
struct Role {
  bool browser_child = false;  // "type"
  bool crash_reporter = false; // "crashreport"
  bool worker = false;         // "wfworker"
  bool self_update = false;    // "wfselfupdate"
  bool interactive() const { return !browser_child && !crash_reporter && !worker && !self_update; }
};
Role RoleFromCommandLine();

// What start-up keeps for the tear-down.
struct HostState {
  Role role;
  std::string bundle_path;
  bool devtools_requested = false;
  bool main_context_acquired = false;
  bool peer_missing = false;  // a worker's "--wfendpoint=-" line never came
  // The exit code AppRemove took before it removed the workflow
  // application, and what the tear-down's Debug_Remove ended with.
  std::optional<int> removed_exit_code;
  std::optional<int> final_exit_code;
};
HostState& State();

// Logs one start-up or tear-down step at DEBUG ("Host: <step>").
void Step(const char* step);

// "BuildEnv" and "StageEnv" for the executable's "Environment" value: none
// without one; "StageEnv" is empty for "production", "prod" and "live"
// (compared without case), else the value.
std::vector<std::pair<std::string, std::string>> BuildEnvironmentMacros(const std::optional<std::string>& environment);

// The restart arguments for the process arguments (without the program
// path): every argument a restarted application inherits, each written as
// one command-line field, joined by blanks.
std::string RestartArguments(std::span<char* const> arguments);

// Whether "disablesecurity" and "devtools" count: only in a developer
// build, and only when the module file exists and carries no signature.
bool DeveloperSwitchesApply(const std::string& module_path);

// The restart arguments of an elevated restart: `arguments` with "--elevated"
// appended unless one of its fields is that switch already.
std::string ElevatedRestartArguments(const std::string& arguments);

// The "--open" switch for a URL given to the application: one command-line
// field whose value reads back as the URL, whatever quotes it holds;
// nothing for a URL with NUL, CR or LF.
std::optional<std::string> OpenUrlSwitch(std::string_view url);
// The percent-decoded URLs among the process's positional arguments whose
// scheme (compared without case) is one the program is registered for,
// once per matching scheme.
std::vector<std::string> UrlsToOpen(std::span<char* const> arguments, const std::vector<std::string>& schemes);

// The hand-off to the running instance: {"args": [...]} with every argument
// none of the four switch filters removes, as JSON of at most `limit`
// bytes; trailing arguments that do not fit are left out whole. Empty when
// no argument is left.
std::string HandOffJson(std::span<char* const> arguments, size_t limit);

// Whether the switch name is one the host, its libraries or the browser
// know; unknown ones are reported and kept.
bool IsKnownSwitch(std::string_view name);

// The skin responder that turns a skin file into a cached HTTP response:
// the head it builds ("HTTP/1.1 <code> <text>", "Content-Length",
// "Content-type", the other headers but "Pragma", "Cache-Control" and
// "Expires"), each line ending in CRLF.
class WorkflowSkinHandler : public skin::SkinHandler {
 public:
  std::string GetRequestHeader(const char* name) override;
  bool SetResponse(const char* path, int code, int64_t offset, int64_t length) override;
  void SetResponseHeader(const char* name, const char* value) override;
  const std::string& head() const { return head_; }

 private:
  std::string head_;
};

// Reads the whole open skin entry (at most `size` bytes): stops at the size,
// at a failed read or at a read that delivers nothing.
std::string ReadSkinFile(SkinFile* file, int64_t size);

// The peer's end-point URL of a worker started with "--wfendpoint=-": one
// line of at most kEndPointLineMax bytes read from `descriptor` within
// `seconds` (the newline and a CR before it dropped). False when the line
// does not come in time, is too long, is empty or the input ends first.
constexpr size_t kEndPointLineMax = 2048;
bool ReadEndPointLine(int descriptor, double seconds, std::string* url);

// The start-up callbacks.
bool PostCommandLineParams();
bool ConfigLoadedCallback(void* user, void* config);
bool WebServerListenChangedCallback(void* server, void* user, const uint8_t* address, int port);
bool WorkflowManagerWillLoadCallback(const char* url, void* user);
bool ConsoleControlOverride(int signal);
// A URL given to the application: logged, added to the command line as
// "--open" unless it has one, and announced as "SkinApp"/"NewCommandLine".
bool OpenUrl(const std::string& url);

// Tears the application layer down and carries out implode and restart;
// does nothing unless the skin application is initialised.
void AppRemove();

// The hand-off buffer: 4096 bytes, at most 4095 of JSON text.
constexpr size_t kHandOffBufferSize = 4096;
// Flushes of the global queue at exit before what is left is dropped.
constexpr int kExitFlushRounds = 100;
// How long the tear-down waits for core threads before it removes the
// global queue they post to.
constexpr int kThreadDrainMilliseconds = 10000;

}  // namespace host::impl
