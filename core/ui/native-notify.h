// User notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus, core/desktop/bus.h).
//
// Main thread; replies arrive on the GLib main context the host's loop runs.
#pragma once

// Shows a notification now. `type`: 0 information, 1 warning, 2 error (the
// service's urgency low, normal, critical). A later call with the same `id`
// replaces the notification still shown for it. Title and body have their
// character references decoded. False (and the ERROR "Unable to raise
// notification") when there is no session bus; a refusal by the service is
// logged when its answer arrives. Null title or body is fatal. `reserved`
// is not used.
bool NativeNotify_Update(void* window, int id, void* reserved, int type, const char* title, const char* body);
