// The platform's own browser back end: the table the host's platform start-up
// hands to the facade when CEF is off or falls back.
//
// Stand-in until the platform back end exists: Init succeeds, Create gives
// null (no browser, so skin windows stay headless and end at their load
// time-out), every per-browser operation answers false (Unembed, Release and
// Remove true), and the message pump is a GLib main loop on the default main
// context: RunMessagePump runs it until QuitMessagePump quits it (from the
// main thread, or from any thread while the loop runs). A quit before the
// loop runs makes the next RunMessagePump return at once.
#pragma once

#include "browser/web-browser.h"

extern const WebBrowserInterface kAWKWebBrowserInterface;
