// What the host's main loop calls, replaceable so that the loop can be run
// by tests on a real GLib main context without the whole host behind it.
#pragma once

struct HostLoopHooks {
  // One pass (default Host_Process); false ends the loop.
  bool (*pass)();
  // Whether passes and flushes may run yet (default SkinApp_IsInit).
  bool (*ready)();
  // One flush of the global event queue (default EventQueue_Flush(null)).
  bool (*flush)();
  // Asks the interactive loop to return (default WebBrowser_QuitMessagePump).
  bool (*quit_pump)();
  // Whether a quit request becomes a shutdown request (default
  // Host_IsRunning), and that request (default Host_Shutdown).
  bool (*is_running)();
  bool (*shutdown)();
};
// Installs hooks (null restores the defaults); returns the previous ones.
const HostLoopHooks* HostLoop_SetHooks(const HostLoopHooks* hooks);

// The tick's period in milliseconds, measured from the end of a tick.
constexpr int kHostTickMilliseconds = 15;

// Takes the default GLib main context for the main thread for as long as
// the host runs, so that wake-ups from other threads are always queued to
// it and never run on the thread that signals. Release gives it back.
bool HostLoop_AcquireMainContext();
bool HostLoop_ReleaseMainContext();

// Whether the tick exists and whether a pass asked the process to end.
bool HostLoop_HasTick();
bool HostLoop_IsQuitting();

// Flushes the global queue for the exit: while events are left, at most
// `max_rounds` flushes; what is still queued after that (events due later,
// events that keep adding themselves) is dropped with the queue. True when
// the queue emptied.
bool HostLoop_FlushForExit(int max_rounds);

// The polling roles' loop (worker and self-update): one round services the
// local web server, the workflow application, pending GLib sources of the
// default context, and waits up to 1 ms for a wake-up of the main thread or
// an event of the sockets it watches (AsyncSocket_WatchThread, for as long
// as the loop runs), which runs in that wait. Returns when the
// worker's end point is gone, the self-update workflow was active and is
// no longer, or a quit request arrived.
bool HostLoop_RunPolling(bool self_update);
