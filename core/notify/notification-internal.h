// What the notification center's script side needs of the center itself.
#pragma once

#include <cstddef>

namespace core::impl {

// Each is fatal ("Pointer is NULL") while no center exists.
void NotificationCenterCheck();
bool NotificationCenterIsVerbose();
// Whether the sender is in the script reference table.
bool NotificationCenterIsReferenced(const char* sender);
// Notifications queued and not yet delivered (diagnostics and tests).
size_t NotificationCenterQueuedCount();

}  // namespace core::impl
