// The message buses of the desktop session (D-Bus): one provider gives every
// caller its connection, so tests can point the whole system at a private bus.
//
// A connection is opened on first use per address and kept for the process;
// no bus (no address, or nothing listening) answers null at once and never
// starts a bus of its own. Thread-safe.
#pragma once

#include <gio/gio.h>

#include <string>

// The system bus (false) or the session bus (true) with a new reference the
// caller drops with g_object_unref; null when there is none.
GDBusConnection* Desktop_GetBus(bool session);

// The address Desktop_GetBus would connect to; empty when there is none.
std::string Desktop_GetBusAddress(bool session);

// Points the system or session bus at `address` (a D-Bus address text) from
// now on; null goes back to the environment (DBUS_SYSTEM_BUS_ADDRESS or
// /run/dbus/system_bus_socket; DBUS_SESSION_BUS_ADDRESS or
// $XDG_RUNTIME_DIR/bus). Connections already handed out stay usable.
void Desktop_SetBusAddress(bool session, const char* address);
