// The body of tarnex's main: command line, role, start-up, loop, tear-down.
#pragma once

// Prints the usage for "--help" or "-h" (exit code 0); otherwise adds the
// executable's embedded command line, locates the application bundle
// ("app.bundle" beside the program), runs Host_Init, the loop when it
// succeeded, and Host_Remove. The result is what the core's tear-down ended
// with: the workflow application's exit code, or 137 when core memory was
// still live.
int Host_Main(int argc, char** argv);
