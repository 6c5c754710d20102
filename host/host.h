// The host executable's start-up, main loop and tear-down.
//
// One executable serves every role, chosen by switches (core/runtime/host-switches.h):
//   interactive host     none of the switches below: single-instance guard,
//                        browser back end, 15 ms tick while a duty has work
//                        (host/host-loop.h), startup window;
//   browser child        "type": stops after the core services and hands
//                        over to the embedded browser;
//   crash-report sender  "crashreport": sends or deletes one dump and ends;
//   workflow worker      "wfworker": no browser, a polling loop until its end
//                        point reports "Disconnected";
//   self-update process  "wfselfupdate": no browser, progress window, runs
//                        the self-update workflow and ends when it is done.
//
// Every function here runs on the main thread, except
// Host_PlatformMainThreadSignal.
#pragma once

struct WebBrowserInterface;

// Brings the subsystems up in their fixed order. True when the process
// should run the main loop; false ends the process after Host_Remove (a
// failed check sets exit code 1). `bundle_path` may be null or empty (the
// module file is used then).
bool Host_Init(const char* bundle_path, int debug_flags);
// Tears everything down in the reverse order and carries out a requested
// implode and restart. True.
bool Host_Remove();
// Runs the role's loop until the process should end.
bool Host_RunMessagePump();
// One pass: workflow application, workflow manager, then the skin
// application, whose answer is the result (false: end the process).
bool Host_Process();
// When the next pass has work (Time_GetCurrent's clock; at or before `now`:
// the next tick; infinity: none until the main thread is woken): the
// earliest answer of the pass's duties, each asked beside the part of the
// pass it owns (CrashReport::NextProcessTime, WorkflowApp_,
// WorkflowManager_ and SkinApp_GetNextProcessTime).
double Host_GetNextPassTime(double now);

// True while the skin application runs.
bool Host_IsRunning();
// Asks the skin application to shut down; true.
bool Host_Shutdown();
// The process exit code held by the workflow application.
int Host_GetExitCode();

// Platform half (host/linux/).

// Creates the host's tick (a GLib source that runs a pass at most every
// 15 ms while the duties have work, host/host-loop.h), makes the main thread
// watch its own sockets (their poller a source of the GLib loop) and
// answers the platform's browser back end table.
const WebBrowserInterface* Host_PlatformInit();
// Stops the tick and the watch; true.
bool Host_PlatformRemove();
// Wakes the main thread: for a due event (`is_event`) a flush of the global
// event queue (at most one pending at any time, and none while a pass is
// pending or running), else a pass (HostLoop_RequestPass). Any thread. Without the tick (the polling roles flush
// in every round) it only ends a polling round's wait on the main thread's
// sockets; while a fatal stop is in progress it does nothing (then the
// tick, a queued flush and the pass do nothing either).
void Host_PlatformMainThreadSignal(int thread_id, bool is_event);
// Starts the program again through core's Process (no shell; the line is
// split into fields as the command line is): `rights` 1 elevated (plain
// when elevated already), 2 with the caller's rights. A path other than the
// module file must pass the signature gate. False when it did not start.
bool Host_PlatformRestart(const char* path, const char* arguments, int rights);
// Removes the implode path, which must be the one the workflow application
// holds (it is checked against the application's folders again and
// removed without following links); true when nothing was set or the
// removal succeeded. Call before WorkflowApp_RemoveMinimal.
bool Host_PlatformImplode(const char* path);
// Nothing to do on this platform; true.
bool Host_PlatformCheckForLegacyUpdates();
// Installs the handlers of SIGTERM, SIGINT and SIGHUP: each only marks the
// request and wakes the loop; the next tick or round asks the skin
// application to shut down while it runs, or ends the loop otherwise. The
// single-instance poke (core::kAppTrackPokeSignal) asks for a pass. True.
bool Host_PlatformInstallQuitSignals();
// Marks a quit request (what the signal handlers do); async-signal-safe.
void Host_PlatformRequestQuit();
