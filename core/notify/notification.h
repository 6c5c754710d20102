// The process-wide notification center: observers register for a type, an
// event and a sender ("Global" for any) and are called on the thread that
// created the center. Any thread may fire; a fire from another thread is
// queued and the firer waits until the owner has delivered it. The center
// also counts script references held on notification senders and fires
// "NotificationCenter"/"Interop" with {"addRef": true|false} on the first
// reference and when the last is released.
#pragma once

#include <cstdarg>

// Called as (user, type, notification, sender, dictionary); the result is not
// used. The dictionary may be null and must not be kept.
using NotificationCallback = bool (*)(void* user, const char* type, const char* notification,
                                      const char* sender, void* dictionary);

// Creates the center owned by the calling thread; a second call does nothing.
bool NotificationCenter_Init();
// Destroys the center, dropping queued notifications undelivered and waking
// every thread still waiting on one.
bool NotificationCenter_Remove();
// Does nothing; true.
bool NotificationCenter_AssertInstance(const char* name);

// Registration and removal; a null name stands for "Global". The sender
// "GlobalFirst" registers under "Global" ahead of the other entries.
bool NotificationCenter_AddInstanceObserver(const char* type, const char* notification, const char* sender,
                                            void* user, NotificationCallback callback);
bool NotificationCenter_AddObserver(const char* type, const char* notification, void* user,
                                    NotificationCallback callback);
bool NotificationCenter_AddFirstObserver(const char* type, const char* notification, void* user,
                                         NotificationCallback callback);
// Removal is deferred: the entry is skipped from now on and freed at the end
// of a later Process pass. False when no live entry matched.
bool NotificationCenter_RemoveInstanceObserver(const char* type, const char* notification, const char* sender,
                                               void* user, NotificationCallback callback);
bool NotificationCenter_RemoveObserver(const char* type, const char* notification, void* user,
                                       NotificationCallback callback);
void NotificationCenter_RemoveObservers(void* user);
// Observers called at the end of every Process pass.
bool NotificationCenter_AddProcessObserver(const char* sender, void* user, NotificationCallback callback);
bool NotificationCenter_RemoveProcessObserver(const char* sender, void* user, NotificationCallback callback);

// Script reference counting on a sender (main thread only).
bool NotificationCenter_AddInteropObserver(const char* sender, void* user, NotificationCallback callback);
bool NotificationCenter_RemoveInteropObserver(const char* sender, void* user, NotificationCallback callback);
bool NotificationCenter_AddRefInteropReference(const char* sender);
bool NotificationCenter_ReleaseInteropReference(const char* sender);

// Delivers at once on the owner thread; elsewhere queues a copy and blocks
// until the owner has delivered it. A null sender is "Global".
bool NotificationCenter_Fire(const char* type, const char* notification, const char* sender, void* dictionary);
// Queues a copy, due after `delay` milliseconds.
bool NotificationCenter_FireAfterDelay(const char* type, const char* notification, const char* sender, int delay,
                                       void* dictionary);
// FireAfterDelay with the caller's reference handed over (*dictionary is
// null afterwards): through Dictionary_HandOver, a tree only the caller
// holds is queued itself instead of a copy of it.
bool NotificationCenter_FireAfterDelayTaking(const char* type, const char* notification, const char* sender,
                                             int delay, void** dictionary);
// Replaces the payload of the first queued notification with these names
// (a null dictionary drops it), or queues a new one.
bool NotificationCenter_UpdateOrFireAfterDelay(const char* type, const char* notification, const char* sender,
                                               int delay, void* dictionary);
// Whether `match` answers true for a live observer's function and user (any
// thread; called under the center's lock, so it must not call the center).
// False while no center exists.
bool NotificationCenter_AnyObserver(bool (*match)(void* user, void* function, void* observer_user), void* user);

// One delivery pass on the owner thread; true while notifications remain.
bool NotificationCenter_Process();
// When the next Process pass has work (Time_GetCurrent's clock): minus
// infinity while process observers are registered (they want every pass),
// else the earliest due time of a queued notification, or infinity. Any
// thread.
double NotificationCenter_GetNextProcessTime();

// Owner (main) thread only. The format and its arguments, formatted by the
// system's printf engine, are read as JSON into a new payload; false, and
// nothing fired, when the text does not parse. A null format fires (or
// queues) without payload and is true.
bool NotificationCenter_FireWithJSON(const char* type, const char* notification, const char* sender,
                                     const char* format, ...);
bool NotificationCenter_FireWithJSONV(const char* type, const char* notification, const char* sender,
                                      const char* format, va_list args);
bool NotificationCenter_FireAfterDelayWithJSON(const char* type, const char* notification, const char* sender,
                                               int delay, const char* format, ...);
bool NotificationCenter_FireAfterDelayWithJSONV(const char* type, const char* notification, const char* sender,
                                                int delay, const char* format, va_list args);

// Script observers: each notification that matches becomes a script event
// {"type", "notification", "sender", "callbackId", "retained" (only for a
// sender with script references), "info" (the payload)} for the next batch
// of the interop bridge. The callback id names the script callback; every
// registration holds one reference of it. Main thread.
bool NotificationCenter_AddObserverInterop(const char* type, const char* notification, const char* callback_id);
bool NotificationCenter_AddInstanceObserverInterop(const char* type, const char* notification, const char* sender,
                                                   const char* callback_id);
// False when no live script callback has the id or no entry matched.
bool NotificationCenter_RemoveObserverInterop(const char* type, const char* notification, const char* callback_id);
bool NotificationCenter_RemoveInstanceObserverInterop(const char* type, const char* notification,
                                                      const char* sender, const char* callback_id);
// The observer behind them; `user` is the script callback.
bool InteropExecuteObserverCallback(void* user, const char* type, const char* notification, const char* sender,
                                    void* dictionary);
