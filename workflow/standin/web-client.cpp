#include "workflow/standin/web-client.h"

#include <cstdint>
#include <map>
#include <string_view>

#include "core/data/dictionary.h"
#include "workflow/standin/record.h"

namespace {
std::map<std::string, std::string>& Settings() {
  static std::map<std::string, std::string> settings;
  return settings;
}
int g_tls_min = 0;
}  // namespace

bool WebGet_SetUserAgent(const char* agent) {
  Settings()["userAgent"] = agent;
  return true;
}

bool WebGet_RedirectAddMacrosFromDictionary(void* dictionary) {
  Settings()["redirectMacros"] = std::to_string(Dictionary_ItemGetCount(dictionary));
  return true;
}

bool WebGet_RedirectAddFromDictionary(void* dictionary) {
  auto& count = Settings()["redirects"];
  count = std::to_string((count.empty() ? 0 : std::stoi(count)) + Dictionary_ItemGetCount(dictionary));
  return true;
}

bool WebPool_SetMaxHosts(int count) {
  Settings()["maxHosts"] = std::to_string(count);
  return true;
}

bool WebPool_SetMaxConnectionsPerHost(int count) {
  Settings()["maxHostConnections"] = std::to_string(count);
  return true;
}

bool WebPool_Shutdown() {
  Standin_Record("WebPool.Shutdown");
  return true;
}

int TLS1_VersionTranslate(const char* text) {
  static constexpr std::string_view kNames[] = {"1.0", "1.1", "1.2", "1.3"};
  for (int i = 0; i < 4; ++i)
    if (text == kNames[i]) return 10 + i;
  return 0;
}

bool TLS_VersionSetMin(int version) {
  g_tls_min = version;
  Settings()["tlsMin"] = std::to_string(version);
  return true;
}

int TLS_VersionGetMin() { return g_tls_min; }

bool WebCacheStore_Add(const char* name, int min_age) {
  Settings()[std::string("cache.") + name + ".minAge"] = std::to_string(min_age);
  return true;
}

bool WebCacheStore_SetMaxSize(const char* name, int64_t size) {
  Settings()[std::string("cache.") + name + ".maxSize"] = std::to_string(size);
  return true;
}

bool WebCacheStore_ExpireAll(bool) { return true; }

bool WebCacheStore_Shutdown() {
  Standin_Record("WebCacheStore.Shutdown");
  return true;
}

std::optional<std::string> WebClientStandin_Get(const std::string& name) {
  const auto found = Settings().find(name);
  if (found == Settings().end()) return std::nullopt;
  return found->second;
}

void WebClientStandin_Reset() {
  Settings().clear();
  g_tls_min = 0;
}
