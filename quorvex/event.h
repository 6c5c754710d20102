// A one-shot event a worker sets when an answer is ready.
#pragma once

struct event_s;

// A new event, not set; null when memory or initialisation fails.
event_s* event_create();
// Marks the event set and wakes its waiters; true when signalling worked.
bool event_set(event_s* event);
// True at once when the event is set. A negative timeout waits until it is
// set; otherwise at most `timeout_ms` milliseconds (0: no wait). True when
// the event became set, false on timeout.
bool event_wait(event_s* event, int timeout_ms);
// Destroys and frees the event and clears the pointer.
bool event_delete(event_s** event);
