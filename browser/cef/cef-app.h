// The process-wide CEF application object: what CEF asks before it reads a
// process's command line (proxy and GPU switches), the labels and switches
// of every child process it launches, and the cross-origin whitelist of the
// skin's configuration.
//
// Main thread, except OnBeforeChildProcessLaunch (CEF's launcher thread) and
// the reference count (any CEF thread, atomic).
#pragma once

#include <string>
#include <string_view>

#include "browser/cef/capi/cef-app.h"

namespace browser::cef {

class CEFApp {
 public:
  // The application object with one reference added for the caller; made on
  // first use (its whitelist loaded from the application configuration).
  static cef_app_t* Get();
  // Adds the hosts of "cef.crossOriginWhitelist" of `config`; false without
  // a configuration.
  static bool LoadConfigFromDictionary(void* config);
  // Adds the URL's host (without port) to the whitelist; always true.
  static bool AddCrossOriginWhitelist(const char* url);
  // Whether the host is in the whitelist (false before the object exists).
  static bool IsCrossOriginWhitelisted(std::string_view host);
};

// "<user application data>/<name>/CEF/User Data" ("<name>/" left out for an
// empty name); empty when there is no application data directory.
std::string GetUserDataDirectory(const std::string& name);

// True for exactly "enable-logging", "log-file" and "log-level": Chromium's
// own switches every child inherits.
bool ForwardChromiumSwitchToChild(std::string_view name);

// The "--proxy-server" value for the members of a "--proxy" switch value
// (separated by "," or ";"; "scheme://host:port" gives "scheme=host:port",
// a member without a host is skipped) followed by the system proxies of
// "http" and "https" (null: none). Empty when there is no proxy at all.
std::string BuildProxyServerList(std::string_view proxy_switch, const char* http_proxy, const char* https_proxy);
// The "--proxy-bypass-list" value: the system bypass list (null: none),
// "," turned into ";", then "localhost;127.0.0.1".
std::string BuildProxyBypassList(const char* system_bypass);

// The label argument of the `index`th child (from 0) of a host labelled
// `parent` (empty: unlabelled), of CEF process type `type` (may be empty):
// "--debugfileid=[parent.]cef.NN[.type]".
std::string ChildProcessLabel(std::string_view parent, int index, std::string_view type);

}  // namespace browser::cef
