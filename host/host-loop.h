// The interactive host's main loop and what it calls, replaceable so that
// the loop can be run by tests on a real GLib main context without the
// whole host behind it.
//
// The tick. A pass (Host_Process) runs at most once every
// kHostTickMilliseconds, measured from the end of the previous one, and
// only while something needs it; an idle window sleeps in the GLib poll
// until woken. Before every sleep of the loop the tick asks when the next
// pass is wanted (the `next_pass` hook, Host_GetNextPassTime); what any
// other source dispatched in between (a script call, a socket event, a
// flush) is therefore seen before the loop waits. While the answer is the
// next tick, the tick does not ask again before it: one question per pass
// while busy, and a busy loop ticks as it always did.
//
// How a duty declares that it needs a pass:
//   - work the pass polls: beside its part of the pass, the duty answers
//     when it next has work (a *_GetNextProcessTime or NextProcessTime call
//     on Time_GetCurrent's clock: at or before now for the next tick, a
//     later time for a timer, infinity for none), and Host_GetNextPassTime
//     takes the earliest of them. Nothing else needs changing: the answer
//     is read after every dispatch of the loop.
//   - work arriving from another thread: wake the main thread, with an
//     event of the global queue (a flush runs it at once, and the tick asks
//     the duties again afterwards), with Thread_Signal(Thread_GetMainId())
//     or with HostLoop_RequestPass (a pass within one tick). A delayed event
//     wakes the loop when it falls due before the planned pass
//     (EventQueue_SetOwnerWakeTime).
// A quit signal wakes the loop too.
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
  // When the next pass is wanted (default Host_GetNextPassTime), on the
  // hooks' clock; null: every tick runs a pass.
  double (*next_pass)(double now);
  // The loop's clock in seconds (null: Time_GetCurrent).
  double (*now)();
};
// Installs hooks (null restores the defaults); returns the previous ones.
const HostLoopHooks* HostLoop_SetHooks(const HostLoopHooks* hooks);

// The tick's period in milliseconds, measured from the end of a tick.
constexpr int kHostTickMilliseconds = 15;

// Asks for a pass within one tick. Any thread, and async-signal-safe.
void HostLoop_RequestPass();
// The poll time-out the tick asked for before the loop last slept: 0 when a
// pass was due, -1 when none is planned (the loop sleeps until woken), else
// milliseconds. -1 without the tick. Main thread.
int HostLoop_GetTickWait();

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
