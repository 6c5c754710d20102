// Crash reporting: set-up of the handler, the companion snapshots and the
// sender's side.
#include "host/crash-report.h"

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/files/path.h"
#include "core/formats/json.h"
#include "core/platform/platform-dirs.h"
#include "core/platform/platform-file.h"
#include "core/platform/platform-info.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/web/analytics.h"
#include "core/web/diagnostics-file.h"
#include "host/breakpad.h"
#include "core/runtime/host-switches.h"
#include "workflow/app/workflow-app.h"

namespace {

constexpr size_t kMaxIdLength = 64;
// The companion is remade at most this often.
constexpr double kSnapshotInterval = 1.0;

struct CrashState {
  std::string directory;
  bool force = false;
  bool installed = false;
  // What the last companion was made from.
  int64_t queue_changes = -1;
  int64_t macro_changes = -1;
  double snapshot_time = 0;
  // What the handler holds of the companion.
  core::Analytics::JsonMark events;
  std::string crash_event;
};

CrashState& State() {
  static CrashState state;
  return state;
}

bool (*g_debugger_present)() = nullptr;

bool DebuggerPresent() { return g_debugger_present != nullptr ? g_debugger_present() : Platform_IsDebuggerPresent(); }

std::string PathOf(const std::string& id, const char* extension) {
  return host::CrashReport::GetCrashDirectory() + id + extension;
}

// The sender's switches after its role and id: the session, "crashautosend"
// when this process has it, then every argument a crash-report sender
// inherits, each as this process got it (one argument per switch, so no
// value can become another switch).
std::vector<std::string> SenderSwitches() {
  std::vector<std::string> switches = {"--" + std::string(switches::kSession) + "=" +
                                       core::Analytics::Get().GetSessionId()};
  if (CommandLine_IsFieldSet(nullptr, switches::kCrashAutoSend))
    switches.push_back("--" + std::string(switches::kCrashAutoSend));
  for (char* argument : *core::CommandLine(nullptr))
    if (host::ShouldPassSwitchToChild(CommandLine_GetFieldName(argument), host::ChildType::kCrashReporter))
      switches.emplace_back(argument);
  return switches;
}

// The crash event's JSON without its closing brace; empty when the text
// does not end as an object.
std::string CrashEventHead() {
  void* event = Dictionary_Create();
  WorkflowApp_FillCrashEvent("Native", event);
  std::string text = core::webget::DiagnosticsJson(event);
  Dictionary_Release(&event);
  if (text.empty() || text.back() != '}') return {};
  text.pop_back();
  return text;
}

// Brings the handler's companion up to now: the queued events as an edit
// of what it holds where one serves, and the crash event when it changed.
void Snapshot() {
  CrashState& state = State();
  state.queue_changes = core::Analytics::Get().GetQueueChangeCount();
  state.macro_changes = WorkflowApp_GetMacroChangeCount();
  state.snapshot_time = Time_GetCurrent();
  bool whole = false;
  size_t drop = 0;
  std::string events;
  core::Analytics::Get().DumpJson(&state.events, state.macro_changes, &whole, &drop, &events);
  // After a failed hand-over the handler's copy is unknown: the next goes whole.
  if ((whole || drop > 0 || !events.empty()) && !host::Breakpad::SetCompanionEvents(whole, drop, events))
    state.events = {};
  std::string crash_event = CrashEventHead();
  if (crash_event.empty() || crash_event == state.crash_event) return;
  if (host::Breakpad::SetCompanionCrashEvent(crash_event)) state.crash_event = std::move(crash_event);
}

// Sends what the queue holds; true when it emptied.
bool FlushAnalytics() {
  core::Analytics& analytics = core::Analytics::Get();
  const int failures = analytics.GetFailures();
  size_t left = analytics.GetQueueSize();
  while (!analytics.Flush(true)) {
    const size_t now = analytics.GetQueueSize();
    if (analytics.GetFailures() != failures || now >= left) return false;
    left = now;
  }
  return true;
}

// The id as a file name; false (with the ERROR) for one that could name
// anything but a report of the crash directory.
bool CheckedId(const char* id, std::string* name) {
  *name = id != nullptr ? id : "";
  if (host::CrashReport::IsValidId(*name)) return true;
  LOG_ERROR("Crash report id is not valid");
  return false;
}

}  // namespace

namespace host {

bool CrashReport::Init(const char* directory, bool force) {
  if (!force && DebuggerPresent()) {
    LOG_DEBUG("Crash reporting disabled to attached debugger");
    return true;
  }
  if (!core::Analytics::Get().EventFilter("CrashDump")) {
    LOG_DEBUG("Crash reporting disabled due to configuration");
    return true;
  }
  CrashState& state = State();
  state.directory = directory != nullptr ? directory : "";
  state.force = force;
  state.installed = true;
  // A new handler holds nothing yet.
  state.events = {};
  state.crash_event.clear();
  const bool started = Breakpad::Init(GetCrashDirectory(), Platform_GetModuleFilename(nullptr),
                                      Platform_GetModuleDirectory(nullptr), SenderSwitches());
  if (!started) return false;
  Snapshot();
  LOG_DEBUG("Crash reporting enabled");
  return true;
}

bool CrashReport::Remove() {
  CrashState& state = State();
  if (state.installed) Breakpad::Remove();
  state = CrashState{};
  return true;
}

void CrashReport::Process() {
  const CrashState& state = State();
  if (!state.installed) return;
  if (core::Analytics::Get().GetQueueChangeCount() == state.queue_changes &&
      WorkflowApp_GetMacroChangeCount() == state.macro_changes)
    return;
  if (Time_GetCurrent() - state.snapshot_time < kSnapshotInterval) return;
  Snapshot();
}

double CrashReport::NextProcessTime() {
  const CrashState& state = State();
  if (!state.installed || (core::Analytics::Get().GetQueueChangeCount() == state.queue_changes &&
                           WorkflowApp_GetMacroChangeCount() == state.macro_changes))
    return std::numeric_limits<double>::infinity();
  return state.snapshot_time + kSnapshotInterval;
}

bool CrashReport::IsReporting() { return CommandLine_IsFieldSet(nullptr, switches::kCrashReport); }

std::string CrashReport::GetCrashDirectory() {
  const std::string& directory = State().directory;
  if (!directory.empty()) return Path_FixSlash(directory, true);
  std::string log_directory = Log_GetFilename();
  Path_RemoveFilename(log_directory);
  if (!log_directory.empty()) return log_directory;
  return Platform_GetTempDirectory();
}

bool CrashReport::HasUnsentDumps() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(GetCrashDirectory(), error)) {
    if (!entry.is_regular_file(error)) continue;
    std::filesystem::path companion = entry.path();
    if (companion.extension() != ".dmp") continue;
    companion.replace_extension(".json");
    if (std::filesystem::exists(companion, error)) return true;
  }
  return false;
}

bool CrashReport::IsValidId(const std::string& id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  return true;
}

bool CrashReport::SendDump(const char* id) {
  std::string name;
  if (!CheckedId(id, &name)) return false;
  const std::string json_path = PathOf(name, ".json");
  void* report = Dictionary_Create();
  core::JSON json(report);
  if (!json.LoadFile(json_path.c_str())) {
    LOG_ERROR("Unable to open crash json [%s]", json_path.c_str());
    Dictionary_Release(&report);
    DeleteDump(id);
    return false;
  }
  LOG_INFO("Sending crash dump to server");
  core::Analytics::Get().SendEventMultiple(Dictionary_SkipRootContainer(report));
  Dictionary_Release(&report);
  if (!FlushAnalytics()) {
    LOG_ERROR("Unable to send crash dump [%s]: kept for a later start", PathOf(name, ".dmp").c_str());
    return false;
  }
  DeleteDump(id);
  return true;
}

bool CrashReport::DeleteDump(const char* id) {
  std::string name;
  if (!CheckedId(id, &name)) return false;
  const std::string dump_path = PathOf(name, ".dmp");
  const std::string json_path = PathOf(name, ".json");
  LOG_DEBUG("Deleting crash dump [%s]", dump_path.c_str());
  const bool dump_deleted = Platform_DeleteFile(nullptr, dump_path.c_str());
  LOG_DEBUG("Deleting crash json [%s]", json_path.c_str());
  const bool json_deleted = Platform_DeleteFile(nullptr, json_path.c_str());
  return dump_deleted && json_deleted;
}

void CrashReport::SetDebuggerOverride(bool (*present)()) { g_debugger_present = present; }

}  // namespace host
