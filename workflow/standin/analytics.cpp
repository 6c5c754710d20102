#include "workflow/standin/analytics.h"

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "workflow/standin/record.h"

namespace {
std::vector<AnalyticsEvent>& Events() {
  static std::vector<AnalyticsEvent> events;
  return events;
}

void*& Properties() {
  static void* properties = nullptr;
  return properties;
}

std::string ToJSON(void* dictionary) {
  core::JSON writer(dictionary, true);
  std::string json(writer.SaveBufferEstimate() + 1, '\0');
  json.resize(writer.SaveBuffer(json.data(), json.size()));
  return json;
}
}  // namespace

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
  if (Properties() != nullptr) Dictionary_Release(&Properties());
  return true;
}

bool Analytics_Process() { return true; }

bool Analytics_LoadConfigFromDictionary(void*) {
  Standin_Record("Analytics.LoadConfig");
  return true;
}

bool Analytics_SendEvent(const char* name, void* dictionary) {
  Events().push_back({name, dictionary != nullptr ? ToJSON(dictionary) : std::string()});
  return true;
}

bool Analytics_Extend(void* properties) {
  if (Properties() == nullptr) Properties() = Dictionary_Create();
  if (properties != nullptr) Dictionary_Merge(Properties(), properties, kDictionaryMergeOverwrite);
  return true;
}

std::string AnalyticsStandin_GetProperties() {
  return Properties() != nullptr ? ToJSON(Properties()) : "{}";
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
