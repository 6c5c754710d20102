// The web client's settings as the configuration applies them, until the
// web client exists: every setter records its value, readable by name
// ("userAgent", "maxHosts", "tlsMin", "cache.<name>.minAge", ...).
#pragma once

#include <optional>
#include <string>

bool WebGet_SetUserAgent(const char* agent);
bool WebGet_RedirectAddMacrosFromDictionary(void* dictionary);
// Rules accumulate: "redirects" counts the items added over all calls.
bool WebGet_RedirectAddFromDictionary(void* dictionary);
bool WebPool_SetMaxHosts(int count);
bool WebPool_SetMaxConnectionsPerHost(int count);
bool WebPool_Shutdown();
// "1.0" -> 10 ... "1.3" -> 13; anything else 0.
int TLS1_VersionTranslate(const char* text);
bool TLS_VersionSetMin(int version);
int TLS_VersionGetMin();
bool WebCacheStore_Add(const char* name, int min_age);
bool WebCacheStore_SetMaxSize(const char* name, int64_t size);
bool WebCacheStore_ExpireAll(bool all);
bool WebCacheStore_Shutdown();

std::optional<std::string> WebClientStandin_Get(const std::string& name);
void WebClientStandin_Reset();
