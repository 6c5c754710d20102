// The platform's own browser back end: the table the host's platform start-up
// hands to the facade when CEF is off or falls back.
//
// Each browser is one web view of the windowing module (core/ui/ui-module.h)
// filling its host window's native window; Create gives null while no
// windowing module can be mapped, and Init then fails with one ERROR naming
// why. Input is the real window's: the Simulate entries for keys, the mouse
// and view-change callbacks answer false, the editing commands go to the view.
// The message pump is a GLib main loop on the default main context, which GTK
// shares: RunMessagePump runs it until QuitMessagePump quits it (from the main
// thread, or from any thread while the loop runs). A quit before the loop runs
// makes the next RunMessagePump return at once.
#pragma once

#include "browser/web-browser.h"

extern const WebBrowserInterface kAWKWebBrowserInterface;
