// The CDN cache statistics, until the tracker exists: its life cycle as the
// workflow runtime drives it is recorded ("XCacheTracker.Create",
// "XCacheTracker.SendAnalyticsEvent", "XCacheTracker.Dump",
// "XCacheTracker.Release"); no response is ever tracked. Main thread.
#pragma once

// Creates the statistics dictionaries (log identifiers "XCache" and
// "XCacheTotal").
bool XCacheTracker_Create();
// Sends the statistics as analytics events.
bool XCacheTracker_SendAnalyticsEvent();
// Writes the statistics to the log (and with "xcache" to a file).
bool XCacheTracker_Dump();
// Releases the statistics dictionaries.
bool XCacheTracker_Release();
