// Usage analytics as the workflow runtime calls it, until the analytics
// client exists: events are kept in a list instead of being sent.
#pragma once

#include <string>
#include <vector>

struct AnalyticsEvent {
  std::string name;
  std::string json;  // the payload as compact JSON
};

namespace core {
class MeterRW;
}

bool Analytics_Startup();
// Hangs the analytics sender's meter under `parent` (null: none); recorded
// as "Analytics.MeterParent" (or "Analytics.MeterParent none").
bool Analytics_SetMeterParent(core::MeterRW* parent);
bool Analytics_Shutdown();
bool Analytics_Process();
bool Analytics_LoadConfigFromDictionary(void* config);
// Copies the payload (may be null).
bool Analytics_SendEvent(const char* name, void* dictionary);
// Adds "kind" and "version" to a crash event.
bool Analytics_FillCrashEvent(const char* kind, const char* version, void* event);
// The process-wide extension fields every event carries (a Dictionary the
// service owns; borrowed).
void* Analytics_GetExtensionFieldsHandle();
// The events sent so far, and forgets them.
std::vector<AnalyticsEvent> AnalyticsStandin_TakeEvents();
