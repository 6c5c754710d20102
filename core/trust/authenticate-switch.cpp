/*
 * Keeps one atomic flag, initially true, stored with release and loaded with acquire order, so no
 * lock is needed.
 */
#include "core/trust/authenticate-switch.h"

#include <atomic>

namespace {
std::atomic<bool> g_security_enabled{true};
}  // namespace

bool Authenticate_SetEnabled(bool enabled) {
  g_security_enabled.store(enabled, std::memory_order_release);
  return true;
}

bool Authenticate_Enabled() { return g_security_enabled.load(std::memory_order_acquire); }
