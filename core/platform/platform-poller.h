// A readiness poller for asynchronous sockets: one-shot read and write
// interest per descriptor, waited on by one thread, with a wake-up other
// threads can send. The poller itself is a descriptor that is readable while
// an event or a wake-up waits, so another poller or a main loop can watch it.
//
// A descriptor armed once reports one readiness event for the interest it
// was armed with (readable, writable, or closed or failed, which counts as
// both) and is then disarmed for all of it until armed again; one armed
// with kPollerKeep reports its interest at every wait while it holds, until
// armed anew. Failures answer false with the reason in errno.
#pragma once

struct PlatformPoller;

// Interest bits of Platform_PollerArm, also the readiness Platform_PollerWait reports.
constexpr unsigned kPollerReadable = 1;
constexpr unsigned kPollerWritable = 2;
// With Platform_PollerArm: the interest stays armed after an event.
constexpr unsigned kPollerKeep = 4;

PlatformPoller* Platform_PollerCreate();
// Frees the poller and clears *poller; null is ignored.
void Platform_PollerDestroy(PlatformPoller** poller);
// Arms the descriptor for one event of `interest` (kPollerReadable and/or
// kPollerWritable, replacing the interest armed before) that carries
// `user`; `first` adds it to the poller, otherwise it is armed again.
bool Platform_PollerArm(PlatformPoller* poller, int descriptor, void* user, bool first, unsigned interest);
// Takes the descriptor out; no event for it is reported by later waits.
bool Platform_PollerRemove(PlatformPoller* poller, int descriptor);
// The poller's own descriptor (readable while a wait would return at once).
int Platform_PollerDescriptor(PlatformPoller* poller);
// Makes a wait in progress (or the next one) return.
bool Platform_PollerWake(PlatformPoller* poller);
// Waits up to `milliseconds` (negative: for ever) and stores the users of
// ready descriptors and, at the same index of `ready`, the kPoller* bits of
// their readiness; the count (0 after a wake-up or time-out), -1 on failure.
int Platform_PollerWait(PlatformPoller* poller, void** users, unsigned* ready, int capacity, int milliseconds);
