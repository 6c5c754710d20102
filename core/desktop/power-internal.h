// The power thread seen from inside the folder and its tests.
#pragma once

namespace core::power {

// Runs the deadline check on the power thread after everything already
// queued for that thread (signals the bus has delivered), and waits for it.
// Nothing happens while no power thread runs.
void Settle();

}  // namespace core::power
