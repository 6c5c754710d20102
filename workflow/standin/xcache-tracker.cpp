#include "workflow/standin/xcache-tracker.h"

#include "workflow/standin/record.h"

bool XCacheTracker_Create() {
  Standin_Record("XCacheTracker.Create");
  return true;
}

bool XCacheTracker_SendAnalyticsEvent() {
  Standin_Record("XCacheTracker.SendAnalyticsEvent");
  return true;
}

bool XCacheTracker_Dump() {
  Standin_Record("XCacheTracker.Dump");
  return true;
}

bool XCacheTracker_Release() {
  Standin_Record("XCacheTracker.Release");
  return true;
}
