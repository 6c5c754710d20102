// Keeping the machine awake while workflows have work queued.
//
// A request holds off idle sleep for 300 seconds from now; every further
// request moves that deadline forward. Meanwhile two login-manager locks
// (logind over the system bus) are held: an "idle" block lock, so idle
// timers do nothing, and a "sleep" delay lock, so a sleep started anyway
// (a closed lid, the user's own request) waits for the login manager's
// delay time-out. The locks are dropped when the deadline passes (a power
// thread reads the clock once a second while a deadline is set), when a
// sleep announcement arrives after it, on a false request, and at tear-down.
//
// The display is kept on (the session's screen saver inhibited) from the
// first true request to the next false one or tear-down, independent of the
// deadline: the workflow manager asks at activation and deactivation only.
//
// Any thread; requests are serialised. Tear-down must not race a request.
#pragma once

// True: takes the locks (when not held) and sets the deadline to now + 300
// s; the answer is whether both login-manager locks are held. Without a
// system bus or a login manager the answer is false at once and nothing is
// held. The screen-saver inhibition is taken when a session bus offers one,
// and its absence does not change the answer.
// False: drops every lock and the screen-saver inhibition now; true.
bool Platform_PreventSystemSleep(bool prevent);

// Drops everything and ends the power thread (Platform_Remove calls it);
// the next request starts afresh.
void Platform_SleepPreventionRemove();
