// The file-hashing digest gate of Process (see process.h). It is installed
// by default; Process_SetGate(kProcessGateDigest, &kProcessHashFileGate)
// restores it after a test or a host replaced it.
#pragma once

#include "core/process/process.h"

extern const ProcessGate kProcessHashFileGate;
