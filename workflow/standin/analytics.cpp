/*
 * Keeps each sent event in a process-wide list, its payload already turned into JSON text, until
 * AnalyticsStandin_TakeEvents empties it. Start-up, configuration, meter and shutdown calls leave
 * a line in the shared record, while Analytics_Process and the crash-event filler leave none. Call
 * order is not checked, so an event sent before start-up is kept too.
 */
#include "workflow/standin/analytics.h"

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "workflow/standin/record.h"

namespace {
std::vector<AnalyticsEvent>& Events() {
  static std::vector<AnalyticsEvent> events;
  return events;
}
}  // namespace

void* Analytics_GetExtensionFieldsHandle() {
  static void* fields = Dictionary_Create();
  return fields;
}

bool Analytics_Startup() {
  Standin_Record("Analytics.Startup");
  return true;
}

bool Analytics_SetMeterParent(core::MeterRW* parent) {
  Standin_Record(parent != nullptr ? "Analytics.MeterParent" : "Analytics.MeterParent none");
  return true;
}

bool Analytics_Shutdown() {
  Standin_Record("Analytics.Shutdown");
  return true;
}

bool Analytics_Process() { return true; }

bool Analytics_LoadConfigFromDictionary(void*) {
  Standin_Record("Analytics.LoadConfig");
  return true;
}

bool Analytics_SendEvent(const char* name, void* dictionary) {
  std::string json;
  if (dictionary != nullptr) {
    core::JSON writer(dictionary, true);
    // Sized from the estimate plus one byte, then cut to the count SaveBuffer returns; without a
    // dictionary the text stays empty.
    json.resize(writer.SaveBufferEstimate() + 1);
    json.resize(writer.SaveBuffer(json.data(), json.size()));
  }
  Events().push_back({name, json});
  return true;
}

bool Analytics_FillCrashEvent(const char* kind, const char* version, void* event) {
  Dictionary_SetStringByKey(event, "kind", kind);
  Dictionary_SetStringByKey(event, "version", version);
  return true;
}

std::vector<AnalyticsEvent> AnalyticsStandin_TakeEvents() {
  std::vector<AnalyticsEvent> taken;
  taken.swap(Events());
  return taken;
}
