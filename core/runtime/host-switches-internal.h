// Test access to the switch tables' once-per-process state.
#pragma once

namespace host::impl {

// Forgets the embedded command line read by ShouldPassSwitchToChild, so the
// next question reads it again.
void Switches_ResetEmbeddedCommandLine();

}  // namespace host::impl
