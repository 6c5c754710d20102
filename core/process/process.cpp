// The Process handle: the gate checks, the launch and the watch of one
// program, reported as "Process" notifications.
#include "core/process/process.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <new>
#include <string>

#include "core/core.h"
#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/platform/platform-process.h"
#include "core/process/pipe.h"
#include "core/process/process-digest-gate.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"

// One program and its way through the states: idle, digest check, signature check, running, idle
// again. Checks that are not configured are skipped. Process_Launch starts the way and
// Process_Process moves it on. `check` is held only in the two checking states, and `platform`
// from a successful launch until the program's end has been seen.
struct Process {
  ClassStruct header;
  ClassPrintStruct print;
  void* log_user = nullptr;
  bool (*log_function)(void* user, const char* format, ...) = nullptr;
  std::string digest_algorithm = "SHA256";
  std::string cert_store = "app";
  void* check = nullptr;  // the running gate check of states 1 and 2
  Pipe* streams[3] = {};  // standard input, output, error
  // Expected digest in lower case; empty means no digest check.
  std::string digest;
  // Empty means the digest is taken of the application itself.
  std::string digest_target;
  // Empty means no signature check.
  std::string authenticate_target;
  std::string application;
  std::string arguments;
  std::string working_directory;
  int32_t rights = kProcessRightsUser;
  PlatformProcess* platform = nullptr;
  uint32_t state = kProcessStateIdle;
  int32_t exit_code = 0;
  // Set when Process_Launch begins and again once the program has started, so running time and the
  // "Ready" delay leave out the time spent in the checks.
  double launch_time = 0;
  // 0 while a launch is under way; Process_GetRunningTime then measures up to the present.
  double end_time = 0;
  bool show_window = true;
  bool ready_notified = false;
  // The program of the last launch has ended and exit_code is its code
  // (kept after the platform handle is gone).
  bool exited = false;
  // The program file opened for the checks when they are about the program
  // itself: the checks read it and the launch runs it (-1: none).
  int image = -1;
};

namespace {

// Seconds after the launch before a running program is announced "Ready".
constexpr double kReadyDelay = 0.25;

// Digests are checked by file hashing unless replaced; signatures need the
// trust layer to install its gate.
const ProcessGate* g_gates[2] = {&kProcessHashFileGate, nullptr};

struct RightsName {
  const char* text;
  int value;
};
// Order matters: Process_TranslateRights returns the first row with a matching value, so
// kProcessRightsAsInvoker reads back as "AsInvoker" although "Invoker" is accepted too. The first
// row is also the name given for an unknown value.
constexpr RightsName kRightsNames[] = {
    {"User", kProcessRightsUser},
    {"Elevated", kProcessRightsElevated},
    {"AsInvoker", kProcessRightsAsInvoker},
    {"Invoker", kProcessRightsAsInvoker},
};

Process* Self(Process* process) {
  CHECK_CLASS(process, kProcessClassTag);
  return process;
}

// Fills the print settings on every call, so a callback changed by Process_SetLogCallback applies
// from the next message. Without a callback, the handle itself is the user value for
// ClassPrint_PrintDebug.
void Log(Process* self, const char* format, ...) {
  self->print.id = self->header.id;
  self->print.name = "Process";
  self->print.print_user = self->log_function != nullptr ? self->log_user : self;
  self->print.print = self->log_function != nullptr ? self->log_function : ClassPrint_PrintDebug;
  va_list args;
  va_start(args, format);
  ClassPrint_VLog(&self->print, 0, format, args);
  va_end(args);
}

void Fire(Process* self, const char* event, void* payload) {
  NotificationCenter_Fire("Process", event, self->header.id, payload);
}

void FireComplete(Process* self, bool successful, int exit_code) {
  void* payload = Dictionary_Create();
  Dictionary_SetBooleanByKey(payload, "successful", successful);
  Dictionary_SetIntByKey(payload, "exitCode", exit_code);
  Fire(self, "Complete", payload);
  Dictionary_Release(&payload);
}

// Needs a live `platform` for the id. The flag is set before firing, so a handler that steps this
// process from within the notification does not cause a second "Ready".
void FireReady(Process* self) {
  self->ready_notified = true;
  void* payload = Dictionary_Create();
  Dictionary_SetIntByKey(payload, "id", Platform_ProcessGetId(self->platform));
  Fire(self, "Ready", payload);
  Dictionary_Release(&payload);
}

void CloseImage(Process* self) {
  if (self->image >= 0) close(self->image);
  self->image = -1;
}

// Common end of a launch that did not reach a running program. Callers must have handed back
// `check` before this. The state is idle before "Complete" fires, so a handler may launch again at
// once; callers therefore return right after it and don't touch the state.
void Fail(Process* self) {
  CloseImage(self);
  self->end_time = Time_GetCurrent();
  self->state = kProcessStateIdle;
  FireComplete(self, false, 0);
}

// Ends a gate check that is still running, without a verdict.
void AbandonCheck(Process* self) {
  if (self->check == nullptr) return;
  // The gate is chosen by the current state, so the state must not change before the check is
  // ended.
  const int kind = self->state == kProcessStateDigest ? kProcessGateDigest : kProcessGateSignature;
  std::string ignored;
  // Fetching the result is also what frees a check; kProcessHashFileGate deletes its object there.
  if (g_gates[kind] != nullptr) g_gates[kind]->result(self->check, &ignored);
  self->check = nullptr;
}

std::string WithoutQuotes(std::string text) {
  // Removes each quote, not only an enclosing pair: "/opt/my app/run" written in quotes becomes
  // the bare path with its space kept.
  std::erase(text, '"');
  return text;
}

// The path a check reads: the opened program file when the target is the
// program, so what was checked is what runs even if the name is swapped.
std::string CheckedPath(const Process* self, const std::string& target) {
  // With image 7, a target equal to the application gives /proc/self/fd/7, which opens the same
  // file again. Quotes are ignored in the comparison, and other targets are read by name.
  if (self->image >= 0 && WithoutQuotes(target) == WithoutQuotes(self->application))
    return "/proc/self/fd/" + std::to_string(self->image);
  return WithoutQuotes(target);
}

// Last step of a launch, reached directly or after the checks. On failure "Complete" has already
// been fired when it returns false.
bool StartProgram(Process* self) {
  // The gates checked the quote-stripped path: launch exactly that one.
  const std::string application = WithoutQuotes(self->application);
  const std::string directory = WithoutQuotes(self->working_directory);
  int flags = 0;
  if (!self->show_window) flags |= kPlatformLaunchHidden;
  if (self->rights == kProcessRightsElevated) flags |= kPlatformLaunchElevated;
  if (self->rights == kProcessRightsAsInvoker) flags |= kPlatformLaunchAsInvoker;
  PlatformPipe* handles[3] = {};
  for (int number = 0; number < 3; ++number) {
    Pipe* pipe = self->streams[number];
    if (pipe == nullptr) continue;
    // Pipes are opened only now, after the checks have passed, with the direction that SetStream
    // gave them. A pipe the caller opened earlier is used as it is.
    if (!Pipe_IsOpen(pipe)) Pipe_Start(pipe);
    handles[number] = Pipe_GetStandardHandle(pipe);
  }
  const bool launched =
      self->image >= 0
          ? Platform_ExecuteDescriptor(self->image, application.c_str(), self->arguments.c_str(), directory.c_str(),
                                       flags, handles[0], handles[1], handles[2], &self->platform)
          : Platform_Execute(application.c_str(), self->arguments.c_str(), directory.c_str(), flags, handles[0],
                             handles[1], handles[2], &self->platform);
  if (!launched) {
    Fail(self);
    return false;
  }
  // Restarts the clock that Process_Launch set, so kReadyDelay counts from the real start.
  self->launch_time = Time_GetCurrent();
  self->state = kProcessStateRunning;
  return true;
}

bool StartSignatureCheck(Process* self) {
  const ProcessGate* gate = g_gates[kProcessGateSignature];
  // A requested signature check without an installed gate fails the launch; it is not skipped.
  if (gate == nullptr) {
    Log(self, "No signature check is available (%s)", self->authenticate_target.c_str());
    Fail(self);
    return false;
  }
  self->state = kProcessStateSignature;
  // The second argument is the certificate store here, where the digest gate gets the algorithm
  // name. A null result means the check could not begin.
  self->check = gate->start(CheckedPath(self, self->authenticate_target).c_str(), self->cert_store.c_str());
  if (self->check == nullptr) {
    Log(self, "Authentication failed (%s)", self->authenticate_target.c_str());
    Fail(self);
    return false;
  }
  return true;
}

// After the digest (or without one): the signature, else the program.
bool ContinueAfterDigest(Process* self) {
  // The signature comes after the digest, so a digest mismatch ends the launch before any
  // signature work.
  if (!self->authenticate_target.empty()) return StartSignatureCheck(self);
  return StartProgram(self);
}

std::string DigestPath(const Process* self) {
  return CheckedPath(self, self->digest_target.empty() ? self->application : self->digest_target);
}

// Advances the digest check by one step per call, and on the last step compares the digest and
// moves on to the signature or the program.
void StepDigest(Process* self) {
  const ProcessGate* gate = g_gates[kProcessGateDigest];
  if (!gate->step(self->check)) return;
  std::string computed;
  const bool hashed = gate->result(self->check, &computed);
  // The result call has consumed the check, so the pointer is cleared before anything else;
  // otherwise AbandonCheck would pass it to the gate again.
  self->check = nullptr;
  // The file could not be hashed, so there is no digest to compare.
  if (!hashed) {
    Fail(self);
    return;
  }
  // An exact text comparison: Process_SetDigest stores lower case, so a gate has to deliver lower
  // case as well.
  if (computed != self->digest) {
    // Logged before Fail, because Fail closes the image and DigestPath would then name a different
    // path.
    Log(self, "Hash verification failed %s != %s (%s)", computed.c_str(), self->digest.c_str(),
        DigestPath(self).c_str());
    Fail(self);
    return;
  }
  ContinueAfterDigest(self);
}

void StepSignature(Process* self) {
  const ProcessGate* gate = g_gates[kProcessGateSignature];
  if (!gate->step(self->check)) return;
  std::string ignored;
  // The verdict is the returned flag alone; the text that a digest gate would fill in is not used.
  const bool trusted = gate->result(self->check, &ignored);
  self->check = nullptr;
  if (!trusted) {
    Log(self, "Authentication failed (%s)", self->authenticate_target.c_str());
    Fail(self);
    return;
  }
  StartProgram(self);
}

void StepRunning(Process* self) {
  if (Platform_ProcessIsRunning(self->platform)) {
    // Launched at 10.0, a step at 10.1 fires nothing and the first step at 10.25 or later fires
    // "Ready".
    if (!self->ready_notified && Time_GetCurrent() - self->launch_time >= kReadyDelay) FireReady(self);
    return;
  }
  int code = 0;
  // If no code can be had, `exited` stays false and "Complete" reports the 0 set at launch.
  if (Platform_ProcessGetExitCode(self->platform, &code)) {
    self->exit_code = code;
    self->exited = true;
  }
  // A program that ended within the delay still gets its "Ready" before "Complete". This must
  // happen before the platform handle is deleted, as the payload holds its id.
  if (!self->ready_notified) FireReady(self);
  self->state = kProcessStateIdle;
  self->end_time = Time_GetCurrent();
  Platform_ProcessDelete(&self->platform);
  CloseImage(self);
  // Fired last, when the handle is idle and its resources are gone, so a handler can launch again.
  // "successful" means that the program was started and has ended; a non-zero exit code still
  // reports true.
  FireComplete(self, true, self->exit_code);
}

// Runs when the last reference is dropped and fires no "Complete". The check is ended first,
// because it may still be reading through the image that is closed below.
bool DeleteProcess(void** location) {
  Process* self = Self(static_cast<Process*>(*location));
  AbandonCheck(self);
  if (self->platform != nullptr) Platform_ProcessDelete(&self->platform);
  CloseImage(self);
  // The loop variable is a reference to the slot, so Pipe_Release clears the slot itself.
  for (Pipe*& pipe : self->streams) {
    if (pipe != nullptr) Pipe_Release(&pipe);
  }
  Class_UntrackInstance(self);
  // MEMORY_FREE runs no destructors, so the strings are released by this explicit call.
  self->~Process();
  MEMORY_FREE(self);
  *location = nullptr;
  return true;
}

// Attaches the pipe named by "instanceId" as stream `number`: 0 input, 1 output, 2 error. A
// missing or empty id detaches the current pipe and counts as success.
bool SetStream(Process* self, int number, void* dictionary) {
  CHECK_POINTER(dictionary);
  const std::optional<std::string>& id = Dictionary_GetStringByKey(dictionary, "instanceId");
  if (!id || id->empty()) {
    if (self->streams[number] != nullptr) Pipe_Release(&self->streams[number]);
    return true;
  }
  void* found = Class_ConvertFromInstanceId(id->c_str());
  // An id that does not belong to a pipe changes nothing; the stream attached before stays.
  if (!Pipe_ValidHandle(found)) return false;
  // The new reference is taken before the old one is dropped, so attaching the same pipe again
  // can't destroy it in between.
  Pipe* pipe = Pipe_AddRef(static_cast<Pipe*>(found));
  if (self->streams[number] != nullptr) Pipe_Release(&self->streams[number]);
  self->streams[number] = pipe;
  // This side writes a child's standard input and reads the others.
  Pipe_SetIsIn(pipe, number != 0);
  return true;
}

bool GetStream(Process* self, int number, void* dictionary) {
  CHECK_POINTER(dictionary);
  // Without a stream the dictionary is left as it was and the result is still true.
  if (self->streams[number] != nullptr) {
    Dictionary_SetStringByKey(dictionary, "instanceId", Pipe_GetInstanceId(self->streams[number]));
  }
  return true;
}

}  // namespace

// Gates are shared by all Process handles, and a check that is under way is continued through
// whichever gate is installed then. Replace a gate only while no handle is in that checking state.
// The returned gate lets the caller put it back; null removes the check's provider, which makes
// launches that need it fail.
const ProcessGate* Process_SetGate(int kind, const ProcessGate* gate) {
  CHECK_ASSERT(kind == kProcessGateDigest || kind == kProcessGateSignature, "Unknown gate (%d)", kind);
  const ProcessGate* previous = g_gates[kind];
  g_gates[kind] = gate;
  return previous;
}

Process* Process_Create() {
  auto* process = new (MEMORY_ALLOC(sizeof(Process), kMemoryZeroFill)) Process;
  process->header = ClassStruct(kProcessClassTag, DeleteProcess);
  process->print.verbose = -1;
  Class_TrackInstance(process);
  return process;
}

int Process_Release(Process** process) {
  CHECK_POINTER(process);
  Self(*process);
  return Class_Release(reinterpret_cast<void**>(process));
}

// Defines a setter and getter pair per text field. The returned pointer refers to the handle's own
// string, so it is good only until the next set of that field or the release of the handle.
#define PROCESS_TEXT_PROPERTY(Name, field)                    \
  bool Process_Set##Name(Process* process, const char* value) { \
    CHECK_POINTER(value);                                      \
    Self(process)->field = value;                              \
    return true;                                               \
  }                                                            \
  const char* Process_Get##Name(Process* process) { return Self(process)->field.c_str(); }

PROCESS_TEXT_PROPERTY(ApplicationName, application)
PROCESS_TEXT_PROPERTY(Arguments, arguments)
PROCESS_TEXT_PROPERTY(WorkingDirectory, working_directory)
PROCESS_TEXT_PROPERTY(DigestTarget, digest_target)
PROCESS_TEXT_PROPERTY(AuthenticateTarget, authenticate_target)
#undef PROCESS_TEXT_PROPERTY

const char* Process_GetDigest(Process* process) { return Self(process)->digest.c_str(); }

bool Process_SetShowWindow(Process* process, bool show) {
  Self(process)->show_window = show;
  return true;
}

bool Process_GetShowWindow(Process* process) { return Self(process)->show_window; }

// Stores the number unchecked; StartProgram adds a launch flag only for the elevated and
// as-invoker values, so others launch like the plain user.
bool Process_SetElevationRights(Process* process, int rights) {
  Self(process)->rights = rights;
  return true;
}

int Process_GetElevationRights(Process* process) { return Self(process)->rights; }

uint32_t Process_GetState(Process* process) { return Self(process)->state; }

// An unknown algorithm returns false and keeps the earlier digest. An empty digest turns the check
// off.
bool Process_SetDigest(Process* process, const char* algorithm, const char* digest) {
  Self(process);
  CHECK_POINTER(algorithm);
  CHECK_POINTER(digest);
  const HashInterface* hash = Hash_InterfaceFromName(algorithm);
  if (hash == nullptr) return false;
  process->digest_algorithm = hash->kName;
  process->digest = digest;
  // Makes "AB12" equal to a computed "ab12". The parameter is unsigned char because tolower is
  // undefined for negative values.
  std::transform(process->digest.begin(), process->digest.end(), process->digest.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return true;
}

bool Process_SetAuthenticateCertStore(Process* process, const char* store) {
  Self(process);
  CHECK_POINTER(store);
  process->cert_store = store;
  return true;
}

bool Process_SetStdin(Process* process, void* dictionary) { return SetStream(Self(process), 0, dictionary); }
bool Process_SetStdout(Process* process, void* dictionary) { return SetStream(Self(process), 1, dictionary); }
bool Process_SetStderr(Process* process, void* dictionary) { return SetStream(Self(process), 2, dictionary); }
bool Process_GetStdin(Process* process, void* dictionary) { return GetStream(Self(process), 0, dictionary); }
bool Process_GetStdout(Process* process, void* dictionary) { return GetStream(Self(process), 1, dictionary); }
bool Process_GetStderr(Process* process, void* dictionary) { return GetStream(Self(process), 2, dictionary); }

// True means that a check or the program has started, not that the launch will succeed; the
// outcome comes later as "Complete". Each false return has already fired "Complete" with
// successful false.
bool Process_Launch(Process* process) {
  Process* self = Self(process);
  // A second launch gets its own "Start" and failed "Complete", while the launch under way keeps
  // its state and times.
  if (self->state != kProcessStateIdle) {
    Fire(self, "Start", nullptr);
    Log(self, "Application already launched, waiting for exit");
    FireComplete(self, false, 0);
    return false;
  }
  self->launch_time = Time_GetCurrent();
  self->end_time = 0;
  self->ready_notified = false;
  self->exit_code = 0;
  self->exited = false;
  Fire(self, "Start", nullptr);
  if (self->application.empty()) {
    Log(self, "Application name is empty");
    Fail(self);
    return false;
  }
  // A signature check of the program itself reads and launches one opened
  // file, so the name cannot be swapped in between.
  if (!self->authenticate_target.empty() &&
      WithoutQuotes(self->authenticate_target) == WithoutQuotes(self->application)) {
    CloseImage(self);
    // Opened before any check starts and held until the program ends or the launch fails.
    // O_CLOEXEC keeps other programs started meanwhile from inheriting it.
    self->image = open(WithoutQuotes(self->application).c_str(), O_RDONLY | O_CLOEXEC);
    if (self->image < 0) {
      Log(self, "Authentication failed (%s)", self->authenticate_target.c_str());
      Fail(self);
      return false;
    }
  }
  if (!self->digest.empty()) {
    const ProcessGate* gate = g_gates[kProcessGateDigest];
    if (gate == nullptr) {
      Log(self, "No digest check is available (%s)", DigestPath(self).c_str());
      Fail(self);
      return false;
    }
    self->state = kProcessStateDigest;
    self->check = gate->start(DigestPath(self).c_str(), self->digest_algorithm.c_str());
    if (self->check == nullptr) {
      Fail(self);
      return false;
    }
    // The rest happens in Process_Process, which the owner must keep calling.
    return true;
  }
  return ContinueAfterDigest(self);
}

// One step of the current state. A finished digest check starts the signature check or the program
// within the same call, but their first step waits for the next call. Without these calls neither
// a check nor the program's end is noticed.
bool Process_Process(Process* process) {
  Process* self = Self(process);
  switch (self->state) {
    case kProcessStateIdle: break;
    case kProcessStateDigest: StepDigest(self); break;
    case kProcessStateSignature: StepSignature(self); break;
    case kProcessStateRunning: StepRunning(self); break;
    default: Log(self, "Unknown state (%d)", static_cast<int>(self->state)); break;
  }
  return true;
}

int Process_GetId(Process* process) {
  Process* self = Self(process);
  // 0 stands for no program, which includes the checking states and the time after StepRunning saw
  // the end.
  return self->platform != nullptr ? Platform_ProcessGetId(self->platform) : 0;
}

bool Process_GetExitCode(Process* process, int* code) {
  Process* self = Self(process);
  CHECK_POINTER(code);
  *code = 0;
  // After StepRunning has deleted the platform handle, the stored code is the only source left.
  if (self->exited) {
    *code = self->exit_code;
    return true;
  }
  // Covers the gap in which the program has ended but StepRunning has not seen it yet. Only the
  // code is stored here; the state change and "Complete" are still left to StepRunning.
  if (self->platform == nullptr || Platform_ProcessIsRunning(self->platform)) return false;
  if (!Platform_ProcessGetExitCode(self->platform, code)) return false;
  self->exit_code = *code;
  return true;
}

double Process_GetRunningTime(Process* process) {
  Process* self = Self(process);
  // Never launched: no running time (not the clock's whole reading).
  if (self->launch_time == 0) return 0;
  // Launched at 100.0 and ended at 103.5 gives 3.5 however late it is asked; while running, the
  // value grows with each call.
  const double end = self->end_time != 0 ? self->end_time : Time_GetCurrent();
  return end - self->launch_time;
}

const char* Process_GetInstanceId(Process* process) { return Self(process)->header.id; }

bool Process_Dump(Process* process) {
  Process* self = Self(process);
  Log(self, "Application name - %s", self->application.c_str());
  if (!self->working_directory.empty()) Log(self, "Working directory - %s", self->working_directory.c_str());
  if (!self->arguments.empty()) Log(self, "Arguments - %s", self->arguments.c_str());
  Log(self, "Elevation rights - %s", Process_TranslateRights(self->rights));
  if (!self->digest.empty()) Log(self, "Digest - %s", self->digest.c_str());
  return true;
}

// A null function brings back ClassPrint_PrintDebug, and `user` is then ignored.
bool Process_SetLogCallback(Process* process, void* user, bool (*function)(void* user, const char* format, ...)) {
  Process* self = Self(process);
  self->log_user = user;
  self->log_function = function;
  return true;
}

int Process_TranslateRightsString(const char* text) {
  CHECK_POINTER(text);
  for (const RightsName& row : kRightsNames) {
    // Case is ignored, so "elevated" gives kProcessRightsElevated; text matching no row falls back
    // to the plain user.
    if (strcasecmp(row.text, text) == 0) return row.value;
  }
  return kProcessRightsUser;
}

const char* Process_TranslateRights(int rights) {
  for (const RightsName& row : kRightsNames) {
    if (row.value == rights) return row.text;
  }
  return kRightsNames[0].text;
}
