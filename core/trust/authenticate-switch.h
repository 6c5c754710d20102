// The process-wide security switch: while it is on (the default) every
// signature and certificate check of the process is made; off, they are
// skipped. Read from any thread; set during start-up and configuration.
#pragma once

// Sets the switch; true.
bool Authenticate_SetEnabled(bool enabled);
bool Authenticate_Enabled();
