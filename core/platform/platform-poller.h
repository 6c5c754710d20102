// A readiness poller for asynchronous sockets: one-shot read interest per
// descriptor, waited on by one thread, with a wake-up other threads can send.
//
// A descriptor armed once reports one readiness event (readable, or closed
// or failed) and is then disarmed until armed again. Failures answer false
// with the reason in errno.
#pragma once

struct PlatformPoller;

PlatformPoller* Platform_PollerCreate();
// Frees the poller and clears *poller; null is ignored.
void Platform_PollerDestroy(PlatformPoller** poller);
// Arms the descriptor for one event that carries `user`; `first` adds it to
// the poller, otherwise it is armed again.
bool Platform_PollerArm(PlatformPoller* poller, int descriptor, void* user, bool first);
// Takes the descriptor out; no event for it is reported by later waits.
bool Platform_PollerRemove(PlatformPoller* poller, int descriptor);
// Makes a wait in progress (or the next one) return.
bool Platform_PollerWake(PlatformPoller* poller);
// Waits up to `milliseconds` (negative: for ever) and stores the users of
// ready descriptors; the count (0 after a wake-up or time-out), -1 on failure.
int Platform_PollerWait(PlatformPoller* poller, void** users, int capacity, int milliseconds);
