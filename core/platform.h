// The platform layer: every operating-system facility the core reaches.
#pragma once

#include "core/platform-dirs.h"
#include "core/platform-error.h"
#include "core/platform-file.h"
#include "core/platform-info.h"
#include "core/platform-init.h"
