// Sleep and wake announcements of the login manager (logind's
// PrepareForSleep signal on the system bus, core/desktop/bus.h).
//
// Watchers are called on the GLib context that was the thread default of
// the thread that added the first one (the main context for the host's
// main thread), in the order they were added. Add and remove on that
// thread only.
#pragma once

// `sleeping`: true when the system is about to sleep, false once it woke.
using SleepWatchFunc = void (*)(void* user, bool sleeping);

// Calls function(user, ...) for every announcement from now on. False
// (nothing watched) when there is no system bus.
bool SleepWatch_Add(SleepWatchFunc function, void* user);
// Stops one watcher (an unknown pair is ignored); the last one ends the
// subscription.
void SleepWatch_Remove(SleepWatchFunc function, void* user);
