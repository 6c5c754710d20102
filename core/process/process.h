// Process: launches one external program and watches it until it ends,
// optionally after checking the program file's digest and signature.
// Progress is reported as notifications of type "Process" with the handle's
// instance id as sender:
//   "Start"     at the start of every Process_Launch call;
//   "Ready"     {"id"} once per launch: on the first step at least 0.25 s
//               after the launch while the program runs, or just before
//               "Complete" when the program ended sooner;
//   "Complete"  {"successful": true, "exitCode"} when the program ended,
//               {"successful": false, "exitCode": 0} when the launch failed or
//               was refused.
// The owner drives the handle with Process_Process. A handle is used from one
// thread at a time; notifications are fired on that thread. Null handles and
// handles of another class are fatal.
//
// The checks run through gates: a digest gate and a signature gate installed
// with Process_SetGate. The digest gate hashes the file with HashFile from
// the start (process-digest-gate.h); the signature gate is empty until the
// trust layer installs one. A launch asking for a check that has no gate
// fails closed (the program is never started).
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t kProcessClassTag = 0xd2245880;

// Elevation rights.
constexpr int kProcessRightsUser = 0;
constexpr int kProcessRightsElevated = 1;
constexpr int kProcessRightsAsInvoker = 2;

// States.
constexpr uint32_t kProcessStateIdle = 0;
constexpr uint32_t kProcessStateDigest = 1;
constexpr uint32_t kProcessStateSignature = 2;
constexpr uint32_t kProcessStateRunning = 3;

// A check of a program file, stepped on the handle's thread.
struct ProcessGate {
  // Starts checking the file at `path`; `parameter` is the digest algorithm
  // ("SHA256" ...) or the trust store name ("app" ...). Null when the check
  // cannot start (which fails the launch).
  void* (*start)(const char* path, const char* parameter);
  // One step of the check; true once it has finished.
  bool (*step)(void* check);
  // Ends and frees the check. Digest gate: true with the lowercase
  // hexadecimal digest in `*digest`, false when hashing failed. Signature
  // gate: whether the file is trusted (`digest` unused). Also called to
  // abandon a check that has not finished.
  bool (*result)(void* check, std::string* digest);
};
constexpr int kProcessGateDigest = 0;
constexpr int kProcessGateSignature = 1;
// Installs the gate of that kind (null: none) and returns the previous one.
// Set at start-up, before handles are stepped.
const ProcessGate* Process_SetGate(int kind, const ProcessGate* gate);

struct Process;

Process* Process_Create();
// Drops a reference and clears `*process`. The last one frees the handle:
// the program keeps running (its exit is reaped later) and no "Complete" is
// sent; the pipes are released.
int Process_Release(Process** process);

bool Process_SetApplicationName(Process* process, const char* name);
bool Process_SetArguments(Process* process, const char* arguments);
bool Process_SetWorkingDirectory(Process* process, const char* directory);
bool Process_SetDigestTarget(Process* process, const char* path);
bool Process_SetAuthenticateTarget(Process* process, const char* path);
bool Process_SetShowWindow(Process* process, bool show);
bool Process_SetElevationRights(Process* process, int rights);
const char* Process_GetApplicationName(Process* process);
const char* Process_GetArguments(Process* process);
const char* Process_GetWorkingDirectory(Process* process);
const char* Process_GetDigest(Process* process);
const char* Process_GetDigestTarget(Process* process);
const char* Process_GetAuthenticateTarget(Process* process);
bool Process_GetShowWindow(Process* process);
int Process_GetElevationRights(Process* process);
uint32_t Process_GetState(Process* process);

// False for an algorithm Hash_InterfaceFromName does not know; otherwise
// the digest gate uses it and the digest (empty: no check) is kept lower-cased.
bool Process_SetDigest(Process* process, const char* algorithm, const char* digest);
// Keeps the trust store name handed to the signature gate; true. Fatal for
// a null name.
bool Process_SetAuthenticateCertStore(Process* process, const char* store);

// The Dictionary's "instanceId" names a pipe: absent or empty detaches the
// current one (true); an id that is no pipe answers false and changes
// nothing; otherwise the pipe is held and its direction set (this side
// writes standard input, reads output and error).
bool Process_SetStdin(Process* process, void* dictionary);
bool Process_SetStdout(Process* process, void* dictionary);
bool Process_SetStderr(Process* process, void* dictionary);
// Add "instanceId" of the attached pipe, when there is one; true. Fatal for
// a null dictionary.
bool Process_GetStdin(Process* process, void* dictionary);
bool Process_GetStdout(Process* process, void* dictionary);
bool Process_GetStderr(Process* process, void* dictionary);

// Starts the launch: the checks first when asked, then the program. False
// when the handle is busy, the name is empty or the launch failed at once.
bool Process_Launch(Process* process);
// One step of the state machine; true.
bool Process_Process(Process* process);
// The program's process id; 0 without a launched program.
int Process_GetId(Process* process);
// True with the exit code once the program has ended; false and 0 otherwise.
bool Process_GetExitCode(Process* process, int* code);
// Seconds from the launch to the end (or to now while running).
double Process_GetRunningTime(Process* process);
const char* Process_GetInstanceId(Process* process);
// Logs the settings; true.
bool Process_Dump(Process* process);
// Replaces the function that receives the handle's log lines (null: the
// process log at DEBUG); true.
bool Process_SetLogCallback(Process* process, void* user, bool (*function)(void* user, const char* format, ...));
// "User" 0, "Elevated" 1, "AsInvoker" and "Invoker" 2, any case; else 0.
int Process_TranslateRightsString(const char* text);
// The name of a rights value ("User" for unknown values).
const char* Process_TranslateRights(int rights);
