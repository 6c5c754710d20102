// The proxy-resolution library's start and end. The first start brings up
// the settings, the script executor and the resolver (each counted) and
// registers the resolver with the web client, whose requests then ask it
// for their proxies; the last end takes them down again.
//
// Threading: main thread, at start-up and shutdown.
#pragma once

// Starts the three parts in order; a part that fails is logged at WARNING
// and the rest still start. Always true.
bool quorvex_global_init();
// Ends the resolver, the executor, then the settings. Always true.
bool quorvex_global_cleanup();
