// The web client's process-wide settings: the user agent and the system
// agent text, the URL rewrite rules and their macros, the minimum TLS
// version, the default trust store of server certificate checks and the
// rate limit of error reports.
//
// Life cycle: WebGet_Init once at process start before any request (a second
// call is fatal), WebGet_Remove at the end (fatal without init). Every
// setting below does nothing (false, empty) before WebGet_Init.
//
// Threading: the settings are written on the main thread during start-up
// and configuration. Rules and macros are read from any thread (requests on
// the main thread, the embedded browser on its I/O threads) under a shared
// lock; changes take it exclusively. The error filter has its own lock.
#pragma once

#include <string>

struct CertStoreInterface;

// Rule and rewrite types: a bit set.
constexpr int kWebGetRedirectExpand = 1;    // macros are expanded before and after the rules
constexpr int kWebGetRedirectResource = 2;  // the rule applies to browser resources, not to requests

void WebGet_Init();
void WebGet_Remove();
bool WebGet_IsInitialized();
// The web client's instance id (scripts address it with it). Fatal when not
// initialised.
const char* WebGet_GetInstanceId();

// The user agent sent by every request; empty = none.
void WebGet_SetUserAgent(const char* text);
std::string WebGet_GetUserAgent();
// "(compatible; {systemName} {systemVersion}; {lang}-{country})", made at
// init.
std::string WebGet_GetSystemAgent();
// Connections are always reused.
bool WebGet_GetConnectionReuse();

// The store server certificate chains are checked against: releases the
// store held before and keeps a reference to `store` (null: none, so that
// the "app" store answers again). Nothing before WebGet_Init. Any thread.
void WebGet_CertStoreSetDefaultHandle(CertStoreInterface* store);

// Minimum TLS version levels, the transfer library's numbering.
constexpr int kTLSVersion10 = 4;
constexpr int kTLSVersion11 = 5;
constexpr int kTLSVersion12 = 6;
constexpr int kTLSVersion13 = 7;
// "1.0" -> 4, "1.1" -> 5, "1.2" -> 6, "1.3" -> 7; 0 for anything else.
int TLS1_VersionTranslate(const char* text);
// Stores the level clamped to 4..7; every request asks for at least it.
void TLS_VersionSetMin(int level);
// The stored level (4 until set); a null output is fatal.
bool TLS_VersionGetMin(int* level);

// Adds or replaces the rule `name` (compared ignoring case). `type` is a set
// of kWebGetRedirect* flags; the options are PCRE2 compile and substitute
// option bits. False for an immutable rule of that name (kept, WARNING) and
// for a pattern that does not compile (the rule keeps what it had). Fires
// "WebGet"/"RedirectChanged" on success. Compile options above 32 bits are
// fatal.
bool WebGet_RedirectAdd(const char* name, int type, bool is_mutable, const char* pattern, const char* replacement,
                        int64_t compile_options, uint32_t substitute_options);
// Adds each item {name: {"pattern", "replacement", "mutable", "flags",
// "compileOptions", "substituteOptions"}}; the option texts are comma lists
// of option names. Fires "RedirectChanged" when the Dictionary had entries.
bool WebGet_RedirectAddFromDictionary(void* dictionary);
// False for an unknown or immutable rule (WARNING); no notification.
bool WebGet_RedirectRemove(const char* name);
bool WebGet_RedirectAddMacro(const char* name, const char* text);
bool WebGet_RedirectAddMacrosFromDictionary(void* dictionary);
bool WebGet_RedirectRemoveMacro(const char* name);
// Removes all rules and macros; no notification.
void WebGet_RedirectClearAll();
// Fires "WebGet"/"RedirectChanged" with the current rules and macros.
void WebGet_RaiseRedirectConfig();

// Rewrites `url` in place by the rules whose Resource flag equals that of
// `type`; with the Expand flag macros are expanded before and, when a rule
// changed it, after. True when a rule changed the URL.
bool WebGet_Redirect(int type, std::string& url);
std::string WebGet_Redirect(int type, const char* url);

// Whether a failure at this IPv4 address (4 bytes) and port may be reported
// now: true the first time and once an hour after; false before init.
bool WebGet_ErrorFilter(const void* address, int port);

namespace core::webget {

// A new reference to the default store: the one set, else (also before
// WebGet_Init) the "app" store of core::Authenticate. Any thread; release
// it with CertStoreInterface_Release.
CertStoreInterface* CertStoreGetDefault();

}  // namespace core::webget
