// What the core's start-up and shut-down need of the allocator.
#pragma once

#include <cstdint>

#include "core/core.h"

namespace core::memory {

// Chooses the layer for the flags and starts counting. Fatal when already
// initialised.
bool Init(int flags);
// With live bytes left: writes the leak lines and returns true.
bool ReportLeaks();
// Back to the plain layer; counting stops.
void Remove();

}  // namespace core::memory
