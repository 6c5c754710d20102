// The credential broker's life cycle, until the broker exists: Init and
// Remove are recorded ("Challenge.Init worker=0|1", "Challenge.Remove") and
// keep its one rule: initialised once, removed once. No request is ever
// brokered. Main thread.
#pragma once

// Fatal "Challenge already initialized" when called twice.
bool Challenge_Init(bool worker);
// Fatal "Challenge not initialized" without Init.
bool Challenge_Remove();
