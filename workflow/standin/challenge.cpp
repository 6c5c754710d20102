/*
 * One flag pairs Init with Remove: each asserts the state the other leaves, so Init is allowed
 * again after Remove. The worker argument only changes the recorded line.
 */
#include "workflow/standin/challenge.h"

#include "core/core.h"
#include "workflow/standin/record.h"

namespace {
bool g_initialized = false;
}

bool Challenge_Init(bool worker) {
  CHECK_ASSERT(!g_initialized, "Challenge already initialized");
  g_initialized = true;
  Standin_Record(worker ? "Challenge.Init worker=1" : "Challenge.Init worker=0");
  return true;
}

bool Challenge_Remove() {
  CHECK_ASSERT(g_initialized, "Challenge not initialized");
  g_initialized = false;
  Standin_Record("Challenge.Remove");
  return true;
}
