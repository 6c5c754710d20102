// Authentication start-up stand-in: records Init and Remove.
#include "workflow/standin/authenticate.h"

#include <atomic>

namespace {

std::atomic<bool> g_init{false};

}  // namespace

bool Authenticate_Init() {
  g_init = true;
  return true;
}

bool Authenticate_Remove() {
  g_init = false;
  return true;
}

bool AuthenticateStandin_IsInit() { return g_init; }
