// The credential request seam: one queued notification.
#include "base/standin/challenge-request.h"

#include "core/core.h"
#include "core/notify/notification.h"

bool Challenge_Request(void* request, const char* requester_id) {
  CHECK_POINTER(request);
  CHECK_POINTER(requester_id);
  NotificationCenter_FireAfterDelay("Challenge", "Request", requester_id, 0, request);
  return true;
}
